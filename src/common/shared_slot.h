// A shared pointer that several threads read and replace whole: each load takes a reference to
// the value current at that moment, a store puts a new one in its place. A mutex guards the
// pointer itself, so every reader and writer is ordered plainly (the standard library's
// atomic shared pointer here releases its internal lock without ordering on a read, which race
// checkers rightly flag). The value replaced is let go after the lock is released.
#pragma once

#include <memory>
#include <mutex>
#include <utility>

namespace vyx::common {

template <class T>
class SharedSlot {
 public:
  SharedSlot() = default;
  explicit SharedSlot(std::shared_ptr<T> v) : v_(std::move(v)) {}
  SharedSlot(const SharedSlot&) = delete;
  SharedSlot& operator=(const SharedSlot&) = delete;

  std::shared_ptr<T> load() const {
    std::lock_guard lock(mu_);
    return v_;
  }
  void store(std::shared_ptr<T> v) {
    {
      std::lock_guard lock(mu_);
      v_.swap(v);
    }
    // v (the former value) is released here, outside the lock.
  }

 private:
  mutable std::mutex mu_;
  std::shared_ptr<T> v_;
};

}  // namespace vyx::common
