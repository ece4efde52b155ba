/*
 * Builds the upgrade command and runs it in two layers. UpgradePlugin locks the plugin, upgrades
 * it and returns the record with any error, without reporting; RunUpgrade puts the spinner and the
 * final message around it. The run closure joins the parsed --version flag with values taken from
 * the context at run time.
 */
#include "commands/plugins/upgrade.h"

#include <fmt/format.h>

#include "commands/cmdutil/cmdutil.h"
#include "common/interror/interror.h"
#include "common/base/quote.h"
#include "pkg/context/context.h"
#include "util/spinner.h"

namespace vyx::commands::plugins {

using platform::cli::ArgList;
using platform::cli::Command;
namespace vp = vyx::plugins;

std::shared_ptr<Command> NewUpgradeCmd(pkg::context::ExecutionContext* ec, std::shared_ptr<Reporter> r,
                                       std::function<Error(const PluginUpgradeOptions&)> run) {
  // Held by shared_ptr because the flag parser writes into its Version after this function has
  // returned, and the run closure reads it from there.
  auto flags = std::make_shared<PluginUpgradeOptions>();
  auto c = std::make_shared<Command>();
  c->Use = "upgrade <plugin-name>";
  c->Aliases = {"update"};
  c->Short = "Upgrade a plugin to a newer version";
  c->Long =
      "To upgrade a plugin, run the upgrade command with the name of the plugin as an argument. If unsure of the "
      "plugin's name, you can run the `vyx plugins list` command to see a list of all the available plugins.";
  c->Example = "  # Upgrade a plugin \"jvq-postgres\" to a newer version\n  vyx plugins upgrade jvq-postgres";
  c->Args = platform::cli::ExactArgs(1);
  c->Flags().Var(flags->Version, "version", "", "Version to be upgraded");
  c->PreRun = PrepareContext(ec);
  c->Run = [ec, flags, r = std::move(r), run = std::move(run)](Command& cmd, const ArgList& args) {
    PluginUpgradeOptions o{.Op = cmdutil::OpName(cmd, cmdutil::Hook::Run),
                           .Name = args.at(0),
                           .Version = flags->Version,
                           .Manager = ec->PluginsConfig,
                           .Report = r};
    return run ? run(o) : RunUpgrade(o);
  };
  return c;
}

vp::PluginResult UpgradePlugin(const PluginUpgradeOptions& o) {
  auto lock = o.Manager->LockPlugin(o.Name);
  // Without the lock no upgrade is attempted, so the result carries no record.
  if (!lock.ok()) return {std::nullopt, common::interror::E("commands.PluginUpgradeOptions.Run", lock.error())};
  auto r = o.Manager->Upgrade(o.Name, o.Version->Version);
  // Only the error is replaced; a record that came with it stays, and RunUpgrade can still report
  // its version.
  if (r.Err) r.Err = common::interror::E("commands.PluginUpgradeOptions.Run", r.Err);
  return r;
}

Error RunUpgrade(const PluginUpgradeOptions& o) {
  const std::string name = common::Quote(o.Name);
  o.Report->Spin(fmt::format("Upgrading plugin {}...", name));
  util::SpinnerShown spinning(o.Report->StopSpinner);
  auto r = UpgradePlugin(o);
  // Being already upgraded counts as success. UpgradePlugin has wrapped the error by now, so it is
  // matched with Is and not by comparison.
  Error err = common::Is(r.Err, vp::ErrIsAlreadyUpgraded) ? nullptr : r.Err;
  // The record is optional, so the version field falls back to an empty text without one.
  return FinishAction(o.Op, *o.Report, err, fmt::format("Failed to upgrade plugin {}", name), "Plugin upgraded",
                      {{"name", o.Name}, {"version", r.Record ? r.Record->Version : ""}});
}

}  // namespace vyx::commands::plugins
