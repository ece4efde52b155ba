// `vyx plugins upgrade <plugin-name> [--version V]`: moves an installed plugin to a newer version.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "commands/plugins/common.h"
#include "common/base/errors.h"
#include "platform/cli/command.h"
#include "plugins/config.h"
#include "util/util.h"

namespace vyx::commands::plugins {

struct PluginUpgradeOptions {
  std::string Op;  // of the run's errors
  std::string Name;
  std::shared_ptr<util::VersionFlag> Version = std::make_shared<util::VersionFlag>();
  std::shared_ptr<vyx::plugins::Config> Manager;
  std::shared_ptr<Reporter> Report;
};

// The command; `run` replaces RunUpgrade (tests).
std::shared_ptr<platform::cli::Command> NewUpgradeCmd(pkg::context::ExecutionContext* ec, std::shared_ptr<Reporter> r,
                                                      std::function<Error(const PluginUpgradeOptions&)> run = nullptr);

// Upgrade of the plugin manager; the target record comes back with the result (the error under
// "commands.PluginUpgradeOptions.Run").
vyx::plugins::PluginResult UpgradePlugin(const PluginUpgradeOptions& o);

// Upgrades under the spinner and logs "Plugin upgraded" with the name and version (also when it
// already was); a failure is "Failed to upgrade plugin <name quoted>: <cause>".
Error RunUpgrade(const PluginUpgradeOptions& o);

}  // namespace vyx::commands::plugins
