#include "commands/entry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <sstream>
#include <streambuf>
#include <thread>

#include "commands/execute.h"
#include "pkg/context/context.h"
#include "platform/proc/exit.h"
#include "platform/signals/signals.h"
#include "testutil/testutil.h"

namespace vyx::commands {
namespace {

// A run in a temporary HOME whose telemetry and control plane are closed loopback ports. The
// tests run the process's entry in a child of their own (death tests).
class EntryDeathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.emplace_back("HOME", home_.path());
    env_.emplace_back("ZORVIN_VYX_INTERNAL_TELEMETRY_URL", "http://127.0.0.1:9/v1/http");
    env_.emplace_back("ZORVIN_VYX_INTERNAL_CRASH_REPORT_URL", "http://127.0.0.1:9/crash");
    env_.emplace_back("ZORVIN_VYX_PAT", std::nullopt);
    env_.emplace_back("ZORVIN_VYX_CONTROL_PLANE_HOST", "http://127.0.0.1:9");
    env_.emplace_back("ZORVIN_VYX_SHOW_UPDATE_NOTIFICATION", "false");
    env_.emplace_back("ZORVIN_VYX_INTERNAL_RELEASE_STORE_URL", "http://127.0.0.1:9/vyx");
  }
  void TearDown() override {
    while (!env_.empty()) env_.pop_back();
  }

  testutil::TempDir home_;
  std::deque<testutil::ScopedEnv> env_;
};

// Waits until the signal hub has taken `sig` off the pending signals; false after a minute.
bool taken_by_hub(int sig) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (std::chrono::steady_clock::now() < until) {
    sigset_t pending;
    if (::sigpending(&pending) != 0) return false;
    if (sigismember(&pending, sig) != 1) return true;
    std::this_thread::yield();
  }
  return false;
}

TEST_F(EntryDeathTest, AnInterruptBeforeTheSignalTaskSubscribesEndsTheRunAsInterrupted) {
  // The signal arrives once the signals are taken over and is taken before the signal task
  // subscribes: the run still ends as interrupted, never with status 0.
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    EXPECT_EXIT(Main({"vyx", "version"}, EntrySeam{.SignalsTaken =
                                                       [sig] {
                                                         ::kill(::getpid(), sig);
                                                         if (!taken_by_hub(sig)) std::_Exit(3);
                                                       }}),
                ::testing::ExitedWithCode(1), "Process interrupted. Terminating gracefully...");
  }
}

// A stream whose text another thread may wait for.
class WatchedBuf : public std::stringbuf {
 public:
  // Waits until the text written so far holds `what`; false after a minute.
  bool WaitFor(const std::string& what) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::minutes(1), [&] { return text_.find(what) != std::string::npos; });
  }

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      text_.append(s, static_cast<size_t>(n));
    }
    cv_.notify_all();
    return n;
  }
  int_type overflow(int_type c) override {
    if (c == traits_type::eof()) return traits_type::not_eof(c);
    char ch = traits_type::to_char_type(c);
    xsputn(&ch, 1);
    return c;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::string text_;
};

TEST_F(EntryDeathTest, AnInterruptTheSignalTaskAnswersAsTheMainFlowEndsWithSuccessEndsWithStatusOne) {
  // The main flow has begun to end with status 0 when the interrupt comes; the signal task says the
  // run was interrupted while the exit path still runs: the status is 1.
  EXPECT_EXIT(
      {
        WatchedBuf buf;
        std::ostream err(&buf);
        std::ostringstream out;
        std::istringstream in;
        auto ec = pkg::context::ExecutionContext::New({"vyx", "version"}, out, err, in).release();
        if (ec->Prepare()) std::_Exit(3);
        auto q = std::make_shared<platform::signals::Queue>();
        std::thread(handleInterrupt, q, ec).detach();
        platform::proc::AtTerminate([&] {
          q->Offer(SIGINT);
          if (!buf.WaitFor("Process interrupted. Terminating gracefully...")) std::_Exit(4);
        });
        platform::proc::Terminate(0);
      },
      ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace vyx::commands
