// The points at which a test steps into the file operations of the tool: to force a failure at one
// exact step (a rename refused) or an instant (a kill between making a directory and marking it,
// an entry removed between a listing and the status reads that follow it). The operations take a
// seam the way a build tool's core takes the disk it works on: as a parameter or a field of their
// record, null by default, which is the real behaviour (nothing steps in). Production code never
// fills one; a test fills the points it needs and hands the seam to the operation it runs.
//
//   fs::Seam seam{.Listed = [&](const std::string& dir) { remove_something_in(dir); }};
//   Error err = fs::Walk(root, visit, &seam);
//
// A point runs on the thread that takes the step, with nothing of the layer's locked.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "common/base/errors.h"

namespace vyx::platform::fs {

struct Seam {
  // A directory has been listed (ReadDirNames, and so Walk), its names not yet returned.
  std::function<void(const std::string& dir)> Listed{};
  // StagingDir::Create: the directory is made under its making name, not yet locked, marked nor
  // renamed to its staging name.
  std::function<void(const std::string& path)> AfterMake{};
  // The sweep of StagingDir::Create and RemoveAbandonedStaging holds a leftover staging directory's
  // flock, and is about to remove it.
  std::function<void(const std::string& path)> BeforeRemove{};
  // Transaction::Commit, before the rename of each target: an error fails that rename.
  std::function<Error(const std::string& target)> CommitFault{};
  // Transaction::Commit, before the steps that follow a target's renames: `step` is "restore" (the
  // rename of its backup back over it after a failure) or "remove backup"; and the recovery of a
  // killed writer's transaction (RecoverTransaction, so TreeLock::Acquire, TreeLock::Begin and
  // TreeReadLock::Acquire), before each target it puts or removes:
  // `step` is "settle". An error fails that step.
  std::function<Error(std::string_view step, const std::string& target)> AfterCommitFault{};
  // A change through a staging directory's writer (StagingWriter) is done, its final step not yet
  // ended: a file written is closed (`path`: the file), an entry is renamed (`path`: where it went).
  std::function<void(const std::string& path)> Written{};
  // A rename through a staging directory's writer (StagingWriter::Rename: the moves of a plugin
  // install into its move directory, the version directory put in place), before its final step
  // begins: a non-zero errno fails the rename as rename(2) would (EXDEV: another file system);
  // zero lets it run.
  std::function<int(const std::string& from, const std::string& to)> RenameFault{};
  // The link of an installed plugin in its bin directory (plugins::createOrUpdateLink), before it
  // is made: a non-zero error code fails it with that code.
  std::function<int(const std::string& target, const std::string& link)> SymlinkFault{};
  // A lock of the plugin manager (a plugin's, the index's: plugins/config.h) was found held by
  // another: it is about to be waited for.
  std::function<void(const std::string& lock_path)> LockBusy{};
  // An executable the tool wrote (the editing tool, pkg/iteration) is in place, not yet started.
  std::function<void(const std::string& executable)> BeforeStart{};
  // The metadata loader (pkg/metadata/entrypoint) is about to read a file of a subgraph, under the
  // lock of the project's metadata.
  std::function<void(const std::string& file)> BeforeRead{};
  // A lock file is being made (FileLock, for the lock of a project's metadata): it holds its
  // record and its flock, and has no name yet.
  std::function<void(const std::string& lock_file)> MakingLockFile{};
  // The lock of a project's metadata (MetadataLock, so TreeLock and TreeReadLock) is held: `mode`
  // is "exclusive" or "shared".
  std::function<void(const std::string& dir, std::string_view mode)> Locked{};
  // The lock of a project's metadata is about to take the flock of its directory: a non-zero
  // errno refuses it as flock(2) would (ENOLCK: a file system without locks); zero lets it run.
  std::function<int(const std::string& dir)> DirFlockFault{};
};

// Runs the point `p` of `seam` with `args`; nothing when the seam is null or lacks the point (a
// point that returns an error gives null then).
//   fs::AtSeam(seam, &fs::Seam::Listed, dir);
template <typename Point, typename... Args>
auto AtSeam(const Seam* seam, Point Seam::*p, Args&&... args) -> decltype((seam->*p)(std::forward<Args>(args)...)) {
  using R = decltype((seam->*p)(std::forward<Args>(args)...));
  if (seam == nullptr || !(seam->*p)) return R();
  return (seam->*p)(std::forward<Args>(args)...);
}

}  // namespace vyx::platform::fs
