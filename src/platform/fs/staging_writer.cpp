/*
 * Makes changes below a staging directory by checking the path as text, taking a final step, then
 * walking down from the root one directory descriptor at a time. The last element is handled
 * relative to its parent's descriptor, so a link swapped into the path cannot redirect the change.
 * Open hands its step to the File it returns, which holds it until Close or destruction; MkdirAll,
 * Rename and RemoveAll hold theirs until they return.
 */
#include "platform/fs/staging_writer.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/fs/final_step.h"
#include "platform/fs/fs.h"
#include "platform/fs/path_error.h"
#include "platform/fs/staging.h"
#include "platform/fs/walk.h"

namespace vyx::platform::fs {
namespace {

// O_NOFOLLOW guards only the last component of a path, which is why open_below opens one element
// per call.
constexpr int kBelowFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;

// The elements of `rel` ("a/b/c"), empty ones and "." left out (check() has refused "..").
std::vector<std::string> elements_of(std::string_view rel) {
  std::vector<std::string> out;
  // "a//b/." yields a and b: the empty element and "." are dropped. `at` ends one past the size,
  // which stops the loop.
  for (size_t at = 0; at <= rel.size();) {
    size_t next = rel.find('/', at);
    if (next == std::string_view::npos) next = rel.size();
    std::string_view e = rel.substr(at, next - at);
    if (!e.empty() && e != ".") out.emplace_back(e);
    at = next + 1;
  }
  return out;
}

// A directory descriptor closed when it goes.
struct DirFd {
  int fd = -1;
  DirFd() = default;
  explicit DirFd(int f) : fd(f) {}
  DirFd(DirFd&& o) noexcept : fd(o.fd) { o.fd = -1; }
  DirFd& operator=(DirFd&& o) noexcept {
    if (this != &o) {
      if (fd >= 0) ::close(fd);
      fd = o.fd;
      o.fd = -1;
    }
    return *this;
  }
  ~DirFd() {
    if (fd >= 0) ::close(fd);
  }
};

// Opens the directory reached from the staging directory `root` through `elems[0, count)`, each
// element opened from the one above it without following a link (a link in the way gives
// ENOTDIR). With `make`, a missing element is made with `mode` first. On failure -1, with `*failed`
// the number of elements reached up to the failing one and errno set.
DirFd open_below(const std::string& root, const std::vector<std::string>& elems, size_t count, bool make, mode_t mode,
                 size_t* failed) {
  *failed = 0;
  // A failure here leaves *failed at 0, so path_to names the root itself.
  DirFd cur(::open(root.c_str(), kBelowFlags));
  if (cur.fd < 0) return cur;
  for (size_t i = 0; i < count; ++i) {
    *failed = i + 1;
    // EEXIST is accepted whatever the entry is; the openat below then rejects a file or a link.
    if (make && ::mkdirat(cur.fd, elems[i].c_str(), mode) != 0 && errno != EEXIST) return DirFd();
    DirFd next(::openat(cur.fd, elems[i].c_str(), kBelowFlags));
    if (next.fd < 0) {
      // RemoveAll takes ENOTDIR as nothing to remove, so a link reported as ELOOP has to be turned
      // into it.
      if (errno == ELOOP) errno = ENOTDIR;
      return next;
    }
    // The parent must stay open until its child is; this assignment then closes it.
    cur = std::move(next);
  }
  return cur;
}

// What `path`, which check() found below `root`, holds after the root, as elements.
std::vector<std::string> below_root(const std::string& root, const std::string& path) {
  // The slash test keeps "/t/sx" from counting as below "/t/s".
  if (path.size() > root.size() && path.starts_with(root) && path[root.size()] == '/') {
    return elements_of(std::string_view(path).substr(root.size() + 1));
  }
  // Compared from one directory, as check() compares them.
  auto ap = Abs(path);
  auto ar = Abs(root);
  // An empty list also comes from a path such as "<root>/.", so each caller has to handle it
  // before using elems.back().
  if (!ap.ok() || !ar.ok() || ap->size() <= ar->size()) return {};
  return elements_of(std::string_view(*ap).substr(ar->size() + 1));
}

// `root` joined with the first `count` of `elems`: the path an error names.
std::string path_to(const std::string& root, const std::vector<std::string>& elems, size_t count) {
  std::string p = root;
  for (size_t i = 0; i < count && i < elems.size(); ++i) p += "/" + elems[i];
  return p;
}

}  // namespace

StagingWriter StagingDir::Writer() const { return StagingWriter(dir_.path(), where_); }

StagingWriter StagingWriter::WithSeam(const Seam* seam) const {
  StagingWriter w = *this;
  w.seam_ = seam;
  return w;
}

// Works on text alone and never looks at what the path leads to; links are left to open_below.
// Rename also uses it as a plain test of which side lies below the root.
Error StagingWriter::check(const char* op, const std::string& path, bool root_too) const {
  std::string abs_path = path, abs_root = root_;
  if (!path.empty() && !root_.empty() && (path[0] != '/' || root_[0] != '/')) {
    // Compared from one directory: a relative root (a relative TMPDIR) or path taken from the current one.
    auto ap = Abs(path);
    auto ar = Abs(root_);
    if (ap.ok() && ar.ok()) {
      abs_path = *ap;
      abs_root = *ar;
    }
  }
  std::string_view p = abs_path;
  const std::string& root = abs_root;
  // At least one character must follow the slash: with root "/t/s", "/t/s/a" passes and "/t/s/"
  // does not.
  bool below = !root.empty() && p.size() > root.size() + 1 && p.starts_with(root) && p[root.size()] == '/';
  if (root_too && !root.empty() && p == root) return nullptr;
  // Starts at the slash after the root and tests each piece between slashes. "/t/s/a/../b" is
  // refused at its second piece, although it would stay inside.
  for (size_t at = root.size(); below && at < p.size();) {
    size_t next = p.find('/', at + 1);
    if (next == std::string_view::npos) next = p.size();
    if (p.substr(at + 1, next - at - 1) == "..") below = false;
    at = next;
  }
  if (!below) {
    return common::New(fmt::format("{} {}: outside the staging directory {}", op, path, root_.empty() ? "(none)" : root_));
  }
  return nullptr;
}

Error StagingWriter::named(const std::string& where, Error err) {
  if (!err || where.empty()) return err;
  return common::Errorf("{}: {}", where, err);
}

StagingWriter::File::File(File&& o) noexcept
    : path_(std::move(o.path_)), where_(std::move(o.where_)), fd_(o.fd_), seam_(o.seam_), step_(std::move(o.step_)) {
  o.fd_ = -1;
}

StagingWriter::File& StagingWriter::File::operator=(File&& o) noexcept {
  if (this != &o) {
    // The old descriptor is closed before step_ is replaced below, so the old step never ends with
    // its file still open.
    if (fd_ >= 0) ::close(fd_);
    path_ = std::move(o.path_);
    where_ = std::move(o.where_);
    fd_ = o.fd_;
    seam_ = o.seam_;
    step_ = std::move(o.step_);
    o.fd_ = -1;
  }
  return *this;
}

StagingWriter::File::~File() {
  // Members are destroyed after this body, so the step outlasts the descriptor. A close error is
  // lost here and the seam is not told; Close does both.
  if (fd_ >= 0) ::close(fd_);
}

Error StagingWriter::File::Write(std::string_view data) {
  if (fd_ < 0) return named(where_, MakePathError("write", path_, EBADF));
  // write may take only part: if 4 of 10 bytes go out, the next round sends the other 6. Empty
  // data makes no call.
  while (!data.empty()) {
    ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return named(where_, MakePathError("write", path_, errno));
    // Without this, a write that takes nothing would repeat forever.
    if (n == 0) return named(where_, MakePathError("write", path_, EIO));
    data.remove_prefix(static_cast<size_t>(n));
  }
  return nullptr;
}

Error StagingWriter::File::SetMode(mode_t mode) {
  if (fd_ < 0) return named(where_, MakePathError("chmod", path_, EBADF));
  if (::fchmod(fd_, mode) != 0) return named(where_, MakePathError("chmod", path_, errno));
  return nullptr;
}

Error StagingWriter::File::Close() {
  if (fd_ < 0) return nullptr;
  const int fd = fd_;
  // Cleared before closing, so a failed close is never repeated on a number that may already
  // belong to another file. A second Close returns null.
  fd_ = -1;
  Error err = ::close(fd) != 0 ? named(where_, MakePathError("close", path_, errno)) : nullptr;
  // Runs even when close failed, and while the step is still held.
  AtSeam(seam_, &Seam::Written, path_);
  step_.reset();
  return err;
}

Result<StagingWriter::File> StagingWriter::Open(const std::string& path, mode_t mode) const {
  if (Error err = check("open", path)) return err;
  File f;
  f.path_ = path;
  f.where_ = where_;
  f.seam_ = seam_;
  // Taken before anything is opened; every early return below destroys `f` and so ends the step.
  f.step_ = std::make_unique<FinalStep>();
  if (!f.step_->allowed()) return common::New(fmt::format("open {}: the process is ending", path));
  const std::vector<std::string> elems = below_root(root_, path);
  if (elems.empty()) return named(where_, MakePathError("open", path, EISDIR));
  size_t reached = 0;
  // Stops one element short, at the parent. Nothing is made, so a missing parent fails with
  // ENOENT.
  DirFd parent = open_below(root_, elems, elems.size() - 1, false, 0, &reached);
  if (parent.fd < 0) return named(where_, MakePathError("open", path, errno));
  // `mode`, less the umask, applies only to a new file; an existing one is emptied and keeps its
  // mode.
  f.fd_ = ::openat(parent.fd, elems.back().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
  if (f.fd_ < 0) return named(where_, MakePathError("open", path, errno));
  return f;
}

Error StagingWriter::WriteFile(const std::string& path, std::string_view data, mode_t mode) const {
  auto f = Open(path, mode);
  if (!f.ok()) return f.error();
  // On failure `f` closes itself, and what was written so far stays on disk.
  if (Error err = f->Write(data)) return err;
  return f->Close();
}

Error StagingWriter::MkdirAll(const std::string& path, mode_t mode) const {
  if (Error err = check("mkdir", path, true)) return err;
  FinalStep step;
  if (!step.allowed()) return common::New(fmt::format("mkdir {}: the process is ending", path));
  const std::vector<std::string> elems = below_root(root_, path);
  size_t reached = 0;
  // For the root the list is empty, so this only opens it. Directories already there keep their
  // mode, and those made before a failure remain.
  DirFd made = open_below(root_, elems, elems.size(), true, mode, &reached);
  // If b is a file in a/b/c, `reached` is 2 and the error names "<root>/a/b".
  if (made.fd < 0) return named(where_, MakePathError("mkdir", path_to(root_, elems, reached), errno));
  return nullptr;
}

Error StagingWriter::Rename(const std::string& from, const std::string& to) const {
  // Refused only when both sides are outside; one side below the root is enough.
  if (check("rename", from) && check("rename", to)) {
    return common::New(fmt::format("rename {} {}: outside the staging directory {}", from, to, root_.empty() ? "(none)" : root_));
  }
  // A nonzero fault becomes the error's errno, and nothing is renamed.
  if (int fault = AtSeam(seam_, &Seam::RenameFault, from, to); fault != 0) {
    return std::make_shared<LinkError>("rename", from, to, fault);
  }
  FinalStep step;
  if (!step.allowed()) return common::New(fmt::format("rename {}: the process is ending", from));
  // A side below the root is reached from it without following a link; the other as it stands.
  struct Side {
    DirFd dir;
    std::string name;
    // With AT_FDCWD an outside path resolves as usual, a relative one from the current directory.
    int at() const { return dir.fd >= 0 ? dir.fd : AT_FDCWD; }
  };
  // Returns false with errno set, which the LinkError below reports.
  auto side_of = [&](const std::string& path, Side& side) {
    if (check("rename", path)) {
      side.name = path;
      return true;
    }
    const std::vector<std::string> elems = below_root(root_, path);
    if (elems.empty()) {
      errno = EINVAL;
      return false;
    }
    size_t reached = 0;
    side.dir = open_below(root_, elems, elems.size() - 1, false, 0, &reached);
    side.name = elems.back();
    return side.dir.fd >= 0;
  };
  Side a, b;
  // Evaluation stops at the first failure, so errno belongs to it. Both parents stay open across
  // renameat.
  if (!side_of(from, a) || !side_of(to, b) || ::renameat(a.at(), a.name.c_str(), b.at(), b.name.c_str()) != 0) {
    return std::make_shared<LinkError>("rename", from, to, errno);
  }
  AtSeam(seam_, &Seam::Written, to);
  return nullptr;
}

Error StagingWriter::RemoveAll(const std::string& path) const {
  if (Error err = check("remove", path)) return err;
  FinalStep step;
  if (!step.allowed()) return common::New(fmt::format("remove {}: the process is ending", path));
  const std::vector<std::string> elems = below_root(root_, path);
  // A path such as "<root>/." has no elements: the root is not removed through this call.
  if (elems.empty()) return nullptr;
  size_t reached = 0;
  DirFd parent = open_below(root_, elems, elems.size() - 1, false, 0, &reached);
  if (parent.fd < 0) {
    // Nothing there (or a link in the way, whose far side is not the writer's): nothing to remove.
    if (errno == ENOENT || errno == ENOTDIR) return nullptr;
    return named(where_, MakePathError("unlinkat", path, errno));
  }
  // The error number comes from the return value here, not from errno.
  if (int err = RemoveTreeAt(parent.fd, elems.back())) return named(where_, MakePathError("unlinkat", path, err));
  return nullptr;
}

}  // namespace vyx::platform::fs
