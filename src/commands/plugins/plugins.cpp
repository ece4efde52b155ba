/*
 * Assembles the plugins command group from its four subcommands, which share one reporter. The
 * group's persistent pre-run readies the plugin manager and the index, and the subcommands' runs
 * depend on it because they take ec->PluginsConfig from the context.
 */
#include "commands/plugins/plugins.h"

#include "commands/cmdutil/cmdutil.h"
#include "commands/plugins/install.h"
#include "commands/plugins/list.h"
#include "commands/plugins/uninstall.h"
#include "commands/plugins/upgrade.h"
#include "common/interror/interror.h"
#include "pkg/context/context.h"
#include "util/util.h"

namespace vyx::commands::plugins {

using common::Errorf;
using common::interror::E;
using platform::cli::ArgList;
using platform::cli::Command;

std::shared_ptr<Command> NewPluginsCmd(pkg::context::ExecutionContext* ec, platform::cli::Hook rootPreRun,
                                       std::shared_ptr<Reporter> reporter) {
  if (!reporter) reporter = ReporterFor(ec);
  auto group = std::make_shared<Command>();
  group->Use = "plugins";
  group->Aliases = {"plugin"};
  group->GroupID = "other";
  group->Short = "Manage plugins for the CLI";
  group->Long = std::string("The functionality of the CLI can be extended by using plugins. For a list of all available "
                            "plugins, run ``vyx plugins list``, or visit this repository: ") +
                kPluginIndexWebAddress +
                ".\n\nIf you're interested in contributing, please open a PR against this repo.";
  group->PersistentPreRun = [ec, rootPreRun](Command& cmd, const ArgList& args) -> Error {
    const std::string op = cmdutil::OpName(cmd, cmdutil::Hook::PersistentPreRun);
    // An empty hook is skipped, so the group can be built without a root command.
    if (rootPreRun) {
      if (Error err = rootPreRun(cmd, args)) return E(op, err);
    }
    // Has to succeed before the next step, which dereferences PluginsConfig.
    if (Error err = ec->SetupPlugins()) return E(op, Errorf("Setting up plugins path failed: {}", err));
    // A failure is fatal here, while list and install only log a failed refresh. With clone_only,
    // bringing an existing clone up to date is left to their later calls.
    if (Error err = ec->PluginsConfig->RefreshIndex(/*clone_only=*/true)) {
      return E(op, Errorf("Pulling latest plugins list from internet failed: {}", err));
    }
    return nullptr;
  };
  group->AddCommand(NewListCmd(ec, reporter));
  group->AddCommand(NewInstallCmd(ec, reporter));
  group->AddCommand(NewUninstallCmd(ec, reporter));
  group->AddCommand(NewUpgradeCmd(ec, reporter));
  return group;
}

}  // namespace vyx::commands::plugins
