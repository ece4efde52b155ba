// `vyx update-cli`, and the update check that the root command's pre-run runs before commands.
#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "common/base/errors.h"
#include "common/logger.h"
#include "platform/cli/command.h"
#include "platform/term/spinner.h"
#include "update/files.h"
#include "update/http_fetcher.h"
#include "update/release_store.h"
#include "version/calver.h"

namespace vyx::pkg::context {
class ExecutionContext;
}

namespace vyx::commands {

// The options of `update-cli` and of the automatic check.
struct updateOptions {
  std::string Version;        // --version; empty for the latest release
  bool OnlyAnnounce = false;  // the automatic check: announce a newer release, install nothing
  const common::Logger* Log = nullptr;
  std::ostream* Err = nullptr;  // standard error, for the release store's notes
  // The spinner (may be null) and whether standard output is a terminal: on a terminal the
  // installation shows its line on the spinner, elsewhere it is logged.
  std::shared_ptr<platform::term::Spinner> Spinner = nullptr;
  bool OnTerminal = false;
  version::Version Running;   // the running tool's version
  std::string LastCheckFile;  // the stamp of the last check
  // The release store and the files it updates (the operating system's files when null).
  const update::Store* Store = nullptr;
  update::Files* Files = nullptr;
  // The running executable, as found at start (tests name another file).
  Result<std::string> ExePath = common::New("executable path not set");
};

// With OnlyAnnounce only announces a newer release; without, installs Version or the latest
// release when it is newer. Failures are records of the operation "commands.updateOptions.run".
Error RunUpdate(const updateOptions& o);

// The command; `run` replaces RunUpdate (tests; the record's store is then the built-in one only
// while `run` runs).
std::shared_ptr<platform::cli::Command> NewUpdateCLICmd(pkg::context::ExecutionContext* ec,
                                                        std::function<Error(const updateOptions&)> run = nullptr);

// The root pre-run's update check. Unless `cmd` is `update-cli`, when show_update_notification is
// on and the last check is two hours old or more, it asks the release store (within `limits`, a
// few seconds unless a test shortens them, so a stalled store cannot hold up the command) and
// announces a newer release. A failure is one warning line, "Auto-update failed, run 'vyx
// update-cli' to update manually" (none for the version "dev"); the command goes on either way.
void RunUpdateCheckIfDue(pkg::context::ExecutionContext* ec, const platform::cli::Command& cmd,
                         update::FetchLimits limits = update::kAutomaticCheckLimits);

}  // namespace vyx::commands
