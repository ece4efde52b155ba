// The root command `vyx` and the command tree: groups, persistent flags bound to the execution
// context, the children, the required-flag marks, the root's persistent pre-run and the hand-off
// of unknown first words to plugins.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/cli/command.h"

namespace vyx::pkg::context {
class ExecutionContext;
}
namespace vyx::commands::plugins {
class PluginHandler;
}

namespace vyx::commands {

using pkg::context::ExecutionContext;

// Builds the whole tree once per process (after the first preparation). When the command line
// names an installed plugin instead of a command, the process ends in here.
std::shared_ptr<platform::cli::Command> NewRootCommand(ExecutionContext* ec);

// When `handler` is given and the first word of `args` (the words after the program name; flags
// and their values skipped) names no child of `root`, hands `args` to the plugin dispatcher: a
// plugin that ran ends the process; a failure prints its text and a line break on the context's
// standard error and ends the process with status 1. Otherwise returns `root`.
std::shared_ptr<platform::cli::Command> NewDefaultZorvinCommandWithArgs(std::shared_ptr<platform::cli::Command> root,
                                                                        plugins::PluginHandler* handler,
                                                                        const std::vector<std::string>& args,
                                                                        ExecutionContext* ec);

// Whether the plugin hand-off is tried for `args`: the first word is no flag and names no child
// (name or alias, exact) of `root`. (When the line starts with a flag, no plugin name can be formed,
// so the dispatcher would find nothing.)
bool FirstWordNamesNoCommand(platform::cli::Command& root, const std::vector<std::string>& args);

// Appends " (required)" to the help text of every flag that a command below `cmd` declares itself
// and marks required, visiting children in name order, down the whole tree. A flag already
// marked is left alone, so a second call changes nothing.
void setRequiredFlags(platform::cli::Command& cmd);

// The root's persistent pre-run: the update check when due (not for `update-cli`), then
// setupTelemetry with the command being run. Errors are only logged.
void rootPersistentPreRun(ExecutionContext* ec, platform::cli::Command& cmd, const platform::cli::ArgList& args);

// The block-letter banner that is the root's long help text.
extern const char kRootBanner[];

}  // namespace vyx::commands
