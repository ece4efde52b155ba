/*
 * Checks the terminate handler from the throw to the exit status, and the description of common
 * thrown values. Each crash runs in a death test's child process, so the installed handler and the
 * exit leave the test runner alone; only the status and the text on stderr come back to be
 * matched. The crashes start on separate threads, where an exception that leaves the thread
 * function calls std::terminate.
 */
#include "platform/crashreport/terminate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <stdexcept>
#include <thread>

#include "platform/proc/exit.h"

namespace vyx::platform::crashreport {

// Exported and not inlined, so that the throw site has a name in the trace.
__attribute__((noinline)) void ThrowFromNamedSite(const std::string& what) {
  throw std::runtime_error(what);
}

namespace {

TEST(CrashHandlerDeathTest, AnEscapingExceptionReachesTheHandlerWithTheThrowSiteInTheTrace) {
  EXPECT_EXIT(
      {
        InstallCrashHandler([](const Crash& c) {
          bool at_site = c.stack_trace.find("ThrowFromNamedSite") != std::string::npos;
          // The message holds a percent sign and must come out unchanged, which it does because it
          // is passed as an argument and not as the format.
          std::fprintf(stderr, "type=%s message=%s at_site=%d\n", c.type.c_str(), c.message.c_str(), at_site);
          proc::Terminate(1);
        });
        std::thread([] { ThrowFromNamedSite("boom 100%s"); }).join();
      },
      ::testing::ExitedWithCode(1), "type=std::runtime_error message=boom 100%s at_site=1\n");
}

TEST(CrashHandlerDeathTest, TwoCrashingThreadsAreHandledOnce) {
  EXPECT_EXIT(
      {
        static std::atomic<int> calls{0};
        InstallCrashHandler([](const Crash&) {
          // A second call of the handler would print "handled 2" and break the match, which is
          // anchored at both ends.
          int n = ++calls;
          std::this_thread::sleep_for(std::chrono::milliseconds(300));  // let the other thread crash too
          std::fprintf(stderr, "handled %d\n", n);
          proc::Terminate(1);
        });
        std::thread a([] { ThrowFromNamedSite("a"); });
        std::thread b([] { ThrowFromNamedSite("b"); });
        a.join();
        b.join();
      },
      ::testing::ExitedWithCode(1), "^handled 1\n$");
}

TEST(CrashHandlerDeathTest, ACrashInsideTheHandlerEndsTheProcessWithStatusOne) {
  EXPECT_EXIT(
      {
        InstallCrashHandler([](const Crash&) {
          std::fputs("in handler\n", stderr);
          // The catch in on_terminate takes this exception and ends the process, so the handler is
          // not entered again and its line appears once.
          ThrowFromNamedSite("again");
        });
        std::thread([] { ThrowFromNamedSite("first"); }).join();  // gtest would catch it on this thread
      },
      ::testing::ExitedWithCode(1), "^in handler\n$");
}

// An int matches none of the typed catches, so the message is built from the demangled type name.
TEST(CrashHandlerDeathTest, AHandlerThatReturnsStillEndsWithStatusOne) {
  EXPECT_EXIT(
      {
        InstallCrashHandler([](const Crash& c) { std::fprintf(stderr, "%s\n", c.message.c_str()); });
        std::thread([] { throw 42; }).join();
      },
      ::testing::ExitedWithCode(1), "exception of type int");
}

TEST(DescribeCurrentException, ReadsCommonThrownValues) {
  try {
    throw std::string("text thrown");
  } catch (...) {
    auto c = DescribeCurrentException();
    EXPECT_EQ(c.message, "text thrown");
    // The full demangled name of std::string differs between standard libraries, so only a part is
    // compared.
    EXPECT_NE(c.type.find("string"), std::string::npos) << c.type;
  }
  try {
    throw std::out_of_range("index");
  } catch (...) {
    auto c = DescribeCurrentException();
    // The type comes from the thrown object and not from the catch clause, so it is not reduced to
    // std::exception.
    EXPECT_EQ(c.type, "std::out_of_range");
    EXPECT_EQ(c.message, "index");
  }
}

}  // namespace
}  // namespace vyx::platform::crashreport
