// A directory that appears whole or not at all: it is built under a temporary name beside its
// final place and renamed into place only when complete, so that an interrupt, a kill or a failure
// never leaves a part of it at the final path.
//
//   auto staging = fs::StagingDir::Create("/p/app/mydb");    // "/p/app/.mydb.partial-<pid>-XXXXXX"
//   if (!staging.ok()) return staging.error();
//   ... write everything below staging->path() ...
//   if (Error err = staging->Commit()) return err;          // now "/p/app/mydb"
//   // destroyed without a Commit: the temporary directory is removed with everything in it
//
// The owner locks its staging directory (flock(2)) right after making it and keeps the lock until
// the directory is renamed or removed; the kernel drops it however the owner ends. The directory
// carries the tool's marker (a file kStagingMarker inside it, taken out just before the rename
// into place) from the moment it is made: making, locking and marking it is one final step
// (final_step.h), which the exit path waits for and which is refused once the process is ending.
// Create first removes the staging directories in the same parent that a run of the same user
// left when it ended (a killed run's), whatever final name they were for: only those whose owner's
// process is gone are looked at (a live run's, running or stopped however long, is never opened
// nor locked), only directories of the running user (never a link, never another user's), and
// only while their flock is free; those with the marker go with everything in them, those
// without it (a kill between making and marking) only when empty (rmdir), so that a directory of
// the user's whose name happens to look like one never loses anything. Removal goes through
// descriptors at every level (a link is removed, never followed) and takes the marker out last.
// The exit path removes the run's own staging directories once no final step is under way or can
// begin; everything written into one goes through its Writer (staging_writer.h), each change a
// final step, so that the removal never races it. Readers of the tree that must not see a directory
// before it is complete skip names that IsStagingName recognises.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "common/base/errors.h"
#include "platform/fs/seam.h"
#include "platform/fs/staging_writer.h"
#include "platform/fs/temp_path.h"

namespace vyx::platform::fs {

// Wrapped by a Commit that finds the final path filled by someone else.
extern const Error ErrFinalPathFilled;

class StagingDir {
 public:
  // Creates the temporary directory (mode 0755) beside `final_path`, whose parent must exist.
  // `seam` (seam.h; null: none) steps in after the directory is made (AfterMake) and in the sweep
  // before a leftover is removed (BeforeRemove).
  static Result<StagingDir> Create(const std::string& final_path, const Seam* seam = nullptr);
  // The same for the final path `name` in the directory open as `parent_fd`, whose path is
  // `parent`: the sweep and the making go through the descriptor.
  static Result<StagingDir> CreateIn(int parent_fd, const std::string& parent, const std::string& name,
                                     const Seam* seam = nullptr);

  StagingDir(StagingDir&& o) noexcept = default;
  StagingDir& operator=(StagingDir&& o) noexcept = default;

  const std::string& path() const { return dir_.path(); }
  const std::string& final_path() const { return final_; }
  // The writer of what goes into it (staging_writer.h): every change a final step.
  StagingWriter Writer() const;

  // Renames the directory to its final path, which may be missing or an empty directory (then it
  // is replaced). Fails with "<final path> is not empty" (wrapping ErrFinalPathFilled) when
  // something else has filled the final path meanwhile, or with "rename <path>: <reason>"; the
  // temporary directory stays until the object goes away.
  Error Commit();

 private:
  StagingDir() = default;

  std::string final_;
  TempPath dir_;  // its descriptor holds the flock
};

// The file inside a staging directory that marks it as the tool's own.
inline constexpr char kStagingMarker[] = ".vyx-staging";

// True when `name` (one path element) has the shape of a staging directory's name.
bool IsStagingName(std::string_view name);

// Removes the staging directories in `parent` that a run of this user left when it ended, as
// Create does first (see above); `seam` as for Create.
void RemoveAbandonedStaging(const std::string& parent, const Seam* seam = nullptr);

}  // namespace vyx::platform::fs
