/*
 * Turns failed system calls into errors that keep their errno beside the text, and makes a
 * directory chain from the topmost missing parent down, reporting failures as such errors.
 */
#include "platform/fs/path_error.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "platform/fs/fs.h"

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

std::string LinkError::Text() const { return op_ + " " + old_ + " " + new_ + ": " + std::strerror(err_); }

Error MkdirAll(const std::string& dir, mode_t mode) {
  std::string clean = Clean(dir);
  struct stat st {};
  if (::stat(clean.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return nullptr;
    return MakePathError("mkdir", clean, ENOTDIR);
  }
  auto slash = clean.rfind('/');
  // Ends the recursion: "/a/b" first makes "/a", whose only slash is at 0, so no parent is asked
  // for; nor is one for a relative "a".
  if (slash != std::string::npos && slash > 0) {
    if (Error err = MkdirAll(clean.substr(0, slash), mode)) return err;
  }
  if (::mkdir(clean.c_str(), mode) != 0) {
    int err = errno;
    // Another run may make the directory after the stat above, which counts as success; errno is
    // saved first because this stat can overwrite it.
    if (err == EEXIST && ::stat(clean.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return nullptr;
    return MakePathError("mkdir", clean, err);
  }
  return nullptr;
}

}  // namespace vyx::platform::fs
