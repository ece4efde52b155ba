#include "platform/fs/transaction.h"

#include <errno.h>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "platform/fs/final_step.h"
#include "platform/fs/fs.h"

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

// The name of a file made beside `target` for it: ".<name>.<kind>-XXXXXX". A name too long for
// the file system with that affix is cut (on a character boundary): the journal, not the shape of
// the name, says whose file it is.
std::string side_path(const std::string& target, std::string_view kind) {
  constexpr size_t kMaxBase = 200;
  std::string base = BaseOf(target);
  if (base.size() > kMaxBase) {
    size_t cut = kMaxBase;
    while (cut > 0 && (static_cast<unsigned char>(base[cut]) & 0xC0) == 0x80) --cut;
    base.resize(cut);
  }
  return fmt::format("{}/.{}.{}-{}", DirOf(target), base, kind, RandomLetters());
}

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

struct Journal {
  enum class State { kPreparing, kCommitting, kRollingBack } state = State::kPreparing;
  std::vector<std::pair<std::string, std::string>> temps;    // temporary, target
  std::map<std::string, std::string> backups;                // target -> backup
};

// The journal's records; a last line cut short by a kill is not one.
Journal parse_journal(const std::string& text) {
  Journal j;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) break;
    auto rec = nlohmann::json::parse(text.substr(start, end - start), nullptr, false);
    start = end + 1;
    if (!rec.is_array() || rec.empty() || !rec[0].is_string()) continue;
    const std::string what = rec[0].get<std::string>();
    if (what == "commit") {
      j.state = Journal::State::kCommitting;
    } else if (what == "rollback") {
      j.state = Journal::State::kRollingBack;
    } else if (what == "taken" && rec.size() == 2 && rec[1].is_string()) {
      // A name recorded before it was made that turned out to be in use: not this writer's.
      const std::string name = rec[1].get<std::string>();
      std::erase_if(j.temps, [&](const auto& t) { return t.first == name; });
      std::erase_if(j.backups, [&](const auto& b) { return b.second == name; });
    } else if (rec.size() == 3 && rec[1].is_string() && rec[2].is_string()) {
      if (what == "temp") j.temps.emplace_back(rec[1].get<std::string>(), rec[2].get<std::string>());
      if (what == "backup") j.backups[rec[2].get<std::string>()] = rec[1].get<std::string>();
    }
  }
  return j;
}

bool tx_exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

}  // namespace

void SetCommitFaultForTesting(std::function<Error(const std::string& target)> f) {
  std::lock_guard lock(fault_mu());
  fault() = std::move(f);
}

std::string JournalPathOf(const std::string& dir) {
  return Join(FollowLink(Clean(dir)), fmt::format(".{}.journal", kTreeName));
}

Error RecoverTransaction(const std::string& journal) {
  auto text = ReadFile(journal);
  if (!text.ok()) {
    if (!tx_exists(journal)) return nullptr;
    return text.error();
  }
  Journal j = parse_journal(*text);
  switch (j.state) {
    case Journal::State::kPreparing:
      break;  // nothing was replaced: what was made goes
    case Journal::State::kCommitting:
      // Every temporary was complete: those not yet renamed go into place now.
      for (const auto& [temp, target] : j.temps) {
        if (tx_exists(temp) && rename(temp.c_str(), target.c_str()) != 0) return tx_error("rename", target, errno);
      }
      for (const auto& [temp, target] : j.temps) sync_dir(DirOf(target));
      break;
    case Journal::State::kRollingBack:
      for (const auto& [temp, target] : j.temps) {
        auto b = j.backups.find(target);
        if (b != j.backups.end()) {
          if (tx_exists(b->second) && rename(b->second.c_str(), target.c_str()) != 0) {
            return tx_error("restore", target, errno);
          }
        } else if (!tx_exists(temp)) {
          unlink(target.c_str());  // a new file that had been renamed into place
        }
      }
      break;
  }
  for (const auto& [temp, target] : j.temps) unlink(temp.c_str());
  for (const auto& [target, backup] : j.backups) unlink(backup.c_str());
  if (unlink(journal.c_str()) != 0 && errno != ENOENT) return tx_error("remove", journal, errno);
  return nullptr;
}

Transaction::Transaction(Transaction&& o) noexcept
    : journal_(std::move(o.journal_)),
      journal_fd_(std::exchange(o.journal_fd_, -1)),
      done_(std::exchange(o.done_, true)),
      entries_(std::move(o.entries_)) {}

Transaction& Transaction::operator=(Transaction&& o) noexcept {
  if (this != &o) {
    Discard();
    journal_ = std::move(o.journal_);
    journal_fd_ = std::exchange(o.journal_fd_, -1);
    done_ = std::exchange(o.done_, true);
    entries_ = std::move(o.entries_);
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
  if (journal_fd_ >= 0) {
    close(journal_fd_);
    journal_fd_ = -1;
    unlink(journal_.c_str());
  }
  done_ = true;
}

Error Transaction::Record(std::string_view line) {
  if (journal_fd_ < 0) {
    journal_fd_ = open(journal_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (journal_fd_ < 0) return tx_error("create", journal_, errno);
  }
  return write_all(journal_fd_, std::string(line) + "\n", journal_);
}

Error Transaction::Put(const std::string& path, std::string_view data, mode_t new_mode) {
  if (done_) return common::New(fmt::format("write {}: the transaction has ended", path));
  if (path.empty()) return common::New("write : empty file name");
  Entry e;
  e.target = FollowLink(path);
  mode_t mode = new_mode & 07777;
  struct stat st {};
  if (stat(e.target.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return common::New(fmt::format("write {}: is a directory", path));
    e.existed = true;
    mode = st.st_mode & 07777;
  }
  std::string temp;
  int fd = -1;
  for (int tries = 0; fd < 0; ++tries) {
    temp = side_path(e.target, "tmp");
    // Recorded before it exists: a kill at any moment leaves nothing the journal does not name.
    if (Error err = Record(nlohmann::json::array({"temp", temp, e.target}).dump())) {
      return common::Errorf("write {}: {}", path, err);
    }
    fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      int e_open = errno;
      // Not made by this writer: recorded as such, so that nothing ever removes it.
      (void)Record(nlohmann::json::array({"taken", temp}).dump());
      if (e_open != EEXIST || tries > 10) return tx_error("create temporary file for", path, e_open);
    }
  }
  e.temp = TempPath(temp, unlink_file, fd);
  Error err = write_all(fd, data, path);
  if (!err && fchmod(fd, mode) != 0) err = tx_error("chmod", path, errno);
  if (!err && fsync(fd) != 0) err = tx_error("sync", path, errno);
  if (!err && e.temp.Close() != 0) err = tx_error("close", path, errno);
  if (err) return err;  // the temporary goes with `e`
  auto old = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& x) { return x.target == e.target; });
  if (old != entries_.end()) {
    *old = std::move(e);
  } else {
    entries_.push_back(std::move(e));
  }
  return nullptr;
}

std::vector<std::string> Transaction::Paths() const {
  std::vector<std::string> paths;
  for (const Entry& e : entries_) paths.push_back(e.target);
  std::sort(paths.begin(), paths.end());
  return paths;
}

Error Transaction::Commit() {
  if (done_) return common::New("write: the transaction has ended");
  if (entries_.empty()) {
    Discard();
    return nullptr;
  }
  std::sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) { return a.target < b.target; });
  // The old content of every file that is replaced stays reachable until the end.
  for (Entry& e : entries_) {
    if (!e.existed) continue;
    std::string backup = side_path(e.target, "bak");
    if (Error err = Record(nlohmann::json::array({"backup", backup, e.target}).dump())) {
      return common::Errorf("write {}: {}", e.target, err);
    }
    if (link(e.target.c_str(), backup.c_str()) != 0) {
      struct stat st {};
      mode_t mode = stat(e.target.c_str(), &st) == 0 ? st.st_mode & 07777 : 0600;
      if (Error err = copy_file(e.target, backup, mode)) {
        (void)Record(nlohmann::json::array({"taken", backup}).dump());
        return common::Errorf("write {}: {}", e.target, err);
      }
    }
    e.backup = backup;
  }
  for (const Entry& e : entries_) sync_dir(DirOf(e.target));
  if (Error err = Record(nlohmann::json::array({"commit"}).dump())) return err;
  if (fsync(journal_fd_) != 0) return tx_error("sync", journal_, errno);

  // A signal that ends the process lands before or after the renames, never inside: the exit path
  // waits for a final step under way and allows none once it has begun.
  FinalStep step;
  Error failed;
  size_t replaced = 0;
  if (!step.allowed()) failed = common::New(fmt::format("write {}: the process is ending", entries_.front().target));
  for (; !failed && replaced < entries_.size(); ++replaced) {
    Entry& e = entries_[replaced];
    if (Error err = injected_fault(e.target)) {
      failed = common::Errorf("write {}: {}", e.target, err);
      break;
    }
    if (rename(e.temp.path().c_str(), e.target.c_str()) != 0) {
      failed = tx_error("write", e.target, errno);
      break;
    }
    e.temp.Keep();
  }
  if (failed) {
    // Undo: the replaced files get their old content back, the new ones go.
    (void)Record(nlohmann::json::array({"rollback"}).dump());
    fsync(journal_fd_);
    for (size_t i = 0; i < replaced; ++i) {
      Entry& e = entries_[i];
      if (e.existed) {
        if (rename(e.backup.c_str(), e.target.c_str()) != 0) {
          // The journal stays: the next holder of the lock restores the rest.
          Error restore = tx_error("restore", e.target, errno);
          close(journal_fd_);
          journal_fd_ = -1;
          done_ = true;
          return common::Join({failed, restore});
        }
        e.backup.clear();
      } else {
        unlink(e.target.c_str());
      }
    }
    for (size_t i = 0; i < entries_.size(); ++i) sync_dir(DirOf(entries_[i].target));
    Discard();
    return failed;
  }
  for (const Entry& e : entries_) sync_dir(DirOf(e.target));
  for (Entry& e : entries_) {
    if (!e.backup.empty()) unlink(e.backup.c_str());
    e.backup.clear();
  }
  close(journal_fd_);
  journal_fd_ = -1;
  unlink(journal_.c_str());
  done_ = true;
  return nullptr;
}

Result<TreeLock> TreeLock::Acquire(const std::string& dir, std::chrono::milliseconds wait) {
  std::string clean = Clean(dir);
  auto lock = FileLock::Acquire(Join(FollowLink(clean), kTreeName), wait);
  if (!lock.ok()) return lock.error();
  std::string journal = JournalPathOf(clean);
  if (Error err = RecoverTransaction(journal)) {
    return common::Errorf("an interrupted write to {} could not be completed: {}", clean, err);
  }
  return TreeLock(std::move(*lock), std::move(journal));
}

Result<Transaction> TreeLock::Begin() {
  // Whatever an earlier transaction of this holder left unfinished is settled first.
  if (Error err = RecoverTransaction(journal_)) return err;
  return Transaction(journal_);
}

}  // namespace vyx::platform::fs
