// Running the built vyx in black-box tests: a temporary HOME, an environment made only of what the
// test gives (plus PATH and the addresses of the telemetry and crash-report fakes), captured
// standard streams, the exit status and the time the run took.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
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

}  // namespace vyx::e2e
