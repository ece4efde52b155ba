#include "plugins/errors.h"

#include <cerrno>
#include <cstring>

namespace vyx::plugins {

const Error ErrIsAlreadyInstalled = common::New("can't install, plugin is already installed");
const Error ErrIsNotInstalled = common::New("plugin is not installed");
const Error ErrIsAlreadyUpgraded = common::New("can't upgrade, the newest version is already installed");
const Error ErrVersionNotAvailable = common::New("plugin version is not available");
const Error ErrNotExist = common::New("file does not exist");

PathError::PathError(std::string op, std::string path, int err)
    : op_(std::move(op)), path_(std::move(path)), err_(err) {}

std::string PathError::Text() const {
  std::string reason = err_ == ENOENT ? "no such file or directory" : std::strerror(err_);
  return op_ + " " + path_ + ": " + reason;
}

Error MakePathError(std::string op, std::string path, int err) {
  return std::make_shared<PathError>(std::move(op), std::move(path), err);
}

namespace {
bool Walk(const Error& err) {
  if (!err) return false;
  if (err == ErrNotExist) return true;
  if (auto p = dynamic_cast<const PathError*>(err.get()); p && p->errnum() == ENOENT) return true;
  for (const Error& c : err->Unwrap())
    if (Walk(c)) return true;
  return false;
}
}  // namespace

bool IsNotExist(const Error& err) { return Walk(err); }

}  // namespace vyx::plugins
