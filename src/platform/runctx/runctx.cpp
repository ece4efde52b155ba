/*
 * Builds a tree of contexts in which the end of one reaches its descendants. A child hooks a
 * callback onto its parent that holds the child only weakly, and a child with a deadline starts a
 * thread that waits for it. Cancel, the parent's callback and the timer all meet in finish, where
 * the first reason wins. mu_ guards err_, releasing_ and callbacks_; deadline_ is fixed before the
 * timer starts, so it is read without the lock.
 */
#include "platform/runctx/runctx.h"

#include <vector>

namespace vyx::platform::runctx {

const Error ErrCanceled = common::New("context canceled");
const Error ErrDeadlineExceeded = common::New("context deadline exceeded");

Ctx Background() {
  static Ctx root = [] {
    Ctx c(new Context());
    c->root_ = true;
    return c;
  }();
  return root;
}

Ctx WithCancel(const Ctx& parent) { return Context::makeChild(parent, std::nullopt); }

Ctx WithDeadline(const Ctx& parent, Clock::time_point deadline) {
  return Context::makeChild(parent, deadline);
}

Ctx WithTimeout(const Ctx& parent, Clock::duration timeout) {
  return WithDeadline(parent, Clock::now() + timeout);
}

Ctx Context::makeChild(const Ctx& parent_in, std::optional<Clock::time_point> deadline) {
  Ctx parent = parent_in ? parent_in : Background();
  Ctx c(new Context());
  // The earlier deadline wins: under a parent due in 2 s, a child asking for 5 s, or for none,
  // gets 2 s.
  if (parent->deadline_ && (!deadline || *parent->deadline_ < *deadline)) deadline = parent->deadline_;
  c->deadline_ = deadline;
  c->parent_ = parent;
  if (!parent->root_) {
    std::weak_ptr<Context> weak = c;
    c->parent_cb_ = parent->OnDone([weak, parent_raw = parent.get()] {
      if (Ctx child = weak.lock()) child->finish(parent_raw->Err());
    });
  }
  // With a parent already done, OnDone has run the callback at once, so the child is done here and
  // needs no thread.
  if (deadline && !c->Done()) {
    Context* self = c.get();
    c->timer_ = std::thread([self] {
      std::unique_lock lk(self->mu_);
      bool ended = self->cv_.wait_until(lk, *self->deadline_, [self] { return self->err_ || self->releasing_; });
      if (ended) return;
      lk.unlock();
      self->finish(ErrDeadlineExceeded);
    });
  }
  return c;
}

Context::~Context() {
  if (Ctx parent = parent_.lock(); parent && parent_cb_) parent->RemoveOnDone(parent_cb_);
  {
    std::lock_guard lk(mu_);
    // Set under the lock, or the timer could test its predicate, miss the notification and keep
    // join() waiting until the deadline.
    releasing_ = true;
  }
  cv_.notify_all();
  if (timer_.joinable()) {
    // A done-callback run by the timer may drop the last reference, so this can run on the timer.
    if (timer_.get_id() == std::this_thread::get_id()) {
      timer_.detach();
    } else {
      timer_.join();
    }
  }
}

void Context::finish(Error why) {
  std::map<CallbackId, std::function<void()>> cbs;
  {
    std::lock_guard lk(mu_);
    if (root_ || err_) return;
    err_ = why ? why : ErrCanceled;
    // Taken out under the lock and run after it, since a callback that calls back into this
    // context would deadlock on mu_.
    cbs.swap(callbacks_);
  }
  cv_.notify_all();
  for (auto& [id, fn] : cbs) fn();
}

void Context::Cancel() { finish(ErrCanceled); }

bool Context::Done() const {
  std::lock_guard lk(mu_);
  return err_ != nullptr;
}

Error Context::Err() const {
  std::lock_guard lk(mu_);
  return err_;
}

void Context::Wait() const {
  std::unique_lock lk(mu_);
  cv_.wait(lk, [this] { return err_ != nullptr; });
}

bool Context::WaitFor(Clock::duration d) const {
  std::unique_lock lk(mu_);
  return cv_.wait_for(lk, d, [this] { return err_ != nullptr; });
}

Context::CallbackId Context::OnDone(std::function<void()> fn) {
  {
    std::lock_guard lk(mu_);
    if (root_) return 0;
    if (!err_) {
      CallbackId id = next_id_++;
      callbacks_.emplace(id, std::move(fn));
      return id;
    }
  }
  fn();
  return 0;
}

void Context::RemoveOnDone(CallbackId id) {
  std::lock_guard lk(mu_);
  callbacks_.erase(id);
}

}  // namespace vyx::platform::runctx
