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

// Carries out `plan`, a step for each target, in path order.
Error carry_out(const TreeDir& tree, const Plan& plan, std::vector<std::string>& touched, const Seam* seam) {
  for (const Step& s : plan.steps) {
    if (InjectedAfterFault(seam, "settle", Below(tree.dir(), s.target))) {
      return TxError("settle", Below(tree.dir(), s.target), errno);
    }
    switch (s.kind) {
      case Step::Kind::kPut:
        if (Error err = tree.Rename(s.from, s.target)) return err;
        break;
      case Step::Kind::kRemove:
        if (Error err = tree.Remove(s.target)) return err;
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
  auto text = ReadRecordFile(journal, Transaction::kMaxJournalBytes);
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
    // Settled only when nothing touched it since; else the user chooses, from the message.
    auto found = LookAt(tree, *j);
    if (!found.ok()) return failed(found.error());
    const Plan plan = PlanSettling(*j, *found);
    if (!plan.touched.empty()) return TouchedSince(dir, journal, *found);
    std::vector<std::string> touched;
    if (Error err = carry_out(tree, plan, touched, seam)) return failed(err);
    tree.SyncDirsOf(touched);
    remove_made(tree, *j, left);
    tree.SyncDirsOf(j->made);
    note = SettledNote(dir, *j, plan, left);
  }
  if (unlink(journal.c_str()) != 0 && errno != ENOENT) return failed(TxError("remove", journal, errno));
  SyncDir(dir);
  return note;
}

PendingWrite PendingWriteIn(const std::string& journal) {
  using namespace txn;
  auto text = ReadRecordFile(journal, Transaction::kMaxJournalBytes);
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
