/*
 * Builds the install command and carries out the install. The parser fills one shared options
 * object; a run copies its flag values, together with the name argument, the plugin manager and
 * the reporter, into a new options value for RunInstall or its replacement. RunInstall handles the
 * spinner and the wording of the outcome, while InstallPlugin takes the lock, refreshes the index,
 * picks the record and installs it.
 */
#include "commands/plugins/install.h"

#include <fmt/format.h>

#include "commands/cmdutil/cmdutil.h"
#include "common/interror/interror.h"
#include "common/base/quote.h"
#include "pkg/context/context.h"
#include "util/spinner.h"

namespace vyx::commands::plugins {

using common::interror::E;
using platform::cli::ArgList;
using platform::cli::Command;
namespace vp = vyx::plugins;

std::shared_ptr<Command> NewInstallCmd(pkg::context::ExecutionContext* ec, std::shared_ptr<Reporter> r,
                                       std::function<Error(const PluginInstallOptions&)> run) {
  // Shared with the Run closure, because the parser writes the flags after this function has
  // returned.
  auto flags = std::make_shared<PluginInstallOptions>();
  auto c = std::make_shared<Command>();
  c->Use = "install <name>";
  c->Aliases = {"add"};
  c->Short = "Install a plugin from the index";
  c->Long =
      "To install plugins that extend the functionality of the VYX CLI, you can use the install command. This command "
      "will install the plugin from the index and add it to your configuration file.";
  c->Example = "  # Install a plugin named \"jvq-postgres\"\n  vyx plugins install jvq-postgres";
  c->Args = platform::cli::ExactArgs(1);
  c->Flags().Var(flags->Version, "version", "", "Version to be installed");
  c->Flags().StringVar(&flags->ManifestFile, "manifest-file", "", "", "(dev) specify local manifest file");
  (void)c->Flags().MarkHidden("manifest-file");
  c->PreRun = [ec](Command& cmd, const ArgList&) -> Error {
    if (Error err = ec->Prepare()) return E(cmdutil::OpName(cmd, cmdutil::Hook::PreRun), err);
    return nullptr;
  };
  c->Run = [ec, flags, r, run = std::move(run)](Command& cmd, const ArgList& args) {
    // PluginsConfig is read when the command runs, not when it is built, because the group's
    // persistent pre-run sets it up in between.
    PluginInstallOptions o{.Op = cmdutil::OpName(cmd, cmdutil::Hook::Run),
                           .Name = args.at(0),
                           .ManifestFile = flags->ManifestFile,
                           .Version = flags->Version,
                           .Manager = ec->PluginsConfig,
                           .Report = r};
    return run ? run(o) : RunInstall(o);
  };
  return c;
}

Error InstallPlugin(const PluginInstallOptions& o) {
  const char* op = "commands.PluginInstallOptions.Run";
  // Installs of one plugin take turns, from the index refresh to the receipt.
  auto lock = o.Manager->LockPlugin(o.Name);
  if (!lock.ok()) return E(op, lock.error());
  // A failed refresh does not end the install; the lookup below then works with the index as it
  // stands.
  if (Error err = o.Manager->RefreshIndex()) {
    o.Report->Log(Reporter::Level::Debug, fmt::format("unable to update plugins index: got {}", common::TextOf(err)), {});
  }
  auto chosen = o.Manager->GetPlugin(o.Name, vp::FetchOpts{o.ManifestFile, o.Version->Version});
  // Record is dereferenced on the next line, so an error has to be ruled out first.
  if (chosen.Err) return E(op, chosen.Err);
  if (Error err = o.Manager->Install(*chosen.Record)) return E(op, err);
  return nullptr;
}

Error RunInstall(const PluginInstallOptions& o) {
  const std::string name = common::Quote(o.Name);
  o.Report->Spin(fmt::format("Installing plugin {}...", name));
  // The guard's scope covers the calls to FinishAction, which does not stop the spinner itself on
  // failure.
  util::SpinnerShown spinning(o.Report->StopSpinner);
  Error err = InstallPlugin(o);
  // An installed plugin counts as success: FinishAction gets a null error, so the empty failure
  // text is not used. The check has to see through the op that InstallPlugin puts around the
  // error.
  if (common::Is(err, vp::ErrIsAlreadyInstalled)) {
    return FinishAction(o.Op, *o.Report, nullptr, "", common::Quote(common::TextOf(vp::ErrIsAlreadyInstalled)),
                        {{"name", o.Name}});
  }
  return FinishAction(o.Op, *o.Report, err, fmt::format("Failed to install plugin {}", name), "plugin installed",
                      {{"name", o.Name}});
}

}  // namespace vyx::commands::plugins
