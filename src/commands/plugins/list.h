// `vyx plugins list [--dont-update-index]`: the plugins of the index with their versions and
// installation status.
#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "commands/plugins/common.h"
#include "common/base/errors.h"
#include "platform/cli/command.h"
#include "plugins/config.h"

namespace vyx::commands::plugins {

struct pluginListOptions {
  std::string Op;  // of the run's errors
  bool dontUpdateIndex = false;
  std::ostream* Out = nullptr;
  bool GodMode = false;  // shows the hidden plugins too
  std::shared_ptr<vyx::plugins::Config> Manager;
  std::shared_ptr<Reporter> Report;
};

// The command; `run` replaces RunList (tests).
std::shared_ptr<platform::cli::Command> NewListCmd(pkg::context::ExecutionContext* ec, std::shared_ptr<Reporter> r,
                                                   std::function<Error(const pluginListOptions&)> run = nullptr);

// Updates the index unless dontUpdateIndex (a failure is only a warning), then prints the table
// "NAME", "DESCRIPTION", "VERSION", "INSTALLED", or logs "No plugins available yet.".
Error RunList(const pluginListOptions& o);

}  // namespace vyx::commands::plugins
