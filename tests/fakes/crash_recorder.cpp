/*
 * Answers each crash post with a fixed success reply and rebuilds the event list from the server's
 * request log on demand.
 */
#include "fakes/crash_recorder.h"

namespace vyx::fakes {

namespace {
constexpr const char* kPath = "/api/1/store/";
}

CrashRecorder::CrashRecorder() {
  server_.Handle("POST", kPath, [](const RecordedRequest&) { return Reply{200, R"({"id":"ok"})"}; });
}

int CrashRecorder::Start() { return server_.Start(); }

std::string CrashRecorder::URL() const { return server_.URL() + kPath; }

std::vector<nlohmann::json> CrashRecorder::Events() const {
  std::vector<nlohmann::json> out;
  for (const auto& r : server_.Requests()) {
    if (r.method != "POST" || r.path != kPath) continue;
    auto j = nlohmann::json::parse(r.body, nullptr, false);
    // Keeping an unparsable body as a JSON string means that every post still counts as one event.
    out.push_back(j.is_discarded() ? nlohmann::json(r.body) : j);
  }
  return out;
}

}  // namespace vyx::fakes
