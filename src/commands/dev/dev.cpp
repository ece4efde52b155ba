#include "commands/dev/dev.h"

#include <chrono>
#include <thread>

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
  return util::InLocalZone(gql::Instant::FromTimePoint(std::chrono::floor<std::chrono::seconds>(t))).String();
}

Error devPreRun(ExecutionContext* ec, const platform::cli::Hook& root_pre_run, Command& cmd, const ArgList& args) {
  const std::string op = util::GenOpName(cmd, "PersistentPreRunE");
  if (root_pre_run) {
    if (Error err = root_pre_run(cmd, args)) return E(op, err);
  }
  if (Error err = ec->Prepare()) return E(op, err);
  if (Error err = ec->Validate()) return E(op, err);
  if (!ec->IsLoggedIn()) return E(op, util::GetLoggedOutMsg());
  if (Error err = cmd.ValidateRequiredFlags()) {
    cmd.Help();
    return E(op, err);
  }
  if (!ec->ZorvinProjectConfig) return E(op, util::ProjectConfigNotFoundErr());
  if (Error err = ec->ZorvinProjectConfig->Validate()) return E(op, err);
  if (!ec->GetProjectName()) return E(op, "Project name not provided in zorvin.yaml");
  return nullptr;
}

namespace {

// Records the end of the run on the telemetry event.
void recordEnd(ExecutionContext& ec, std::chrono::steady_clock::time_point start) {
  ec.TelemetryEvent->AddPayload("watch_end", localRFC3339(std::chrono::system_clock::now()));
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  ec.TelemetryEvent->AddPayload("watch_duration_seconds", took.count());
}

// Cancels the run context (which ends every request and kills every child's process group) and
// waits until it reports done.
void cancelAndWait(ExecutionContext& ec) {
  ec.Cancel();
  ec.Context->Wait();
}

void stopSpinner(ExecutionContext& ec) {
  if (ec.Spinner) ec.Spinner->Stop();
}

}  // namespace

Error RunDev(const DevOptions& o) {
  auto run = o.run;
  ExecutionContext& ec = *run->ec;
  auto start_wall = std::chrono::system_clock::now();
  auto start = std::chrono::steady_clock::now();
  ec.TelemetryEvent->AddPayload("watch_start", localRFC3339(start_wall));
  if (o.WatchSignals) o.WatchSignals(run->mailbox);
  ec.GracefulShutdown = false;
  // Off a console the spinner would only garble the log lines.
  if (ec.IsTerminal && ec.Spinner) ec.Spinner->Start();

  StartedHook started = o.Started;
  startTask(run, [run, started] {
    if (Error err = startDev(run, started)) run->mailbox->PutError(devError{err, std::nullopt});
  });

  auto stop = run->mailbox->Wait(run->timing.InterruptGrace);
  if (stop.signal) {
    recordEnd(ec, start);
    ec.Logger.Warn().Msg("Interrupt received. Terminating VYX development mode...");
    ec.TelemetryEvent->Beam();
    cancelAndWait(ec);
    ec.Logger.Info().Msg("VYX development mode terminated.");
    stopSpinner(ec);
    return nullptr;
  }
  const devError& failure = *stop.error;
  if (failure.internalPanic) {
    pkg::context::SendAlertToSentry(&ec, failure.internalPanic->Message, failure.internalPanic->StackTrace);
  }
  recordEnd(ec, start);
  ec.TelemetryEvent->SetError(common::New(common::TextOf(failure.err)));
  ec.TelemetryEvent->Beam();
  cancelAndWait(ec);
  stopSpinner(ec);
  return E(o.Op, common::Errorf("VYX development mode error: {}", failure.err));
}

std::shared_ptr<Command> NewDevCmd(ExecutionContext* ec, platform::cli::Hook root_pre_run,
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
    DevOptions o;
    o.Op = util::GenOpName(c, "RunE");
    o.run = std::make_shared<DevRun>();
    o.run->ec = ec;
    o.run->services = DefaultServices();
    o.WatchSignals = [](const std::shared_ptr<StopMailbox>& mailbox) {
      auto q = platform::signals::Subscribe();
      // Hands the first signal over; the process ends soon after it.
      std::thread([q, mailbox] { mailbox->PutSignal(q->Wait()); }).detach();
    };
    return run ? run(o) : RunDev(o);
  };
  return cmd;
}

}  // namespace vyx::commands::dev
