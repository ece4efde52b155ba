// A directory that appears whole or not at all: it is built under a temporary name beside its
// final place and renamed into place only when complete, so that an interrupt, a kill or a failure
// never leaves a part of it at the final path.
//
//   auto staging = fs::StagingDir::Create("/p/app/mydb");    // "/p/app/.mydb.partial-<pid>-XXXXXX"
//   if (!staging.ok()) return staging.error();
//   fs::StagingWriter w = staging->Writer();                // every write below it goes through w
//   ... w.MkdirAll(...), w.WriteFile(...) ...
//   if (Error err = staging->Commit()) return err;          // now "/p/app/mydb"
//   // destroyed without a Commit: the temporary directory is removed with everything in it
//
// A staging directory's owner is alive exactly while the directory's lock (flock(2)) is held: no
// process id decides it (the id in the name may be another PID namespace's). The directory is made
// under a name of its own (".<name>.making-<pid>-XXXXXX"), locked there, marked (the tool's marker,
// a file kStagingMarker inside it, taken out just before the rename into place) and only then
// renamed to its staging name, so a directory at a staging name is locked for as long as its owner
// lives; the owner keeps the lock until the directory is renamed into place or removed, and the
// kernel drops it however the owner ends. Making, locking, marking and renaming it is one final
// step (final_step.h), which the exit path waits for and which is refused once the process is
// ending. Create first removes the staging directories in the same parent that a run of the same
// user left when it ended (a killed run's, in any PID namespace), whatever final name they were
// for: only directories of the running user (never a link, never another user's) whose flock it
// takes (a live owner's is never taken) and which are still at their names once locked; those
// with the marker go with everything in them, those without it (a leftover of an older tool) only
// when empty (rmdir), so that a directory of the user's whose name happens to look like one never
// loses anything. One still being made is taken only once it is an hour old (a maker stopped that
// long between making and locking fails). Removal goes through descriptors at every level
// (walk.h's RemoveContentsAt: a link is removed, never followed) and takes the marker out last.
// The exit path removes the run's own staging directories once no final step is under way or can
// begin, until its deadline: what it leaves then keeps its marker, and the next run's sweep removes
// it. Every write into a staging directory goes through its Writer (staging_writer.h), each change
// a final step, so that the removal never races it; nothing else writes into one. Readers of the
// tree that must not see a directory before it is complete skip names that IsStagingName
// recognises.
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
  // `seam` (seam.h; null: none) steps in after the directory is made under its making name, not yet
  // locked (AfterMake), and in the sweep before a leftover is removed (BeforeRemove).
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
  // The errors of its writer begin with `where` ("the temporary directory /tmp (TMPDIR unset):
  // write ...: No space left on device"): for a staging directory whose place the user chose by a
  // setting, so that an error names it.
  void NameErrorsBy(std::string where) { where_ = std::move(where); }

  // Renames the directory to its final path, which may be missing or an empty directory (then it
  // is replaced). Fails with "<final path> is not empty" (wrapping ErrFinalPathFilled) when
  // something else has filled the final path meanwhile, or with "rename <path>: <reason>"; the
  // temporary directory stays until the object goes away.
  Error Commit();

 private:
  StagingDir() = default;

  std::string final_;
  std::string where_;
  TempPath dir_;  // its descriptor holds the flock
};

// The file inside a staging directory that marks it as the tool's own.
inline constexpr char kStagingMarker[] = ".vyx-staging";

// True when `name` (one path element) has the shape of a staging directory's name, or of one
// being made.
bool IsStagingName(std::string_view name);

// Removes the staging directories in `parent` that a run of this user left when it ended, as
// Create does first (see above); `seam` as for Create.
void RemoveAbandonedStaging(const std::string& parent, const Seam* seam = nullptr);

}  // namespace vyx::platform::fs
