// The `plugins` command group: list, install, uninstall and upgrade the tool's plugins (one file
// per subcommand beside this one).
//
//   vyx plugins list [--dont-update-index]
//   vyx plugins install <name> [--version V]
//   vyx plugins uninstall <plugin-name>
//   vyx plugins upgrade <plugin-name> [--version V]
//
// The group's persistent pre-run runs the root's pre-run (passed in, since the parser runs only
// the nearest one), sets the plugin manager up and makes sure the plugin index is cloned. Only
// `list` prints to standard output; the others report through log lines.
#pragma once

#include <memory>

#include "commands/plugins/common.h"
#include "platform/cli/command.h"

namespace vyx::commands::plugins {

// Builds the group. `rootPreRun` is the root command's persistent pre-run; `reporter` the
// progress and log output (ReporterFor(ec) when absent).
std::shared_ptr<platform::cli::Command> NewPluginsCmd(pkg::context::ExecutionContext* ec,
                                                      platform::cli::Hook rootPreRun,
                                                      std::shared_ptr<Reporter> reporter = nullptr);

// The web address of the plugin index repository shown in the group's help.
inline constexpr const char kPluginIndexWebAddress[] = "https://git.zorvin.io/vyx-plugin-index";

}  // namespace vyx::commands::plugins
