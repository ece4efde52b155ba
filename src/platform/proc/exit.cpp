#include "platform/proc/exit.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/proc/proc.h"
#include "platform/proc/streams.h"

namespace vyx::platform::proc {
namespace {

std::mutex& cleanup_mu() {
  static auto* mu = new std::mutex;  // never destroyed: usable until the very end
  return *mu;
}

std::vector<std::function<void(const Deadline&)>>& cleanups() {
  static auto* v = new std::vector<std::function<void(const Deadline&)>>;
  return *v;
}

std::atomic<bool> g_terminating{false};
// Steps under way that the exit path waits for. Both sides touch their own flag first and read
// the other's after (sequentially consistent), so at least one of them sees the other: a step
// that begins as the path begins either is refused or is waited for.
std::atomic<int> g_steps{0};
std::atomic<std::thread::id> g_ender{};
std::atomic<bool> g_new_work_stopped{false};
// The run's end status: open, marked failed, or settled by the thread that ends the process.
enum StatusState { kOpen, kFailed, kSettled };
std::atomic<int> g_status{kOpen};
sigset_t g_stop_signals;
std::atomic<bool> g_stop_signals_set{false};

void flush_streams() {
  std::cout.flush();
  std::cerr.flush();
  std::clog.flush();
  std::fflush(nullptr);
}

// Steps 1 to 4 of the exit path on the first call, true then. A later call from another thread
// never returns: the first caller ends the process. A nested call (a cleanup that ends the process
// again) returns false.
bool take_exit_path(const Clock& clock) {
  if (g_terminating.exchange(true)) {
    if (g_ender.load() == std::this_thread::get_id()) return false;
    while (true) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  g_ender.store(std::this_thread::get_id());
  const Deadline deadline(clock, clock.Now() + kExitBound);
  WaitForSteps(deadline);
  EndStartedGroups(deadline);
  // A step that was under way when the path began may have registered a cleanup of its own (a
  // staging directory just made): those run in a further round.
  while (true) {
    std::vector<std::function<void(const Deadline&)>> todo;
    {
      std::lock_guard<std::mutex> lock(cleanup_mu());
      todo.swap(cleanups());
    }
    if (todo.empty()) break;
    for (auto it = todo.rbegin(); it != todo.rend(); ++it) {
      try {
        (*it)(deadline);
      } catch (...) {
      }
    }
  }
  return true;
}

}  // namespace

const Clock& RealClock() {
  static const auto* real = new Clock{
      .Now = [] { return std::chrono::steady_clock::now(); },
      .Sleep = [](std::chrono::nanoseconds d) { std::this_thread::sleep_for(d); },
  };
  return *real;
}

Deadline Deadline::Within(std::chrono::milliseconds bound) const {
  return Deadline(*clock_, std::min(at_, clock_->Now() + bound));
}

bool Deadline::WaitFor(const std::function<bool()>& done, std::chrono::milliseconds step) const {
  while (!done()) {
    const TimePoint now = clock_->Now();
    if (now >= at_) return false;
    clock_->Sleep(std::min<std::chrono::nanoseconds>(step, at_ - now));
  }
  return true;
}

void AtTerminate(std::function<void(const Deadline&)> cleanup) {
  std::lock_guard<std::mutex> lock(cleanup_mu());
  cleanups().push_back(std::move(cleanup));
}

void AtTerminate(std::function<void()> cleanup) {
  AtTerminate([cleanup = std::move(cleanup)](const Deadline&) { cleanup(); });
}

bool StepBegun() {
  g_steps.fetch_add(1);
  return !g_terminating.load();
}

void StepEnded() { g_steps.fetch_sub(1); }

bool WaitForSteps(const Deadline& deadline) {
  return deadline.WaitFor([] { return g_steps.load() == 0; }, std::chrono::milliseconds(1));
}

bool Ending() { return g_terminating.load(); }

void SetStopSignals(const sigset_t& set) {
  g_stop_signals = set;
  g_stop_signals_set.store(true);
}

void StopNewWork() { g_new_work_stopped.store(true); }

bool NewWorkStopped() {
  // The pending signals first, the flags after: the hub stops new work before it takes a signal
  // off the queue, so a signal found no longer pending has had its stop stored by then. Read the
  // other way round, a signal taken between the two reads would be missed by both.
  if (g_stop_signals_set.load()) {
    sigset_t pending;
    if (::sigpending(&pending) == 0) {
      for (int sig = 1; sig < NSIG; ++sig) {
        if (sigismember(&g_stop_signals, sig) == 1 && sigismember(&pending, sig) == 1) return true;
      }
    }
  }
  return g_new_work_stopped.load() || g_terminating.load();
}

void Terminate(int status, const Clock& clock) {
  take_exit_path(clock);
  TerminateNow(status);
}

bool MarkFailed() {
  int state = kOpen;
  return g_status.compare_exchange_strong(state, kFailed) || state == kFailed;
}

void EndBySignal(int sig) {
  MarkFailed();  // a Terminate under way on another thread ends with status 1 then, not 0
  take_exit_path(RealClock());
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  // Taken by this thread alone: the other threads keep it blocked, so the default action (the end
  // of the whole process) comes from here.
  ::raise(sig);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::_exit(128 + sig);  // not reached for a signal whose default action ends the process
}

void TerminateNow(int status) {
  int state = kOpen;
  if (!g_status.compare_exchange_strong(state, kSettled) && state == kFailed && status == 0) status = 1;
  status = FinishStandardOutput(status);
  flush_streams();
  std::_Exit(status);
}

}  // namespace vyx::platform::proc
