#include "platform/fs/temp_path.h"

#include <unistd.h>

#include <utility>

namespace vyx::platform::fs {

TempPath::TempPath(TempPath&& o) noexcept
    : path_(std::exchange(o.path_, {})), remove_(o.remove_), fd_(std::exchange(o.fd_, -1)), kept_(o.kept_) {}

TempPath& TempPath::operator=(TempPath&& o) noexcept {
  if (this != &o) {
    Abandon();
    path_ = std::exchange(o.path_, {});
    remove_ = o.remove_;
    fd_ = std::exchange(o.fd_, -1);
    kept_ = o.kept_;
  }
  return *this;
}

int TempPath::Close() {
  int rc = fd_ >= 0 ? close(fd_) : 0;
  fd_ = -1;
  return rc;
}

void TempPath::Abandon() {
  // The path goes first: a staging directory's lock, held through the descriptor, keeps other
  // processes from taking it for an abandoned one while it is removed.
  if (!path_.empty() && !kept_ && remove_) remove_(path_);
  Close();
  path_.clear();
  kept_ = false;
}

}  // namespace vyx::platform::fs
