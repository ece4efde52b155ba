/*
 * Implements the plugins command group in one place: the setup hook, the list, install, uninstall
 * and upgrade subcommands, and the reporter over the context's spinner and logger. Flags are
 * parsed into options objects shared with the closures; an action run shows its progress through
 * Spinning, calls the plugin manager and closes with Finish. The group's persistent pre-run has to
 * come first, since it sets up the PluginsConfig that Manager dereferences. The closures keep the
 * raw context pointer, so the context must outlive the commands.
 */
#include "commands/plugins/plugins_cmd.h"

#include "commands/plugins/table.h"
#include "common/interror/interror.h"
#include "common/quote.h"
#include "platform/term/spinner.h"
#include "plugins/system.h"

namespace vyx::commands::plugins {

using common::Errorf;
using common::interror::E;
using platform::cli::ArgList;
using platform::cli::Command;
namespace vp = vyx::plugins;

namespace {

// Gives the op under which a hook's errors are returned. The hook is a plain string, so a misspelt
// one would still compile.
std::string OpName(const Command& cmd, const char* hook) { return util::GenOpName(cmd, hook); }

// Shows `text` on the spinner and stops it on every way out of a run.
struct Spinning {
  // Only a reference is kept, so the reporter has to outlive the guard; the command closures
  // ensure this by holding it in a shared pointer.
  Spinning(const Reporter& reporter, const std::string& text) : r(reporter) { r.Spin(text); }
  // On success Finish has already stopped the spinner, so StopSpinner must bear being called
  // twice. On failure this is the call that stops it.
  ~Spinning() { r.StopSpinner(); }
  const Reporter& r;
};

// Valid only once SetupPlugins has succeeded, because the pointer is not checked.
vp::Config& Manager(pkg::context::ExecutionContext* ec) { return *ec->PluginsConfig; }

// Ends a plugin action run under the spinner: a failure comes back as "<failure>: <cause>";
// otherwise the spinner stops and `message` is logged at info level.
Error Finish(Command& cmd, const Reporter& r, const Error& err, const std::string& failure, const std::string& message,
             const Reporter::Fields& fields) {
  // Nothing is logged on failure; the returned error carries the text, and the caller's Spinning
  // guard stops the spinner.
  if (err) return E(OpName(cmd, "RunE"), Errorf("{}: {}", failure, err));
  // Stopped before logging, so that the outcome line does not share the terminal line with the
  // spinner.
  r.StopSpinner();
  r.Log(Reporter::Level::Info, message, fields);
  return nullptr;
}

}  // namespace

Error PluginInstallOptions::Run() const {
  const char* op = "commands.PluginInstallOptions.Run";
  // The manifest file and the version come straight from the flags, so either may be unset.
  auto chosen = Manager(EC).GetPlugin(Name, vp::FetchOpts{ManifestFile, Version->Version});
  // Record is dereferenced on the next line, so an error has to be ruled out first.
  if (chosen.Err) return E(op, chosen.Err);
  if (Error err = Manager(EC).Install(*chosen.Record)) return E(op, err);
  return nullptr;
}

vp::PluginResult PluginUpgradeOptions::Run() const {
  auto r = Manager(EC).Upgrade(Name, Version->Version);
  // Only Err is rewrapped and the result goes back whole, because the upgrade command still reads
  // Record when the error says that the plugin is already upgraded.
  if (r.Err) r.Err = E("commands.PluginUpgradeOptions.Run", r.Err);
  return r;
}

Error pluginListOptions::run(pkg::context::ExecutionContext* ec, const Reporter& r) const {
  auto& cfg = Manager(ec);
  if (!dontUpdateIndex) {
    r.Spin("Updating plugin index...");
    // A failed update is only a warning; the listing goes on with the index as it stands.
    if (Error err = cfg.Repo->EnsureUpdated()) {
      r.Log(Reporter::Level::Warn, fmt::format("Unable to update plugin index {}", common::Quote(common::TextOf(err))), {});
    }
  }
  // Replaces the spinner text and, from here on, stops the spinner on each return. The update step
  // above has no early return, so it needs no guard of its own.
  Spinning spinning{r, "Fetching plugins list..."};
  auto index = cfg.ListPlugins();
  if (!index) return Errorf("Failed to load the list of plugins from the index: {}", index.error());
  // Read once, so that the emptiness check and the rows below agree even if the flag changes in
  // between.
  bool god = ec->GodMode.load();
  // Counts the plugins that would be shown, not the raw index, so hidden ones alone can still mean
  // none.
  bool none = ListedPlugins(*index, god).empty();
  if (none) r.Log(Reporter::Level::Info, "No plugins available yet.", {});
  // Read even when there is nothing to list, so a failure here is still returned after the notice
  // above.
  auto installed = cfg.ListInstalledPlugins();
  if (!installed) return Errorf("Failed to load installed plugins: {}", installed.error());
  if (none) return nullptr;
  auto rows = ListRows(*index, *installed, god, vp::Sys().selector);
  // The table goes to standard output, so the spinner has to be gone before the first row rather
  // than at the end of the scope.
  r.StopSpinner();
  return printTable(*ec->Stdout, {"NAME", "DESCRIPTION", "VERSION", "INSTALLED"}, rows);
}

std::shared_ptr<Command> NewPluginsCmd(pkg::context::ExecutionContext* ec, platform::cli::Hook rootPreRun,
                                       std::shared_ptr<Reporter> reporter) {
  // The subcommands share this one reporter, and their closures keep it alive after this function
  // returns.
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
    const std::string op = OpName(cmd, "PersistentPreRunE");
    // An empty hook is skipped, so the group can be built without a root command.
    if (rootPreRun) {
      if (Error err = rootPreRun(cmd, args)) return E(op, err);
    }
    // Must come before the clone step, which reaches the repository through PluginsConfig.
    if (Error err = ec->SetupPlugins()) return E(op, Errorf("Setting up plugins path failed: {}", err));
    // Unlike the EnsureUpdated calls further down, a failure here ends the command: with no clone
    // there is no older index to fall back on.
    if (Error err = ec->PluginsConfig->Repo->EnsureCloned()) {
      return E(op, Errorf("Pulling latest plugins list from internet failed: {}", err));
    }
    return nullptr;
  };
  // Used by list, uninstall and upgrade. Install has its own pre-run because it also updates the
  // index. The op is made from the command passed in, so one closure serves all three.
  auto prepare = [ec](Command& cmd, const ArgList&) -> Error {
    if (Error err = ec->Prepare()) return E(OpName(cmd, "PreRunE"), err);
    return nullptr;
  };

  // list
  auto listOpts = std::make_shared<pluginListOptions>();
  listOpts->EC = ec;
  auto list = std::make_shared<Command>();
  list->Use = "list";
  list->Aliases = {"ls"};
  list->Short = "List all available plugins with index, versions and installation status";
  list->Long =
      "Run the plugins list command to see a list of all the available plugins which extend the functionality of the "
      "CLI, their versions and installation status.";
  list->Example =
      "  # List all plugins\n  vyx plugins list\n\n  # The command also updates the plugin index that is cached "
      "locally\n  # To prevent updating the index, use the following flag:\n  vyx plugins list --dont-update-index";
  // Extra words are accepted and ignored; the run does not read its arguments.
  list->Args = platform::cli::ArbitraryArgs();
  // The parser writes through this pointer after the function has returned. The Run closure's copy
  // of listOpts keeps the target alive.
  list->Flags().BoolVar(&listOpts->dontUpdateIndex, "dont-update-index", "", false,
                        "Don't update the plugin index local cache, only show the list");
  list->PreRun = prepare;
  list->Run = [ec, listOpts, reporter](Command& cmd, const ArgList&) -> Error {
    // The errors made in run carry no op, so it is added once here.
    if (Error err = listOpts->run(ec, *reporter)) return E(OpName(cmd, "RunE"), err);
    return nullptr;
  };

  // install
  auto installOpts = std::make_shared<PluginInstallOptions>();
  installOpts->EC = ec;
  auto install = std::make_shared<Command>();
  install->Use = "install <name>";
  install->Aliases = {"add"};
  install->Short = "Install a plugin from the index";
  install->Long =
      "To install plugins that extend the functionality of the VYX CLI, you can use the install command. This command "
      "will install the plugin from the index and add it to your configuration file.";
  install->Example = "  # Install a plugin named \"jvq-postgres\"\n  vyx plugins install jvq-postgres";
  // The run reads args[0] without a check and relies on this rule.
  install->Args = platform::cli::ExactArgs(1);
  install->Flags().Var(installOpts->Version, "version", "", "Version to be installed");
  install->Flags().StringVar(&installOpts->ManifestFile, "manifest-file", "", "", "(dev) specify local manifest file");
  (void)install->Flags().MarkHidden("manifest-file");
  install->PreRun = [ec, reporter](Command& cmd, const ArgList&) -> Error {
    if (Error err = ec->Prepare()) return E(OpName(cmd, "PreRunE"), err);
    // Comes after Prepare, whose failure ends the command. A failed update is logged at debug
    // level only, and the install goes on with the index at hand.
    if (Error err = ec->PluginsConfig->Repo->EnsureUpdated()) {
      reporter->Log(Reporter::Level::Debug, fmt::format("unable to update plugins index: got {}", common::TextOf(err)),
                    {});
    }
    return nullptr;
  };
  install->Run = [installOpts, reporter](Command& cmd, const ArgList& args) -> Error {
    // The options object belongs to the command, not to one run, so the name is overwritten on
    // each run.
    installOpts->Name = args[0];
    const std::string name = common::Quote(installOpts->Name);
    Spinning spinning{*reporter, fmt::format("Installing plugin {}...", name)};
    Error err = installOpts->Run();
    // An installed plugin counts as success: Finish gets a null error, logs the quoted text of
    // ErrIsAlreadyInstalled and leaves the empty failure text unused. The check has to see through
    // the op that Run adds.
    if (common::Is(err, vp::ErrIsAlreadyInstalled)) {
      return Finish(cmd, *reporter, nullptr, "", common::Quote(common::TextOf(vp::ErrIsAlreadyInstalled)),
                    {{"name", installOpts->Name}});
    }
    // Serves both outcomes: a null err logs "plugin installed", while any other error comes back
    // as the failure text, a colon and the cause.
    return Finish(cmd, *reporter, err, fmt::format("Failed to install plugin {}", name), "plugin installed",
                  {{"name", installOpts->Name}});
  };

  // uninstall
  auto uninstall = std::make_shared<Command>();
  uninstall->Use = "uninstall <plugin-name>";
  uninstall->Aliases = {"remove"};
  uninstall->Short = "Uninstall a plugin";
  uninstall->Long =
      "To uninstall a plugin, run the uninstall command with the name of the plugin as an argument. If unsure of the "
      "plugin's name, you can run the `vyx plugins list` command to see a list of all the available plugins.";
  uninstall->Example = "  # Uninstall a plugin named \"jvq-postgres\"\n  vyx plugins uninstall jvq-postgres";
  uninstall->Args = platform::cli::ExactArgs(1);
  uninstall->PreRun = prepare;
  uninstall->Run = [ec, reporter](Command& cmd, const ArgList& args) -> Error {
    const std::string& name = args[0];
    Spinning spinning{*reporter, fmt::format("Uninstalling plugin {}", common::Quote(name))};
    // There are no flags to carry, so the manager is called directly instead of through an options
    // object.
    Error err = Manager(ec).Uninstall(name);
    // The failure text has the name as typed, while the spinner text has it quoted.
    return Finish(cmd, *reporter, err, fmt::format("Failed to uninstall plugin {}", name), "Plugin uninstalled",
                  {{"name", name}});
  };

  // upgrade
  auto upgradeOpts = std::make_shared<PluginUpgradeOptions>();
  upgradeOpts->EC = ec;
  auto upgrade = std::make_shared<Command>();
  upgrade->Use = "upgrade <plugin-name>";
  upgrade->Aliases = {"update"};
  upgrade->Short = "Upgrade a plugin to a newer version";
  upgrade->Long =
      "To upgrade a plugin, run the upgrade command with the name of the plugin as an argument. If unsure of the "
      "plugin's name, you can run the `vyx plugins list` command to see a list of all the available plugins.";
  upgrade->Example = "  # Upgrade a plugin \"jvq-postgres\" to a newer version\n  vyx plugins upgrade jvq-postgres";
  upgrade->Args = platform::cli::ExactArgs(1);
  upgrade->Flags().Var(upgradeOpts->Version, "version", "", "Version to be upgraded");
  upgrade->PreRun = prepare;
  upgrade->Run = [upgradeOpts, reporter](Command& cmd, const ArgList& args) -> Error {
    upgradeOpts->Name = args[0];
    const std::string name = common::Quote(upgradeOpts->Name);
    Spinning spinning{*reporter, fmt::format("Upgrading plugin {}...", name)};
    auto r = upgradeOpts->Run();
    // A plugin that is already upgraded counts as success, so that one error is dropped and the
    // run ends with the same log line as an upgrade.
    Error err = common::Is(r.Err, vp::ErrIsAlreadyUpgraded) ? nullptr : r.Err;
    // The fields are built before Finish looks at err, so this line is also reached after a failed
    // upgrade. The test on Record keeps a missing one from being dereferenced and gives an empty
    // version instead.
    return Finish(cmd, *reporter, err, fmt::format("Failed to upgrade plugin {}", name), "Plugin upgraded",
                  {{"name", upgradeOpts->Name}, {"version", r.Record ? r.Record->Version : ""}});
  };

  group->AddCommand(list);
  group->AddCommand(install);
  group->AddCommand(uninstall);
  group->AddCommand(upgrade);
  return group;
}

std::shared_ptr<Reporter> ReporterFor(pkg::context::ExecutionContext* ec) {
  auto r = std::make_shared<Reporter>();
  r->Spin = [ec](const std::string& text) { ec->Spin(text); };
  r->StopSpinner = [ec] {
    // The context may have no spinner yet; stopping then does nothing.
    if (ec->Spinner) ec->Spinner->Stop();
  };
  r->Log = [ec](Reporter::Level level, const std::string& msg, const Reporter::Fields& fields) {
    // Whatever is neither Debug nor Info falls to the last branch, so a level added to the enum
    // would be logged as a warning until it gets a case here.
    auto line = level == Reporter::Level::Debug  ? ec->Logger.Debug()
                : level == Reporter::Level::Info ? ec->Logger.Info()
                                                 : ec->Logger.Warn();
    // The fields go on in the caller's order and before Msg, which completes the line.
    for (const auto& [k, v] : fields) line.Str(k, v);
    line.Msg(msg);
  };
  return r;
}

}  // namespace vyx::commands::plugins
