/*
 * Reports a caught crash by one of two routes, chosen by the version text: the logger and standard
 * error for "dev", the crash-report client otherwise. SendAlertToSentry supplies the build's
 * version and the global client, and SendAlertToSentryWith does the work.
 */
#include "pkg/context/alert.h"

#include <chrono>
#include <map>

#include "pkg/context/context.h"
#include "platform/crashreport/crashreport.h"
#include "version/settings.h"

namespace vyx::pkg::context {

void SendAlertToSentryWith(ExecutionContext* ec, const std::string& message, const std::string& stack_trace,
                           const std::string& version, platform::crashreport::Client& client) {
  if (version == "dev") {
    // The telemetry configuration hands out the latest logger under its lock: this may run beside
    // a preparation that replaces the context's logger.
    common::Logger log = ec->TelemetryConfig ? ec->TelemetryConfig->Logger() : ec->Logger;
    log.Error().Msg("panic:  " + message);
    *ec->Stderr << "Stack trace:\n" << stack_trace << "\n";
    ec->Stderr->flush();
    // Leaving here keeps the client untouched in a dev build.
    return;
  }
  client.CaptureException("panic", message, stack_trace);
  std::map<std::string, std::string> block = {{"recoverer", message}, {"stack-trace", stack_trace}};
  // Command and project name are added only when known, so a crash before either is set yields a
  // block of two entries.
  if (ec->TelemetryEvent) {
    std::string command = ec->TelemetryEvent->Data().value("command", "");
    if (!command.empty()) block["command"] = command;
  }
  if (!ec->ProjectName.empty()) block["project_name"] = ec->ProjectName;
  client.CaptureMessage("panic occurred: " + message, {{"panic", block}}, stack_trace);
  client.Flush(std::chrono::seconds(2));
}

void SendAlertToSentry(ExecutionContext* ec, const std::string& message, const std::string& stack_trace) {
  SendAlertToSentryWith(ec, message, stack_trace, version::BuildVersion(), *platform::crashreport::Global());
}

}  // namespace vyx::pkg::context
