// GitUtil keeps a local working copy of a remote git repository (the plugin index): it clones the
// repository when no working copy exists and brings an existing one to the state of the remote
// branch, throwing untracked files away. All git work goes through platform/git; no git
// executable is run. Every failure is an error record whose text is the git layer's or the file
// system's own message.
#pragma once

#include <string>

#include "common/base/errors.h"
#include "common/logger.h"

namespace vyx::util {

struct GitUtil {
  std::string URI;            // address of the remote repository
  std::string Path;           // directory of the working copy
  std::string ReferenceName;  // full name of the followed branch ("refs/heads/master"), or "HEAD"
  bool DisableCloneOrUpdate = false;  // when set, no git work is done at all
  common::Logger Logger;              // receives the skip notice (writes nothing until set)

  // Whether Path holds a working copy: Path/.git is a directory. A missing .git gives false; any
  // other failure to examine it is returned.
  Result<bool> IsGitCloned() const;

  // Clones URI into Path on ReferenceName unless a working copy is there or git work is disabled.
  // A clone refused because the target already exists counts as success.
  Error EnsureCloned() const;

  // EnsureCloned, then: open Path (no search upwards), fetch "refs/*:refs/*" forced from the
  // default remote, check out ReferenceName safely, pull it forced, reset hard to HEAD and remove
  // every untracked file and directory. Does nothing when git work is disabled.
  Error EnsureUpdated() const;

 private:
  Error updateAndCleanUntracked() const;
};

}  // namespace vyx::util
