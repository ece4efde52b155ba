// `vyx plugins install <name> [--version V]`: installs a plugin from the index.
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

struct PluginInstallOptions {
  std::string Op;  // of the run's errors
  std::string Name;
  std::string ManifestFile;  // the hidden --manifest-file
  // The --version value; unset when not given.
  std::shared_ptr<util::VersionFlag> Version = std::make_shared<util::VersionFlag>();
  std::shared_ptr<vyx::plugins::Config> Manager;
  std::shared_ptr<Reporter> Report;
};

// The command; `run` replaces RunInstall (tests).
std::shared_ptr<platform::cli::Command> NewInstallCmd(pkg::context::ExecutionContext* ec, std::shared_ptr<Reporter> r,
                                                      std::function<Error(const PluginInstallOptions&)> run = nullptr);

// GetPlugin, then Install of the chosen record (either failure under
// "commands.PluginInstallOptions.Run").
Error InstallPlugin(const PluginInstallOptions& o);

// Installs under the spinner and logs "plugin installed" (or, when it already is, the quoted text
// of ErrIsAlreadyInstalled); a failure is "Failed to install plugin <name quoted>: <cause>".
Error RunInstall(const PluginInstallOptions& o);

}  // namespace vyx::commands::plugins
