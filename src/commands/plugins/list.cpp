/*
 * Builds the list command and prints the plugin table. A run gathers the flag, the output stream
 * and the plugin manager into an options value; list then refreshes the index if asked, loads the
 * index, loads the installed plugins and joins the two into rows. Progress and notices go through
 * the reporter, so that only the table reaches Out.
 */
#include "commands/plugins/list.h"

#include "commands/cmdutil/cmdutil.h"
#include "commands/plugins/table.h"
#include "common/interror/interror.h"
#include "common/base/quote.h"
#include "pkg/context/context.h"
#include "plugins/system.h"
#include "util/spinner.h"

namespace vyx::commands::plugins {

using common::Errorf;
using platform::cli::ArgList;
using platform::cli::Command;

std::shared_ptr<Command> NewListCmd(pkg::context::ExecutionContext* ec, std::shared_ptr<Reporter> r,
                                    std::function<Error(const pluginListOptions&)> run) {
  // Only the flag field of this shared object is used; the other fields are filled for the run in
  // the closure below.
  auto flags = std::make_shared<pluginListOptions>();
  auto c = std::make_shared<Command>();
  c->Use = "list";
  c->Aliases = {"ls"};
  c->Short = "List all available plugins with index, versions and installation status";
  c->Long =
      "Run the plugins list command to see a list of all the available plugins which extend the functionality of the "
      "CLI, their versions and installation status.";
  c->Example =
      "  # List all plugins\n  vyx plugins list\n\n  # The command also updates the plugin index that is cached "
      "locally\n  # To prevent updating the index, use the following flag:\n  vyx plugins list --dont-update-index";
  c->Args = platform::cli::ArbitraryArgs();
  c->Flags().BoolVar(&flags->dontUpdateIndex, "dont-update-index", "", false,
                     "Don't update the plugin index local cache, only show the list");
  c->PreRun = PrepareContext(ec);
  c->Run = [ec, flags, r = std::move(r), run = std::move(run)](Command& cmd, const ArgList&) {
    // GodMode is read once here, so the emptiness check and the rows in list work from the same
    // value.
    pluginListOptions o{.Op = cmdutil::OpName(cmd, cmdutil::Hook::Run),
                        .dontUpdateIndex = flags->dontUpdateIndex,
                        .Out = ec->Stdout,
                        .GodMode = ec->GodMode.load(),
                        .Manager = ec->PluginsConfig,
                        .Report = r};
    return run ? run(o) : RunList(o);
  };
  return c;
}

namespace {

Error list(const pluginListOptions& o) {
  const Reporter& r = *o.Report;
  if (!o.dontUpdateIndex) {
    r.Spin("Updating plugin index...");
    if (Error err = o.Manager->RefreshIndex()) {
      r.Log(Reporter::Level::Warn, fmt::format("Unable to update plugin index {}", common::Quote(common::TextOf(err))), {});
    }
  }
  r.Spin("Fetching plugins list...");
  // The refresh above has no early return, so a guard made here is soon enough to stop the spinner
  // on the returns that follow.
  util::SpinnerShown spinning(r.StopSpinner);
  auto index = o.Manager->ListPlugins();
  if (!index) return Errorf("Failed to load the list of plugins from the index: {}", index.error());
  // Counts what would be shown, not the raw index: an index with only hidden plugins counts as
  // empty unless GodMode is set.
  bool none = ListedPlugins(*index, o.GodMode).empty();
  if (none) r.Log(Reporter::Level::Info, "No plugins available yet.", {});
  // Read even when there is nothing to list, so a failure here is still returned after the "No
  // plugins available yet." line.
  auto installed = o.Manager->ListInstalledPlugins();
  if (!installed) return Errorf("Failed to load installed plugins: {}", installed.error());
  if (none) return nullptr;
  auto rows = ListRows(*index, *installed, o.GodMode, o.Manager->Host.Selector);
  // The spinner must be gone before the table is printed. The guard stops it again on return, so
  // StopSpinner has to bear a second call.
  r.StopSpinner();
  return PrintTable(*o.Out, {"NAME", "DESCRIPTION", "VERSION", "INSTALLED"}, rows);
}

}  // namespace

Error RunList(const pluginListOptions& o) {
  if (Error err = list(o)) return common::interror::E(o.Op, err);
  return nullptr;
}

}  // namespace vyx::commands::plugins
