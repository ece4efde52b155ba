/*
 * Carries development mode from the command's pre-run to its end. The pre-run stops at the first
 * unmet condition; the run then starts the work as a task and blocks on a mailbox, into which
 * tasks put errors and the signal forwarder puts a signal. Whichever way it stops, the run records
 * its end on the telemetry event, sends it, cancels the run context and waits for it before
 * returning.
 */
#include "commands/dev/dev.h"

#include <chrono>
#include <thread>

#include "commands/cmdutil/cmdutil.h"
#include "commands/dev/services.h"
#include "commands/dev/watch.h"
#include "common/interror/interror.h"
#include "gql/values.h"
#include "pkg/context/alert.h"
#include "pkg/context/context.h"
#include "platform/signals/signals.h"
#include "util/timefmt.h"
#include "util/util.h"

namespace vyx::commands::dev {

using common::interror::E;
using platform::cli::ArgList;
using platform::cli::Command;

std::string localRFC3339(std::chrono::system_clock::time_point t) {
  // Floored to whole seconds first, so no fraction reaches the text: 12:00:00.9 is written as
  // 12:00:00.
  return util::InLocalZone(gql::Instant::FromTimePoint(std::chrono::floor<std::chrono::seconds>(t))).String();
}

Error devPreRun(ExecutionContext* ec, const platform::cli::Hook& root_pre_run, Command& cmd, const ArgList& args) {
  const std::string op = cmdutil::OpName(cmd, cmdutil::Hook::PersistentPreRun);
  if (root_pre_run) {
    if (Error err = root_pre_run(cmd, args)) return E(op, err);
  }
  if (Error err = ec->Prepare()) return E(op, err);
  if (Error err = ec->Validate()) return E(op, err);
  if (!ec->IsLoggedIn()) return E(op, util::GetLoggedOutMsg());
  // Of the checks made here, this is the one that also shows the help, since the user can mend it
  // on the command line.
  if (Error err = cmd.ValidateRequiredFlags()) {
    cmd.Help();
    return E(op, err);
  }
  // An error kept from loading the project file says more than the general not-found text, so it
  // goes first.
  if (!ec->ZorvinProjectConfig) return E(op, ec->ProjectConfigErr ? ec->ProjectConfigErr : util::ProjectConfigNotFoundErr());
  if (Error err = ec->ZorvinProjectConfig->Validate()) return E(op, err);
  if (!ec->GetProjectName()) return E(op, "Project name not provided in zorvin.yaml");
  return nullptr;
}

namespace {

// Records the end of the run on the telemetry event.
void record_end(pkg::telemetry::CliEvent& event, std::chrono::steady_clock::time_point start) {
  event.AddPayload("watch_end", localRFC3339(std::chrono::system_clock::now()));
  // Measured on the steady clock, so a change of the system time during the run does not distort
  // the duration.
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  event.AddPayload("watch_duration_seconds", took.count());
}

// Cancels the run context (which ends every request and kills every child's process group), lets
// the tasks wind down and waits until the context reports done.
void cancel_and_wait(const DevRun& run) {
  run.Context->Cancel();
  std::this_thread::sleep_for(run.timing.WindDown);
  run.Context->Wait();
}

void stop_spinner(const DevOptions& o) {
  if (o.Spinner) o.Spinner->Stop();
}

}  // namespace

SignalForwarder::SignalForwarder(std::shared_ptr<platform::signals::Queue> signals,
                                 std::shared_ptr<StopMailbox> mailbox)
    : signals_(std::move(signals)) {
  if (!signals_) return;
  // The thread takes one value from the queue and ends. It holds its own references to queue and
  // mailbox and does not touch the forwarder object.
  thread_ = std::thread([q = signals_, mailbox = std::move(mailbox)] {
    // Zero is the destructor's wake-up, never a signal.
    if (int sig = q->Wait(); sig != 0) mailbox->PutSignal(sig);
  });
}

SignalForwarder::~SignalForwarder() {
  if (!signals_) return;
  // Unsubscribing comes before the wake-up, so that no new signal arrives between the two.
  platform::signals::Unsubscribe(signals_);
  // Fails only when a signal waits in the queue, which the thread then takes and ends with.
  signals_->Offer(0);
  thread_.join();
}

Error RunDev(const DevOptions& o) {
  auto run = o.run;
  const common::Logger& log = *run->Log;
  pkg::telemetry::CliEvent& event = *o.Telemetry;
  auto start_wall = std::chrono::system_clock::now();
  auto start = std::chrono::steady_clock::now();
  event.AddPayload("watch_start", localRFC3339(start_wall));
  // Stops forwarding on every way out of the run.
  SignalForwarder forwarding(o.Signals, run->mailbox);
  // Off a console the spinner would only garble the log lines.
  if (o.IsTerminal && o.Spinner) o.Spinner->Start();

  StartedHook started = o.Started;
  // Run and hook are captured by value, so the task does not depend on this function's frame.
  startTask(run, [run, started] {
    if (Error err = startDev(run, started)) run->mailbox->PutError(devError{err, std::nullopt});
  });

  // Blocks until something stops the run. The grace period lets a signal win over an error that
  // comes just before it: an interrupt also ends child commands, and their failure must not turn a
  // wanted stop into an error.
  auto stop = run->mailbox->Wait(run->timing.InterruptGrace);
  if (stop.signal) {
    record_end(event, start);
    log.Warn().Msg("Interrupt received. Terminating VYX development mode...");
    event.Beam();
    cancel_and_wait(*run);
    log.Info().Msg("VYX development mode terminated.");
    stop_spinner(o);
    return nullptr;
  }
  // Without a signal the wait has ended with an error, so there is one to dereference.
  const devError& failure = *stop.error;
  if (failure.internalPanic && o.Alert) o.Alert(failure.internalPanic->Message, failure.internalPanic->StackTrace);
  record_end(event, start);
  event.SetError(common::New(common::TextOf(failure.err)));
  event.Beam();
  cancel_and_wait(*run);
  stop_spinner(o);
  return E(o.Op, common::Errorf("VYX development mode error: {}", failure.err));
}

std::shared_ptr<Command> Cmd(ExecutionContext* ec, platform::cli::Hook root_pre_run,
                                   std::function<Error(const DevOptions&)> run) {
  auto cmd = std::make_shared<Command>();
  cmd->Use = "dev";
  cmd->Aliases = {"watch"};
  cmd->GroupID = "metadata";
  cmd->Short = "Iterate on the API in development mode";
  cmd->Example = "# Start the project in development mode\n  vyx dev\n";
  cmd->PersistentPreRun = [ec, root_pre_run = std::move(root_pre_run)](Command& c, const ArgList& args) {
    return devPreRun(ec, root_pre_run, c, args);
  };
  cmd->Run = [ec, run](Command& c, const ArgList&) -> Error {
    // Development mode answers the interrupt itself (RunDev), not the entry's signal task.
    ec->GracefulShutdown = false;
    // Filled when the run starts, not when the command is made, because the pre-run's preparation
    // changes the context. The signal subscription made here is ended by RunDev's forwarder; a
    // replacement `run` has to end it itself.
    const DevOptions o{.Op = cmdutil::OpName(c, cmdutil::Hook::Run),
                       .run = NewDevRun(*ec),
                       .Telemetry = ec->TelemetryEvent,
                       .Spinner = ec->Spinner,
                       .IsTerminal = ec->IsTerminal,
                       .Alert =
                           [ec](const std::string& message, const std::string& stack_trace) {
                             pkg::context::SendAlertToSentry(ec, message, stack_trace);
                           },
                       .Signals = platform::signals::Subscribe(),
                       .Started = {}};
    return run ? run(o) : RunDev(o);
  };
  return cmd;
}

}  // namespace vyx::commands::dev
