#include "platform/signals/signals.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <thread>
#include <vector>

#include "platform/proc/exit.h"
#include "platform/proc/proc.h"

namespace vyx::platform::signals {
namespace {

// Never destroyed: the hub thread may run until the process ends.
struct Hub {
  std::mutex mu;
  std::vector<std::shared_ptr<Queue>> subscribers;
  Interrupts interrupts = Interrupts::kSubscribers;
  sigset_t taken;  // every signal the hub takes
  // Until the first subscriber comes, the first interrupt that arrived waits here for it (its queue
  // holds one; the later ones find it full, as they would have).
  bool subscribed = false;
  std::optional<int> held;
};

Hub& hub() {
  static auto* h = new Hub;
  return *h;
}

// The hub's thread id, for the handlers that pass a signal on to it; 0 before it runs.
std::atomic<pid_t> g_hub_tid{0};
std::atomic<bool> g_installed{false};

// Signals sent to the process from outside (or by a timer): blocked in every thread and taken by
// the hub alone.
std::vector<int> asynchronous_signals() {
  std::vector<int> v = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2,
                        SIGVTALRM, SIGPROF, SIGXCPU, SIGIO,  SIGPWR};
#ifdef SIGSTKFLT
  v.push_back(SIGSTKFLT);
#endif
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) v.push_back(sig);
  return v;
}

// Signals that a thread's own action may raise on that thread (a write to a closed pipe, beyond
// the file-size limit, a fault): a handler on that thread decides and passes them on to the hub.
constexpr int kThreadSignals[] = {SIGPIPE, SIGXFSZ, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT};

bool is_fault(int sig) {
  return sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE || sig == SIGILL || sig == SIGTRAP || sig == SIGSYS ||
         sig == SIGABRT;
}

// Ends the process at once as `sig` does, the child process groups killed first. Async-signal-safe.
[[noreturn]] void end_now(int sig) {
  proc::KillStartedGroups();
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  ::raise(sig);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::_exit(128 + sig);
}

void on_thread_signal(int sig, siginfo_t* info, void*) {
  const int saved_errno = errno;
  const bool from_self = info != nullptr && info->si_pid == ::getpid();
  // The process's own write went beyond the file-size limit: the write fails with EFBIG.
  if (sig == SIGXFSZ && from_self && info->si_code == SI_USER) {
    errno = saved_errno;
    return;
  }
  // A fault of this thread (or the process's own abort) cannot be returned to.
  if (is_fault(sig) && (info == nullptr || info->si_code > 0 || from_self)) end_now(sig);
  pid_t hub_tid = g_hub_tid.load();
  if (hub_tid == 0) end_now(sig);
  proc::StopNewWork();
  ::syscall(SYS_tgkill, ::getpid(), hub_tid, sig);
  errno = saved_errno;
}

void deliver_interrupt(int sig) {
  std::vector<std::shared_ptr<Queue>> subs;
  {
    std::lock_guard<std::mutex> lock(hub().mu);
    if (!hub().subscribed) {
      if (!hub().held) hub().held = sig;
      return;
    }
    subs = hub().subscribers;
  }
  for (auto& q : subs) q->Offer(sig);
}

void run_hub(int fd) {
  g_hub_tid.store(static_cast<pid_t>(::syscall(SYS_gettid)));
  const sigset_t taken = hub().taken;
  while (true) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, -1) <= 0) continue;
    // A signal waits. New work stops before it is taken, so that a start on another thread sees
    // either it still pending or the stop.
    proc::StopNewWork();
    signalfd_siginfo info{};
    if (::read(fd, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) continue;
    int sig = static_cast<int>(info.ssi_signo);
    if (sigismember(&taken, sig) != 1) continue;
    if ((sig == SIGINT || sig == SIGTERM) && hub().interrupts == Interrupts::kSubscribers) {
      deliver_interrupt(sig);
      continue;
    }
    proc::EndBySignal(sig);
  }
}

// Whether the process may take `sig` over: not when it was started with it ignored or someone has
// installed a handler already.
bool free_to_take(int sig) {
  struct sigaction old {};
  if (::sigaction(sig, nullptr, &old) != 0) return false;
  if ((old.sa_flags & SA_SIGINFO) != 0) return false;
  return old.sa_handler == SIG_DFL;
}

}  // namespace

void Install(Interrupts interrupts) {
  if (g_installed.exchange(true)) return;
  hub().interrupts = interrupts;
  sigset_t blocked, taken;
  sigemptyset(&blocked);
  sigemptyset(&taken);
  for (int sig : asynchronous_signals()) {
    // The interrupts are always the tool's; an ignored hang-up (nohup) and the like stay ignored.
    if (sig != SIGINT && sig != SIGTERM && !free_to_take(sig)) continue;
    sigaddset(&blocked, sig);
    sigaddset(&taken, sig);
  }
  std::vector<int> handled;
  for (int sig : kThreadSignals) {
    if (!free_to_take(sig)) continue;
    handled.push_back(sig);
    sigaddset(&taken, sig);
  }
  hub().taken = taken;
  ::pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
  proc::SetStopSignals(blocked);

  // The hub waits for every signal it takes; the ones passed on by the handlers stay blocked on
  // its thread alone.
  int fd = ::signalfd(-1, &taken, SFD_CLOEXEC);
  if (fd < 0) return;  // no hub: the handlers end the process at once
  sigset_t saved;
  ::pthread_sigmask(SIG_BLOCK, &taken, &saved);
  std::thread(run_hub, fd).detach();
  ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  while (g_hub_tid.load() == 0) std::this_thread::yield();

  for (int sig : handled) {
    struct sigaction sa {};
    sa.sa_sigaction = on_thread_signal;
    sa.sa_flags = SA_SIGINFO | SA_RESTART;
    sigfillset(&sa.sa_mask);  // nothing else is handled meanwhile
    ::sigaction(sig, &sa, nullptr);
  }
}

int Queue::Wait() {
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait(lock, [&] { return sig_.has_value(); });
  int s = *sig_;
  sig_.reset();
  return s;
}

std::optional<int> Queue::WaitFor(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mu_);
  if (!cv_.wait_for(lock, timeout, [&] { return sig_.has_value(); })) return std::nullopt;
  int s = *sig_;
  sig_.reset();
  return s;
}

std::optional<int> Queue::TryTake() {
  std::lock_guard<std::mutex> lock(mu_);
  auto s = sig_;
  sig_.reset();
  return s;
}

bool Queue::Offer(int sig) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (sig_.has_value()) return false;
    sig_ = sig;
  }
  cv_.notify_all();
  return true;
}

std::shared_ptr<Queue> Subscribe() {
  auto q = std::make_shared<Queue>();
  std::lock_guard<std::mutex> lock(hub().mu);
  // The first subscriber takes the interrupt that arrived before it.
  if (hub().held) q->Offer(*hub().held);
  hub().held.reset();
  hub().subscribed = true;
  hub().subscribers.push_back(q);
  return q;
}

void Unsubscribe(const std::shared_ptr<Queue>& q) {
  std::lock_guard<std::mutex> lock(hub().mu);
  auto& v = hub().subscribers;
  v.erase(std::remove(v.begin(), v.end(), q), v.end());
}

}  // namespace vyx::platform::signals
