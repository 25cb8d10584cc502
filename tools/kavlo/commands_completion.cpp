// completion: prints the shell completion script, made from the program's own table of commands
// and options, so that the script installed beside the program can never fall behind it.
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"

namespace kavlo::cli {

namespace {

// Names go into the script between single quotes and into case patterns: only the characters
// of command and option names are let through.
bool PlainName(const std::string& name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

void Append(std::string& list, const std::string& word) {
  if (!list.empty()) list += ' ';
  list += word;
}

// The options a command accepts, as they are typed ("-o", "--output"), and those of them that
// take a value. Option groups are nameless sub-apps whose options belong to the command.
void CollectOptions(const CLI::App& app, std::string& options, std::string& values) {
  for (const CLI::Option* option : app.get_options()) {
    if (option->get_positional()) continue;
    const bool takesValue = option->get_expected_max() > 0;  // flags expect none
    std::vector<std::string> names;
    for (const std::string& s : option->get_snames()) names.push_back("-" + s);
    for (const std::string& l : option->get_lnames()) names.push_back("--" + l);
    for (const std::string& name : names) {
      if (!PlainName(name.substr(name.find_first_not_of('-')))) continue;
      Append(options, name);
      if (takesValue) Append(values, name);
    }
  }
  for (const CLI::App* group :
       app.get_subcommands([](const CLI::App* sub) { return sub->get_name().empty(); }))
    CollectOptions(*group, options, values);
}

// The commands a person may type: every named subcommand not hidden from the help.
std::vector<const CLI::App*> VisibleCommands(const CLI::App& app) {
  return app.get_subcommands([](const CLI::App* sub) {
    return !sub->get_name().empty() && !sub->get_group().empty() && PlainName(sub->get_name());
  });
}

}  // namespace

std::string BashCompletionScript(const CLI::App& app) {
  std::string commands, globalOptions, globalValues;
  CollectOptions(app, globalOptions, globalValues);
  std::string cases;
  for (const CLI::App* command : VisibleCommands(app)) {
    Append(commands, command->get_name());
    std::string options, values;
    CollectOptions(*command, options, values);
    cases +=
        "    " + command->get_name() + ") options='" + options + "' values='" + values + "' ;;\n";
  }
  return "# bash completion for " + app.get_name() +
         ", printed by `kavlo completion bash` from the program's own\n"
         "# commands and options. Installed as bash-completion/completions/kavlo; or source it.\n"
         "_kavlo() {\n"
         "  local cur=${COMP_WORDS[COMP_CWORD]} prev=\n"
         "  ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}\n"
         "  # bash splits NAME=VALUE into three words: the option is the one before the '='.\n"
         "  [[ $prev == = ]] && ((COMP_CWORD > 1)) && prev=${COMP_WORDS[COMP_CWORD - 2]}\n"
         "  [[ $cur == = ]] && cur=\n"
         "  local commands='" +
         commands +
         "'\n"
         "  local global_options='" +
         globalOptions +
         "'\n"
         "  local global_values='" +
         globalValues +
         "'\n"
         "  # The command is the first word that is neither an option nor an option's value.\n"
         "  local command= word i=1\n"
         "  while ((i < COMP_CWORD)); do\n"
         "    word=${COMP_WORDS[i]}\n"
         "    case $word in\n"
         "      =) i=$((i + 1)) ;;\n"
         "      -*)\n"
         "        if [[ \" $global_values \" == *\" $word \"* ]]; then\n"
         "          i=$((i + 1))\n"
         "          [[ ${COMP_WORDS[i]} == = ]] && i=$((i + 1))\n"
         "        fi\n"
         "        ;;\n"
         "      *)\n"
         "        command=$word\n"
         "        break\n"
         "        ;;\n"
         "    esac\n"
         "    i=$((i + 1))\n"
         "  done\n"
         "  local options= values=\n"
         "  case $command in\n" +
         cases +
         "  esac\n"
         "  COMPREPLY=()\n"
         "  # An option's value (a path, a number): bash's own completion of file names.\n"
         "  if [[ -n $prev && \" $global_values $values \" == *\" $prev \"* ]]; then\n"
         "    return 0\n"
         "  fi\n"
         "  if [[ $cur == -* ]]; then\n"
         "    COMPREPLY=($(compgen -W \"$options $global_options\" -- \"$cur\"))\n"
         "  elif [[ -z $command ]]; then\n"
         "    COMPREPLY=($(compgen -W \"$commands\" -- \"$cur\"))\n"
         "  fi\n"
         "}\n"
         "complete -o default -F _kavlo kavlo\n";
}

void RegisterCompletionCommand(CommandSet& set) {
  auto shell = std::make_shared<std::string>();
  CLI::App* root = &set.app;
  CLI::App* completion = AddCommand(
      set, "completion", "print the shell completion script",
      [shell, root](Session&) {
        if (*shell != "bash") return UsageError("completion: only bash is known");
        std::fputs(BashCompletionScript(*root).c_str(), stdout);
        return std::fflush(stdout) == 0 ? kExitOk : kExitFailed;
      },
      false);
  // Not a camera command: left out of --help and of the completion itself.
  completion->group("");
  completion->add_option("SHELL", *shell, "the shell (bash)")
      ->required()
      ->check(CLI::IsMember({"bash"}));
}

}  // namespace kavlo::cli
