#include "platform/proc/exit.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <iostream>

namespace vyx::platform::proc {
namespace {

TEST(TerminateDeathTest, RunsCleanupsInReverseOrderFlushesAndEndsWithTheStatus) {
  EXPECT_EXIT(
      {
        AtTerminate([] { std::fputs("first-registered\n", stderr); });
        AtTerminate([] { throw std::runtime_error("a failing cleanup is skipped"); });
        AtTerminate([] { std::fputs("second-registered\n", stderr); });
        std::cerr << "buffered-without-newline";  // must be flushed
        Terminate(3);
      },
      ::testing::ExitedWithCode(3), "buffered-without-newlinesecond-registered\nfirst-registered\n");
}

TEST(TerminateDeathTest, CleanupsRunOnlyOnceEvenWhenACleanupEndsTheProcessAgain) {
  EXPECT_EXIT(
      {
        AtTerminate([] {
          std::fputs("cleanup\n", stderr);
          Terminate(5);  // nested: no second round of cleanups
        });
        Terminate(4);
      },
      ::testing::ExitedWithCode(5), "^cleanup\n$");
}

TEST(TerminateDeathTest, TerminateNowRunsNoCleanups) {
  EXPECT_EXIT(
      {
        AtTerminate([] { std::fputs("cleanup\n", stderr); });
        std::fputs("flushed", stderr);
        TerminateNow(0);
      },
      ::testing::ExitedWithCode(0), "^flushed$");
}

}  // namespace
}  // namespace vyx::platform::proc
