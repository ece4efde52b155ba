// The files of a locked tree as the transactions and their recoveries reach them (transaction.h):
// the names of the tree's own files, the helpers for writing and naming below it, and the tree's
// directory, through whose descriptor every file below it is seen, renamed, linked or removed
// without following a symbolic link on the way. For the transaction files only.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/errors.h"
#include "platform/fs/seam.h"

namespace vyx::platform::fs::txn {

// The name whose lock file (".vyx.lock") and journal (".vyx.journal") a tree's writers share, in
// the tree's directory itself: wherever the tree lies, its writers can make them there.
inline constexpr std::string_view kTreeName = "vyx";

// Permission bits not recorded (or of no file).
inline constexpr int kNoMode = -1;

// "<what> <path>: <the reason for err>".
Error TxError(std::string_view what, const std::string& path, int err);

// A failure the seam's AfterCommitFault injects into `step` for `target`, with the errno it
// stands for (set when it returns true).
bool InjectedAfterFault(const Seam* seam, std::string_view step, const std::string& target);

// Flushes the directory `dir`; nothing when it cannot be opened.
void SyncDir(const std::string& dir);

// Writes all of `data` to `fd`; the error names `path`.
Error WriteAll(int fd, std::string_view data, const std::string& path);

// The real path of a directory: no link, no "." or ".." in it.
Result<std::string> RealDir(const std::string& dir);

// `path` (a real path) relative to `root` (a real directory path), or empty when outside it.
std::string RelativeTo(const std::string& root, const std::string& path);

// The path of `rel` below the directory `root`.
std::string Below(const std::string& root, const std::string& rel);

// A file of the tree a transaction may write: below it, not its lock file or journal.
bool IsTarget(std::string_view rel);

// The files below a tree's directory, reached from its descriptor without following a symbolic
// link on the way: a directory of the tree replaced by a link since the journal was written
// leads nowhere.
class TreeDir {
 public:
  explicit TreeDir(const std::string& dir);
  ~TreeDir();
  TreeDir(const TreeDir&) = delete;
  TreeDir& operator=(const TreeDir&) = delete;
  bool ok() const { return fd_ >= 0; }
  const std::string& dir() const { return dir_; }

  // The directory holding `rel`, opened: a descriptor (-1 with errno set on failure).
  int OpenParent(const std::string& rel) const;

  struct Seen {
    bool absent = false;
    bool regular = false;
    std::string digest;
    int mode = kNoMode;
    dev_t dev = 0;
    ino_t ino = 0;
  };

  // What is at `rel` now: nothing (also when a directory on its way is gone, no directory or a
  // link), a regular file (the digest of its content, its permission bits), or something else.
  Result<Seen> See(const std::string& rel) const;

  // True when nothing is at `rel` (not even a dangling link).
  bool Free(const std::string& rel) const;

  // Renames `from` over `to` (both in one directory); `no_replace`: only when `to` is free.
  Error Rename(const std::string& from, const std::string& to, bool no_replace = false) const;

  // A second name `to` for the file `from` (both in one directory).
  Error Link(const std::string& from, const std::string& to) const;

  // Removes `rel`; a name already gone is fine.
  Error Remove(const std::string& rel) const;

  // Flushes the directory of each of `rels`, once each.
  void SyncDirsOf(const std::vector<std::string>& rels) const;

 private:
  std::string dir_;
  int fd_;
};

using Seen = TreeDir::Seen;

// As TreeDir::See, for a file reached by its path: symbolic links on its way are followed (the
// file itself is never read through one). For describing what lies where a write's directory went.
Result<Seen> SeePath(const std::string& path);

// `s` is a regular file holding the content of SHA-256 `digest` (hex).
bool Holds(const Seen& s, const std::string& digest);

// `a` and `b` are one regular file.
bool SameFile(const Seen& a, const Seen& b);

// Calls `found` with each side file of a write in the tree `dir` (".<name>.tmp-XXXXXX",
// ".<name>.bak-XXXXXX"), its kind ("tmp" or "bak") and its target, all relative to `dir`.
void EachSideFile(const std::string& dir,
                  const std::function<void(const std::string& rel, std::string_view kind, const std::string& target)>&
                      found);

}  // namespace vyx::platform::fs::txn
