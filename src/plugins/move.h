// Moving the unpacked files of a plugin archive from its staging directory into the plugin's
// version directory, as the platform's `files` list says, without reaching outside either
// directory. The moves assemble the result in a fresh temporary directory that then becomes the
// version directory in one rename (or, across volumes, one copy).
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/base/errors.h"
#include "platform/fs/seam.h"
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
Result<std::vector<Move>> findMoveTargets(const std::string& fromDir, const std::string& toDir,
                                          const std::string& from, const std::string& to);
Error moveFiles(const std::string& fromDir, const std::string& toDir, const std::string& from, const std::string& to);
Error moveAllFiles(const std::string& fromDir, const std::string& toDir,
                   const std::optional<std::vector<FileOperation>>& ops);
Error renameOrCopy(const std::string& src, const std::string& dst);
Error copyTree(const std::string& src, const std::string& dst);
Error copyFile(const std::string& src, const std::string& dst, mode_t mode);
bool isCrossDeviceRenameErr(const Error& err);
// Assembles the version directory from the staging directory's entries that `ops` names, in a
// temporary move directory, and puts it in place by one rename: the version directory is whole or
// missing however the install ends (see move.cpp). `seam` (tests; null: none) is handed to the
// staging directory of a copy across file systems.
Error moveToInstallDir(const std::string& staging, const std::string& versionDir,
                       const std::optional<std::vector<FileOperation>>& ops,
                       const platform::fs::Seam* seam = nullptr);

// A failed rename or link naming both paths: "<op> <old> <new>: <reason>".
class LinkError final : public common::ErrorBase {
 public:
  LinkError(std::string op, std::string oldPath, std::string newPath, int err)
      : op_(std::move(op)), old_(std::move(oldPath)), new_(std::move(newPath)), err_(err) {}
  std::string Text() const override;
  int errnum() const { return err_; }

 private:
  std::string op_, old_, new_;
  int err_;
};

}  // namespace vyx::plugins
