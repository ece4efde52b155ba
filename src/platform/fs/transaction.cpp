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
#include <utility>

#include "common/base/hex.h"
#include "platform/fs/final_step.h"
#include "platform/fs/fs.h"
#include "platform/fs/path_error.h"
#include "platform/fs/side_record.h"
#include "platform/hash/hash.h"

namespace vyx::platform::fs {
namespace {

// The name whose lock file (".vyx.lock") and journal (".vyx.journal") a tree's writers share, in
// the tree's directory itself: wherever the tree lies, its writers can make them there.
constexpr std::string_view kTreeName = "vyx";

Error tx_error(std::string_view what, const std::string& path, int err) {
  return common::New(fmt::format("{} {}: {}", what, path, strerror(err)));
}

std::mutex& fault_mu() {
  static std::mutex mu;
  return mu;
}

std::function<Error(const std::string&)>& fault() {
  static std::function<Error(const std::string&)> f;
  return f;
}

Error injected_fault(const std::string& target) {
  std::lock_guard lock(fault_mu());
  return fault() ? fault()(target) : nullptr;
}

std::function<Error(std::string_view, const std::string&)>& after_fault() {
  static std::function<Error(std::string_view, const std::string&)> f;
  return f;
}

// An injected failure of `step` for `target`, with the errno it stands for.
bool injected_after_fault(std::string_view step, const std::string& target) {
  std::lock_guard lock(fault_mu());
  if (!after_fault() || !after_fault()(step, target)) return false;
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

// One file of a transaction that reached "commit": the recorded facts.
struct ReadyFile {
  std::string target, temp, backup;  // relative to the tree; backup empty for a new file
  std::string new_digest, old_digest;  // old_digest empty for a new file
};

struct Journal {
  enum class State { kPreparing, kCommitting, kRollingBack } state = State::kPreparing;
  std::vector<std::string> made;  // the temporaries and backups the writer made, relative to the tree
  std::vector<ReadyFile> files;
};

bool is_digest(std::string_view d) {
  return d.size() == 64 && d.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// A file of the tree a transaction may write: below it, not its lock file or journal.
bool is_target(std::string_view rel) {
  return IsRelativeName(rel) && rel != fmt::format(".{}.lock", kTreeName) && rel != fmt::format(".{}.journal", kTreeName);
}

Result<Journal> parse_journal(std::string_view text) {
  auto records = ParseRecords(text);
  if (!records.ok()) return records.error();
  Journal j;
  auto made = [&](const std::string& name) { return std::find(j.made.begin(), j.made.end(), name) != j.made.end(); };
  for (const SideRecord& r : *records) {
    const auto& f = r.fields;
    auto bad = [&](std::string_view why) { return common::New(fmt::format("line {}: {}", r.line, why)); };
    if (r.kind == "temp" || r.kind == "backup") {
      if (f.size() != 2 || !is_target(f[1])) return bad(fmt::format("not a {} record of a file of the tree", r.kind));
      if (!IsSideNameOf(f[0], f[1], r.kind == "temp" ? "tmp" : "bak")) {
        return bad(fmt::format("{} is not a {} of {}", f[0], r.kind == "temp" ? "temporary" : "backup", f[1]));
      }
      j.made.push_back(f[0]);
    } else if (r.kind == "taken") {
      if (f.size() != 1 || !IsRelativeName(f[0])) return bad("not a record of a name found taken");
      std::erase(j.made, f[0]);
    } else if (r.kind == "ready") {
      if (f.size() != 5 || !is_target(f[0]) || !is_digest(f[3]) || (f[4] != "-" && !is_digest(f[4])) ||
          (f[2] == "-") != (f[4] == "-")) {
        return bad("not a record of a prepared file");
      }
      if (!IsSideNameOf(f[1], f[0], "tmp") || !made(f[1])) return bad(fmt::format("{} is not a temporary of {}", f[1], f[0]));
      if (f[2] != "-" && (!IsSideNameOf(f[2], f[0], "bak") || !made(f[2]))) {
        return bad(fmt::format("{} is not a backup of {}", f[2], f[0]));
      }
      j.files.push_back(ReadyFile{f[0], f[1], f[2] == "-" ? "" : f[2], f[3], f[4] == "-" ? "" : f[4]});
    } else if ((r.kind == "commit" || r.kind == "rollback") && f.empty()) {
      if (j.files.empty()) return bad(fmt::format("{} of no prepared file", r.kind));
      j.state = r.kind == "commit" ? Journal::State::kCommitting : Journal::State::kRollingBack;
    } else {
      return bad("not a record of a transaction");
    }
  }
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
    dev_t dev = 0;
    ino_t ino = 0;
  };

  // What is at `rel` now: nothing, a regular file and the digest of its content, or something else.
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

  void Sync(const std::string& rel) const {
    int dfd = OpenParent(rel);
    if (dfd >= 0) {
      fsync(dfd);
      close(dfd);
    }
  }

 private:
  std::string dir_;
  int fd_;
};

// ---- what a recovery does ----

struct Step {
  enum class Kind { kPut, kRemove, kBeside } kind;
  std::string from;    // kPut, kBeside: the temporary or the backup
  std::string target;  // the file of the tree
};

struct Plan {
  std::vector<Step> steps;
  std::vector<std::string> lost;  // why a file cannot be settled this way
};

// The target is what the killed writer left: its old content (or nothing, for a new file).
bool as_left(const TreeDir::Seen& t, const ReadyFile& f) {
  return f.old_digest.empty() ? t.absent : t.regular && t.digest == f.old_digest;
}

bool holds(const TreeDir::Seen& s, const std::string& digest) { return s.regular && s.digest == digest; }

// Finishing: every prepared file goes over its target, unless already there or the user's since.
Result<Plan> plan_forward(const TreeDir& tree, const std::vector<ReadyFile>& files) {
  Plan plan;
  for (const ReadyFile& f : files) {
    auto t = tree.See(f.target);
    if (!t.ok()) return t.error();
    if (holds(*t, f.new_digest)) continue;
    auto p = tree.See(f.temp);
    if (!p.ok()) return p.error();
    const bool prepared = holds(*p, f.new_digest);
    if (as_left(*t, f)) {
      if (prepared) {
        plan.steps.push_back(Step{Step::Kind::kPut, f.temp, f.target});
      } else {
        plan.lost.push_back(fmt::format("the new {} ({}) is gone or changed", f.target, f.temp));
      }
    } else if (prepared) {
      plan.steps.push_back(Step{Step::Kind::kBeside, f.temp, f.target});
    }
  }
  return plan;
}

// Undoing: every replaced target gets its old content back, every new one goes, unless the
// user's since.
Result<Plan> plan_back(const TreeDir& tree, const std::vector<ReadyFile>& files) {
  Plan plan;
  for (const ReadyFile& f : files) {
    auto t = tree.See(f.target);
    if (!t.ok()) return t.error();
    if (as_left(*t, f)) continue;
    std::optional<TreeDir::Seen> b;
    if (!f.backup.empty()) {
      auto seen = tree.See(f.backup);
      if (!seen.ok()) return seen.error();
      b = *seen;
    }
    const bool backed_up = b && holds(*b, f.old_digest);
    if (holds(*t, f.new_digest)) {
      if (f.old_digest.empty()) {
        plan.steps.push_back(Step{Step::Kind::kRemove, "", f.target});
      } else if (backed_up) {
        plan.steps.push_back(Step{Step::Kind::kPut, f.backup, f.target});
      } else {
        plan.lost.push_back(fmt::format("the old {} ({}) is gone or changed", f.target, f.backup));
      }
    } else if (backed_up) {
      plan.steps.push_back(Step{Step::Kind::kBeside, f.backup, f.target});
    }
  }
  return plan;
}

// A free name beside `target` for the version a recovery would have put there.
Result<std::string> move_beside(const TreeDir& tree, const std::string& from, const std::string& target) {
  for (int tries = 0;; ++tries) {
    const std::string name = fmt::format("{}.interrupted-{}", target, RandomLetters());
    Error err = tree.Rename(from, name, true);
    if (!err) return name;
    const auto* pe = common::As<PathError>(err);
    if (!pe || pe->errnum() != EEXIST || tries > 10) return err;
  }
}

std::string user_name(uid_t uid) {
  struct passwd pw {}, *found = nullptr;
  char buf[4096];
  if (getpwuid_r(uid, &pw, buf, sizeof buf, &found) == 0 && found != nullptr) {
    return fmt::format("{} (uid {})", pw.pw_name, uid);
  }
  return fmt::format("uid {}", uid);
}

std::string go_on(const std::string& dir, const std::string& journal) {
  return fmt::format("once the files of {} are checked, remove {} to go on", dir, journal);
}

Error unreadable_journal(const std::string& journal, const Error& why) {
  const std::string dir = DirOf(journal);
  struct stat st {};
  const auto* pe = common::As<PathError>(why);
  if (pe && pe->errnum() == EACCES && lstat(journal.c_str(), &st) == 0 && st.st_uid != geteuid()) {
    return common::New(fmt::format(
        "the journal {} of an interrupted write to {} was left by a run of user {} and cannot be read ({}): "
        "run the command again as that user to settle it, or {}",
        journal, dir, user_name(st.st_uid), strerror(EACCES), go_on(dir, journal)));
  }
  return common::New(fmt::format("the journal {} of an interrupted write to {} cannot be read ({}); nothing was "
                                 "changed: {}",
                                 journal, dir, common::TextOf(why), go_on(dir, journal)));
}

// Carries out `plan` (which finishes a write, or undoes it); what was left beside a target the
// user changed goes into `beside`.
Error carry_out(const TreeDir& tree, const Plan& plan, bool forward, std::vector<std::string>& beside) {
  for (const Step& s : plan.steps) {
    switch (s.kind) {
      case Step::Kind::kPut:
        if (Error err = tree.Rename(s.from, s.target)) return err;
        break;
      case Step::Kind::kRemove:
        if (Error err = tree.Remove(s.target)) return err;
        break;
      case Step::Kind::kBeside: {
        auto name = move_beside(tree, s.from, s.target);
        if (!name.ok()) return name.error();
        beside.push_back(fmt::format("kept {} as changed since, the {} version is {}", s.target,
                                     forward ? "interrupted write's" : "earlier", *name));
        break;
      }
    }
    tree.Sync(s.target);
  }
  return nullptr;
}

// Removes the side files the writer made, each only while it is still what the writer made: a
// temporary or backup with recorded facts must hold its recorded content (or be the same file as
// its target); one left otherwise is named in `left`.
void remove_made(const TreeDir& tree, const Journal& j, std::vector<std::string>& left) {
  for (const std::string& name : j.made) {
    const ReadyFile* of = nullptr;
    bool is_backup = false;
    for (const ReadyFile& f : j.files) {
      if (f.temp == name || f.backup == name) {
        of = &f;
        is_backup = f.backup == name;
      }
    }
    if (of != nullptr) {
      auto s = tree.See(name);
      if (!s.ok() || s->absent) continue;
      auto t = tree.See(of->target);
      const bool same = t.ok() && t->regular && t->dev == s->dev && t->ino == s->ino;
      if (!same && !holds(*s, is_backup ? of->old_digest : of->new_digest)) {
        left.push_back(name);
        continue;
      }
    }
    if (tree.Remove(name)) left.push_back(name);
  }
}

std::string joined(const std::vector<std::string>& items, std::string_view sep = ", ") {
  std::string out;
  for (const auto& i : items) out += (out.empty() ? "" : std::string(sep)) + i;
  return out;
}

}  // namespace

void SetCommitFaultForTesting(std::function<Error(const std::string& target)> f) {
  std::lock_guard lock(fault_mu());
  fault() = std::move(f);
}

void SetAfterCommitFaultForTesting(std::function<Error(std::string_view step, const std::string& target)> f) {
  std::lock_guard lock(fault_mu());
  after_fault() = std::move(f);
}

std::string JournalPathOf(const std::string& dir) {
  return Join(FollowLink(Clean(dir)), fmt::format(".{}.journal", kTreeName));
}

Result<std::string> RecoverTransaction(const std::string& journal) {
  const std::string dir = DirOf(journal);
  auto text = ReadRecordFile(journal);
  if (!text.ok()) {
    const auto* pe = common::As<PathError>(text.error());
    if (pe && pe->errnum() == ENOENT) return std::string();
    return unreadable_journal(journal, text.error());
  }
  auto j = parse_journal(*text);
  if (!j.ok()) {
    return common::New(fmt::format("the journal {} of an interrupted write to {} cannot be used ({}); nothing was "
                                   "changed: {}",
                                   journal, dir, common::TextOf(j.error()), go_on(dir, journal)));
  }
  TreeDir tree(dir);
  if (!tree.ok()) return tx_error("open", dir, errno);
  auto failed = [&](const Error& err) {
    return common::New(fmt::format("an interrupted write to {} could not be settled: {}; the journal {} is kept for "
                                   "the next try",
                                   dir, common::TextOf(err), journal));
  };

  Plan plan;
  bool forward = false;
  if (j->state == Journal::State::kCommitting) {
    // Finished when every prepared file is there to finish it; else undone, which needs the old
    // files instead.
    Result<Plan> fwd = plan_forward(tree, j->files);
    if (!fwd.ok()) return failed(fwd.error());
    forward = fwd->lost.empty();
    plan = std::move(*fwd);
  }
  if (j->state != Journal::State::kPreparing && !forward) {
    Result<Plan> back = plan_back(tree, j->files);
    if (!back.ok()) return failed(back.error());
    plan.lost.insert(plan.lost.end(), back->lost.begin(), back->lost.end());
    if (plan.lost.empty() || back->lost.empty()) plan = std::move(*back);
  }
  if (!plan.lost.empty()) {
    return common::New(fmt::format("an interrupted write to {} can be neither finished nor undone: {}; nothing was "
                                   "changed: {}",
                                   dir, joined(plan.lost, "; "), go_on(dir, journal)));
  }
  std::vector<std::string> beside, left;
  if (Error err = carry_out(tree, plan, forward, beside)) return failed(err);
  remove_made(tree, *j, left);
  if (unlink(journal.c_str()) != 0 && errno != ENOENT) return failed(tx_error("remove", journal, errno));
  sync_dir(dir);

  std::string note;
  if (j->state != Journal::State::kPreparing) {
    std::vector<std::string> targets;
    for (const ReadyFile& f : j->files) targets.push_back(f.target);
    note = fmt::format("{} an interrupted write to {}: {}", forward ? "finished" : "undid", dir, joined(targets));
    if (!beside.empty()) note += "; " + joined(beside, "; ");
  }
  if (!left.empty()) {
    note += fmt::format("{}left {} of an interrupted write to {} in place (changed since, or not removable)",
                        note.empty() ? "" : "; ", joined(left), dir);
  }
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
  return j.ok() && j->state == Journal::State::kPreparing ? PendingWrite::kNotBegun : PendingWrite::kBegun;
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
                                           const OnWait& on_wait) {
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
      auto cleared = TreeLock::Acquire(clean, std::chrono::milliseconds(0));
      if (cleared.ok()) add_note(cleared->recovered());
      continue;
    }
    // Settled under the exclusive lock, then read under the shared one once the journal is gone:
    // a writer that comes in between is waited for like any other.
    if (left().count() == 0) {
      return common::New(fmt::format("lock {}: a write to it was settled and begun again until the wait ran out",
                                     clean));
    }
    auto settled = TreeLock::Acquire(clean, left(), on_wait);
    if (!settled.ok()) return settled.error();
    add_note(settled->recovered());
  }
}

Transaction::Transaction(Transaction&& o) noexcept
    : journal_(std::move(o.journal_)),
      root_(std::move(o.root_)),
      journal_fd_(std::exchange(o.journal_fd_, -1)),
      done_(std::exchange(o.done_, true)),
      entries_(std::move(o.entries_)),
      index_(std::move(o.index_)),
      warning_(std::move(o.warning_)) {}

Transaction& Transaction::operator=(Transaction&& o) noexcept {
  if (this != &o) {
    Discard();
    journal_ = std::move(o.journal_);
    root_ = std::move(o.root_);
    journal_fd_ = std::exchange(o.journal_fd_, -1);
    done_ = std::exchange(o.done_, true);
    entries_ = std::move(o.entries_);
    index_ = std::move(o.index_);
    warning_ = std::move(o.warning_);
  }
  return *this;
}

Transaction::~Transaction() { Discard(); }

void Transaction::Discard() {
  if (done_) return;
  for (Entry& e : entries_) {
    e.temp.Abandon();
    if (!e.backup.empty()) unlink(e.backup.c_str());
  }
  entries_.clear();
  index_.clear();
  if (journal_fd_ >= 0) {
    close(journal_fd_);
    journal_fd_ = -1;
    unlink(journal_.c_str());
  }
  done_ = true;
}

Error Transaction::Record(std::string_view line) {
  if (journal_fd_ < 0) {
    // Readable by all, like the lock file: whoever comes next, under any user, can settle it.
    journal_fd_ = open(journal_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (journal_fd_ < 0) return tx_error("create", journal_, errno);
  }
  return write_all(journal_fd_, line, journal_);
}

// The temporary of `e` made: recorded before it exists, so that a kill at any moment leaves
// nothing the journal does not name.
Error Transaction::MakeTemporary(Entry& e, const std::string& path) {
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
  return nullptr;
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
  if (err) return err;  // the temporary goes with `e`
  e.new_digest = digest_of(data);
  auto [at, added] = index_.try_emplace(e.target, entries_.size());
  if (added) {
    entries_.push_back(std::move(e));
  } else {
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
// a copy) beside it, with the digest of what it holds.
Error Transaction::MakeBackups() {
  for (Entry& e : entries_) {
    if (!e.existed) continue;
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
    auto old = ReadFile(backup);
    if (!old.ok()) return common::Errorf("write {}: {}", e.target, old.error());
    e.old_digest = digest_of(*old);
  }
  SyncDirs();
  return nullptr;
}

// What each file will be, then "commit", flushed: from here on the next holder of the lock
// finishes the commit.
Error Transaction::RecordCommit() {
  for (const Entry& e : entries_) {
    const std::string_view backup = e.existed ? std::string_view(e.backup_rel) : "-";
    const std::string_view old = e.existed ? std::string_view(e.old_digest) : "-";
    if (Error err = Record(EncodeRecord("ready", {e.rel, e.temp_rel, backup, e.new_digest, old}))) return err;
  }
  if (Error err = Record(EncodeRecord("commit", {}))) return err;
  if (fsync(journal_fd_) != 0) return tx_error("sync", journal_, errno);
  return nullptr;
}

// The renames, in path order; `replaced` counts those done.
Error Transaction::RenameAll(size_t& replaced) {
  for (; replaced < entries_.size(); ++replaced) {
    Entry& e = entries_[replaced];
    if (Error err = injected_fault(e.target)) return common::Errorf("write {}: {}", e.target, err);
    if (rename(e.temp.path().c_str(), e.target.c_str()) != 0) return tx_error("write", e.target, errno);
    e.temp.Keep();
  }
  return nullptr;
}

// After a failed rename: the replaced files get their old content back, the new ones go.
Error Transaction::Undo(size_t replaced, Error failed) {
  (void)Record(EncodeRecord("rollback", {}));
  fsync(journal_fd_);
  for (size_t i = 0; i < replaced; ++i) {
    Entry& e = entries_[i];
    if (!e.existed) {
      unlink(e.target.c_str());
      continue;
    }
    if (injected_after_fault("restore", e.target) || rename(e.backup.c_str(), e.target.c_str()) != 0) {
      // The journal stays: the next holder of the lock restores the rest.
      Error restore = tx_error("restore", e.target, errno);
      close(journal_fd_);
      journal_fd_ = -1;
      done_ = true;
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
    if (!e.backup.empty() && (injected_after_fault("remove backup", e.target) || unlink(e.backup.c_str()) != 0) &&
        errno != ENOENT) {
      kept.push_back(fmt::format("{} ({})", e.backup, strerror(errno)));
    }
    e.backup.clear();
  }
  close(journal_fd_);
  journal_fd_ = -1;
  if (kept.empty()) {
    unlink(journal_.c_str());
  } else {
    warning_ = fmt::format("could not remove the backup {}; the next writer of {} removes it", joined(kept), root_);
  }
  done_ = true;
}

Error Transaction::Commit() {
  if (done_) return common::New("write: the transaction has ended");
  if (entries_.empty()) {
    Discard();
    return nullptr;
  }
  std::sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) { return a.target < b.target; });
  for (size_t i = 0; i < entries_.size(); ++i) index_[entries_[i].target] = i;
  if (Error err = SyncTemporaries()) return err;  // the destructor removes what was made
  if (Error err = MakeBackups()) return err;
  if (Error err = RecordCommit()) return err;
  // A signal that ends the process lands before or after the renames (and the undo or the clean-up
  // that follows them), never inside: the exit path waits for a final step under way and allows
  // none once it has begun.
  FinalStep step;
  if (!step.allowed()) return common::New(fmt::format("write {}: the process is ending", entries_.front().target));
  size_t replaced = 0;
  if (Error failed = RenameAll(replaced)) return Undo(replaced, failed);
  Finish();
  return nullptr;
}

Result<TreeLock> TreeLock::Acquire(const std::string& dir, std::chrono::milliseconds wait, const OnWait& on_wait) {
  std::string clean = Clean(dir);
  auto lock = FileLock::AcquireTree(FollowLink(clean), wait, LockMode::kExclusive, on_wait);
  if (!lock.ok()) return unsettled(clean, JournalPathOf(clean), lock.error());
  auto root = real_dir(FollowLink(clean));
  if (!root.ok()) return root.error();
  TreeLock tree(std::move(*lock), JournalPathOf(clean), std::move(*root));
  auto note = RecoverTransaction(tree.journal_);
  if (!note.ok()) return unsettled(clean, tree.journal_, note.error());
  tree.recovered_ = std::move(*note);
  return tree;
}

Result<Transaction> TreeLock::Begin() {
  // Whatever an earlier transaction of this holder left unfinished is settled first.
  auto note = RecoverTransaction(journal_);
  if (!note.ok()) return note.error();
  if (!note->empty()) recovered_ += (recovered_.empty() ? "" : "; ") + *note;
  return Transaction(journal_, root_);
}

}  // namespace vyx::platform::fs
