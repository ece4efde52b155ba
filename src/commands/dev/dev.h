// `vyx dev` (alias `vyx watch`): development mode. Builds every connector the project's data
// connector links name and one supergraph build, then rebuilds on every change until an interrupt
// (exit status 0) or a failing task (status 1) stops it.
//
// The options record carries the run record (logger, project loader, run context, services,
// waits) that the tasks share, and what the run function itself uses: the telemetry event, the
// spinner, the crash report and the signal queue. The constructor fills both from the execution
// context when the run starts (services.h); tests fill them with fakes.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "commands/dev/initialise.h"
#include "commands/dev/state.h"
#include "common/base/errors.h"
#include "pkg/build/build_error.h"
#include "pkg/telemetry/telemetry.h"
#include "platform/cli/command.h"
#include "platform/signals/signals.h"
#include "platform/term/spinner.h"

namespace vyx::commands::dev {

using pkg::context::ExecutionContext;

struct DevOptions {
  std::string Op;  // of the run's error
  std::shared_ptr<DevRun> run;
  // Receives the run's start, end, duration and failure, and is sent when the run stops.
  std::shared_ptr<pkg::telemetry::CliEvent> Telemetry;
  // Shown while the run lasts when the output is a console; may be null.
  std::shared_ptr<platform::term::Spinner> Spinner;
  bool IsTerminal = false;
  // Reports a task's crash; may be empty.
  pkg::build::CrashAlert Alert;
  // The interrupt and terminate signals (a subscription of platform::signals); the run hands the
  // first one into its mailbox. Null: none.
  std::shared_ptr<platform::signals::Queue> Signals;
  // Told when the supergraph change loop starts (tests).
  StartedHook Started;
};

// Hands the first signal of `signals` (may be null) into `mailbox` from a thread of its own, until
// it is destroyed: the destructor ends the subscription, wakes and joins the thread.
class SignalForwarder {
 public:
  SignalForwarder(std::shared_ptr<platform::signals::Queue> signals, std::shared_ptr<StopMailbox> mailbox);
  ~SignalForwarder();
  SignalForwarder(const SignalForwarder&) = delete;
  SignalForwarder& operator=(const SignalForwarder&) = delete;

 private:
  std::shared_ptr<platform::signals::Queue> signals_;
  std::thread thread_;
};

// The command. Its persistent pre-run takes the place of the root's, so the root hands its own
// (`root_pre_run`) down to be run first; `run` replaces RunDev (tests).
std::shared_ptr<platform::cli::Command> Cmd(ExecutionContext* ec, platform::cli::Hook root_pre_run,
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
