/*
 * Serves one POST route and rebuilds the list of posts from the server's recorded requests on each
 * call, keeping no list of its own.
 */
#include "fakes/telemetry_recorder.h"

namespace vyx::fakes {

TelemetryRecorder::TelemetryRecorder() {
  // Set before Start, so that no early post meets the default 404.
  SetAnswer(200);
  server_.Start();
}

void TelemetryRecorder::SetAnswer(int status, std::chrono::milliseconds delay) {
  server_.Handle("POST", "/v1/http", [status, delay](const RecordedRequest&) {
    return Reply{status, "{}"}.After(delay);
  });
}

std::vector<TelemetryPost> TelemetryRecorder::Posts() const {
  std::vector<TelemetryPost> out;
  for (const auto& r : server_.Requests()) {
    if (r.method != "POST" || r.path != "/v1/http") continue;
    TelemetryPost p;
    p.body = r.body;
    p.content_type = r.Header("Content-Type");
    // With exceptions off, a malformed body gives a discarded value that is no object; the post is
    // still listed, with an empty topic and null data.
    auto j = nlohmann::json::parse(r.body, nullptr, false);
    if (j.is_object() && j.contains("topic") && j["topic"].is_string()) {
      p.topic = j["topic"];
      p.data = j.value("data", nlohmann::json());
    }
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace vyx::fakes
