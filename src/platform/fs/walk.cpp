/*
 * Lists, walks and removes directory trees on top of one reader, which takes in a whole directory,
 * closes it and sorts the names before any is used, so entries may come and go while a caller
 * works through them. Walk gives a Walker the root without trailing slashes; its recursion calls
 * the visitor and resolves links on the way. Removal is two functions calling each other,
 * RemoveContentsAt for what a directory holds and RemoveTreeAt for one entry, and reports plain
 * errno values where the rest returns errors.
 */
#include "platform/fs/walk.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>
#include <limits.h>
#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <optional>

#include "platform/fs/fs.h"
#include "platform/fs/path_error.h"
#include "platform/fs/staging.h"

namespace vyx::platform::fs {

const Error SkipDir = common::New("skip this directory");
const Error ErrLinkOutsideRoot = common::New("symbolic link leads outside the walked directory");

bool IsPassingName(std::string_view name) {
  if (name.size() < 2 || name[0] != '.') return false;
  if (IsStagingName(name)) return true;
  // ".<name>.lock", ".<name>.journal"
  for (std::string_view end : {std::string_view(".lock"), std::string_view(".journal")}) {
    // Strictly longer, so something must stand between the dot and the ending: ".a.lock" passes,
    // ".lock" and "..lock" do not.
    if (name.size() > 1 + end.size() && name.ends_with(end)) return true;
  }
  // ".<name>.tmp-XXXXXX", ".<name>.bak-XXXXXX"
  for (std::string_view mark : {std::string_view(".tmp-"), std::string_view(".bak-")}) {
    // Keeps the subtraction below from wrapping round on a short name, and asks for at least one
    // character between the leading dot and the mark.
    if (name.size() <= 1 + mark.size() + kRandomLength) continue;
    const size_t at = name.size() - kRandomLength - mark.size();
    if (name.substr(at, mark.size()) == mark && IsRandomLetters(name.substr(at + mark.size()))) return true;
  }
  return false;
}

namespace {

// The names `d` lists (closed then), sorted. 0, or readdir's errno.
int read_names(DIR* d, std::vector<std::string>& names) {
  // readdir returns null both at the end and on failure; only errno tells them apart, so it is
  // cleared before every call.
  errno = 0;
  while (dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
    errno = 0;
  }
  // Taken before closedir, which may set errno itself.
  int err = errno;
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return err;
}

// Lists the directory open as `own` (a descriptor that becomes the listing's and is closed by it).
Result<std::vector<std::string>> list_own(int own, const std::string& dir, const Seam* seam) {
  // On success the stream owns `own` and closedir closes it; on failure it is still ours to close.
  DIR* d = ::fdopendir(own);
  if (d == nullptr) {
    int err = errno;
    ::close(own);
    return MakePathError("open", dir, err);
  }
  ::rewinddir(d);  // a duplicate shares the offset of the descriptor it was made from
  std::vector<std::string> names;
  if (int err = read_names(d, names)) return MakePathError("readdirent", dir, err);
  AtSeam(seam, &Seam::Listed, dir);
  return names;
}

}  // namespace

Result<std::vector<std::string>> ReadDirNames(const std::string& dir, const Seam* seam) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return MakePathError("open", dir, errno);
  return list_own(fd, dir, seam);
}

Result<std::vector<std::string>> ReadDirNamesAt(int dfd, const std::string& dir, const Seam* seam) {
  // The listing closes the descriptor it is given, so it gets a duplicate and `dfd` stays open for
  // the caller.
  int own = ::fcntl(dfd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) return MakePathError("open", dir, errno);
  return list_own(own, dir, seam);
}

int RemoveContentsAt(int dfd, std::string_view keep, const std::function<bool()>& stop) {
  auto names = ReadDirNamesAt(dfd, "");
  if (!names) {
    const auto* p = common::As<PathError>(names.error());
    return p != nullptr ? p->errnum() : EIO;
  }
  int first = 0;
  for (const std::string& name : *names) {
    if (!keep.empty() && name == keep) continue;
    if (stop && stop()) return ETIME;
    // Neither `keep` nor `stop` goes down with the call: a subtree once begun is removed to its
    // end, including entries in it named like `keep`.
    int err = RemoveTreeAt(dfd, name);
    if (err == ETIME) return ETIME;
    if (first == 0) first = err;
  }
  return first;
}

int RemoveTreeAt(int parent, const std::string& name) {
  if (::unlinkat(parent, name.c_str(), 0) == 0 || errno == ENOENT) return 0;
  // Kept as the error to report if the entry turns out to be no directory: for a file that may not
  // be unlinked, openat's ENOTDIR would hide the real reason.
  const int unlink_err = errno;
  int sub = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (sub < 0) return errno == ENOENT ? 0 : unlink_err;
  int err = RemoveContentsAt(sub);
  ::close(sub);
  // An earlier error from the contents wins: if a file inside stayed with EACCES, the ENOTEMPTY
  // met here only follows from it.
  if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT && err == 0) err = errno;
  return err;
}

namespace {

EntryType type_of(mode_t mode) {
  if (S_ISDIR(mode)) return EntryType::Directory;
  if (S_ISREG(mode)) return EntryType::Regular;
  if (S_ISLNK(mode)) return EntryType::Symlink;
  return EntryType::Other;
}

class Walker {
 public:
  Walker(std::string root, const WalkFunc& visit, const Seam* seam)
      : root_(std::move(root)), visit_(visit), seam_(seam) {}

  Error Run() {
    WalkEntry e;
    e.path = root_;
    if (::stat(root_.c_str(), &e.info) != 0) return pass(visit_(e, MakePathError("lstat", root_, errno)));
    e.type = type_of(e.info.st_mode);
    if (e.type != EntryType::Directory) return pass(visit_(e, nullptr));
    return pass(dir(e));
  }

 private:
  // Null for SkipDir: it never leaves the walk.
  static Error pass(Error err) { return err == SkipDir ? nullptr : err; }

  // Whether a listing failed because the directory is no more.
  static bool gone(const Error& err) {
    const auto* p = common::As<PathError>(err);
    return p != nullptr && p->errnum() == ENOENT;
  }

  Error dir(const WalkEntry& d) {
    // SkipDir leaves here before the listing and unchanged; the caller's pass() turns it into
    // null, so the walk goes on with the next sibling.
    if (Error err = visit_(d, nullptr)) return err;
    auto names = ReadDirNames(d.path, seam_);
    if (!names) {
      // An empty `rel` means the root, whose disappearance is reported to the visitor.
      if (!d.rel.empty() && gone(names.error())) return nullptr;  // removed since its status was read
      return pass(visit_(d, names.error()));
    }
    for (const std::string& name : *names) {
      WalkEntry e;
      e.path = d.path == "/" ? "/" + name : d.path + "/" + name;
      e.rel = d.rel.empty() ? name : d.rel + "/" + name;
      if (::lstat(e.path.c_str(), &e.info) != 0) {
        if (errno == ENOENT) continue;  // removed since the listing: not there
        if (Error err = pass(visit_(e, MakePathError("lstat", e.path, errno)))) return err;
        continue;
      }
      e.type = type_of(e.info.st_mode);
      if (e.type == EntryType::Directory) {
        // dir() makes the visitor's call for this entry itself, hence the `continue` after it.
        if (Error err = pass(dir(e))) return err;
        continue;
      }
      if (e.type == EntryType::Symlink) resolve(e);
      if (Error err = pass(visit_(e, nullptr))) return err;
    }
    return nullptr;
  }

  // Fills either `target` or `link_err`. A failure here doesn't end the walk by itself: the
  // visitor gets the entry without an error and decides.
  void resolve(WalkEntry& e) {
    if (!real_root_) {
      char real[PATH_MAX];
      if (::realpath(root_.c_str(), real) == nullptr) {
        e.link_err = MakePathError("realpath", root_, errno);
        return;
      }
      // Kept for later links, so the root is resolved once, and not at all in a tree without
      // links.
      real_root_ = real;
    }
    char real[PATH_MAX];
    if (::realpath(e.path.c_str(), real) == nullptr) {
      e.link_err = MakePathError("open", e.path, errno);
      return;
    }
    std::string target = real;
    const std::string& r = *real_root_;
    // The added slash makes the prefix end at a whole element: with root "/a/b", "/a/b/x" is
    // inside and "/a/bc/x" is not. Root "/" has its slash already; "//" would match no real path.
    if (target != r && !target.starts_with(r == "/" ? r : r + "/")) {
      e.link_err = ErrLinkOutsideRoot;
      return;
    }
    e.target = std::move(target);
  }

  std::string root_;
  // A reference, not a copy: the visitor must outlive the Walker, which Walk ensures by using it
  // within a single expression.
  const WalkFunc& visit_;
  const Seam* seam_;
  std::optional<std::string> real_root_;
};

}  // namespace

Error Walk(const std::string& root, const WalkFunc& visit, const Seam* seam) {
  std::string r = root;
  while (r.size() > 1 && r.back() == '/') r.pop_back();
  return Walker(std::move(r), visit, seam).Run();
}

}  // namespace vyx::platform::fs
