/*
 * Defines the plugin manager's shared error values and searches an error's chain for a missing
 * file.
 */
#include "plugins/errors.h"

#include <cerrno>
#include <cstring>

#include "platform/fs/path_error.h"

namespace vyx::plugins {

const Error ErrIsAlreadyInstalled = common::New("can't install, plugin is already installed");
const Error ErrIsNotInstalled = common::New("plugin is not installed");
const Error ErrIsAlreadyUpgraded = common::New("can't upgrade, the newest version is already installed");
const Error ErrVersionNotAvailable = common::New("plugin version is not available");
const Error ErrNotExist = common::New("file does not exist");

namespace {
// Depth-first search that goes into each wrapped error and stops at the first match; a null error
// is no match. ErrNotExist is matched as the value itself, not by its text.
bool Walk(const Error& err) {
  if (!err) return false;
  if (err == ErrNotExist) return true;
  if (auto p = dynamic_cast<const platform::fs::PathError*>(err.get()); p && p->errnum() == ENOENT) return true;
  for (const Error& c : err->Unwrap())
    if (Walk(c)) return true;
  return false;
}
}  // namespace

bool IsNotExist(const Error& err) { return Walk(err); }

}  // namespace vyx::plugins
