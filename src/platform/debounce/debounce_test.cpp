#include "platform/debounce/debounce.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "testutil/testutil.h"

namespace vyx::platform::debounce {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr auto kPatience = seconds(10);  // a bound for what must happen; never reached when all is well

// Counts expiries and lets a test wait for a number of them.
struct Expiries {
  std::mutex mu;
  std::condition_variable cv;
  int n = 0;
  void add() {
    std::lock_guard lock(mu);
    n++;
    cv.notify_all();
  }
  bool wait_for(int want) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, kPatience, [&] { return n >= want; });
  }
  int count() {
    std::lock_guard lock(mu);
    return n;
  }
};

TEST(TimerTest, StartsDisarmedAndFiresOncePerArming) {
  Expiries e;
  Timer t([&] { e.add(); });
  EXPECT_FALSE(t.Armed());
  EXPECT_FALSE(t.Stop());
  t.Reset(milliseconds(1));
  ASSERT_TRUE(e.wait_for(1));
  t.Reset(milliseconds(1));
  ASSERT_TRUE(e.wait_for(2));
  EXPECT_FALSE(t.Armed());
}

TEST(TimerTest, ResetReplacesThePendingExpiry) {
  Expiries e;
  Timer t([&] { e.add(); });
  t.Reset(hours(1));
  EXPECT_TRUE(t.Armed());
  t.Reset(milliseconds(1));  // an hour would outlast the bound below
  ASSERT_TRUE(e.wait_for(1));
  // And the other way round: the far expiry replaces a near one, so Stop still finds it pending.
  t.Reset(milliseconds(1));
  t.Reset(hours(1));
  EXPECT_TRUE(t.Stop());
  EXPECT_FALSE(t.Armed());
}

TEST(TimerTest, DestroyingAnArmedTimerDoesNotWaitForTheExpiry) {
  Expiries e;
  {
    Timer t([&] { e.add(); });
    t.Reset(hours(1));
  }
  EXPECT_EQ(e.count(), 0);
}

TEST(RunningCountTest, WaitZeroReturnsOnlyWhenEveryRunHasEnded) {
  RunningCount c;
  c.WaitZero();  // zero at the start
  c.Add();
  c.Add();
  EXPECT_EQ(c.Value(), 2);
  EXPECT_FALSE(c.WaitZeroFor(milliseconds(1)));
  std::atomic<bool> both_done{false};
  std::thread t([&] {
    c.Done();
    both_done = true;
    c.Done();
  });
  c.WaitZero();
  EXPECT_TRUE(both_done);
  t.join();
  c.Done();  // never below zero
  EXPECT_EQ(c.Value(), 0);
}

TEST(RunningCountTest, AddWhenZeroWaitsForTheRunningWork) {
  RunningCount c;
  c.Add();
  std::atomic<bool> raised{false};
  std::thread t([&] {
    c.AddWhenZero();
    raised = true;
  });
  // It waits for the running work to end; until then nothing is raised.
  EXPECT_TRUE(testutil::Eventually([&] { return c.WaitingToAdd() == 1; }, kPatience));
  EXPECT_FALSE(raised);
  EXPECT_EQ(c.Value(), 1);
  c.Done();
  t.join();
  EXPECT_TRUE(raised);
  EXPECT_EQ(c.Value(), 1);
  EXPECT_EQ(c.WaitingToAdd(), 0);
}

// A piece of work that reports its start and then waits until the test lets it finish.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  int started = 0;
  int finished = 0;
  int overlapping = 0;
  int running = 0;
  bool open = false;

  void run(const RunningCount* count, int* count_seen) {
    std::unique_lock lock(mu);
    if (count_seen) *count_seen = count->Value();
    started++;
    if (++running > 1) overlapping++;
    cv.notify_all();
    cv.wait(lock, [&] { return open; });
    running--;
    finished++;
    cv.notify_all();
  }
  void let_go() {
    std::lock_guard lock(mu);
    open = true;
    cv.notify_all();
  }
  bool wait_started(int n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, kPatience, [&] { return started >= n; });
  }
  bool wait_finished(int n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, kPatience, [&] { return finished >= n; });
  }
};

TEST(DebouncerTest, ABurstGivesOneRunWithTheCountRaisedBeforeItStarts) {
  auto gate = std::make_shared<Gate>();
  gate->let_go();
  int count_seen = -1;
  std::shared_ptr<RunningCount> count;
  Debouncer d(milliseconds(20), [gate, &count, &count_seen] { gate->run(count.get(), &count_seen); });
  count = d.Running();
  d.Trigger();
  d.Trigger();
  d.Trigger();
  ASSERT_TRUE(gate->wait_finished(1));
  d.Running()->WaitZero();
  EXPECT_EQ(count_seen, 1);
  EXPECT_EQ(gate->started, 1);
}

TEST(DebouncerTest, TriggersDuringARunWaitForItAndGiveExactlyOneMore) {
  auto gate = std::make_shared<Gate>();
  Debouncer d(milliseconds(1), [gate] { gate->run(nullptr, nullptr); });
  d.Trigger();
  ASSERT_TRUE(gate->wait_started(1));
  EXPECT_EQ(d.Running()->Value(), 1);

  std::thread opener([gate] {
    std::this_thread::sleep_for(milliseconds(20));
    gate->let_go();
  });
  d.Trigger();  // returns only once the first run has ended
  {
    std::lock_guard lock(gate->mu);
    EXPECT_EQ(gate->finished, 1);
  }
  d.Trigger();
  d.Trigger();
  opener.join();
  ASSERT_TRUE(gate->wait_finished(2));
  d.Running()->WaitZero();
  std::lock_guard lock(gate->mu);
  EXPECT_EQ(gate->started, 2);
  EXPECT_EQ(gate->overlapping, 0);
}

}  // namespace
}  // namespace vyx::platform::debounce
