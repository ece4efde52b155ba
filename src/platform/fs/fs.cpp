/*
 * Replaces files by writing a temporary in the target's directory and renaming it over the target,
 * and works out paths as plain text. AtomicFile::Create resolves a link, picks a free name and
 * records it through platform/fs/lock.h before the file is opened; Write fills it; Commit syncs,
 * closes and renames it. WriteFileAtomic runs the three in that order. Join and Abs both end in
 * Clean, which never asks the disk whether a path exists.
 */
#include "platform/fs/fs.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <vector>

#include "platform/fs/lock.h"

namespace vyx::platform::fs {
namespace {

Error sys_error(std::string_view what, const std::string& path, int err) {
  return common::New(fmt::format("{} {}: {}", what, path, strerror(err)));
}

void unlink_temp_file(const std::string& path) { unlink(path.c_str()); }

}  // namespace

// Takes base-62 digits from the random bits, lowest first: bits = 63 gives 63 % 62 = 1 ('B'), then
// 1 ('B'), then zeros ('A'), so "BBAAAA". The sizeof counts the closing NUL of kChars, hence the -
// 1.
std::string RandomLetters() {
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  uint64_t bits = 0;
  ssize_t n;
  do {
    n = getrandom(&bits, sizeof bits, 0);
  } while (n < 0 && errno == EINTR);
  if (n != static_cast<ssize_t>(sizeof bits)) {
    // No random source: the process, the time and a count still make names that rarely meet (a
    // name in use is passed over).
    static std::atomic<uint64_t> count{0};
    bits = (static_cast<uint64_t>(getpid()) << 40) ^ static_cast<uint64_t>(clock()) ^
           (++count * 0x9E3779B97F4A7C15ull);
  }
  std::string out;
  for (size_t i = 0; i < kRandomLength; ++i, bits /= sizeof kChars - 1) out += kChars[bits % (sizeof kChars - 1)];
  return out;
}

bool IsRandomLetters(std::string_view s) {
  if (s.size() != kRandomLength) return false;
  for (char c : s) {
    // The cast matters: isalnum is undefined for a negative char, which a byte above 127 can be.
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

std::string DirOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool IsTempFileOf(std::string_view name, std::string_view target_base) {
  constexpr std::string_view kMark = ".tmp-";
  // The exact length comes first, so the substr calls below stay in range. For target "f" it is 1
  // + 1 + 5 + 6 = 13, as in ".f.tmp-Ab12Cd".
  if (name.size() != 1 + target_base.size() + kMark.size() + kRandomLength) return false;
  if (name[0] != '.' || name.substr(1, target_base.size()) != target_base) return false;
  if (name.substr(1 + target_base.size(), kMark.size()) != kMark) return false;
  return IsRandomLetters(name.substr(name.size() - kRandomLength));
}

std::string FollowLink(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    char buf[PATH_MAX];
    // A dangling link fails here and the path comes back as given.
    if (realpath(path.c_str(), buf) != nullptr) return buf;
  }
  return path;
}

Result<AtomicFile> AtomicFile::Create(const std::string& path, mode_t new_mode) {
  if (path.empty()) return common::New("open : empty file name");
  AtomicFile f;
  f.target_ = FollowLink(path);
  f.mode_ = new_mode & 07777;
  struct stat st {};
  if (stat(f.target_.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return common::New(fmt::format("open {}: is a directory", path));
    // The mode of an existing target wins over new_mode.
    f.mode_ = st.st_mode & 07777;
  }
  // The temporary must share the target's directory, because rename(2) cannot move a file across
  // file systems.
  const std::string dir = DirOf(f.target_), prefix = "." + BaseOf(f.target_) + ".tmp-";
  // Starting at EEXIST lets the loop begin. Only a name collision keeps it going; another open
  // error ends it at once, and 100 taken names in a row are reported as EEXIST.
  int err = EEXIST;
  for (int attempt = 0; attempt < 100 && err == EEXIST; ++attempt) {
    const std::string name = prefix + RandomLetters();
    const std::string tmp = dir + "/" + name;
    struct stat taken {};
    if (lstat(tmp.c_str(), &taken) == 0) continue;  // a name in use is never recorded
    // A writer under the file's lock records the name before the file exists: a kill at any
    // moment leaves a temporary that the next holder knows to remove.
    if (Error rec = RecordTemporary(f.target_, name)) {
      return common::New(fmt::format("create temporary file for {}: {}", path, common::TextOf(rec)));
    }
    // O_EXCL settles the race left after the lstat above: a name that appeared in between fails
    // with EEXIST and another is tried. The file stays 0600 while it is being filled; Commit gives
    // it its final mode.
    int fd = open(tmp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
      f.tmp_ = TempPath(tmp, unlink_temp_file, fd);
      return f;
    }
    // errno is saved before ForgetTemporary, whose own system calls could overwrite it.
    err = errno;
    ForgetTemporary(f.target_, name);
  }
  return sys_error("create temporary file for", path, err);
}

Error AtomicFile::Write(std::string_view data) {
  if (tmp_.fd() < 0) return common::New(fmt::format("write {}: file already closed", target_));
  while (!data.empty()) {
    ssize_t n = ::write(tmp_.fd(), data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return sys_error("write", target_, errno);
    }
    // A write may take only part of the data; the rest goes round again.
    data.remove_prefix(static_cast<size_t>(n));
  }
  return nullptr;
}

// The order carries the guarantee: mode and data are synced before the rename, so the target's
// name never comes to stand for content that is not yet on the disk. The first error is the one
// kept, and the descriptor is closed even after a failure. fchmod, unlike the mode given to open,
// is not cut by the umask.
Error AtomicFile::Commit() {
  if (tmp_.fd() < 0) return common::New(fmt::format("write {}: file already closed", target_));
  Error err;
  if (fchmod(tmp_.fd(), mode_) != 0) {
    err = sys_error("chmod", target_, errno);
  } else if (fsync(tmp_.fd()) != 0) {
    err = sys_error("sync", target_, errno);
  }
  int rc = tmp_.Close();
  if (!err && rc != 0) err = sys_error("close", target_, errno);
  if (!err && rename(tmp_.path().c_str(), target_.c_str()) != 0) err = sys_error("rename", target_, errno);
  if (err) {
    tmp_.Abandon();
    return err;
  }
  // The temporary's name is gone by now, renamed to the target, so there is nothing left to
  // remove.
  tmp_.Keep();
  // Make the rename itself durable; a failure here leaves a complete file either way.
  int dfd = open(DirOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    fsync(dfd);
    close(dfd);
  }
  return nullptr;
}

Error WriteFileAtomic(const std::string& path, std::string_view data, mode_t new_mode) {
  auto f = AtomicFile::Create(path, new_mode);
  if (!f) return f.error();
  // Returning here destroys the uncommitted file, which leaves the target as it was.
  if (Error err = f->Write(data)) return err;
  return f->Commit();
}

int ReadToEnd(int fd, std::string& out) {
  // The reads still go on to the end, whatever the file holds by then.
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    // The size is only a hint for the allocation: the file may grow or shrink meanwhile, and the
    // loop below stops at a read of 0 bytes. What was read before a failure stays in `out`.
    out.reserve(out.size() + static_cast<size_t>(st.st_size));
  }
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return 0;
    out.append(buf, static_cast<size_t>(n));
  }
}

Result<std::string> ReadFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return sys_error("open", path, errno);
  std::string out;
  int err = ReadToEnd(fd, out);
  close(fd);
  if (err) return sys_error("read", path, err);
  return out;
}

// Keeps a stack of elements that point into `path`, and ".." pops the last one. In "a/../../b" the
// first ".." removes "a", the second finds the stack empty and is kept, giving "../b"; in a rooted
// path it is dropped, so "/../x" becomes "/x".
std::string Clean(std::string_view path) {
  if (path.empty()) return ".";
  bool rooted = path.front() == '/';
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view el = path.substr(i, j - i);
    i = j + 1;
    if (el.empty() || el == ".") continue;
    if (el == "..") {
      // A ".." already kept cannot be cancelled by another: "../.." stays as it is.
      if (!out.empty() && out.back() != "..") {
        out.pop_back();
      } else if (!rooted) {
        out.push_back(el);
      }
      continue;
    }
    out.push_back(el);
  }
  std::string res = rooted ? "/" : "";
  for (size_t k = 0; k < out.size(); ++k) {
    if (k) res += '/';
    res += out[k];
  }
  return res.empty() ? "." : res;
}

std::string Join(std::initializer_list<std::string_view> elems) {
  std::string joined;
  bool any = false;
  for (std::string_view e : elems) {
    if (e.empty()) continue;
    if (any) joined += '/';
    joined += e;
    any = true;
  }
  // Without this, Clean would turn a join of nothing into ".".
  if (!any) return "";
  return Clean(joined);
}

Result<std::string> Abs(std::string_view path) {
  if (!path.empty() && path.front() == '/') return Clean(path);
  std::string cwd(PATH_MAX, '\0');
  if (getcwd(cwd.data(), cwd.size()) == nullptr) {
    return common::New(fmt::format("getwd: {}", strerror(errno)));
  }
  // Cuts the buffer at the NUL getcwd wrote; otherwise the padding would end up inside the joined
  // path.
  cwd.resize(strlen(cwd.c_str()));
  return Join(cwd, path);
}

bool IsSingleElement(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // The length 3 is given because a view made from the bare literal would end before the NUL and
  // leave it out of the set.
  return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

Result<std::string> HomeDir() {
  auto env = [](const char* n) -> std::string {
    const char* v = getenv(n);
    return v ? v : "";
  };
  if (auto h = env("HOME"); !h.empty()) return h;
  if (auto h = env("USERPROFILE"); !h.empty()) return h;
  auto drive = env("HOMEDRIVE");
  auto hp = env("HOMEPATH");
  // Both halves are needed; one alone counts as no home directory.
  if (!drive.empty() && !hp.empty()) return drive + hp;
  return common::New("$HOME is not defined");
}

}  // namespace vyx::platform::fs
