// A loopback fake of the crash-report service: it accepts every POST to its ingestion path with
// 200 and keeps the JSON events it received.
//
//   fakes::CrashRecorder crash;
//   crash.Start();
//   ... point the tool at crash.URL() (ZORVIN_VYX_INTERNAL_CRASH_REPORT_URL in a "dev" build) ...
//   auto events = crash.Events();
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <string>
#include <vector>

#include "fakes/recording_server.h"

namespace vyx::fakes {

class CrashRecorder {
 public:
  CrashRecorder();
  // Starts listening; returns the port.
  int Start();
  void Stop() { server_.Stop(); }
  // The ingestion address: "http://127.0.0.1:PORT/api/1/store/".
  std::string URL() const;
  // The events received so far, parsed (a body that is not JSON becomes a JSON string).
  std::vector<nlohmann::json> Events() const;
  bool WaitForEvents(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const {
    return server_.WaitForRequests(n, timeout);
  }
  RecordingServer& server() { return server_; }

 private:
  RecordingServer server_;
};

}  // namespace vyx::fakes
