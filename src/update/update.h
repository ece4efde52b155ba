// Self-update: whether an update check is due, the check against the release store, and the
// replacement of the running executable by a release.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "common/base/errors.h"
#include "update/check_time.h"
#include "update/files.h"
#include "update/release_store.h"

namespace vyx::update {

// Whether an update check is due: the time stamp in the state file at `path` is at least two hours
// old. A missing or unreadable file, or text that is no time stamp, counts as never checked.
bool ShouldRunCheck(const std::string& path, Files& fs, Clock::time_point now = Clock::now());

// The time stamp in the state file, or nullopt when there is none that parses.
std::optional<Clock::time_point> GetTimeFromFileIfExists(const std::string& path, Files& fs);

// Writes `t` into the state file (mode 0644 for a new file, replacing the content).
// Error: "failed writing current time to file: %w".
Error WriteTimeToFile(const std::string& path, Clock::time_point t, Files& fs);

// Downloads `url` into `dir`/`name` (created or emptied, mode 0755) and checks it is a complete,
// non-empty executable of this target. A status other than 200 fails with "could not find the
// release asset" and leaves no file; a transport failure is a network error "downloading asset:
// %w". A file that fails part-way stays behind (it is never installed).
Error DownloadAsset(const std::string& url, const std::string& name, const std::string& dir, Files& fs,
                    Fetcher& fetcher);

// Replaces the executable at `exe_path` (the running tool, found at start; an error there fails
// with "find executable: %w") with release `target` of the store: download beside it as
// ".<name>.new", move the running file to ".<name>.old", move the new file in, then remove the
// old one. On any failure before the last step the running executable stays in place; only
// when moving it back fails too is the error "rename old to exe: inconsistent state, re-install
// cli: %w". Failures are records of the operation "update.ApplyUpdate".
Error ApplyUpdate(std::string_view target, Files& fs, const Store& store, const Result<std::string>& exe_path);

// Hides a file from directory listings where the system has such an attribute; elsewhere it does
// nothing and succeeds.
Error HideFile(const std::string& path);

}  // namespace vyx::update
