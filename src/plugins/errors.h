// Error values of the plugin manager, and the test for a missing file that holds through any
// wrapping (a file-system error keeps its errno: platform/fs/path_error.h).
#pragma once

#include <string>

#include "common/base/errors.h"

namespace vyx::plugins {

// "can't install, plugin is already installed"
extern const Error ErrIsAlreadyInstalled;
// "plugin is not installed"
extern const Error ErrIsNotInstalled;
// "can't upgrade, the newest version is already installed"
extern const Error ErrIsAlreadyUpgraded;
// "plugin version is not available"
extern const Error ErrVersionNotAvailable;
// The does-not-exist error given when a plugin is not in the index: "file does not exist".
extern const Error ErrNotExist;

// True when the chain holds ErrNotExist or a platform::fs::PathError for ENOENT.
bool IsNotExist(const Error& err);

}  // namespace vyx::plugins
