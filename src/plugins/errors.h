// Error values of the plugin manager and a file-system error that keeps its errno, so that a
// missing file stays recognisable through any wrapping.
#pragma once

#include <string>

#include "common/base/errors.h"
#include "platform/fs/path_error.h"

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

// A failed system call on a path (platform/fs/path_error.h).
using platform::fs::MakePathError;
using platform::fs::PathError;

// True when the chain holds ErrNotExist or a PathError for ENOENT.
bool IsNotExist(const Error& err);

}  // namespace vyx::plugins
