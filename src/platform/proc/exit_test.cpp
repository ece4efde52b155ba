/*
 * Checks how the process ends: its exit status or signal, and what reached standard error.
 * EXPECT_EXIT runs each statement in a child process, so registered cleanups, failure marks and
 * redirected descriptors do not carry over from one case to the next. A statement arranges its
 * state first and calls Terminate or TerminateNow last, since neither returns. Setup failures
 * leave through std::_Exit with a code that no case expects.
 */
#include "platform/proc/exit.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <iostream>
#include <string>

#include "platform/proc/streams.h"

namespace vyx::platform::proc {
namespace {

TEST(TerminateDeathTest, RunsCleanupsInReverseOrderFlushesAndEndsWithTheStatus) {
  // The cleanup registered second throws, yet the first one still has to run after it.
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
  // The nested call's status, 5, replaces the outer 4. The pattern is anchored at both ends, so a
  // second "cleanup" line would fail the match.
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

TEST(TerminateDeathTest, ARunMarkedFailedNeverEndsWithStatusZero) {
  // Marked before the end, or while the exit path runs (the interrupt taken as the main flow ends
  // with success): status 1; a failed status stays as it is.
  EXPECT_EXIT(
      {
        if (!MarkFailed()) std::_Exit(7);
        Terminate(0);
      },
      ::testing::ExitedWithCode(1), "");
  // The mark is made after Terminate(0) has begun, and must still count: the status is not settled
  // while cleanups run, so 0 becomes 1.
  EXPECT_EXIT(
      {
        AtTerminate([] {
          if (MarkFailed()) std::fputs("interrupted\n", stderr);
        });
        Terminate(0);
      },
      ::testing::ExitedWithCode(1), "^interrupted\n$");
  // Only a status of 0 is changed by the mark; 4 says failure already and is kept.
  EXPECT_EXIT(
      {
        MarkFailed();
        Terminate(4);
      },
      ::testing::ExitedWithCode(4), "");
}

// Points standard output at `path` (opened for writing).
void output_to(const char* path) {
  int fd = ::open(path, O_WRONLY);
  // Ends the child without the exit path, so a failed redirection cannot pass for the expected
  // result.
  if (fd < 0 || ::dup2(fd, STDOUT_FILENO) < 0) std::_Exit(99);
  ::close(fd);
}

TEST(TerminateDeathTest, AResultStandardOutputCannotTakeFailsTheRunWithALineNamingIt) {
  struct Case {
    const char* name;
    // Called inside the death test's child, so the test runner keeps its own standard output.
    std::function<void()> arrange;
    std::string result;  // written to standard output
    int status;          // the run's own
    int exit_code;
    const char* said;
  };
  // The short result can stay buffered until the final flush, but this one overflows the buffer,
  // so its write fails earlier and the failure must still be reported at the end.
  const std::string large(200000, 'x');  // written out before the end
  const Case cases[] = {
      {"a full device", [] { output_to("/dev/full"); }, "result\n", 0, 1,
       "^[^:]+: write error: standard output: No space left on device\n$"},
      {"a full device, the result written out before the end", [] { output_to("/dev/full"); }, large, 0, 1,
       "^[^:]+: write error: standard output: No space left on device\n$"},
      {"a full device, a failed run keeps its status", [] { output_to("/dev/full"); }, "result\n", 3, 3,
       "^[^:]+: write error: standard output: No space left on device\n$"},
      {"started without standard output",
       [] {
         ::close(STDOUT_FILENO);
         // open returns the lowest free number, so without this call the next file opened would
         // become descriptor 1 and receive the result.
         HoldStandardDescriptors();
         // A file opened now does not take standard output's number.
         if (::open("/dev/null", O_RDONLY) == STDOUT_FILENO) std::_Exit(98);
       },
       "result\n", 0, 1, "^[^:]+: write error: standard output: Bad file descriptor\n$"},
      {"everything written", [] { output_to("/dev/null"); }, large, 0, 0, "^$"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(
        {
          c.arrange();
          std::cout << c.result;
          Terminate(c.status);
        },
        ::testing::ExitedWithCode(c.exit_code), c.said);
  }
}

TEST(TerminateDeathTest, AResultToAPipeNobodyReadsEndsTheRunQuietlyAndNotWithStatusZero) {
  // As SIGPIPE's default action ends the process; with SIGPIPE ignored from the start, status 1.
  for (bool ignored : {false, true}) {
    SCOPED_TRACE(ignored);
    // Once both original ends are closed, descriptor 1 is the only write end left and the pipe has
    // no reader, so writing raises SIGPIPE, or fails with EPIPE when that signal is ignored.
    EXPECT_EXIT(
        {
          int p[2];
          if (::pipe(p) != 0 || ::dup2(p[1], STDOUT_FILENO) < 0) std::_Exit(99);
          ::close(p[0]);
          ::close(p[1]);
          struct sigaction sa {};
          sa.sa_handler = ignored ? SIG_IGN : SIG_DFL;
          ::sigaction(SIGPIPE, &sa, nullptr);
          std::cout << "result\n";
          Terminate(0);
        },
        [ignored](int status) {
          return ignored ? WIFEXITED(status) && WEXITSTATUS(status) == 1
                         : WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE;
        },
        "^$");
  }
}

}  // namespace
}  // namespace vyx::platform::proc
