// `vyx plugins uninstall <plugin-name>`: removes an installed plugin.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "commands/plugins/common.h"
#include "common/base/errors.h"
#include "platform/cli/command.h"
#include "plugins/config.h"

namespace vyx::commands::plugins {

struct PluginUninstallOptions {
  std::string Op;  // of the run's errors
  std::string Name;
  std::shared_ptr<vyx::plugins::Config> Manager;
  std::shared_ptr<Reporter> Report;
};

// The command; `run` replaces RunUninstall (tests).
std::shared_ptr<platform::cli::Command> NewUninstallCmd(
    pkg::context::ExecutionContext* ec, std::shared_ptr<Reporter> r,
    std::function<Error(const PluginUninstallOptions&)> run = nullptr);

// Uninstalls under the spinner and logs "Plugin uninstalled"; a failure is "Failed to uninstall
// plugin <name>: <cause>".
Error RunUninstall(const PluginUninstallOptions& o);

}  // namespace vyx::commands::plugins
