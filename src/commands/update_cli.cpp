#include "commands/update_cli.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "common/interror/interror.h"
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

// Runs `opts` against the built-in release store, made here when the options name none.
Error RunWithStore(UpdateOptions& opts, bool show_prompt, update::FetchLimits limits) {
  if (opts.store != nullptr) return opts.Run(show_prompt);
  auto base = update::DefaultStoreBase();
  if (!base) return E("commands.updateOptions.run", base.error());
  auto fetcher = update::NewHttpFetcher(opts.EC->Context, limits);
  update::Store store{*base, fetcher.get()};
  opts.store = &store;
  Error err = opts.Run(show_prompt);
  opts.store = nullptr;
  return err;
}

}  // namespace

Error UpdateOptions::Run(bool show_prompt) {
  constexpr const char* kOp = "commands.updateOptions.run";
  auto& log = EC->Logger;
  update::Files& fs = files != nullptr ? *files : update::OsFiles();
  std::optional<version::Version> target;
  if (!version.empty()) {
    auto v = version::ParseCalVer(version);
    if (!v) return E(kOp, common::Errorf("Unable to parse version: {}", v.error()));
    target = *v;
  } else {
    log.Info().Msg("Checking for update...");
    if (EC->Spinner) EC->Spinner->Start();
    auto check = update::HasUpdate(EC->Version, EC->LastUpdateCheckFile, fs, *store, *EC->Stderr);
    if (EC->Spinner) EC->Spinner->Stop();
    if (!check) return E(kOp, common::Errorf("Command: check update: {}", check.error()));
    log.Debug().Msgf("hasUpdate: {}, latestVersion: {},  currentVersion: {}", check->newer, check->latest.CalVer,
                     EC->Version.CalVer);
    if (show_prompt && check->newer) {
      log.Info().Msgf("A new version ({}) is available for the CLI, you can update by running 'vyx update-cli'",
                      check->latest.CalVer);
      return nullptr;
    }
    if (!show_prompt && check->newer) target = check->latest;
  }
  if (!target) {
    log.Info().Json("version", nlohmann::json{{"CalVer", EC->Version.CalVer}}).Msg("vyx cli is up to date");
    return nullptr;
  }
  log.Debug().Msgf("versionToBeInstalled: {}", target->CalVer);
  EC->Spin(fmt::format("Updating CLI to v{}... ", target->CalVer));
  Error err = update::ApplyUpdate(target->CalVer, fs, *store, exe_path);
  if (EC->Spinner) EC->Spinner->Stop();
  if (err) {
    if (update::IsPermissionDenied(err)) return E(kOp, "Permission denied, please try again as admin or with sudo");
    return E(kOp, common::Errorf("apply update: {}", err));
  }
  log.Info().Str("version", target->CalVer).Msg("Updated to latest version");
  return nullptr;
}

std::shared_ptr<platform::cli::Command> NewUpdateCLICmd(pkg::context::ExecutionContext* ec) {
  auto opts = std::make_shared<UpdateOptions>();
  opts->EC = ec;
  auto cmd = std::make_shared<platform::cli::Command>();
  cmd->Use = "update-cli";
  cmd->Short = "Update this CLI to the latest version or to a specific version";
  cmd->Long = "You can use this command to update the CLI to the latest version or a specific version.";
  cmd->Example = kExample;
  cmd->GroupID = "other";
  cmd->Flags().StringVar(&opts->version, "version", "", "", "A specific version to install");
  cmd->PreRun = [ec](platform::cli::Command& c, const platform::cli::ArgList&) -> Error {
    if (Error err = ec->Prepare()) return E(util::GenOpName(c, "PreRunE"), err);
    return nullptr;
  };
  cmd->Run = [opts](platform::cli::Command& c, const platform::cli::ArgList&) -> Error {
    opts->exe_path = platform::fs::ExecutablePath();
    if (Error err = RunWithStore(*opts, false, {})) return E(util::GenOpName(c, "RunE"), err);
    return nullptr;
  };
  return cmd;
}

void RunUpdateCheckIfDue(pkg::context::ExecutionContext* ec, const platform::cli::Command& cmd,
                         update::FetchLimits limits) {
  if (cmd.Use == "update-cli") return;
  const bool notify = ec->GlobalConfig.has_value() && ec->GlobalConfig->ShowUpdateNotification;
  if (!notify || !update::ShouldRunCheck(ec->LastUpdateCheckFile, update::OsFiles())) return;
  UpdateOptions opts;
  opts.EC = ec;
  Error err = RunWithStore(opts, true, limits);
  if (err && ec->Version.CalVer != "dev") {
    ec->Logger.Warn().Err(err).Msg("Auto-update failed, run 'vyx update-cli' to update manually");
  }
}

}  // namespace vyx::commands
