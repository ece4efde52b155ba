/*
 * Implements the count of running work, the re-armable timer and the debouncer that joins them.
 * Trigger waits for the count to reach zero and sets the timer's deadline; the timer's thread sees
 * it pass, raises the count and starts a detached thread, which lowers the count when the work
 * ends. The count and the timer each guard their state with their own mutex.
 */
#include "platform/debounce/debounce.h"

namespace vyx::platform::debounce {

void RunningCount::Add() {
  std::lock_guard lock(mu_);
  ++n_;
}

void RunningCount::AddWhenZero() {
  std::unique_lock lock(mu_);
  // Done wakes all waiters, but the first to get the lock raises the count again, so the others
  // must look again and go on waiting.
  while (n_ != 0) {
    ++waiting_to_add_;
    cv_.wait(lock);
    --waiting_to_add_;
  }
  ++n_;
}

void RunningCount::Done() {
  std::lock_guard lock(mu_);
  // A surplus Done leaves the count at zero.
  if (n_ > 0) --n_;
  if (n_ == 0) cv_.notify_all();
}

int RunningCount::Value() const {
  std::lock_guard lock(mu_);
  return n_;
}

int RunningCount::WaitingToAdd() const {
  std::lock_guard lock(mu_);
  return waiting_to_add_;
}

void RunningCount::WaitZero() const {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return n_ == 0; });
}

bool RunningCount::WaitZeroFor(Clock::duration timeout) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return n_ == 0; });
}

Timer::Timer(std::function<void()> on_expiry) : on_expiry_(std::move(on_expiry)) {
  // Started in the body, when the members that loop reads have been initialized.
  thread_ = std::thread([this] { loop(); });
}

Timer::~Timer() {
  {
    std::lock_guard lock(mu_);
    quit_ = true;
    deadline_.reset();
  }
  cv_.notify_all();
  thread_.join();
}

void Timer::Reset(Clock::duration after) {
  {
    std::lock_guard lock(mu_);
    deadline_ = Clock::now() + after;
  }
  cv_.notify_all();
}

bool Timer::Stop() {
  bool was;
  {
    std::lock_guard lock(mu_);
    was = deadline_.has_value();
    deadline_.reset();
  }
  cv_.notify_all();
  return was;
}

bool Timer::Armed() const {
  std::lock_guard lock(mu_);
  return deadline_.has_value();
}

void Timer::loop() {
  std::unique_lock lock(mu_);
  while (!quit_) {
    if (!deadline_) {
      cv_.wait(lock);
      continue;
    }
    Clock::time_point due = *deadline_;
    if (Clock::now() < due) {
      // Woken early by a Reset, a Stop or the end: look at the deadline again.
      cv_.wait_until(lock, due);
      continue;
    }
    // Disarmed before the callback and with the lock released during it, so the callback may call
    // Reset or Stop, and a Reset made meanwhile is kept for the next round.
    deadline_.reset();
    lock.unlock();
    on_expiry_();
    lock.lock();
  }
}

namespace {

// Lowers the count on every way out of a run.
struct DoneOnExit {
  std::shared_ptr<RunningCount> count;
  ~DoneOnExit() { count->Done(); }
};

}  // namespace

Debouncer::Debouncer(Clock::duration delay, std::function<void()> work)
    : delay_(delay),
      work_(std::make_shared<const std::function<void()>>(std::move(work))),
      timer_([running = running_, work = work_] {
        // This blocks the timer's thread while a run goes on.
        running->AddWhenZero();
        std::thread([running, work] {
          DoneOnExit done{running};
          (*work)();
        }).detach();
      }) {}

void Debouncer::Trigger() {
  // Waiting first makes the delay count from after the run's end.
  running_->WaitZero();
  timer_.Reset(delay_);
}

}  // namespace vyx::platform::debounce
