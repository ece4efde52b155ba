// Settling a killed writer's write: the plan (settle_plan.h) carried out, then the side files the
// writer made removed, the journal last.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <unordered_set>

#include "platform/fs/fs.h"
#include "platform/fs/journal.h"
#include "platform/fs/path_error.h"
#include "platform/fs/settle_messages.h"
#include "platform/fs/settle_plan.h"
#include "platform/fs/side_record.h"
#include "platform/fs/transaction.h"
#include "platform/fs/tree_dir.h"

namespace vyx::platform::fs {
namespace txn {
namespace {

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
      if (!(t.ok() && SameFile(*t, *s)) && !Holds(*s, is_backup ? f->old_digest : f->new_digest)) {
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
    Error err = WriteAll(fd, records, journal);
    if (!err && fsync(fd) != 0) err = TxError("sync", journal, errno);
    close(fd);
    return err;
  }
  if (errno != EACCES && errno != EPERM) return TxError("open", journal, errno);
  const std::string copy = SideNameOf(journal, "tmp");
  fd = open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return TxError("create", copy, errno);
  Error err = WriteAll(fd, std::string(text) + records, copy);
  if (!err && fsync(fd) != 0) err = TxError("sync", copy, errno);
  close(fd);
  if (!err && rename(copy.c_str(), journal.c_str()) != 0) err = TxError("rename", journal, errno);
  if (err) unlink(copy.c_str());
  SyncDir(DirOf(journal));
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
      if (tries > 10) return TxError("name a version beside", Below(tree.dir(), s.target), EEXIST);
    }
    records += EncodeRecord("beside", {s.name, s.target, s.earlier ? "old" : "new"});
  }
  if (!records.empty()) {
    if (Error err = append_to_journal(journal, text, records)) return err;
  }
  for (const Step& s : plan.steps) {
    if (InjectedAfterFault(seam, "settle", Below(tree.dir(), s.target))) return TxError("settle", Below(tree.dir(), s.target), errno);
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

}  // namespace
}  // namespace txn

Result<std::string> RecoverTransaction(const std::string& journal, const Seam* seam) {
  using namespace txn;
  const std::string dir = DirOf(journal);
  auto text = ReadRecordFile(journal);
  if (!text.ok()) {
    const auto* pe = common::As<PathError>(text.error());
    if (pe && pe->errnum() == ENOENT) return std::string();
    return UnreadableJournal(journal, text.error());
  }
  auto j = ParseJournal(*text);
  if (!j.ok()) {
    return CannotSettle(dir, journal, fmt::format("its journal {} is damaged ({})", journal, common::TextOf(j.error())));
  }
  if (j->cut) {
    return CannotSettle(dir, journal, fmt::format("its journal {} is cut short (its last line has no end)", journal));
  }
  TreeDir tree(dir);
  if (!tree.ok()) return TxError("open", dir, errno);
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
      auto signs = SignsOfAWrite(tree, *j);
      if (!signs.ok()) return failed(signs.error());
      if (!signs->empty()) {
        return CannotSettle(dir, journal,
                             fmt::format("its journal {} records no commit, yet {}", journal, *signs));
      }
    }
    remove_made(tree, *j, left);
    tree.SyncDirsOf(j->made);
    note = SettledNote(dir, *j, Plan{}, left);
  } else {
    auto plan = PlanSettling(tree, *j);
    if (!plan.ok()) return failed(plan.error());
    if (!plan->lost.empty()) {
      return CannotSettle(dir, journal, fmt::format("it can be neither finished nor undone: {}", Joined(plan->lost, "; ")));
    }
    std::vector<std::string> touched;
    if (Error err = carry_out(tree, journal, *text, *plan, touched, seam)) return failed(err);
    tree.SyncDirsOf(touched);
    remove_made(tree, *j, left);
    tree.SyncDirsOf(j->made);
    // The versions an earlier recovery left beside, as they are now.
    std::erase_if(j->beside, [&](const BesideFile& b) { return tree.Free(b.name); });
    note = SettledNote(dir, *j, *plan, left);
  }
  if (unlink(journal.c_str()) != 0 && errno != ENOENT) return failed(TxError("remove", journal, errno));
  SyncDir(dir);
  return note;
}

PendingWrite PendingWriteIn(const std::string& journal) {
  using namespace txn;
  auto text = ReadRecordFile(journal);
  if (!text.ok()) {
    const auto* pe = common::As<PathError>(text.error());
    if (pe && (pe->errnum() == ENOENT || pe->errnum() == ENOTDIR)) return PendingWrite::kNone;
    return PendingWrite::kBegun;
  }
  auto j = ParseJournal(*text);
  if (!j.ok() || j->cut) return PendingWrite::kBegun;
  if (j->state == Journal::State::kDiscarding) return PendingWrite::kNotBegun;
  if (j->state != Journal::State::kPreparing) return PendingWrite::kBegun;
  // No "commit": no file replaced, unless the journal lost its end (then the recovery refuses it).
  TreeDir tree(DirOf(journal));
  if (!tree.ok()) return PendingWrite::kBegun;
  auto signs = SignsOfAWrite(tree, *j);
  return signs.ok() && signs->empty() ? PendingWrite::kNotBegun : PendingWrite::kBegun;
}

}  // namespace vyx::platform::fs
