// The exit path's one deadline with every kind of wait under way: a final step, a child process
// group with a grace, a staging directory to remove, a lock to release. The path runs on a clock
// that moves only when it is slept on, so every wait runs to its end at once and the times it
// reports are exact.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/fs/final_step.h"
#include "platform/fs/lock.h"
#include "platform/fs/staging.h"
#include "platform/proc/exit.h"
#include "platform/proc/proc.h"
#include "testutil/testutil.h"

namespace vyx::platform::fs {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using testutil::TempDir;
namespace stdfs = std::filesystem;

// Time on the test clock: nanoseconds since its start. A final step under way ends when the clock
// reaches g_step_end_ns: the sleep that gets it there waits until the step has ended, so the step
// ends at that instant exactly however the threads are scheduled.
std::atomic<long long> g_now_ns{0};
std::atomic<long long> g_step_end_ns{0};
std::atomic<bool> g_step_released{false};
std::atomic<bool> g_step_over{false};

const proc::Clock& test_clock() {
  static const auto* clock = new proc::Clock{
      .Now = [] { return proc::TimePoint(std::chrono::nanoseconds(g_now_ns.load())); },
      .Sleep =
          [](std::chrono::nanoseconds d) {
            if (g_now_ns.fetch_add(d.count()) + d.count() < g_step_end_ns.load()) return;
            if (g_step_released.exchange(true)) return;
            if (!testutil::Eventually([] { return g_step_over.load(); })) std::_Exit(6);
          },
  };
  return *clock;
}

long long ms_of(proc::TimePoint t) {
  return std::chrono::duration_cast<milliseconds>(t.time_since_epoch()).count();
}

// Appends a line to the file at `path` (the child process's report to the test).
void report(const std::string& path, const std::string& line) {
  std::ofstream(path, std::ios::app) << line << "\n";
}

std::vector<std::string> lines_of(const std::string& path) {
  std::vector<std::string> out;
  std::ifstream in(path);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

struct DeadlineCase {
  const char* name;
  // When the final step under way ends, in test-clock milliseconds (never: past the deadline).
  long long step_ends_ms;
  // What the cleanups are expected to find: the run's lock file removed (no step under way any
  // more), or kept for the next run (a step still under way). The staging directory stays in
  // both: the groups' wait has taken the path to its deadline, and a removal stops there.
  bool lock_removed;
};

// The child's part: sets every kind of wait under way and takes the exit path on the test clock.
[[noreturn]] void end_with_everything_under_way(const DeadlineCase& c, const TempDir& d, const std::string& log) {
  // Cleanups registered before the layer's own (those of the staging directory and of the
  // lock are registered when they are first made) and after: each says what it was handed.
  auto recorder = [&log](const char* which) {
    return [&log, which](const proc::Deadline& deadline) {
      report(log, std::string(which) + " deadline " + std::to_string(ms_of(deadline.at())) + " at " +
                      std::to_string(ms_of(deadline.clock().Now())));
    };
  };
  proc::AtTerminate(recorder("registered first"));
  // A staging directory being built and a lock held: the cleanups' work.
  auto staging = StagingDir::Create(d.file("work/pkg"));
  auto lock = FileLock::Acquire(d.file("work/file.yaml"));
  if (!staging.ok() || !lock.ok()) std::_Exit(3);
  new StagingDir(std::move(*staging));  // kept until the process ends
  new FileLock(std::move(*lock));
  // A group that ignores SIGTERM and was given more grace than the whole path has.
  auto group = proc::Start(proc::Spec{
      .path = "/bin/sh",
      .args = {"-c", "trap '' TERM; : > " + d.file("ready") + "; while :; do sleep 1; done"},
      .new_process_group = true,
      .kill_grace = seconds(60)});
  if (!group.ok() || !testutil::Eventually([&] { return stdfs::exists(d.file("ready")); })) std::_Exit(3);
  report(log, "group " + std::to_string(group->pid()));
  // A final step under way on another thread until the test clock reaches its end.
  g_step_end_ns.store(c.step_ends_ms * 1000 * 1000);
  std::atomic<bool> in_step{false};
  std::thread([&] {
    {
      FinalStep step;
      in_step.store(true);
      while (!g_step_released.load()) std::this_thread::sleep_for(milliseconds(1));
      report(log, "step ended " + std::to_string(ms_of(test_clock().Now())));
    }
    g_step_over.store(true);
  }).detach();
  if (!testutil::Eventually([&] { return in_step.load(); })) std::_Exit(3);
  proc::AtTerminate(recorder("registered last"));
  proc::Terminate(7, test_clock());
}

class ExitPathDeadline : public ::testing::TestWithParam<DeadlineCase> {};

TEST_P(ExitPathDeadline, EveryWaitEndsByTheOneDeadline) {
  const DeadlineCase& c = GetParam();
  TempDir d;
  const std::string log = d.file("log");
  stdfs::create_directory(d.file("work"));
  EXPECT_EXIT(end_with_everything_under_way(c, d, log), ::testing::ExitedWithCode(7), "");

  const std::vector<std::string> got = lines_of(log);
  ASSERT_FALSE(got.empty());
  pid_t group = 0;
  std::vector<std::string> rest;
  for (const auto& l : got) {
    if (l.rfind("group ", 0) == 0) {
      group = std::stoi(l.substr(6));
    } else {
      rest.push_back(l);
    }
  }
  // The path's deadline is ten seconds from its start, the same for every cleanup; the groups'
  // wait (sixty seconds of grace) is cut at it, and nothing after it waits any longer.
  std::vector<std::string> want;
  if (c.step_ends_ms <= 10000) want.push_back("step ended " + std::to_string(c.step_ends_ms));
  want.push_back("registered last deadline 10000 at 10000");
  want.push_back("registered first deadline 10000 at 10000");
  EXPECT_EQ(rest, want);
  // Nothing of the group outlives the run.
  ASSERT_GT(group, 0);
  EXPECT_TRUE(testutil::Eventually([&] { return ::kill(-group, 0) != 0; }));
  std::vector<std::string> left = testutil::NamesIn(d.file("work"));
  // The step never ended: what it may work on is left to the next run.
  EXPECT_EQ(left.size(), c.lock_removed ? 1u : 2u) << testing::PrintToString(left);
  // The staging directory is left marked, and the next run's sweep removes it.
  auto staging = std::find_if(left.begin(), left.end(), [](const std::string& n) { return IsStagingName(n); });
  ASSERT_NE(staging, left.end()) << testing::PrintToString(left);
  EXPECT_TRUE(stdfs::exists(d.file("work/" + *staging + "/" + kStagingMarker)));
  auto next = StagingDir::Create(d.file("work/next"));
  ASSERT_TRUE(next.ok()) << next.error();
  EXPECT_FALSE(stdfs::exists(d.file("work/" + *staging)));
}

INSTANTIATE_TEST_SUITE_P(
    Waits, ExitPathDeadline,
    ::testing::Values(DeadlineCase{"StepEndsThenTheGroupsGraceIsCut", 4000, true},
                      DeadlineCase{"StepOutlastsTheDeadline", 1000000, false}),
    [](const ::testing::TestParamInfo<DeadlineCase>& info) { return std::string(info.param.name); });

// A clock on which every reading moves time on by a tenth of a second: a removal that looks at the
// deadline before each entry has time for a hundred entries in the path's ten seconds.
std::atomic<long long> g_slow_now_ns{0};

const proc::Clock& slow_clock() {
  static const auto* clock = new proc::Clock{
      .Now = [] { return proc::TimePoint(std::chrono::nanoseconds(g_slow_now_ns.fetch_add(100'000'000))); },
      .Sleep = [](std::chrono::nanoseconds d) { g_slow_now_ns.fetch_add(d.count()); },
  };
  return *clock;
}

TEST(ExitPathDeadlineDeathTest, ARemovalCutByTheDeadlineLeavesTheRestMarkedForTheNextRun) {
  TempDir d;
  stdfs::create_directory(d.file("work"));
  constexpr int kFiles = 1000;
  EXPECT_EXIT(
      {
        auto staging = StagingDir::Create(d.file("work/pkg"));
        if (!staging.ok()) std::_Exit(3);
        StagingWriter w = staging->Writer();
        for (int i = 0; i < kFiles; ++i) {
          if (w.WriteFile(w.root() + "/f" + std::to_string(i), "x", 0644)) std::_Exit(3);
        }
        new StagingDir(std::move(*staging));  // kept until the process ends
        proc::Terminate(7, slow_clock());
      },
      ::testing::ExitedWithCode(7), "");
  const std::vector<std::string> left = testutil::NamesIn(d.file("work"));
  ASSERT_EQ(left.size(), 1u);
  const std::string dir = d.file("work/" + left[0]);
  const size_t stayed = testutil::NamesIn(dir).size();
  EXPECT_GT(stayed, 1u);            // the removal stopped at the deadline...
  EXPECT_LT(stayed, kFiles + 1u);   // ...after it had begun
  EXPECT_TRUE(stdfs::exists(dir + "/" + kStagingMarker));
  // The next run's sweep takes the rest.
  auto next = StagingDir::Create(d.file("work/other"));
  ASSERT_TRUE(next.ok()) << next.error();
  EXPECT_FALSE(stdfs::exists(dir));
}

}  // namespace
}  // namespace vyx::platform::fs
