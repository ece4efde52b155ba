// `vyx dev` (alias `vyx watch`): development mode. Builds every connector the project's data
// connector links name and one supergraph build, then rebuilds on every change until an interrupt
// (exit status 0) or a failing task (status 1) stops it.
//
// Development mode drives the project loader, connector builds, link refreshes and supergraph
// builds, all of which work on the whole execution context; so its options record carries the run
// record (context, services, waits) instead of single values.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "commands/dev/initialise.h"
#include "commands/dev/state.h"
#include "common/base/errors.h"
#include "platform/cli/command.h"

namespace vyx::commands::dev {

struct DevOptions {
  std::string Op;  // of the run's error
  std::shared_ptr<DevRun> run;
  // Delivers every interrupt and terminate signal from now on into the mailbox.
  std::function<void(const std::shared_ptr<StopMailbox>&)> WatchSignals;
  // Told when the supergraph change loop starts (tests).
  StartedHook Started;
};

// The command. Its persistent pre-run takes the place of the root's, so the root hands its own
// (`root_pre_run`) down to be run first; `run` replaces RunDev (tests).
std::shared_ptr<platform::cli::Command> NewDevCmd(ExecutionContext* ec, platform::cli::Hook root_pre_run,
                                                  std::function<Error(const DevOptions&)> run = nullptr);

// The pre-run: the root's pre-run, preparation, login, required flags, the project file and its
// name. Errors carry the op "command: vyx dev.PersistentPreRunE".
Error devPreRun(ExecutionContext* ec, const platform::cli::Hook& root_pre_run, platform::cli::Command& cmd,
                const platform::cli::ArgList& args);

// Starts development mode and waits until a signal or a task's failure stops it (see the file
// comment). Returns null after an interrupt, "VYX development mode error: %w" after a failure.
Error RunDev(const DevOptions& o);

// The local time `t` in RFC 3339 with whole seconds and its offset ("Z" for zero).
std::string localRFC3339(std::chrono::system_clock::time_point t);

}  // namespace vyx::commands::dev
