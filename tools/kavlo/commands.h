// The program's commands: each group registers its subcommands on the program's CLI::App.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <memory>
#include <string>

#include "session.h"

namespace kavlo::cli {

// What a command does once its arguments have been checked. Commands that talk to the camera
// get a started session; the others (emulate, register) get an unstarted one.
using CommandAction = std::function<int(Session&)>;

// A command's checked arguments, ready to run: the action (holding the parsed values), or, when
// the command line was refused, no action and the exit status of the refusal (already reported).
struct CommandPlan {
  CommandAction run;
  int status = kExitOk;
};

// Checks a command's arguments before the session connects, so that bad usage costs no connect
// and is reported even with no camera attached. The session is not started: only its options
// and its reports (LocalFailure, Failed) may be used.
using CommandPlanner = std::function<CommandPlan(Session&)>;

// The plan of a refused command line; `status` comes from UsageError or a report.
inline CommandPlan Refused(int status) {
  return {{}, status};
}

struct CommandSet {
  CLI::App& app;
  CommandPlanner chosen;  // set by the subcommand the command line names
  bool connects = true;   // whether the plan's action needs a started session
};

// Adds subcommand `name` whose arguments `planner` checks when it is chosen.
CLI::App* AddPlannedCommand(CommandSet& set, const std::string& name,
                            const std::string& description, CommandPlanner planner,
                            bool connects = true);
// Adds subcommand `name` with nothing to check before `action` runs (or whose checks are the
// action's own, as for the commands that do not connect).
CLI::App* AddCommand(CommandSet& set, const std::string& name, const std::string& description,
                     CommandAction action, bool connects = true);

// Sets the hint that follows the refusal of an empty value for `option` ("give a file name, or
// - for standard output"). Returns `option`.
CLI::Option* EmptyValueHint(CLI::Option* option, std::string hint);
// Refuses an empty value given on the command line to an option of `app` or of the command
// chosen: an empty value would otherwise read as not given (an empty --port would search every
// port). Returns kExitOk, or kExitUsage after reporting "COMMAND -o: give a file name".
int CheckEmptyValues(const CLI::App& app);

// Options of a command live on the heap for as long as the program runs; the parsers write
// into them and the actions read them.
template <typename T>
std::shared_ptr<T> Options() {
  return std::make_shared<T>();
}

// Frees a block of task memory the control handed out.
struct TaskFree {
  void operator()(void* p) const { CoTaskMemFree(p); }
};
template <typename T>
using TaskPtr = std::unique_ptr<T, TaskFree>;

// A feature or tag value record of `code` from VALUE and --type int|text|block (a number, at
// most 31 characters, at most 16 hex bytes). False with `error` when VALUE does not fit.
bool ParseTypedValue(uint32_t code, const std::string& value, const std::string& type,
                     FeatureValueRecord& record, std::string& error);

void RegisterIdentityCommands(CommandSet& set);  // detect, identity, status, error, summary
void RegisterSettingsCommands(CommandSet& set);  // clock, power, s1, pram-read, pram-write
void RegisterScriptCommands(CommandSet& set);    // run, script, raw
// features, feature, feature-set, feature-default, feature-set-default, feature-restore,
// caps, capture, capture-stop
void RegisterFeatureCommands(CommandSet& set);
void RegisterFileCommands(CommandSet& set);      // ls, info, rm, mkdir, group, tag, tag-set
void RegisterTransferCommands(CommandSet& set);  // get, get-all, put
void RegisterDemoCommand(CommandSet& set);       // demo
void RegisterServerCommands(CommandSet& set);    // register, unregister
void RegisterEmulateCommand(CommandSet& set);    // emulate
void RegisterPortsCommand(CommandSet& set);      // ports

// contact-sheet
void RegisterContactSheetCommand(CommandSet& set);

// completion (hidden from --help): the bash completion script of `set.app`'s commands
void RegisterCompletionCommand(CommandSet& set);

// The bash completion script for `app`'s visible commands and their options.
std::string BashCompletionScript(const CLI::App& app);

}  // namespace kavlo::cli
