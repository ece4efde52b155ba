#include "commands/execute.h"

#include <cstdlib>
#include <iostream>
#include <stdexcept>

#include "commands/root.h"
#include "common/interror/interror.h"
#include "pkg/context/alert.h"
#include "pkg/context/context.h"
#include "platform/crashreport/crashreport.h"
#include "platform/proc/exit.h"
#include "platform/signals/signals.h"
#include "version/settings.h"

namespace vyx::commands {

using common::interror::E;
using platform::cli::Command;

namespace {

// The logger for the signal and crash paths, which may run beside the main flow while a
// preparation replaces the context's logger: the telemetry configuration hands out a copy of the
// latest one under its lock.
common::Logger task_logger(ExecutionContext* ec) {
  return ec->TelemetryConfig ? ec->TelemetryConfig->Logger() : ec->Logger;
}

void stop_spinner(ExecutionContext* ec) {
  if (ec->Spinner) ec->Spinner->Stop();
}

// A crash on purpose, for the black-box tests of the crash path; source builds only.
void crash_test_trigger() {
  if (!version::IsDevBuild()) return;
  const char* v = std::getenv("ZORVIN_VYX_INTERNAL_CRASH_TEST");
  if (v != nullptr && std::string(v) == "1") throw std::runtime_error("crash test triggered");
}

}  // namespace

std::string TelemetryCommand(Command& cmd) {
  std::string out = cmd.CommandPath();
  for (const auto& f : cmd.AllFlags().Sorted()) {
    if (f->Changed) out += " --" + f->Name;
  }
  return out;
}

void setupTelemetry(ExecutionContext* ec, Command& cmd) {
  ec->TelemetryEvent->SetCommand(TelemetryCommand(cmd));
  (void)ec->Prepare();
  if (!ec->ProjectName.empty()) ec->TelemetryEvent->AddPayload("project_name", ec->ProjectName);
}

Error Execute(ExecutionContext* ec) {
  if (Error err = ec->Prepare()) return err;
  auto root = NewRootCommand(ec);
  if (Error err = ec->Prepare()) return err;
  setupTelemetry(ec, *root);
  crash_test_trigger();

  std::vector<std::string> words;
  if (ec->Args.size() > 1) words.assign(ec->Args.begin() + 1, ec->Args.end());
  root->SetOut(ec->Stdout);
  root->SetErr(ec->Stderr);
  Error err = root->Execute(words);

  if (err) ec->TelemetryEvent->SetError(err);
  ec->TelemetryEvent->Beam();
  stop_spinner(ec);
  if (!err) return nullptr;

  if (std::dynamic_pointer_cast<const common::interror::Error>(err)) {
    ec->Logger.Debug()
        .Err(err)
        .Json("ops", nlohmann::json(common::interror::Ops(err)))
        .Str("kind", common::interror::KindText(common::interror::GetKind(err)))
        .Str("location", common::interror::GetLocation(err).String())
        .Send();
  }
  return E("commands.Execute", err);
}

void panicRecoverer(ExecutionContext* ec, const std::string& message, const std::string& stack_trace) {
  ec->Cancel();
  stop_spinner(ec);
  pkg::context::SendAlertToSentry(ec, message, stack_trace);
  ec->Context->Wait();
  task_logger(ec).Fatal().Msg(
      "VYX CLI had a problem and crashed. We have received a crash report and are working on the fix");
  platform::proc::Terminate(1);
}

void handleInterrupt(std::shared_ptr<platform::signals::Queue> q, ExecutionContext* ec) {
  q->Wait();
  platform::signals::Unsubscribe(q);
  if (ec->GracefulShutdown.load()) {
    // The run ends as interrupted, with status 1 whichever flow ends the process, from before the
    // cancel that lets the main flow finish. When the main flow has settled its status already,
    // the process is ending as it finished: nothing is said that its status would contradict.
    if (!platform::proc::MarkFailed()) return;
    ec->TelemetryEvent->Beam();
    task_logger(ec).Info().Msg("Process interrupted. Terminating gracefully...");
    ec->Cancel();
    stop_spinner(ec);
    ec->Context->Wait();
    platform::proc::Terminate(1);
  }
  task_logger(ec).Debug().Msg("Terminating...");
}

void watchPanicChannel(ExecutionContext* ec) {
  auto p = ec->PanicChan.Receive();
  panicRecoverer(ec, p.Message, p.StackTrace);
}

}  // namespace vyx::commands
