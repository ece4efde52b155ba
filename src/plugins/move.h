// Moving the unpacked files of a plugin archive from its staging directory into the plugin's
// version directory, as the platform's `files` list says, without reaching outside either
// directory. The moves assemble the result in a move directory (a staging directory of the private
// temporary directory, platform/fs/temp_dir.h), every change there through its writer as a final
// step (platform/fs/staging_writer.h), and the result becomes the version directory by one rename
// (or, across file systems, one copy into a staging directory beside it, then committed): the
// version directory is whole or missing however the install ends, the exit path included.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/base/errors.h"
#include "platform/fs/path_error.h"
#include "platform/fs/seam.h"
#include "platform/fs/staging_writer.h"
#include "plugins/types.h"

namespace vyx::plugins {

// The lexical relative path from `base` to `target` after cleaning both; fails when one is
// absolute and the other is not, or when the way back would have to know the current directory.
Result<std::string> Rel(const std::string& base, const std::string& target);

// The relative path of `path` under `base` and true, or "" and false when it is not inside (the
// relative path begins with ".."). "." for the base itself.
std::pair<std::string, bool> IsSubPath(const std::string& base, const std::string& path);

// `path` moved from under `oldBase` to under `newBase`.
Result<std::string> ReplaceBase(const std::string& path, const std::string& oldBase, const std::string& newBase);

// Entries under `base` matching `pattern` element by element ("*", "?", "[...]" with ranges and
// "^" negation, "\" escapes; a leading "." matches like any other character), in lexical order.
// `base` itself is taken literally. A malformed pattern fails with "syntax error in pattern".
Result<std::vector<std::string>> Glob(const std::string& base, const std::string& pattern);

struct Move {
  std::string from, to;
  std::string Text() const { return "{" + from + " " + to + "}"; }
};

Result<std::pair<Move, bool>> getDirectMove(const std::string& fromDir, const std::string& toDir,
                                            const std::string& from, const std::string& to);
bool isMoveAllowed(const std::string& fromDir, const std::string& toDir, const std::string& src,
                   const std::string& dst);
// The moves of one `files` entry, every path absolute (relative directories are taken from the
// current one).
Result<std::vector<Move>> findMoveTargets(const std::string& fromDir, const std::string& toDir,
                                          const std::string& from, const std::string& to);
// The moves, renames and copies below use `into`, the writer of the staging directory that holds
// `toDir` (or `dst`): each change one final step.
Error moveFiles(const platform::fs::StagingWriter& into, const std::string& fromDir, const std::string& toDir,
                const std::string& from, const std::string& to);
Error moveAllFiles(const platform::fs::StagingWriter& into, const std::string& fromDir, const std::string& toDir,
                   const std::optional<std::vector<FileOperation>>& ops);
// Renames `src` to `dst`, replacing a directory there; across file systems copies the tree.
Error renameOrCopy(const platform::fs::StagingWriter& into, const std::string& src, const std::string& dst);
Error copyTree(const platform::fs::StagingWriter& into, const std::string& src, const std::string& dst);
// Copies one file to a place outside any staging directory (a plugin's link where links cannot be
// made), giving it `mode`.
Error copyFile(const std::string& src, const std::string& dst, mode_t mode);
bool isCrossDeviceRenameErr(const Error& err);
// Assembles the version directory from the staging directory's entries that `ops` names, in a
// move directory, and puts it in place by one rename, a final step: the version directory is whole
// or missing however the install ends (an error, a kill, the exit path begun at any rename: it
// waits for a rename under way and refuses one not yet begun). A version directory already there
// (another run's) is kept. `seam` (tests; null: none) is handed to the move directory's writer and
// to the staging directory of a copy across file systems.
Error moveToInstallDir(const std::string& staging, const std::string& versionDir,
                       const std::optional<std::vector<FileOperation>>& ops,
                       const platform::fs::Seam* seam = nullptr);

// A failed rename or link naming both paths: "<op> <old> <new>: <reason>".
using LinkError = platform::fs::LinkError;

}  // namespace vyx::plugins
