// A small client of the crash-report service. Reports are JSON events POSTed to the service's
// ingestion address; they are queued by Capture* and sent by Flush, which shares one deadline
// among all pending sends.
//
// An event:
//   {"event_id": 32 hex digits, "timestamp": "2026-12-16T12:00:00Z", "platform": "native",
//    "level": "fatal" | "error", "release": "...", "tags": {"os": .., "arch": .., "type": ..},
//    "exception": {"values": [{"type": .., "value": .., "stacktrace": {"frames": [..]}}]}   (crash)
//    "message": {"formatted": ..}, "stacktrace": {"frames": [..]}                             (message)
//    "contexts": {"<block>": {"key": "value", ..}}}
// Each frame is {"function": "<one line of the trace>"}; frames keep the order of the trace
// (innermost first).
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/base/errors.h"

namespace vyx::platform::crashreport {

// Context blocks: block name -> (key -> text).
using Contexts = std::map<std::string, std::map<std::string, std::string>>;

struct Options {
  std::string url{};      // ingestion address (http or https); empty disables reporting
  std::string release{};  // the tool's version text
  std::map<std::string, std::string> tags{};
  bool attach_stacktrace = true;
};

class Client {
 public:
  // A client for `opts`. An empty address gives a disabled client and no error; a malformed one
  // gives a disabled client and an error saying why.
  static std::pair<std::shared_ptr<Client>, Error> New(Options opts);

  // False for a disabled client: Capture* and Flush then do nothing.
  bool Enabled() const { return enabled_; }

  // Queues a crash event: `type` names the kind of failure, `value` is its message.
  void CaptureException(const std::string& type, const std::string& value, const std::string& stacktrace);
  // Queues a message event with context blocks that belong to this event only.
  void CaptureMessage(const std::string& message, const Contexts& contexts, const std::string& stacktrace);

  // Sends the queued events, all within `timeout` (the time left is each request's time-out).
  // Returns true when every queued event was accepted (a 2xx answer); with nothing queued it
  // returns true at once. Events that could not be sent are dropped.
  bool Flush(std::chrono::milliseconds timeout);

  // The events queued and not yet flushed, as JSON texts (for tests).
  std::vector<std::string> Pending() const;

 private:
  Client() = default;

  bool enabled_ = false;
  Options opts_;
  mutable std::mutex mu_;
  std::vector<std::string> pending_;
};

// The process-wide client that the entry sets up; a disabled one until SetGlobal is called.
std::shared_ptr<Client> Global();
void SetGlobal(std::shared_ptr<Client> c);

// The stack trace of the calling thread, one frame per line (demangled where possible), leaving
// out the innermost `skip` frames beside this function's own.
std::string CurrentStackTrace(int skip = 0);

// The build's operating system and architecture names ("linux", "amd64", ...).
std::string BuildOS();
std::string BuildArch();

}  // namespace vyx::platform::crashreport
