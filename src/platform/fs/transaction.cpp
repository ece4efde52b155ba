#include "platform/fs/transaction.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_set>
#include <utility>

#include "common/base/hex.h"
#include "platform/fs/final_step.h"
#include "platform/fs/fs.h"
#include "platform/fs/path_error.h"
#include "platform/fs/side_record.h"
#include "platform/fs/walk.h"
#include "platform/hash/hash.h"
#include "platform/proc/exit.h"

namespace vyx::platform::fs {
namespace {

// The name whose lock file (".vyx.lock") and journal (".vyx.journal") a tree's writers share, in
// the tree's directory itself: wherever the tree lies, its writers can make them there.
constexpr std::string_view kTreeName = "vyx";

Error tx_error(std::string_view what, const std::string& path, int err) {
  return common::New(fmt::format("{} {}: {}", what, path, strerror(err)));
}

// A failure the seam's AfterCommitFault injects into `step` for `target`, with the errno it
// stands for.
bool injected_after_fault(const Seam* seam, std::string_view step, const std::string& target) {
  if (!AtSeam(seam, &Seam::AfterCommitFault, step, target)) return false;
  errno = EIO;
  return true;
}

std::string digest_of(std::string_view data) { return common::HexEncode(hash::Sha256(data)); }

void unlink_file(const std::string& path) { unlink(path.c_str()); }

void sync_dir(const std::string& dir) {
  int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    fsync(dfd);
    close(dfd);
  }
}

Error write_all(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return tx_error("write", path, errno);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return nullptr;
}

// A copy of `from` at the new path `to` (where a hard link cannot be made), flushed.
Error copy_file(const std::string& from, const std::string& to, mode_t mode) {
  auto text = ReadFile(from);
  if (!text.ok()) return text.error();
  int fd = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return tx_error("create", to, errno);
  Error err = write_all(fd, *text, to);
  if (!err && fsync(fd) != 0) err = tx_error("sync", to, errno);
  if (close(fd) != 0 && !err) err = tx_error("close", to, errno);
  if (err) unlink(to.c_str());
  return err;
}

// The real path of a directory: no link, no "." or ".." in it.
Result<std::string> real_dir(const std::string& dir) {
  char buf[PATH_MAX];
  if (realpath(dir.c_str(), buf) == nullptr) return tx_error("resolve", dir, errno);
  return std::string(buf);
}

// `path` (a real path) relative to `root` (a real directory path), or empty when outside it.
std::string relative_to(const std::string& root, const std::string& path) {
  const std::string prefix = root == "/" ? "/" : root + "/";
  if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0) return "";
  return path.substr(prefix.size());
}

std::string below(const std::string& root, const std::string& rel) { return root == "/" ? "/" + rel : root + "/" + rel; }

// ---- the journal as recorded ----

constexpr int kNoMode = -1;

// One file of a transaction that reached "commit": the recorded facts.
struct ReadyFile {
  std::string target, temp, backup;  // relative to the tree; backup empty for a new file
  std::string new_digest, old_digest;  // old_digest empty for a new file
  // The permission bits of the new file and of the old one (kNoMode: not recorded, or a new file).
  int new_mode = kNoMode, old_mode = kNoMode;
};

// A version of a target that a recovery moves (or links) beside it, recorded before it is moved.
struct BesideFile {
  std::string name, target;
  bool earlier = false;  // the target's old content; else the version the killed run wrote
};

struct Journal {
  enum class State { kPreparing, kDiscarding, kCommitting, kRollingBack } state = State::kPreparing;
  std::vector<std::string> made;  // the temporaries and backups the writer made, relative to the tree
  // The name whose record is the journal's last: the writer may have been killed before making it.
  std::string made_last;
  std::vector<ReadyFile> files;
  std::vector<BesideFile> beside;
  std::unordered_set<std::string> targets;   // every target a temporary or backup was recorded for
  std::unordered_set<std::string> recorded;  // every side name recorded, the writer's or not
  bool cut = false;  // the last line has no line end: the journal cannot be read to its end
};

bool is_digest(std::string_view d) {
  return d.size() == 64 && d.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// Permission bits as recorded: octal, at most 07777.
bool parse_mode(std::string_view text, int& mode) {
  if (text.empty() || text.size() > 4 || text.find_first_not_of("01234567") != std::string_view::npos) return false;
  mode = 0;
  for (char c : text) mode = mode * 8 + (c - '0');
  return true;
}

std::string mode_text(int mode) { return fmt::format("{:04o}", mode); }

// A file of the tree a transaction may write: below it, not its lock file or journal.
bool is_target(std::string_view rel) {
  return IsRelativeName(rel) && rel != fmt::format(".{}.lock", kTreeName) && rel != fmt::format(".{}.journal", kTreeName);
}

Result<Journal> parse_journal(std::string_view text) {
  auto records = ParseRecords(text);
  if (!records.ok()) return records.error();
  Journal j;
  j.cut = !text.empty() && text.back() != '\n';
  // Each name made, by its place in j.made (emptied when it turns out not to be the writer's).
  std::unordered_map<std::string, size_t> made_at;
  std::unordered_map<std::string, size_t> ready_at;
  auto made = [&](const std::string& name) {
    auto it = made_at.find(name);
    return it != made_at.end() && !j.made[it->second].empty();
  };
  for (const SideRecord& r : *records) {
    const auto& f = r.fields;
    auto bad = [&](std::string_view why) { return common::New(fmt::format("line {}: {}", r.line, why)); };
    j.made_last.clear();
    if (r.kind == "temp" || r.kind == "backup") {
      if (f.size() != 2 || !is_target(f[1])) return bad(fmt::format("not a {} record of a file of the tree", r.kind));
      if (!IsSideNameOf(f[0], f[1], r.kind == "temp" ? "tmp" : "bak")) {
        return bad(fmt::format("{} is not a {} of {}", f[0], r.kind == "temp" ? "temporary" : "backup", f[1]));
      }
      j.targets.insert(f[1]);
      j.recorded.insert(f[0]);
      if (!made(f[0])) {
        made_at[f[0]] = j.made.size();
        j.made.push_back(f[0]);
      }
      j.made_last = f[0];
    } else if (r.kind == "taken" || r.kind == "gone") {
      // "taken": the name was found taken, the file is not the writer's; "gone": the writer
      // removed it again (a file put anew).
      if (f.size() != 1 || !IsRelativeName(f[0])) return bad("not a record of a name found taken or gone");
      if (auto it = made_at.find(f[0]); it != made_at.end()) j.made[it->second].clear();
    } else if (r.kind == "ready") {
      const bool moded = f.size() == 7;
      if ((f.size() != 5 && !moded) || !is_target(f[0]) || !is_digest(f[3]) || (f[4] != "-" && !is_digest(f[4])) ||
          (f[2] == "-") != (f[4] == "-") || (moded && (f[2] == "-") != (f[6] == "-"))) {
        return bad("not a record of a prepared file");
      }
      ReadyFile file{f[0], f[1], f[2] == "-" ? "" : f[2], f[3], f[4] == "-" ? "" : f[4]};
      if (moded && (!parse_mode(f[5], file.new_mode) || (f[6] != "-" && !parse_mode(f[6], file.old_mode)))) {
        return bad("not a record of a prepared file");
      }
      if (!IsSideNameOf(f[1], f[0], "tmp") || !made(f[1])) return bad(fmt::format("{} is not a temporary of {}", f[1], f[0]));
      if (f[2] != "-" && (!IsSideNameOf(f[2], f[0], "bak") || !made(f[2]))) {
        return bad(fmt::format("{} is not a backup of {}", f[2], f[0]));
      }
      if (auto it = ready_at.find(file.target); it != ready_at.end()) {
        const ReadyFile& was = j.files[it->second];
        if (was.temp != file.temp || was.backup != file.backup || was.new_digest != file.new_digest ||
            was.old_digest != file.old_digest || was.new_mode != file.new_mode || was.old_mode != file.old_mode) {
          return bad(fmt::format("a second record of the prepared file {}", file.target));
        }
        continue;  // the same record again
      }
      ready_at[file.target] = j.files.size();
      j.files.push_back(std::move(file));
    } else if ((r.kind == "commit" || r.kind == "rollback") && f.empty()) {
      if (j.files.empty()) return bad(fmt::format("{} of no prepared file", r.kind));
      j.state = r.kind == "commit" ? Journal::State::kCommitting : Journal::State::kRollingBack;
    } else if (r.kind == "discard" && f.empty()) {
      // The writer removes what it made, before any file was replaced.
      if (j.state == Journal::State::kPreparing) j.state = Journal::State::kDiscarding;
    } else if (r.kind == "beside" && f.size() == 3 && (f[2] == "new" || f[2] == "old")) {
      if (j.state != Journal::State::kCommitting && j.state != Journal::State::kRollingBack) {
        return bad("a version left beside a file of a write not committed");
      }
      if (!ready_at.count(f[1]) || !IsBesideNameOf(f[0], f[1])) {
        return bad(fmt::format("{} is not a name beside the prepared file {}", f[0], f[1]));
      }
      j.beside.push_back(BesideFile{f[0], f[1], f[2] == "old"});
    } else {
      return bad("not a record of a transaction");
    }
  }
  std::erase(j.made, std::string());
  return j;
}

// ---- the tree as it is ----

// The files below a tree's directory, reached from its descriptor without following a symbolic
// link on the way: a directory of the tree replaced by a link since the journal was written
// leads nowhere.
class TreeDir {
 public:
  explicit TreeDir(const std::string& dir) : dir_(dir), fd_(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
  ~TreeDir() {
    if (fd_ >= 0) close(fd_);
  }
  TreeDir(const TreeDir&) = delete;
  TreeDir& operator=(const TreeDir&) = delete;
  bool ok() const { return fd_ >= 0; }
  const std::string& dir() const { return dir_; }

  // The directory holding `rel`, opened: a descriptor (-1 with errno set on failure).
  int OpenParent(const std::string& rel) const {
    int fd = dup(fd_);
    for (size_t at = 0, slash; fd >= 0 && (slash = rel.find('/', at)) != std::string::npos; at = slash + 1) {
      const std::string el = rel.substr(at, slash - at);
      int next = openat(fd, el.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      int e = errno;
      close(fd);
      fd = next;
      errno = e;
    }
    return fd;
  }

  struct Seen {
    bool absent = false;
    bool regular = false;
    std::string digest;
    int mode = kNoMode;
    dev_t dev = 0;
    ino_t ino = 0;
  };

  // What is at `rel` now: nothing, a regular file (the digest of its content, its permission
  // bits), or something else.
  Result<Seen> See(const std::string& rel) const {
    Seen seen;
    int dfd = OpenParent(rel);
    if (dfd < 0) {
      if (errno == ENOENT) {
        seen.absent = true;
        return seen;
      }
      return tx_error("open the directory of", below(dir_, rel), errno);
    }
    int fd = openat(dfd, BaseOf(rel).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    int e = errno;
    close(dfd);
    if (fd < 0) {
      if (e == ENOENT) seen.absent = true;
      // A link, a FIFO without a writer, a socket: something that is no file of the writer's.
      if (e == ENOENT || e == ELOOP || e == ENXIO) return seen;
      return tx_error("open", below(dir_, rel), e);
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      close(fd);
      return seen;
    }
    seen.regular = true;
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
        return tx_error("read", below(dir_, rel), re);
      }
      if (n == 0) break;
      h.Write(std::string_view(buf, static_cast<size_t>(n)));
    }
    close(fd);
    seen.digest = common::HexEncode(h.Sum());
    return seen;
  }

  // True when nothing is at `rel` (not even a dangling link).
  bool Free(const std::string& rel) const {
    int dfd = OpenParent(rel);
    if (dfd < 0) return false;
    struct stat st {};
    int rc = fstatat(dfd, BaseOf(rel).c_str(), &st, AT_SYMLINK_NOFOLLOW);
    int e = errno;
    close(dfd);
    return rc != 0 && e == ENOENT;
  }

  // Renames `from` over `to` (both in one directory); `no_replace`: only when `to` is free.
  Error Rename(const std::string& from, const std::string& to, bool no_replace = false) const {
    int dfd = OpenParent(to);
    if (dfd < 0) return tx_error("rename", below(dir_, to), errno);
    int rc = renameat2(dfd, BaseOf(from).c_str(), dfd, BaseOf(to).c_str(), no_replace ? RENAME_NOREPLACE : 0);
    int e = errno;
    close(dfd);
    if (rc != 0) return MakePathError("rename", below(dir_, to), e);
    return nullptr;
  }

  // A second name `to` for the file `from` (both in one directory).
  Error Link(const std::string& from, const std::string& to) const {
    int dfd = OpenParent(to);
    if (dfd < 0) return tx_error("link", below(dir_, to), errno);
    int rc = linkat(dfd, BaseOf(from).c_str(), dfd, BaseOf(to).c_str(), 0);
    int e = errno;
    close(dfd);
    if (rc != 0) return MakePathError("link", below(dir_, to), e);
    return nullptr;
  }

  // Removes `rel`; a name already gone is fine.
  Error Remove(const std::string& rel) const {
    int dfd = OpenParent(rel);
    if (dfd < 0) return errno == ENOENT ? nullptr : tx_error("remove", below(dir_, rel), errno);
    int rc = unlinkat(dfd, BaseOf(rel).c_str(), 0);
    int e = errno;
    close(dfd);
    if (rc != 0 && e != ENOENT) return tx_error("remove", below(dir_, rel), e);
    return nullptr;
  }

  // Flushes the directory of each of `rels`, once each.
  void SyncDirsOf(const std::vector<std::string>& rels) const {
    std::unordered_set<std::string> done;
    for (const std::string& rel : rels) {
      const size_t slash = rel.rfind('/');
      std::string d = slash == std::string::npos ? "" : rel.substr(0, slash + 1);
      if (!done.insert(d).second) continue;
      int dfd = OpenParent(d + "x");
      if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
      }
    }
  }

 private:
  std::string dir_;
  int fd_;
};

using Seen = TreeDir::Seen;

bool holds(const Seen& s, const std::string& digest) { return s.regular && s.digest == digest; }
bool has_mode(const Seen& s, int mode) { return mode == kNoMode || s.mode == mode; }

// The target holds what the killed writer put there: its new content and mode.
bool is_new(const Seen& t, const ReadyFile& f) { return holds(t, f.new_digest) && has_mode(t, f.new_mode); }

// The target is what the killed writer found: its old content and mode (or nothing, for a new file).
bool is_old(const Seen& t, const ReadyFile& f) {
  return f.old_digest.empty() ? t.absent : holds(t, f.old_digest) && has_mode(t, f.old_mode);
}

bool same_file(const Seen& a, const Seen& b) { return a.regular && b.regular && a.dev == b.dev && a.ino == b.ino; }

// ---- what a recovery does ----

struct Step {
  enum class Kind {
    kPut,     // `from` (a temporary or a backup) over the target
    kRemove,  // the target (a new file) goes
    kBeside,  // `from` moves beside the target, to `name`
    kLink,    // the target gets a second name `name` beside it (before its backup is put over it)
  } kind;
  std::string from, target, name;
  bool earlier = false;  // kBeside, kLink: the version is the target's old content
};

// A write is settled whole: finished when every target still holds what the killed writer left
// there (its old content, or the new content it placed) and every new file is there to finish it;
// otherwise undone, for every target whose old content is still at hand. A target the user changed
// since (content or mode, removed or made) is kept, and then the killed run's versions (and the
// old content of the target the user changed) are left beside their targets.
struct Plan {
  bool forward = false;
  std::vector<Step> steps;
  std::vector<std::string> changed;       // targets the user changed since, kept as they are
  std::vector<std::string> undone;        // targets the undo puts back (or removes)
  std::vector<std::string> not_undone;    // targets whose old content is gone: they keep the new one
  std::vector<std::string> lost;          // why the write can be neither finished nor undone
};

Result<Plan> plan_settling(const TreeDir& tree, const Journal& j) {
  Plan plan;
  std::vector<Seen> seen;
  seen.reserve(j.files.size());
  for (const ReadyFile& f : j.files) {
    auto t = tree.See(f.target);
    if (!t.ok()) return t.error();
    if (!is_new(*t, f) && !is_old(*t, f)) plan.changed.push_back(f.target);
    seen.push_back(std::move(*t));
  }
  // Versions a recovery already left beside (it was killed): not moved again.
  std::unordered_set<std::string> beside_new;
  for (const BesideFile& b : j.beside) {
    if (!b.earlier && !tree.Free(b.name)) beside_new.insert(b.target);
  }

  std::vector<std::string> lost_forward;
  if (j.state == Journal::State::kCommitting && plan.changed.empty()) {
    plan.forward = true;
    for (size_t i = 0; i < j.files.size(); ++i) {
      const ReadyFile& f = j.files[i];
      if (is_new(seen[i], f)) continue;
      auto p = tree.See(f.temp);
      if (!p.ok()) return p.error();
      if (holds(*p, f.new_digest)) {
        plan.steps.push_back(Step{Step::Kind::kPut, f.temp, f.target, "", false});
      } else {
        lost_forward.push_back(fmt::format("the new {} ({}) is gone or changed", f.target, f.temp));
      }
    }
    if (lost_forward.empty()) return plan;
    plan.forward = false;
    plan.steps.clear();
  }

  const bool keep = !plan.changed.empty();
  for (size_t i = 0; i < j.files.size(); ++i) {
    const ReadyFile& f = j.files[i];
    const Seen& t = seen[i];
    const bool changed = !is_new(t, f) && !is_old(t, f);
    std::optional<Seen> b;
    if (!f.backup.empty()) {
      auto s = tree.See(f.backup);
      if (!s.ok()) return s.error();
      b = std::move(*s);
    }
    const bool backed_up = b && holds(*b, f.old_digest);
    bool prepared = false;  // the temporary is there with the new content: the target was not replaced
    auto temp_beside = [&]() -> Error {
      auto p = tree.See(f.temp);
      if (!p.ok()) return p.error();
      prepared = holds(*p, f.new_digest) || beside_new.count(f.target);
      if (holds(*p, f.new_digest) && !beside_new.count(f.target)) {
        plan.steps.push_back(Step{Step::Kind::kBeside, f.temp, f.target, "", false});
      }
      return nullptr;
    };
    if (changed) {
      if (Error err = temp_beside()) return err;
      // The user changed the killed run's version: the old content is kept beside it as well.
      if (!prepared && backed_up && !same_file(*b, t)) {
        plan.steps.push_back(Step{Step::Kind::kBeside, f.backup, f.target, "", true});
      }
    } else if (!is_old(t, f)) {  // the new content is in place
      if (f.old_digest.empty()) {
        if (keep && !beside_new.count(f.target)) {
          plan.steps.push_back(Step{Step::Kind::kBeside, f.target, f.target, "", false});
        } else {
          plan.steps.push_back(Step{Step::Kind::kRemove, "", f.target, "", false});
        }
        plan.undone.push_back(f.target);
      } else if (backed_up) {
        if (keep && !beside_new.count(f.target)) {
          plan.steps.push_back(Step{Step::Kind::kLink, "", f.target, "", false});
        }
        plan.steps.push_back(Step{Step::Kind::kPut, f.backup, f.target, "", false});
        plan.undone.push_back(f.target);
      } else {
        plan.not_undone.push_back(f.target);
        lost_forward.push_back(fmt::format("the old {} ({}) is gone or changed",
                                           f.target, f.backup.empty() ? "no backup" : f.backup));
      }
    } else {  // still the old content
      plan.undone.push_back(f.target);
      if (keep) {
        if (Error err = temp_beside()) return err;
      }
    }
  }
  if (!keep && !plan.not_undone.empty()) plan.lost = std::move(lost_forward);
  return plan;
}

std::string user_name(uid_t uid) {
  struct passwd pw {}, *found = nullptr;
  char buf[4096];
  if (getpwuid_r(uid, &pw, buf, sizeof buf, &found) == 0 && found != nullptr) {
    return fmt::format("{} (uid {})", pw.pw_name, uid);
  }
  return fmt::format("uid {}", uid);
}

std::string joined(const std::vector<std::string>& items, std::string_view sep = ", ") {
  std::string out;
  for (const auto& i : items) out += (out.empty() ? "" : std::string(sep)) + i;
  return out;
}

// Calls `found` with each side file of a write in the tree `dir` (".<name>.tmp-XXXXXX",
// ".<name>.bak-XXXXXX"), its kind ("tmp" or "bak") and its target, all relative to `dir`.
void each_side_file(const std::string& dir,
                    const std::function<void(const std::string& rel, std::string_view kind, const std::string& target)>&
                        found) {
  (void)Walk(dir, [&](const WalkEntry& e, Error err) -> Error {
    if (err || e.type != EntryType::Regular) return nullptr;
    const std::string base = BaseOf(e.rel);
    if (base.size() < 2 || base[0] != '.') return nullptr;
    for (const std::string_view kind : {"tmp", "bak"}) {
      const std::string mark = fmt::format(".{}-", kind);
      const size_t at = base.rfind(mark);
      if (at == std::string::npos || at < 2 || base.size() != at + mark.size() + 6) continue;
      const std::string target = e.rel.substr(0, e.rel.size() - base.size()) + base.substr(1, at - 1);
      if (IsSideNameOf(e.rel, target, kind)) found(e.rel, kind, target);
    }
    return nullptr;
  });
}

// The side files of a write found in the tree `dir`, each with what it holds, for a message about
// a write that cannot be settled.
std::vector<std::string> side_files_in(const std::string& dir) {
  std::vector<std::string> found;
  each_side_file(dir, [&](const std::string& rel, std::string_view kind, const std::string& target) {
    found.push_back(
        fmt::format("{} ({} of {})", rel, kind == "tmp" ? "a new version" : "the earlier version", target));
  });
  return found;
}

// The message for a write that cannot be settled: the journal and the side files to look at, and
// the way on.
Error cannot_settle(const std::string& dir, const std::string& journal, const std::string& why) {
  const std::vector<std::string> sides = side_files_in(dir);
  std::string look = sides.empty() ? fmt::format("its journal is {}", journal)
                                   : fmt::format("its journal is {}, its side files in {} are {}", journal, dir,
                                                 joined(sides));
  return common::New(fmt::format(
      "an interrupted write to {} cannot be settled: {}; nothing was changed; {}. To go on, put each file of the "
      "write as it should be (the side files hold its earlier and its new versions), then remove the journal and "
      "the side files",
      dir, why, look));
}

Error unreadable_journal(const std::string& journal, const Error& why) {
  const std::string dir = DirOf(journal);
  struct stat st {};
  const auto* pe = common::As<PathError>(why);
  if (pe && pe->errnum() == EACCES && lstat(journal.c_str(), &st) == 0 && st.st_uid != geteuid()) {
    return common::New(fmt::format(
        "the journal {} of an interrupted write to {} was left by a run of user {} and cannot be read ({}); "
        "nothing was changed: run the command again as that user to settle it",
        journal, dir, user_name(st.st_uid), strerror(EACCES)));
  }
  return cannot_settle(dir, journal, fmt::format("its journal {} cannot be read ({})", journal, common::TextOf(why)));
}

// Signs that the write of a journal without "commit" began all the same (the journal was cut
// short after the fact): a target holding its recorded new content, or a file the writer made
// that is gone though the journal goes on after its record. Empty when none.
Result<std::string> signs_of_a_write(const TreeDir& tree, const Journal& j) {
  for (const ReadyFile& f : j.files) {
    auto t = tree.See(f.target);
    if (!t.ok()) return t.error();
    if (f.new_digest != f.old_digest && holds(*t, f.new_digest)) {
      return fmt::format("{} already holds its new content", f.target);
    }
  }
  for (const std::string& name : j.made) {
    if ((name == j.made_last && !j.cut) || !tree.Free(name)) continue;
    return fmt::format("{}, made by the write, is gone", name);
  }
  // A journal that holds no record at all: the writer was killed before its first record, or the
  // journal lost everything it held. Backups are recorded before they are made, so a backup in the
  // tree then tells the second (no writer keeps one without its journal naming it).
  if (j.targets.empty()) {
    std::string backup;
    each_side_file(tree.dir(), [&](const std::string& rel, std::string_view kind, const std::string& target) {
      if (backup.empty() && kind == "bak") backup = fmt::format("{}, a backup of {}, is not in it", rel, target);
    });
    return backup;
  }
  // Backups are made once every temporary is: one the journal does not name, of a file it names,
  // was recorded in a part of the journal that is lost.
  std::unordered_set<std::string> dirs;
  for (const std::string& target : j.targets) {
    const size_t slash = target.rfind('/');
    dirs.insert(slash == std::string::npos ? "" : target.substr(0, slash + 1));
  }
  for (const std::string& d : dirs) {
    auto names = ReadDirNames(d.empty() ? tree.dir() : below(tree.dir(), d.substr(0, d.size() - 1)));
    if (!names.ok()) continue;
    for (const std::string& n : *names) {
      const size_t at = n.rfind(".bak-");
      if (n.size() < 2 || n[0] != '.' || at == std::string::npos || at < 2) continue;
      const std::string side = d + n, target = d + n.substr(1, at - 1);
      if (j.recorded.count(side)) continue;
      if (j.targets.count(target) && IsSideNameOf(side, target, "bak")) {
        return fmt::format("{}, a backup of {}, is not in it", side, target);
      }
      if (at - 1 < 150) continue;
      for (const std::string& t : j.targets) {  // a name cut to fit keeps the start of its target's
        if (t.size() > target.size() && t.starts_with(target) && IsSideNameOf(side, t, "bak")) {
          return fmt::format("{}, a backup of {}, is not in it", side, t);
        }
      }
    }
  }
  return std::string();
}

// Removes the side files the writer made, each only while it is still what the writer made: a
// temporary or backup with recorded facts must hold its recorded content (or be the same file as
// its target); one left otherwise is named in `left`.
void remove_made(const TreeDir& tree, const Journal& j, std::vector<std::string>& left) {
  std::unordered_map<std::string, std::pair<const ReadyFile*, bool>> of;  // name -> its file, is a backup
  for (const ReadyFile& f : j.files) {
    of[f.temp] = {&f, false};
    if (!f.backup.empty()) of[f.backup] = {&f, true};
  }
  for (const std::string& name : j.made) {
    if (auto it = of.find(name); it != of.end()) {
      const auto [f, is_backup] = it->second;
      auto s = tree.See(name);
      if (!s.ok() || s->absent) continue;
      auto t = tree.See(f->target);
      if (!(t.ok() && same_file(*t, *s)) && !holds(*s, is_backup ? f->old_digest : f->new_digest)) {
        left.push_back(name);
        continue;
      }
    }
    if (tree.Remove(name)) left.push_back(name);
  }
}

// Appends `records` to the journal and flushes it, before what they announce is done. A journal
// this user may not write (another user's run left it) is replaced by a copy with them.
Error append_to_journal(const std::string& journal, std::string_view text, const std::string& records) {
  int fd = open(journal.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    Error err = write_all(fd, records, journal);
    if (!err && fsync(fd) != 0) err = tx_error("sync", journal, errno);
    close(fd);
    return err;
  }
  if (errno != EACCES && errno != EPERM) return tx_error("open", journal, errno);
  const std::string copy = SideNameOf(journal, "tmp");
  fd = open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return tx_error("create", copy, errno);
  Error err = write_all(fd, std::string(text) + records, copy);
  if (!err && fsync(fd) != 0) err = tx_error("sync", copy, errno);
  close(fd);
  if (!err && rename(copy.c_str(), journal.c_str()) != 0) err = tx_error("rename", journal, errno);
  if (err) unlink(copy.c_str());
  sync_dir(DirOf(journal));
  return err;
}

// Carries out `plan`. The versions moved beside their targets get their names first, recorded in
// the journal, so that whoever completes a recovery that was killed names them.
Error carry_out(const TreeDir& tree, const std::string& journal, std::string_view text, Plan& plan,
                std::vector<std::string>& touched, const Seam* seam) {
  std::string records;
  std::unordered_set<std::string> chosen;
  for (Step& s : plan.steps) {
    if (s.kind != Step::Kind::kBeside && s.kind != Step::Kind::kLink) continue;
    for (int tries = 0;; ++tries) {
      s.name = BesideNameOf(s.target);
      if (tree.Free(s.name) && chosen.insert(s.name).second) break;
      if (tries > 10) return tx_error("name a version beside", below(tree.dir(), s.target), EEXIST);
    }
    records += EncodeRecord("beside", {s.name, s.target, s.earlier ? "old" : "new"});
  }
  if (!records.empty()) {
    if (Error err = append_to_journal(journal, text, records)) return err;
  }
  for (const Step& s : plan.steps) {
    if (injected_after_fault(seam, "settle", below(tree.dir(), s.target))) return tx_error("settle", below(tree.dir(), s.target), errno);
    switch (s.kind) {
      case Step::Kind::kPut:
        if (Error err = tree.Rename(s.from, s.target)) return err;
        break;
      case Step::Kind::kRemove:
        if (Error err = tree.Remove(s.target)) return err;
        break;
      case Step::Kind::kBeside:
        if (Error err = tree.Rename(s.from, s.name, true)) return err;
        break;
      case Step::Kind::kLink:
        if (Error err = tree.Link(s.target, s.name)) return err;
        break;
    }
    touched.push_back(s.target);
  }
  return nullptr;
}

// What a recovery did, in one line; empty when no file of the tree changed and nothing was left
// beside or in place.
std::string settled_note(const std::string& dir, const Journal& j, const Plan& plan,
                         const std::vector<std::string>& left) {
  std::vector<std::string> parts;
  std::vector<std::string> beside;
  std::unordered_set<std::string> named;
  auto add_beside = [&](const std::string& name, const std::string& target, bool earlier) {
    if (!named.insert(name).second) return;
    beside.push_back(fmt::format("{} ({} {})", name, earlier ? "the earlier" : "the interrupted write's", target));
  };
  for (const BesideFile& b : j.beside) add_beside(b.name, b.target, b.earlier);
  for (const Step& s : plan.steps) {
    if (s.kind == Step::Kind::kBeside || s.kind == Step::Kind::kLink) add_beside(s.name, s.target, s.earlier);
  }
  if (!plan.steps.empty() || !plan.changed.empty() || !beside.empty()) {
    std::vector<std::string> targets;
    for (const ReadyFile& f : j.files) targets.push_back(f.target);
    if (plan.forward) {
      parts.push_back(fmt::format("finished an interrupted write to {}: {}", dir, joined(targets)));
    } else if (plan.changed.empty()) {
      parts.push_back(fmt::format("undid an interrupted write to {}: {}", dir, joined(targets)));
    } else {
      parts.push_back(fmt::format("undid an interrupted write to {}{}{}", dir,
                                  plan.undone.empty() ? "" : ": ", joined(plan.undone)));
      parts.push_back(fmt::format("kept {} as changed since", joined(plan.changed)));
    }
    if (!plan.not_undone.empty()) {
      parts.push_back(fmt::format("{} could not be undone (the earlier version is gone) and hold the interrupted "
                                  "write's version",
                                  joined(plan.not_undone)));
    }
    if (!beside.empty()) parts.push_back(fmt::format("left beside: {}", joined(beside)));
  }
  if (!left.empty()) {
    parts.push_back(fmt::format("left {} of an interrupted write to {} in place (changed since, or not removable)",
                                joined(left), dir));
  }
  return joined(parts, "; ");
}

}  // namespace

std::string JournalPathOf(const std::string& dir) {
  return Join(FollowLink(Clean(dir)), fmt::format(".{}.journal", kTreeName));
}

Result<std::string> RecoverTransaction(const std::string& journal, const Seam* seam) {
  const std::string dir = DirOf(journal);
  auto text = ReadRecordFile(journal);
  if (!text.ok()) {
    const auto* pe = common::As<PathError>(text.error());
    if (pe && pe->errnum() == ENOENT) return std::string();
    return unreadable_journal(journal, text.error());
  }
  auto j = parse_journal(*text);
  if (!j.ok()) {
    return cannot_settle(dir, journal, fmt::format("its journal {} is damaged ({})", journal, common::TextOf(j.error())));
  }
  if (j->cut) {
    return cannot_settle(dir, journal, fmt::format("its journal {} is cut short (its last line has no end)", journal));
  }
  TreeDir tree(dir);
  if (!tree.ok()) return tx_error("open", dir, errno);
  auto failed = [&](const Error& err) {
    return common::New(fmt::format("an interrupted write to {} could not be settled: {}; the journal {} is kept for "
                                   "the next try",
                                   dir, common::TextOf(err), journal));
  };

  std::vector<std::string> left;
  std::string note;
  if (j->state == Journal::State::kPreparing || j->state == Journal::State::kDiscarding) {
    // No file was replaced, unless the journal lost its end: then what is found tells.
    if (j->state == Journal::State::kPreparing) {
      auto signs = signs_of_a_write(tree, *j);
      if (!signs.ok()) return failed(signs.error());
      if (!signs->empty()) {
        return cannot_settle(dir, journal,
                             fmt::format("its journal {} records no commit, yet {}", journal, *signs));
      }
    }
    remove_made(tree, *j, left);
    tree.SyncDirsOf(j->made);
    note = settled_note(dir, *j, Plan{}, left);
  } else {
    auto plan = plan_settling(tree, *j);
    if (!plan.ok()) return failed(plan.error());
    if (!plan->lost.empty()) {
      return cannot_settle(dir, journal, fmt::format("it can be neither finished nor undone: {}", joined(plan->lost, "; ")));
    }
    std::vector<std::string> touched;
    if (Error err = carry_out(tree, journal, *text, *plan, touched, seam)) return failed(err);
    tree.SyncDirsOf(touched);
    remove_made(tree, *j, left);
    tree.SyncDirsOf(j->made);
    // The versions an earlier recovery left beside, as they are now.
    std::erase_if(j->beside, [&](const BesideFile& b) { return tree.Free(b.name); });
    note = settled_note(dir, *j, *plan, left);
  }
  if (unlink(journal.c_str()) != 0 && errno != ENOENT) return failed(tx_error("remove", journal, errno));
  sync_dir(dir);
  return note;
}

PendingWrite PendingWriteIn(const std::string& journal) {
  auto text = ReadRecordFile(journal);
  if (!text.ok()) {
    const auto* pe = common::As<PathError>(text.error());
    if (pe && (pe->errnum() == ENOENT || pe->errnum() == ENOTDIR)) return PendingWrite::kNone;
    return PendingWrite::kBegun;
  }
  auto j = parse_journal(*text);
  if (!j.ok() || j->cut) return PendingWrite::kBegun;
  if (j->state == Journal::State::kDiscarding) return PendingWrite::kNotBegun;
  if (j->state != Journal::State::kPreparing) return PendingWrite::kBegun;
  // No "commit": no file replaced, unless the journal lost its end (then the recovery refuses it).
  TreeDir tree(DirOf(journal));
  if (!tree.ok()) return PendingWrite::kBegun;
  auto signs = signs_of_a_write(tree, *j);
  return signs.ok() && signs->empty() ? PendingWrite::kNotBegun : PendingWrite::kBegun;
}

namespace {

// Why this process may not write the directory `dir` (EACCES, EROFS, ...); 0 when it may.
int cannot_write(const std::string& dir) {
  return faccessat(AT_FDCWD, dir.c_str(), W_OK, AT_EACCESS) == 0 ? 0 : errno;
}

// The failure `err` to take the lock of `dir` or to settle its journal, said as what it is when a
// killed writer's journal is there and this process may not write the directory: only a run that
// may settles it.
Error unsettled(const std::string& dir, const std::string& journal, Error err) {
  const int why = cannot_write(dir);
  if (why == 0 || why == ENOENT || PendingWriteIn(journal) == PendingWrite::kNone) return err;
  return common::New(fmt::format("a write to {} is pending (the journal {} of a run that ended) and this run cannot "
                                 "settle it: writing {}: {}; a run with write access to {} settles it",
                                 dir, journal, dir, strerror(why), dir));
}

}  // namespace

Result<TreeReadLock> TreeReadLock::Acquire(const std::string& dir, std::chrono::milliseconds wait,
                                           const OnWait& on_wait, const Seam* seam) {
  const std::string clean = Clean(dir);
  const std::string followed = FollowLink(clean);
  const std::string journal = JournalPathOf(clean);
  const auto give_up = std::chrono::steady_clock::now() + wait;
  auto left = [&] {
    auto d = std::chrono::duration_cast<std::chrono::milliseconds>(give_up - std::chrono::steady_clock::now());
    return std::max(d, std::chrono::milliseconds(0));
  };
  std::string note;
  auto add_note = [&](const std::string& n) {
    if (!n.empty()) note += (note.empty() ? "" : "; ") + n;
  };
  bool tried_clearing = false;
  for (;;) {
    auto shared = FileLock::AcquireTree(followed, left(), LockMode::kShared, on_wait);
    if (!shared.ok()) {
      if (!common::Is(shared.error(), ErrLockFileNotMade)) return unsettled(clean, journal, shared.error());
      // No lock file, and none can be made here: only a user who may write the directory could be
      // writing it. A write a killed writer left is for such a run to settle.
      if (PendingWriteIn(journal) == PendingWrite::kBegun) return unsettled(clean, journal, shared.error());
      return TreeReadLock(FileLock(), false, note);
    }
    // Under the shared lock no writer is at work: a journal there is a killed writer's.
    const PendingWrite pending = PendingWriteIn(journal);
    if (pending == PendingWrite::kNone || (pending == PendingWrite::kNotBegun && tried_clearing)) {
      return TreeReadLock(std::move(*shared), true, note);
    }
    shared->Release();
    if (pending == PendingWrite::kNotBegun) {
      // No file was replaced: cleared only when the tree is free at once; else read as it is.
      tried_clearing = true;
      auto cleared = TreeLock::Acquire(clean, std::chrono::milliseconds(0), nullptr, seam);
      if (cleared.ok()) add_note(cleared->recovered());
      continue;
    }
    // Settled under the exclusive lock, then read under the shared one once the journal is gone:
    // a writer that comes in between is waited for like any other.
    if (left().count() == 0) {
      return common::New(fmt::format("lock {}: a write to it was settled and begun again until the wait ran out",
                                     clean));
    }
    auto settled = TreeLock::Acquire(clean, left(), on_wait, seam);
    if (!settled.ok()) return settled.error();
    add_note(settled->recovered());
  }
}

// ---- the live transactions of this process ----

// What a transaction has made before it records "commit", shared with the exit path: a process
// that ends then (a signal while the files are being prepared) removes what it made and its
// journal, so that nothing of an unfinished write stays in the tree.
struct Transaction::Pending {
  std::mutex mu;
  std::string journal;
  int fd = -1;                    // the journal, once made
  std::vector<std::string> made;  // the temporaries and backups made, as paths
  bool over = false;              // the commit is recorded, or what was made is removed
};

namespace {

struct LiveTransactions {
  std::mutex mu;
  std::vector<std::shared_ptr<Transaction::Pending>> pending;
};

LiveTransactions& live() {
  static auto* l = new LiveTransactions;  // never destroyed: used until the very end
  return *l;
}

// Locks `mu` within a second, and by the exit path's deadline: the ending thread may be the one
// holding it.
bool lock_within(std::unique_lock<std::mutex>& lock, const proc::Deadline& deadline) {
  return deadline.Within(std::chrono::seconds(1)).WaitFor([&] { return lock.try_lock(); }, std::chrono::milliseconds(1));
}

// Under p.mu: records "discard", removes what was made, then the journal.
void discard_pending(Transaction::Pending& p) {
  if (p.over) return;
  p.over = true;
  if (p.fd >= 0) (void)write_all(p.fd, EncodeRecord("discard", {}), p.journal);
  for (const std::string& path : p.made) unlink(path.c_str());
  if (p.fd >= 0) {
    close(p.fd);
    p.fd = -1;
    unlink(p.journal.c_str());
  }
}

void discard_all_at_exit(const proc::Deadline& deadline) {
  if (!StopFinalSteps(deadline)) return;  // a commit under way: its journal settles it
  std::unique_lock lock(live().mu, std::defer_lock);
  if (!lock_within(lock, deadline)) return;
  for (const auto& p : live().pending) {
    std::unique_lock plock(p->mu, std::defer_lock);
    if (lock_within(plock, deadline)) discard_pending(*p);
  }
}

void unregister(const std::shared_ptr<Transaction::Pending>& p) {
  if (!p) return;
  std::lock_guard lock(live().mu);
  std::erase(live().pending, p);
}

}  // namespace

Transaction::Transaction(std::string journal, std::string root, const Seam* seam)
    : journal_(std::move(journal)), root_(std::move(root)), seam_(seam), pending_(std::make_shared<Pending>()) {
  static std::once_flag registered;
  std::call_once(registered, [] { proc::AtTerminate(discard_all_at_exit); });
  pending_->journal = journal_;
  std::lock_guard lock(live().mu);
  live().pending.push_back(pending_);
}

Transaction::Transaction(Transaction&& o) noexcept
    : journal_(std::move(o.journal_)),
      root_(std::move(o.root_)),
      seam_(o.seam_),
      pending_(std::move(o.pending_)),
      done_(std::exchange(o.done_, true)),
      entries_(std::move(o.entries_)),
      index_(std::move(o.index_)),
      warning_(std::move(o.warning_)) {}

Transaction& Transaction::operator=(Transaction&& o) noexcept {
  if (this != &o) {
    Discard();
    journal_ = std::move(o.journal_);
    root_ = std::move(o.root_);
    seam_ = o.seam_;
    pending_ = std::move(o.pending_);
    done_ = std::exchange(o.done_, true);
    entries_ = std::move(o.entries_);
    index_ = std::move(o.index_);
    warning_ = std::move(o.warning_);
  }
  return *this;
}

Transaction::~Transaction() { Discard(); }

int Transaction::journal_fd() const { return pending_ ? pending_->fd : -1; }

void Transaction::CloseJournal() {
  if (pending_ && pending_->fd >= 0) {
    close(pending_->fd);
    pending_->fd = -1;
  }
}

void Transaction::Discard() {
  if (done_) return;
  done_ = true;
  if (pending_) {
    std::lock_guard lock(pending_->mu);
    if (!pending_->over) {
      // Before the commit: the journal says the writer removes what it made, then the files go.
      discard_pending(*pending_);
    } else {
      // After a completed undo: the backups put back are gone, the temporaries too.
      for (Entry& e : entries_) {
        if (!e.backup.empty()) unlink(e.backup.c_str());
      }
      if (pending_->fd >= 0) {
        close(pending_->fd);
        pending_->fd = -1;
        unlink(journal_.c_str());
      }
    }
  }
  for (Entry& e : entries_) e.temp.Abandon();
  entries_.clear();
  index_.clear();
  unregister(pending_);
}

Error Transaction::Record(std::string_view line) {
  if (pending_->fd < 0) {
    // Readable by all, like the lock file: whoever comes next, under any user, can settle it.
    pending_->fd = open(journal_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (pending_->fd < 0) return tx_error("create", journal_, errno);
  }
  return write_all(pending_->fd, line, journal_);
}

Error Transaction::Ending(const std::string& path) const {
  return common::New(fmt::format("write {}: the process is ending", path));
}

// The temporary of `e` made: recorded before it exists, so that a kill at any moment leaves
// nothing the journal does not name.
Error Transaction::MakeTemporary(Entry& e, const std::string& path) {
  std::lock_guard lock(pending_->mu);
  if (pending_->over) return Ending(path);
  std::string temp_rel;
  int fd = -1;
  for (int tries = 0; fd < 0; ++tries) {
    temp_rel = SideNameOf(e.rel, "tmp");
    if (Error err = Record(EncodeRecord("temp", {temp_rel, e.rel}))) return common::Errorf("write {}: {}", path, err);
    fd = open(below(root_, temp_rel).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      int e_open = errno;
      // Not made by this writer: recorded as such, so that nothing ever removes it.
      (void)Record(EncodeRecord("taken", {temp_rel}));
      if (e_open != EEXIST || tries > 10) return tx_error("create temporary file for", path, e_open);
    }
  }
  e.temp_rel = temp_rel;
  e.temp = TempPath(below(root_, temp_rel), unlink_file, fd);
  pending_->made.push_back(e.temp.path());
  return nullptr;
}

// A temporary this writer made and removes again (a file put anew, or a put that failed).
void Transaction::DropTemporary(Entry& e) {
  if (e.temp.path().empty()) return;
  std::lock_guard lock(pending_->mu);
  if (!pending_->over) {
    (void)Record(EncodeRecord("gone", {e.temp_rel}));
    std::erase(pending_->made, e.temp.path());
  }
  e.temp.Abandon();
}

Error Transaction::Put(const std::string& path, std::string_view data, mode_t new_mode) {
  if (done_) return common::New(fmt::format("write {}: the transaction has ended", path));
  if (path.empty()) return common::New("write : empty file name");
  Entry e;
  const std::string followed = FollowLink(path);
  auto dir = real_dir(DirOf(followed));
  if (!dir.ok()) return common::Errorf("write {}: {}", path, dir.error());
  e.target = below(*dir, BaseOf(followed));
  e.rel = relative_to(root_, e.target);
  if (!is_target(e.rel)) {
    return common::New(fmt::format("write {}: not a file below {}, whose lock is held", path, root_));
  }
  mode_t mode = new_mode & 07777;
  struct stat st {};
  if (stat(e.target.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return common::New(fmt::format("write {}: is a directory", path));
    e.existed = true;
    mode = st.st_mode & 07777;
  }
  if (Error err = MakeTemporary(e, path)) return err;
  Error err = write_all(e.temp.fd(), data, path);
  if (!err && fchmod(e.temp.fd(), mode) != 0) err = tx_error("chmod", path, errno);
  // Flushed at the commit: through the descriptor kept open while the transaction holds few files,
  // by flushing the whole file system once it holds more.
  if (!err && entries_.size() >= kSyncEachUpTo && e.temp.Close() != 0) err = tx_error("close", path, errno);
  if (err) {
    DropTemporary(e);
    return err;
  }
  e.new_digest = digest_of(data);
  e.new_mode = static_cast<int>(mode);
  auto [at, added] = index_.try_emplace(e.target, entries_.size());
  if (added) {
    entries_.push_back(std::move(e));
  } else {
    DropTemporary(entries_[at->second]);
    entries_[at->second] = std::move(e);
  }
  return nullptr;
}

std::vector<std::string> Transaction::Paths() const {
  std::vector<std::string> paths;
  for (const Entry& e : entries_) paths.push_back(e.target);
  std::sort(paths.begin(), paths.end());
  return paths;
}

// Every temporary flushed, once all of them are written: flushing each as soon as it is written
// makes the file system slow to make the next ones (on ext4 each new file then skips the inodes
// freed a short while before, several times slower than the write itself). A few files are
// flushed one by one; many, by flushing the file system they are on, once (one call in place of a
// wait for each file, which for thousands of files takes longer than making them).
Error Transaction::SyncTemporaries() {
  Error err;
  const bool each = std::all_of(entries_.begin(), entries_.end(), [](const Entry& e) { return e.temp.fd() >= 0; });
  for (Entry& e : entries_) {
    if (each && !err && fsync(e.temp.fd()) != 0) err = tx_error("sync", e.target, errno);
    if (e.temp.Close() != 0 && !err) err = tx_error("close", e.target, errno);
  }
  if (each || err) return err;
  // Each file system that holds a directory of the files (a subdirectory can be another mount).
  std::vector<dev_t> synced;
  for (const std::string& dir : Dirs()) {
    int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat st {};
    if (dfd < 0 || fstat(dfd, &st) != 0) err = tx_error("sync", dir, errno);
    if (!err && std::find(synced.begin(), synced.end(), st.st_dev) == synced.end()) {
      if (syncfs(dfd) != 0) err = tx_error("sync", dir, errno);
      synced.push_back(st.st_dev);
    }
    if (dfd >= 0) close(dfd);
    if (err) return err;
  }
  return nullptr;
}

// The old content of every file that is replaced stays reachable until the end: a hard link (or
// a copy) beside it, with the digest of what it holds and its permission bits.
Error Transaction::MakeBackups() {
  for (Entry& e : entries_) {
    if (!e.existed) continue;
    std::lock_guard lock(pending_->mu);
    if (pending_->over) return Ending(e.target);
    const std::string backup_rel = SideNameOf(e.rel, "bak");
    const std::string backup = below(root_, backup_rel);
    if (Error err = Record(EncodeRecord("backup", {backup_rel, e.rel}))) {
      return common::Errorf("write {}: {}", e.target, err);
    }
    if (link(e.target.c_str(), backup.c_str()) != 0) {
      struct stat st {};
      mode_t mode = stat(e.target.c_str(), &st) == 0 ? st.st_mode & 07777 : 0600;
      if (Error err = copy_file(e.target, backup, mode)) {
        (void)Record(EncodeRecord("taken", {backup_rel}));
        return common::Errorf("write {}: {}", e.target, err);
      }
    }
    e.backup = backup;
    e.backup_rel = backup_rel;
    pending_->made.push_back(backup);
    auto old = ReadFile(backup);
    if (!old.ok()) return common::Errorf("write {}: {}", e.target, old.error());
    e.old_digest = digest_of(*old);
    struct stat st {};
    if (stat(backup.c_str(), &st) != 0) return tx_error("write", e.target, errno);
    e.old_mode = static_cast<int>(st.st_mode & 07777);
  }
  SyncDirs();
  return nullptr;
}

// What each file will be, then "commit", flushed: from here on the next holder of the lock
// finishes the commit, and the exit path leaves the files to it.
Error Transaction::RecordCommit() {
  std::lock_guard lock(pending_->mu);
  if (pending_->over) return Ending(entries_.front().target);
  for (const Entry& e : entries_) {
    const std::string_view backup = e.existed ? std::string_view(e.backup_rel) : "-";
    const std::string_view old = e.existed ? std::string_view(e.old_digest) : "-";
    const std::string old_mode = e.existed ? mode_text(e.old_mode) : "-";
    if (Error err = Record(EncodeRecord("ready", {e.rel, e.temp_rel, backup, e.new_digest, old,
                                                  mode_text(e.new_mode), old_mode}))) {
      return err;
    }
  }
  if (Error err = Record(EncodeRecord("commit", {}))) return err;
  // Failing, no file is replaced yet: the destructor removes what was made and the journal (should
  // "commit" be on disk and the process killed half way, the next holder finds the new files gone
  // and every target as it was, and undoes nothing).
  if (fsync(pending_->fd) != 0) return tx_error("sync", journal_, errno);
  pending_->over = true;
  return nullptr;
}

// The renames, in path order; `replaced` counts those done.
Error Transaction::RenameAll(size_t& replaced) {
  for (; replaced < entries_.size(); ++replaced) {
    Entry& e = entries_[replaced];
    if (Error err = AtSeam(seam_, &Seam::CommitFault, e.target)) return common::Errorf("write {}: {}", e.target, err);
    if (rename(e.temp.path().c_str(), e.target.c_str()) != 0) return tx_error("write", e.target, errno);
    e.temp.Keep();
  }
  return nullptr;
}

// After a failed rename: the replaced files get their old content back, the new ones go.
Error Transaction::Undo(size_t replaced, Error failed) {
  (void)Record(EncodeRecord("rollback", {}));
  fsync(journal_fd());
  for (size_t i = 0; i < replaced; ++i) {
    Entry& e = entries_[i];
    if (!e.existed) {
      unlink(e.target.c_str());
      continue;
    }
    if (injected_after_fault(seam_, "restore", e.target) || rename(e.backup.c_str(), e.target.c_str()) != 0) {
      // The journal stays: the next holder of the lock restores the rest.
      Error restore = tx_error("restore", e.target, errno);
      CloseJournal();
      done_ = true;
      unregister(pending_);
      return common::Join({failed, restore,
                           common::New(fmt::format("the next writer of {} completes the undo from {}", root_, journal_))});
    }
    e.backup.clear();
  }
  SyncDirs();
  Discard();
  return failed;
}

std::vector<std::string> Transaction::Dirs() const {
  std::vector<std::string> dirs;
  dirs.reserve(entries_.size());
  for (const Entry& e : entries_) dirs.push_back(DirOf(e.target));
  std::sort(dirs.begin(), dirs.end());
  dirs.erase(std::unique(dirs.begin(), dirs.end()), dirs.end());
  return dirs;
}

void Transaction::SyncDirs() const {
  for (const std::string& dir : Dirs()) sync_dir(dir);
}

// After the renames: the backups go, then the journal. A backup that cannot be removed keeps the
// journal, so that the next holder of the lock removes it.
void Transaction::Finish() {
  SyncDirs();
  std::vector<std::string> kept;
  for (Entry& e : entries_) {
    if (!e.backup.empty() && (injected_after_fault(seam_, "remove backup", e.target) || unlink(e.backup.c_str()) != 0) &&
        errno != ENOENT) {
      kept.push_back(fmt::format("{} ({})", e.backup, strerror(errno)));
    }
    e.backup.clear();
  }
  CloseJournal();
  if (kept.empty()) {
    unlink(journal_.c_str());
  } else {
    warning_ = fmt::format("could not remove the backup {}; the next writer of {} removes it", joined(kept), root_);
  }
  done_ = true;
  unregister(pending_);
}

Error Transaction::Commit(const std::function<void()>& landed) {
  if (done_) return common::New("write: the transaction has ended");
  if (entries_.empty()) {
    Discard();
    return nullptr;
  }
  std::sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) { return a.target < b.target; });
  for (size_t i = 0; i < entries_.size(); ++i) index_[entries_[i].target] = i;
  if (Error err = SyncTemporaries()) return err;  // the destructor removes what was made
  if (Error err = MakeBackups()) return err;
  // A signal that ends the process lands before "commit" is recorded (the exit path removes what
  // was made) or after the renames (and the undo or the clean-up that follows them), never in
  // between: the exit path waits for a final step under way and allows none once it has begun.
  FinalStep step;
  if (!step.allowed()) return Ending(entries_.front().target);
  if (Error err = RecordCommit()) return err;
  size_t replaced = 0;
  if (Error failed = RenameAll(replaced)) return Undo(replaced, failed);
  Finish();
  if (landed) landed();
  return nullptr;
}

Result<TreeLock> TreeLock::Acquire(const std::string& dir, std::chrono::milliseconds wait, const OnWait& on_wait,
                                   const Seam* seam) {
  std::string clean = Clean(dir);
  auto lock = FileLock::AcquireTree(FollowLink(clean), wait, LockMode::kExclusive, on_wait);
  if (!lock.ok()) return unsettled(clean, JournalPathOf(clean), lock.error());
  auto root = real_dir(FollowLink(clean));
  if (!root.ok()) return root.error();
  TreeLock tree(std::move(*lock), JournalPathOf(clean), std::move(*root), seam);
  auto note = RecoverTransaction(tree.journal_, seam);
  if (!note.ok()) return unsettled(clean, tree.journal_, note.error());
  tree.recovered_ = std::move(*note);
  return tree;
}

Result<Transaction> TreeLock::Begin() {
  // Whatever an earlier transaction of this holder left unfinished is settled first.
  auto note = RecoverTransaction(journal_, seam_);
  if (!note.ok()) return note.error();
  if (!note->empty()) recovered_ += (recovered_.empty() ? "" : "; ") + *note;
  return Transaction(journal_, root_, seam_);
}

}  // namespace vyx::platform::fs
