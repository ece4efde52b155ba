// The run context: a cancellation signal with an optional deadline, handed to everything that may
// block (HTTP requests, child processes, background tasks) so that one Cancel stops them all.
//
// Contexts form a tree: a child made by WithCancel/WithTimeout/WithDeadline is done when its parent
// is, and cancelling a child leaves the parent alone. All operations are thread-safe.
//
//   auto run = runctx::WithCancel(runctx::Background());
//   auto req = runctx::WithTimeout(run, std::chrono::seconds(2));
//   ... if (req->Done()) return req->Err();
//   run->Cancel();   // req is done as well
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "common/base/errors.h"

namespace vyx::platform::runctx {

// The reasons a context is done: "context canceled" and "context deadline exceeded".
extern const Error ErrCanceled;
extern const Error ErrDeadlineExceeded;

class Context;
using Ctx = std::shared_ptr<Context>;
using Clock = std::chrono::steady_clock;

// The root context: never done.
Ctx Background();
// A child that is done when Cancel is called on it or when the parent is done. A null parent
// counts as Background().
Ctx WithCancel(const Ctx& parent);
// A child that is also done, with ErrDeadlineExceeded, at `deadline` (or at the parent's deadline
// when that is earlier).
Ctx WithDeadline(const Ctx& parent, Clock::time_point deadline);
Ctx WithTimeout(const Ctx& parent, Clock::duration timeout);

class Context {
 public:
  using CallbackId = uint64_t;

  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // Marks the context done with ErrCanceled and runs its done-callbacks. No effect on a context
  // that is already done, or on Background().
  void Cancel();

  bool Done() const;
  // Null while not done; ErrCanceled or ErrDeadlineExceeded (or the parent's reason) afterwards.
  Error Err() const;
  std::optional<Clock::time_point> Deadline() const { return deadline_; }

  // Blocks until the context is done.
  void Wait() const;
  // Blocks until the context is done or `d` has passed; true when done.
  bool WaitFor(Clock::duration d) const;

  // Registers `fn` to run once when the context becomes done, on the thread that ends it (the
  // canceller, or the deadline timer). When the context is already done, `fn` runs at once on the
  // caller. Callbacks run outside the context's lock and may use the context.
  CallbackId OnDone(std::function<void()> fn);
  // Unregisters a callback that has not run yet. It does not wait for one that is running.
  void RemoveOnDone(CallbackId id);

 private:
  friend Ctx Background();
  friend Ctx WithCancel(const Ctx& parent);
  friend Ctx WithDeadline(const Ctx& parent, Clock::time_point deadline);
  Context() = default;
  static Ctx makeChild(const Ctx& parent, std::optional<Clock::time_point> deadline);
  void finish(Error why);

  bool root_ = false;
  std::optional<Clock::time_point> deadline_;
  std::weak_ptr<Context> parent_;
  CallbackId parent_cb_ = 0;

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  Error err_;
  bool releasing_ = false;
  CallbackId next_id_ = 1;
  std::map<CallbackId, std::function<void()>> callbacks_;
  std::thread timer_;
};

}  // namespace vyx::platform::runctx
