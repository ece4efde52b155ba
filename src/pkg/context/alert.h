// Crash reports of crashes that a task caught and survives (or that the entry's crash path hands
// on): the report goes to the crash-report service, or, in a "dev" build, to standard error only.
#pragma once

#include <string>

namespace vyx::platform::crashreport {
class Client;
}

namespace vyx::pkg::context {

class ExecutionContext;

// Reports a crash: for a "dev" version the message and trace go to standard error and nothing is
// sent; otherwise a crash event and the message "panic occurred: <message>" with the context block
// "panic" are sent, waiting at most 2 seconds.
void SendAlertToSentry(ExecutionContext* ec, const std::string& message, const std::string& stack_trace);
// The same with the version text and the client given (SendAlertToSentry uses the build's version
// and the process-wide client).
void SendAlertToSentryWith(ExecutionContext* ec, const std::string& message, const std::string& stack_trace,
                           const std::string& version, platform::crashreport::Client& client);

}  // namespace vyx::pkg::context
