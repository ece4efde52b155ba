#include "platform/fs/path_error.h"

#include <cerrno>
#include <cstring>

namespace vyx::platform::fs {

PathError::PathError(std::string op, std::string path, int err)
    : op_(std::move(op)), path_(std::move(path)), err_(err) {}

std::string PathError::Text() const {
  std::string reason = err_ == ENOENT ? "no such file or directory" : std::strerror(err_);
  return op_ + " " + path_ + ": " + reason;
}

Error MakePathError(std::string op, std::string path, int err) {
  return std::make_shared<PathError>(std::move(op), std::move(path), err);
}

}  // namespace vyx::platform::fs
