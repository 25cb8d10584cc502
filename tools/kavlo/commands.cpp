#include "commands.h"

namespace kavlo::cli {

CLI::App* AddCommand(CommandSet& set, const std::string& name, const std::string& description,
                     CommandAction action, bool connects) {
  CLI::App* sub = set.app.add_subcommand(name, description);
  sub->callback([&set, action = std::move(action), connects] {
    set.chosen = action;
    set.connects = connects;
  });
  return sub;
}

}  // namespace kavlo::cli
