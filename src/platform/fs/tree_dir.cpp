/*
 * Names below a locked tree are resolved from one open directory descriptor: OpenParent steps
 * through the directories of a relative name, and the other TreeDir methods act on its last
 * element in the directory that returns. What is found comes back as a Seen, which Holds and
 * SameFile compare by content or by identity. EachSideFile instead walks the tree by path and
 * works back from a side file's name to its target. Failures travel through errno, so it is saved
 * before a close can overwrite it.
 */
#include "platform/fs/tree_dir.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <unordered_set>

#include "common/base/hex.h"
#include "platform/fs/fs.h"
#include "platform/fs/path_error.h"
#include "platform/fs/side_record.h"
#include "platform/fs/walk.h"
#include "platform/hash/hash.h"

namespace vyx::platform::fs::txn {

Error TxError(std::string_view what, const std::string& path, int err) {
  return common::New(fmt::format("{} {}: {}", what, path, strerror(err)));
}

bool InjectedAfterFault(const Seam* seam, std::string_view step, const std::string& target) {
  if (!AtSeam(seam, &Seam::AfterCommitFault, step, target)) return false;
  errno = EIO;
  return true;
}

// Best effort: a failed fsync is not reported either. The flush matters after a rename, link or
// removal, since those change the directory and not the file.
void SyncDir(const std::string& dir) {
  int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    fsync(dfd);
    close(dfd);
  }
}

Error WriteAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return TxError("write", path, errno);
    }
    // A write may take only part of the data: if 4 of 10 bytes went out, the next round starts at
    // the fifth.
    data.remove_prefix(static_cast<size_t>(n));
  }
  return nullptr;
}

Result<std::string> RealDir(const std::string& dir) {
  char buf[PATH_MAX];
  if (realpath(dir.c_str(), buf) == nullptr) return TxError("resolve", dir, errno);
  return std::string(buf);
}

std::string RelativeTo(const std::string& root, const std::string& path) {
  // The slash at the end keeps siblings out: with root "/a", "/a/b/c" gives "b/c", but "/ab" and
  // "/a" itself give "". Root "/" already ends in one.
  const std::string prefix = root == "/" ? "/" : root + "/";
  if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0) return "";
  return path.substr(prefix.size());
}

std::string Below(const std::string& root, const std::string& rel) { return root == "/" ? "/" + rel : root + "/" + rel; }

bool IsTarget(std::string_view rel) {
  // Whole relative names are compared, so these two are excluded only at the top of the tree.
  return IsRelativeName(rel) && rel != fmt::format(".{}.lock", kTreeName) && rel != fmt::format(".{}.journal", kTreeName);
}

TreeDir::TreeDir(const std::string& dir) : dir_(dir), fd_(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}

TreeDir::~TreeDir() {
  if (fd_ >= 0) close(fd_);
}

// The caller owns the returned descriptor and must close it. For "a/b/f" this opens "a", then "b"
// inside it, and returns "b"; "f" is never looked at. A name without a slash yields a duplicate of
// fd_, so closing the result leaves the tree's own descriptor open.
int TreeDir::OpenParent(const std::string& rel) const {
  int fd = dup(fd_);
  for (size_t at = 0, slash; fd >= 0 && (slash = rel.find('/', at)) != std::string::npos; at = slash + 1) {
    const std::string el = rel.substr(at, slash - at);
    int next = openat(fd, el.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // The close must not hide why openat failed: callers read errno when they get -1, which also
    // ends the loop.
    int e = errno;
    close(fd);
    fd = next;
    errno = e;
  }
  return fd;
}

namespace {

// What the open file `fd` (for messages: `path`) is: a regular file (the digest of its content,
// its permission bits), or something else. Closes `fd`.
Result<Seen> see_open(int fd, const std::string& path) {
  Seen seen;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    // With neither absent nor regular set, this Seen stands for "something else".
    return seen;
  }
  seen.regular = true;
  // Drops the file type and keeps the permission bits with setuid, setgid and sticky.
  seen.mode = static_cast<int>(st.st_mode & 07777);
  seen.dev = st.st_dev;
  seen.ino = st.st_ino;
  hash::Hasher h(hash::Algorithm::Sha256);
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int re = errno;
      close(fd);
      return TxError("read", path, re);
    }
    if (n == 0) break;
    h.Write(std::string_view(buf, static_cast<size_t>(n)));
  }
  close(fd);
  seen.digest = common::HexEncode(h.Sum());
  return seen;
}

// A file that could not be opened for a look (`err`): nothing there, or something that is no file
// of the writer's (a link, a FIFO without a writer, a socket); else the failure.
Result<Seen> unopened(int err, const std::string& path) {
  Seen seen;
  seen.absent = err == ENOENT;
  if (err == ENOENT || err == ELOOP || err == ENXIO) return seen;
  return TxError("open", path, err);
}

}  // namespace

Result<Seen> TreeDir::See(const std::string& rel) const {
  int dfd = OpenParent(rel);
  if (dfd < 0) {
    // A directory on the way that is gone, no directory or a link now: nothing of the writer's there.
    if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) return unopened(ENOENT, Below(dir_, rel));
    return TxError("open the directory of", Below(dir_, rel), errno);
  }
  // O_NONBLOCK keeps a FIFO from stalling the open until a writer comes; see_open then finds that
  // it is not regular.
  int fd = openat(dfd, BaseOf(rel).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  int e = errno;
  close(dfd);
  if (fd < 0) return unopened(e, Below(dir_, rel));
  return see_open(fd, Below(dir_, rel));
}

Result<Seen> SeePath(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // A directory on the way that is gone or no directory: nothing there.
    return unopened(errno == ENOTDIR ? ENOENT : errno, path);
  }
  return see_open(fd, path);
}

bool TreeDir::Free(const std::string& rel) const {
  int dfd = OpenParent(rel);
  // A missing parent directory does not count as free, although See reports the same name as
  // absent.
  if (dfd < 0) return false;
  struct stat st {};
  int rc = fstatat(dfd, BaseOf(rel).c_str(), &st, AT_SYMLINK_NOFOLLOW);
  int e = errno;
  close(dfd);
  return rc != 0 && e == ENOENT;
}

Error TreeDir::Rename(const std::string& from, const std::string& to, bool no_replace) const {
  int dfd = OpenParent(to);
  if (dfd < 0) return TxError("rename", Below(dir_, to), errno);
  // Both names are taken in the parent of `to`, so any directory part of `from` is ignored.
  // RENAME_NOREPLACE makes the check and the rename one step, failing with EEXIST when `to` is
  // taken.
  int rc = renameat2(dfd, BaseOf(from).c_str(), dfd, BaseOf(to).c_str(), no_replace ? RENAME_NOREPLACE : 0);
  int e = errno;
  close(dfd);
  if (rc != 0) return MakePathError("rename", Below(dir_, to), e);
  return nullptr;
}

Error TreeDir::Link(const std::string& from, const std::string& to) const {
  int dfd = OpenParent(to);
  if (dfd < 0) return TxError("link", Below(dir_, to), errno);
  // Unlike a plain rename, linkat never replaces an existing `to`; it fails with EEXIST.
  int rc = linkat(dfd, BaseOf(from).c_str(), dfd, BaseOf(to).c_str(), 0);
  int e = errno;
  close(dfd);
  if (rc != 0) return MakePathError("link", Below(dir_, to), e);
  return nullptr;
}

Error TreeDir::Remove(const std::string& rel) const {
  int dfd = OpenParent(rel);
  // A parent that is gone means the name is gone too, hence success; a parent that is now a link
  // or no directory is an error.
  if (dfd < 0) return errno == ENOENT ? nullptr : TxError("remove", Below(dir_, rel), errno);
  int rc = unlinkat(dfd, BaseOf(rel).c_str(), 0);
  int e = errno;
  close(dfd);
  if (rc != 0 && e != ENOENT) return TxError("remove", Below(dir_, rel), e);
  return nullptr;
}

void TreeDir::SyncDirsOf(const std::vector<std::string>& rels) const {
  std::unordered_set<std::string> done;
  for (const std::string& rel : rels) {
    const size_t slash = rel.rfind('/');
    std::string d = slash == std::string::npos ? "" : rel.substr(0, slash + 1);
    if (!done.insert(d).second) continue;
    // The "x" only fills the place of the last element, which OpenParent does not open: "a/b/f"
    // becomes "a/b/x" and flushes "a/b", while "f" becomes "x" and flushes the tree's directory.
    int dfd = OpenParent(d + "x");
    if (dfd >= 0) {
      fsync(dfd);
      close(dfd);
    }
  }
}

bool Holds(const Seen& s, const std::string& digest) { return s.regular && s.digest == digest; }

// Without the regular checks, two absent files would match, as both keep device and inode 0.
bool SameFile(const Seen& a, const Seen& b) { return a.regular && b.regular && a.dev == b.dev && a.ino == b.ino; }

void EachSideFile(const std::string& dir,
                  const std::function<void(const std::string& rel, std::string_view kind, const std::string& target)>&
                      found) {
  (void)Walk(dir, [&](const WalkEntry& e, Error err) -> Error {
    if (err || e.type != EntryType::Regular) return nullptr;
    const std::string base = BaseOf(e.rel);
    if (base.size() < 2 || base[0] != '.') return nullptr;
    for (const std::string_view kind : {"tmp", "bak"}) {
      const std::string mark = fmt::format(".{}-", kind);
      const size_t at = base.rfind(mark);
      // The mark must be followed by exactly six characters and preceded by a dot and at least one
      // more. In ".foo.tmp-Ab12Cd" it is found at 4, and 4 + 5 + 6 is the full length of 15.
      if (at == std::string::npos || at < 2 || base.size() != at + mark.size() + 6) continue;
      // Puts the directory part back before the bare name: "d/.foo.tmp-Ab12Cd" gives "d/foo".
      const std::string target = e.rel.substr(0, e.rel.size() - base.size()) + base.substr(1, at - 1);
      if (IsSideNameOf(e.rel, target, kind)) found(e.rel, kind, target);
    }
    return nullptr;
  });
}

}  // namespace vyx::platform::fs::txn
