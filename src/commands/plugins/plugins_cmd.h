// The `plugins` command group: list, install, uninstall and upgrade the tool's plugins.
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

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/errors.h"
#include "pkg/context/context.h"
#include "platform/cli/command.h"
#include "platform/semver/semver.h"
#include "plugins/config.h"
#include "util/util.h"

namespace vyx::commands::plugins {

// How the commands show progress and outcome lines. Built from the execution context by
// ReporterFor; tests give their own.
struct Reporter {
  enum class Level { Debug, Info, Warn };
  using Fields = std::vector<std::pair<std::string, std::string>>;
  std::function<void(const std::string& text)> Spin;
  std::function<void()> StopSpinner;
  std::function<void(Level, const std::string& message, const Fields& fields)> Log;
};

struct PluginInstallOptions {
  pkg::context::ExecutionContext* EC = nullptr;
  std::string Name;
  std::string ManifestFile;
  // The --version value; unset when not given.
  std::shared_ptr<util::VersionFlag> Version = std::make_shared<util::VersionFlag>();
  // GetPlugin, then Install of the chosen record.
  Error Run() const;
};

struct PluginUpgradeOptions {
  pkg::context::ExecutionContext* EC = nullptr;
  std::string Name;
  std::shared_ptr<util::VersionFlag> Version = std::make_shared<util::VersionFlag>();
  // Upgrade; the target record comes back with the result.
  vyx::plugins::PluginResult Run() const;
};

struct pluginListOptions {
  pkg::context::ExecutionContext* EC = nullptr;
  bool dontUpdateIndex = false;
  Error run(pkg::context::ExecutionContext* ec, const Reporter& r) const;
};

// Builds the group. `rootPreRun` is the root command's persistent pre-run; `reporter` the
// progress and log output (ReporterFor(ec) when absent).
std::shared_ptr<platform::cli::Command> NewPluginsCmd(pkg::context::ExecutionContext* ec,
                                                      platform::cli::Hook rootPreRun,
                                                      std::shared_ptr<Reporter> reporter = nullptr);

// The reporter over the execution context's spinner and logger.
std::shared_ptr<Reporter> ReporterFor(pkg::context::ExecutionContext* ec);

// The web address of the plugin index repository shown in the group's help.
inline constexpr const char kPluginIndexWebAddress[] = "https://git.zorvin.io/vyx-plugin-index";

}  // namespace vyx::commands::plugins
