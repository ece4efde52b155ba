// Running the built vyx in black-box tests: a temporary HOME, an environment made only of what the
// test gives (plus PATH and the addresses of the telemetry and crash-report fakes), captured
// standard streams, the exit status and the time the run took.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fakes/crash_recorder.h"
#include "fakes/recording_server.h"
#include "platform/proc/proc.h"
#include "testutil/testutil.h"

namespace vyx::e2e {

struct VyxResult {
  int exit_code = -1;
  int signal = 0;
  std::string out, err;
  std::chrono::milliseconds elapsed{0};
};

// One sandbox per test: HOME, fakes and the environment of every run.
class Sandbox {
 public:
  Sandbox() {
    telemetry.Handle("POST", "/v1/http", [](const fakes::RecordedRequest&) { return fakes::Reply{200, "{}"}; });
    telemetry.Start();
    crash.Start();
    const char* path = std::getenv("PATH");
    env["PATH"] = path ? path : "/usr/bin:/bin";
    env["HOME"] = home.path();
    env["ZORVIN_VYX_INTERNAL_TELEMETRY_URL"] = telemetry.URL() + "/v1/http";
    env["ZORVIN_VYX_INTERNAL_CRASH_REPORT_URL"] = crash.URL();
    // Nothing may reach a real host: the control plane points at a closed loopback port.
    env["ZORVIN_VYX_CONTROL_PLANE_HOST"] = "http://127.0.0.1:9";
    env["ZORVIN_VYX_OAUTH_HOST"] = "http://127.0.0.1:9";
    env["ZORVIN_VYX_CONSOLE_HOST"] = "http://127.0.0.1:9";
    // No automatic update check unless a test asks for one; its store is a closed port too.
    env["ZORVIN_VYX_SHOW_UPDATE_NOTIFICATION"] = "false";
    env["ZORVIN_VYX_INTERNAL_RELEASE_STORE_URL"] = "http://127.0.0.1:9/vyx";
  }

  std::vector<std::string> Env(const std::map<std::string, std::string>& extra = {}) const {
    std::vector<std::string> out;
    auto all = env;
    for (const auto& [k, v] : extra) all[k] = v;
    for (const auto& [k, v] : all) out.push_back(k + "=" + v);
    return out;
  }

  platform::proc::Spec Spec(const std::vector<std::string>& args,
                            const std::map<std::string, std::string>& extra = {}) const {
    platform::proc::Spec s;
    s.path = VYX_BINARY;
    s.argv0 = "vyx";
    s.args = args;
    s.env = Env(extra);
    s.dir = workdir.empty() ? home.path() : workdir;
    s.in = platform::proc::Stdio::Null;
    s.out = platform::proc::Stdio::Capture;
    s.err = platform::proc::Stdio::Capture;
    return s;
  }

  VyxResult Run(const std::vector<std::string>& args, const std::map<std::string, std::string>& extra = {}) const {
    auto start = std::chrono::steady_clock::now();
    auto st = platform::proc::Run(Spec(args, extra));
    VyxResult r;
    r.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    if (!st.ok()) {
      ADD_FAILURE() << "cannot run vyx: " << common::TextOf(st.error());
      return r;
    }
    r.exit_code = st->exit_code;
    r.signal = st->signal;
    r.out = st->out;
    r.err = st->err;
    return r;
  }

  // The telemetry posts received so far, parsed.
  std::vector<nlohmann::json> TelemetryPosts() const {
    std::vector<nlohmann::json> out;
    for (const auto& r : telemetry.Requests()) {
      if (r.path == "/v1/http") out.push_back(nlohmann::json::parse(r.body, nullptr, false));
    }
    return out;
  }

  testutil::TempDir home;
  std::string workdir;  // working directory of runs; HOME when empty
  std::map<std::string, std::string> env;
  fakes::RecordingServer telemetry;
  fakes::CrashRecorder crash;
};

// ----- reading vyx's stderr -----

// Calls `f(line, parsed)` for each line of stderr; `parsed` is the line read as JSON (discarded
// when it is not JSON). Standard error is a pipe here, so no spinner frame comes between the lines.
template <typename F>
void ForEachStderrLine(const std::string& err, F f) {
  size_t pos = 0;
  while (pos < err.size()) {
    size_t nl = err.find('\n', pos);
    if (nl == std::string::npos) nl = err.size();
    std::string line = err.substr(pos, nl - pos);
    f(line, nlohmann::json::parse(line, nullptr, false));
    pos = nl + 1;
  }
}

inline bool IsLogLine(const nlohmann::json& j) { return j.is_object() && j.contains("level"); }

// The stderr lines that are JSON log lines, as (level, message).
inline std::vector<std::pair<std::string, std::string>> LogLines(const std::string& raw) {
  std::vector<std::pair<std::string, std::string>> out;
  ForEachStderrLine(raw, [&](const std::string&, const nlohmann::json& j) {
    if (IsLogLine(j)) out.emplace_back(j.value("level", ""), j.value("message", ""));
  });
  return out;
}

// The stderr lines that are not JSON log lines.
inline std::string PlainLines(const std::string& raw) {
  std::string out;
  ForEachStderrLine(raw, [&](const std::string& line, const nlohmann::json& j) {
    if (!IsLogLine(j)) out += line + "\n";
  });
  return out;
}

inline bool Logged(const std::string& err, const std::string& level, const std::string& message) {
  for (const auto& [l, m] : LogLines(err)) {
    if (l == level && m == message) return true;
  }
  return false;
}

inline bool LoggedAtLevel(const std::string& err, const std::string& level) {
  for (const auto& [l, m] : LogLines(err)) {
    if (l == level) return true;
  }
  return false;
}

// The failure the run reports: the last log line, when it is an error.
inline std::string FinalError(const std::string& err) {
  auto lines = LogLines(err);
  if (lines.empty() || lines.back().first != "error") return "<no final error line>";
  return lines.back().second;
}

}  // namespace vyx::e2e
