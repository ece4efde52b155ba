// Debouncing: a one-shot timer that can be re-armed, a count of running pieces of work that a task
// can wait on until it drops to zero, and the two put together as the debounced-rebuild pattern:
//
//   debounce::Debouncer d(std::chrono::seconds(1), [] { rebuild(); });
//   for (each relevant change) d.Trigger();   // waits while a rebuild runs, then (re)arms the timer
//
// A burst of triggers gives one run, `delay` after the last of them; triggers while a run is going
// on wait for its end and then give exactly one more run. Runs of one Debouncer never overlap,
// because the count is raised at the expiry, before the run's thread starts.
//
// Everything here is thread-safe and sleeps on condition variables; nothing polls.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace vyx::platform::debounce {

using Clock = std::chrono::steady_clock;

// A count of running pieces of work.
class RunningCount {
 public:
  void Add();
  // Waits until the count is zero, then raises it, in one step: of several callers only one gets
  // through at a time.
  void AddWhenZero();
  // Lowers the count; wakes the waiters when it reaches zero.
  void Done();
  int Value() const;
  // The number of callers of AddWhenZero waiting, right now, for the count to drop to zero.
  int WaitingToAdd() const;
  // Blocks until the count is zero.
  void WaitZero() const;
  // Waits at most `timeout`; true when the count is zero.
  bool WaitZeroFor(Clock::duration timeout) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  int n_ = 0;
  int waiting_to_add_ = 0;
};

// A one-shot timer, made disarmed. Reset arms it to expire `after` from now, replacing an expiry
// that is still pending; at the expiry `on_expiry` runs once, on the timer's own thread, and the
// timer is disarmed again until the next Reset.
class Timer {
 public:
  explicit Timer(std::function<void()> on_expiry);
  // Disarms the timer and waits for an `on_expiry` that is running to return.
  ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  void Reset(Clock::duration after);
  // Disarms the timer; true when an expiry was pending.
  bool Stop();
  bool Armed() const;

 private:
  void loop();

  std::function<void()> on_expiry_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::optional<Clock::time_point> deadline_;
  bool quit_ = false;
  std::thread thread_;
};

// The timer and the count of one debounced loop. At each expiry the count is raised and `work`
// runs on a new thread of its own; the count drops when `work` returns (or throws). An expiry that
// comes while a run is still going on (the timer was armed just before the run began) waits for
// that run's end first, so runs never overlap. The thread holds its own references to the count
// and to `work`, so it may outlive the Debouncer.
class Debouncer {
 public:
  Debouncer(Clock::duration delay, std::function<void()> work);

  // Waits until no run is going on, then arms the timer to expire `delay` from now.
  void Trigger();
  const std::shared_ptr<RunningCount>& Running() const { return running_; }
  Clock::duration Delay() const { return delay_; }

 private:
  const Clock::duration delay_;
  std::shared_ptr<RunningCount> running_ = std::make_shared<RunningCount>();
  std::shared_ptr<const std::function<void()>> work_;
  Timer timer_;
};

}  // namespace vyx::platform::debounce
