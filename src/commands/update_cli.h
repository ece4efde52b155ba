// `vyx update-cli`, and the update check that the root command's pre-run runs before commands.
#pragma once

#include <memory>
#include <string>

#include "common/base/errors.h"
#include "platform/cli/command.h"
#include "pkg/context/context.h"
#include "update/files.h"
#include "update/http_fetcher.h"
#include "update/release_store.h"

namespace vyx::commands {

// The options of `update-cli` and of the automatic check.
struct UpdateOptions {
  pkg::context::ExecutionContext* EC = nullptr;
  std::string version;  // --version; empty for the latest release
  // What reaches the release store and the files; the built-in store and the operating system's
  // files when left null (tests put fakes here).
  const update::Store* store = nullptr;
  update::Files* files = nullptr;
  // The running executable, as found at start (tests name another file).
  Result<std::string> exe_path = common::New("executable path not set");

  // With `show_prompt` only announces a newer release (the automatic check); without, installs
  // --version or the latest release when it is newer. Failures are records of the operation
  // "commands.updateOptions.run".
  Error Run(bool show_prompt);
};

std::shared_ptr<platform::cli::Command> NewUpdateCLICmd(pkg::context::ExecutionContext* ec);

// The root pre-run's update check. Unless `cmd` is `update-cli`, when show_update_notification is
// on and the last check is two hours old or more, it asks the release store (within `limits`, a
// few seconds unless a test shortens them, so a stalled store cannot hold up the command) and
// announces a newer release. A failure is one warning line, "Auto-update failed, run 'vyx
// update-cli' to update manually" (none for the version "dev"); the command goes on either way.
void RunUpdateCheckIfDue(pkg::context::ExecutionContext* ec, const platform::cli::Command& cmd,
                         update::FetchLimits limits = update::kAutomaticCheckLimits);

}  // namespace vyx::commands
