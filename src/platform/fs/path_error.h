// A failed system call on a path, keeping its errno so that a missing file stays recognisable
// through any wrapping, and the directory maker whose failures are such errors.
#pragma once

#include <sys/types.h>

#include <string>

#include "common/base/errors.h"

namespace vyx::platform::fs {

// Text "<op> <path>: <reason>" (ENOENT reads "no such file or directory").
class PathError final : public common::ErrorBase {
 public:
  PathError(std::string op, std::string path, int err);
  std::string Text() const override;
  int errnum() const { return err_; }
  const std::string& path() const { return path_; }

 private:
  std::string op_, path_;
  int err_;
};

Error MakePathError(std::string op, std::string path, int err);

// A failed call on two paths (a rename, a link), keeping its errno: "<op> <old> <new>: <reason>".
class LinkError final : public common::ErrorBase {
 public:
  LinkError(std::string op, std::string oldPath, std::string newPath, int err)
      : op_(std::move(op)), old_(std::move(oldPath)), new_(std::move(newPath)), err_(err) {}
  std::string Text() const override;
  int errnum() const { return err_; }

 private:
  std::string op_, old_, new_;
  int err_;
};

// Makes `dir` (cleaned lexically) and its missing parents with `mode`; an existing directory is
// fine. Failures: "mkdir <dir>: <reason>" as PathErrors (ENOTDIR when a non-directory is in the way).
Error MkdirAll(const std::string& dir, mode_t mode);

}  // namespace vyx::platform::fs
