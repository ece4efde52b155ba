/*
 * Builds the uninstall command and performs its run. The run closure gathers the plugin name, the
 * context's plugin manager and the reporter into one options value and passes it to the injected
 * function or, without one, to RunUninstall. That function takes the plugin's lock before it
 * touches the manager, and success and failure alike leave through FinishAction.
 */
#include "commands/plugins/uninstall.h"

#include <fmt/format.h>

#include "commands/cmdutil/cmdutil.h"
#include "common/base/quote.h"
#include "pkg/context/context.h"
#include "util/spinner.h"

namespace vyx::commands::plugins {

using platform::cli::ArgList;
using platform::cli::Command;

std::shared_ptr<Command> NewUninstallCmd(pkg::context::ExecutionContext* ec, std::shared_ptr<Reporter> r,
                                         std::function<Error(const PluginUninstallOptions&)> run) {
  auto c = std::make_shared<Command>();
  c->Use = "uninstall <plugin-name>";
  c->Aliases = {"remove"};
  c->Short = "Uninstall a plugin";
  c->Long =
      "To uninstall a plugin, run the uninstall command with the name of the plugin as an argument. If unsure of the "
      "plugin's name, you can run the `vyx plugins list` command to see a list of all the available plugins.";
  c->Example = "  # Uninstall a plugin named \"jvq-postgres\"\n  vyx plugins uninstall jvq-postgres";
  c->Args = platform::cli::ExactArgs(1);
  c->PreRun = PrepareContext(ec);
  // The context is captured as a raw pointer, so it must outlive the command. Its PluginsConfig is
  // read when the command runs, not when it is built.
  c->Run = [ec, r = std::move(r), run = std::move(run)](Command& cmd, const ArgList& args) {
    PluginUninstallOptions o{.Op = cmdutil::OpName(cmd, cmdutil::Hook::Run), .Name = args.at(0), .Manager = ec->PluginsConfig, .Report = r};
    return run ? run(o) : RunUninstall(o);
  };
  return c;
}

Error RunUninstall(const PluginUninstallOptions& o) {
  o.Report->Spin(fmt::format("Uninstalling plugin {}", common::Quote(o.Name)));
  util::SpinnerShown spinning(o.Report->StopSpinner);
  // The result is a named local so that it lives through the Uninstall call. When locking fails,
  // Uninstall is skipped and the lock's error is reported instead.
  auto lock = o.Manager->LockPlugin(o.Name);
  Error err = lock.ok() ? o.Manager->Uninstall(o.Name) : lock.error();
  return FinishAction(o.Op, *o.Report, err, fmt::format("Failed to uninstall plugin {}", o.Name), "Plugin uninstalled",
                      {{"name", o.Name}});
}

}  // namespace vyx::commands::plugins
