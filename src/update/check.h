// The update check: the newest release in the store compared with the running version.
#pragma once

#include <ostream>
#include <string>

#include "common/base/errors.h"
#include "update/files.h"
#include "update/release_store.h"
#include "version/calver.h"

namespace vyx::update {

// The newest version the store names. Errors: "update check request: %w" (transport),
// "decoding update check response: %w", "expected version info not found at %s", or the
// calendar-version parser's own error.
Result<version::Version> GetLatestVersion(const Store& store);

struct UpdateCheck {
  bool newer = false;       // the latest release is newer than the running version
  version::Version latest;  // the latest release
};

// Asks the store for the newest release and compares it with `running`. Whatever the outcome, when
// `path` is not empty the time of the check is written into that state file afterwards; a failed
// write is reported on `err` ("failed writing last update check time:  <text>") and changes nothing
// else. A failed question is "get latest version: %w".
Result<UpdateCheck> HasUpdate(const version::Version& running, const std::string& path, Files& fs, const Store& store,
                              std::ostream& err);

}  // namespace vyx::update
