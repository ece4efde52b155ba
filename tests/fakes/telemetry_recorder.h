// A loopback fake of the telemetry endpoint: records each POST to /v1/http (topic, data, raw body,
// content type) and answers with a configurable status after an optional delay.
//
//   fakes::TelemetryRecorder rec;
//   testutil::ScopedEnv env("ZORVIN_VYX_INTERNAL_TELEMETRY_URL", rec.Endpoint());
#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fakes/recording_server.h"

namespace vyx::fakes {

struct TelemetryPost {
  std::string topic;
  nlohmann::json data;  // null when the body was not the expected JSON
  std::string body;
  std::string content_type;
};

class TelemetryRecorder {
 public:
  // Starts listening at once.
  TelemetryRecorder();

  // The full endpoint address: "http://127.0.0.1:PORT/v1/http".
  std::string Endpoint() const { return server_.URL() + "/v1/http"; }
  // The answer to the following posts.
  void SetAnswer(int status, std::chrono::milliseconds delay = std::chrono::milliseconds(0));

  std::vector<TelemetryPost> Posts() const;
  bool WaitForPosts(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const {
    return server_.WaitForRequests(n, timeout);
  }
  RecordingServer& server() { return server_; }

 private:
  RecordingServer server_;
};

}  // namespace vyx::fakes
