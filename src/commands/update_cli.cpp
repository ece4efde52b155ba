/*
 * Finds out whether a newer release exists and either announces it or installs it. The explicit
 * command and the automatic check share one path: each fills an options record from the context, a
 * release store reached over HTTP is attached to it, and RunUpdate settles on a target version and
 * acts on it. They differ in the flag that forbids installing, in the fetch limits and in what
 * becomes of an error: the command returns it, the check logs it at most.
 */
#include "commands/update_cli.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "commands/cmdutil/cmdutil.h"
#include "common/interror/interror.h"
#include "pkg/context/context.h"
#include "platform/fs/self_exe.h"
#include "update/check.h"
#include "update/http_fetcher.h"
#include "update/update.h"
#include "util/util.h"

namespace vyx::commands {
namespace {

using common::interror::E;

constexpr const char* kExample =
    "  # Update CLI to latest version:\n"
    "  vyx update-cli\n"
    "\n"
    "  # To disable the auto-update check on the CLI, set\n"
    "  # \"show_update_notification\": false\n"
    "  # in ~/.vyx/config.yaml\n"
    "\n"
    "  # Update CLI to a specific version (say 2023.11.20):\n"
    "  vyx update-cli --version 2023.11.20\n";

// The record of `ec` as it is when the run starts; no store named (the built-in one).
updateOptions OptionsOf(const pkg::context::ExecutionContext& ec, std::string version, bool only_announce) {
  // The record borrows the logger and the error stream from the context, so it must not outlive
  // it. ExePath keeps its default error here; only the command, which may install, fills it in.
  return updateOptions{.Version = std::move(version),
                       .OnlyAnnounce = only_announce,
                       .Log = &ec.Logger,
                       .Err = ec.Stderr,
                       .Spinner = ec.Spinner,
                       .OnTerminal = ec.IsTerminal,
                       .Running = ec.Version,
                       .LastCheckFile = ec.LastUpdateCheckFile};
}

// Runs `o` (through `run` when given) against the built-in release store, reached under `ctx`.
Error RunWithBuiltInStore(updateOptions o, const platform::runctx::Ctx& ctx, update::FetchLimits limits,
                          const std::function<Error(const updateOptions&)>& run) {
  auto base = update::DefaultStoreBase();
  if (!base) return E("commands.updateOptions.run", base.error());
  auto fetcher = update::NewHttpFetcher(ctx, limits);
  // Store and fetcher are locals and the record merely points at them, so a copy of the record
  // kept by the run must not use Store after this function returns.
  update::Store store{*base, fetcher.get()};
  o.Store = &store;
  return run ? run(o) : RunUpdate(o);
}

// The installation's line: on the spinner on a terminal, else logged.
void ShowInstalling(const updateOptions& o, const std::string& text) {
  if (!o.OnTerminal) {
    o.Log->Info().Msg(text);
    return;
  }
  // On a terminal without a spinner the line is dropped, not logged.
  if (!o.Spinner) return;
  o.Spinner->Stop();
  o.Spinner->SetPrefix(text);
  o.Spinner->Start();
}

}  // namespace

// Log and Store must be set, and Err too when no version is named, as they are dereferenced
// untested; Spinner and Files may be null.
Error RunUpdate(const updateOptions& o) {
  constexpr const char* kOp = "commands.updateOptions.run";
  const common::Logger& log = *o.Log;
  update::Files& fs = o.Files != nullptr ? *o.Files : update::OsFiles();
  std::optional<version::Version> target;
  // A named version becomes the target without being compared with the running one, so asking for
  // 2023.11.20 while 2024.05.23 runs installs the older release. OnlyAnnounce is read only in the
  // other branch, so the automatic check has to leave Version empty.
  if (!o.Version.empty()) {
    auto v = version::ParseCalVer(o.Version);
    if (!v) return E(kOp, common::Errorf("Unable to parse version: {}", v.error()));
    target = *v;
  } else {
    log.Info().Msg("Checking for update...");
    if (o.Spinner) o.Spinner->Start();
    auto check = update::HasUpdate(o.Running, o.LastCheckFile, fs, *o.Store, *o.Err);
    // Stopped before the error is looked at, so that a failed check does not leave the spinner
    // turning.
    if (o.Spinner) o.Spinner->Stop();
    if (!check) return E(kOp, common::Errorf("Command: check update: {}", check.error()));
    log.Debug().Msgf("hasUpdate: {}, latestVersion: {},  currentVersion: {}", check->newer, check->latest.CalVer,
                     o.Running.CalVer);
    if (o.OnlyAnnounce && check->newer) {
      log.Info().Msgf("A new version ({}) is available for the CLI, you can update by running 'vyx update-cli'",
                      check->latest.CalVer);
      return nullptr;
    }
    if (!o.OnlyAnnounce && check->newer) target = check->latest;
  }
  // Reached without a target in either mode when the latest release is not newer than the running
  // one.
  if (!target) {
    log.Info().Json("version", nlohmann::json{{"CalVer", o.Running.CalVer}}).Msg("vyx cli is up to date");
    return nullptr;
  }
  log.Debug().Msgf("versionToBeInstalled: {}", target->CalVer);
  ShowInstalling(o, fmt::format("Updating CLI to v{}... ", target->CalVer));
  Error err = update::ApplyUpdate(target->CalVer, fs, *o.Store, o.ExePath);
  if (o.Spinner) o.Spinner->Stop();
  if (err) {
    // A permission failure is replaced by advice the user can act on; other failures keep their
    // cause in the text.
    if (update::IsPermissionDenied(err)) return E(kOp, "Permission denied, please try again as admin or with sudo");
    return E(kOp, common::Errorf("apply update: {}", err));
  }
  log.Info().Str("version", target->CalVer).Msg("Updated to latest version");
  return nullptr;
}

std::shared_ptr<platform::cli::Command> NewUpdateCLICmd(pkg::context::ExecutionContext* ec,
                                                        std::function<Error(const updateOptions&)> run) {
  // The flag writes through a raw pointer after this function has returned; the copy captured by
  // Run keeps the string alive.
  auto version = std::make_shared<std::string>();
  auto cmd = std::make_shared<platform::cli::Command>();
  cmd->Use = "update-cli";
  cmd->Short = "Update this CLI to the latest version or to a specific version";
  cmd->Long = "You can use this command to update the CLI to the latest version or a specific version.";
  cmd->Example = kExample;
  cmd->GroupID = "other";
  cmd->Flags().StringVar(version.get(), "version", "", "", "A specific version to install");
  cmd->PreRun = [ec](platform::cli::Command& c, const platform::cli::ArgList&) -> Error {
    if (Error err = ec->Prepare()) return E(cmdutil::OpName(c, cmdutil::Hook::PreRun), err);
    return nullptr;
  };
  cmd->Run = [ec, version, run = std::move(run)](platform::cli::Command& c, const platform::cli::ArgList&) -> Error {
    // The options are read when the command runs, because only then has the flag been parsed and
    // the context been prepared by PreRun.
    updateOptions o = OptionsOf(*ec, *version, false);
    o.ExePath = platform::fs::ExecutablePath();
    // The empty braces give default fetch limits rather than the short ones of the automatic
    // check.
    if (Error err = RunWithBuiltInStore(std::move(o), ec->Context, {}, run)) return E(cmdutil::OpName(c, cmdutil::Hook::Run), err);
    return nullptr;
  };
  return cmd;
}

void RunUpdateCheckIfDue(pkg::context::ExecutionContext* ec, const platform::cli::Command& cmd,
                         update::FetchLimits limits) {
  if (cmd.Use == "update-cli") return;
  const bool notify = ec->GlobalConfig.has_value() && ec->GlobalConfig->ShowUpdateNotification;
  // The order spares work: with notifications off, or no configuration loaded, the stamp file is
  // not consulted.
  if (!notify || !update::ShouldRunCheck(ec->LastUpdateCheckFile, update::OsFiles())) return;
  Error err = RunWithBuiltInStore(OptionsOf(*ec, "", true), ec->Context, limits, nullptr);
  // The error ends here, since the function returns nothing and the user's command must go on.
  if (err && ec->Version.CalVer != "dev") {
    ec->Logger.Warn().Err(err).Msg("Auto-update failed, run 'vyx update-cli' to update manually");
  }
}

}  // namespace vyx::commands
