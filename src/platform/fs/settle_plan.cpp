#include "platform/fs/settle_plan.h"

#include <optional>
#include <unordered_set>

#include "platform/fs/fs.h"
#include "platform/fs/side_record.h"
#include "platform/fs/walk.h"

namespace vyx::platform::fs::txn {
namespace {

bool has_mode(const Seen& s, int mode) { return mode == kNoMode || s.mode == mode; }

// The target holds what the killed writer put there: its new content and mode.
bool is_new(const Seen& t, const ReadyFile& f) { return Holds(t, f.new_digest) && has_mode(t, f.new_mode); }

// The target is what the killed writer found: its old content and mode (or nothing, for a new file).
bool is_old(const Seen& t, const ReadyFile& f) {
  return f.old_digest.empty() ? t.absent : Holds(t, f.old_digest) && has_mode(t, f.old_mode);
}

}  // namespace

Result<Plan> PlanSettling(const TreeDir& tree, const Journal& j) {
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
      if (Holds(*p, f.new_digest)) {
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
    const bool backed_up = b && Holds(*b, f.old_digest);
    bool prepared = false;  // the temporary is there with the new content: the target was not replaced
    auto temp_beside = [&]() -> Error {
      auto p = tree.See(f.temp);
      if (!p.ok()) return p.error();
      prepared = Holds(*p, f.new_digest) || beside_new.count(f.target);
      if (Holds(*p, f.new_digest) && !beside_new.count(f.target)) {
        plan.steps.push_back(Step{Step::Kind::kBeside, f.temp, f.target, "", false});
      }
      return nullptr;
    };
    if (changed) {
      if (Error err = temp_beside()) return err;
      // The user changed the killed run's version: the old content is kept beside it as well.
      if (!prepared && backed_up && !SameFile(*b, t)) {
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

Result<std::string> SignsOfAWrite(const TreeDir& tree, const Journal& j) {
  for (const ReadyFile& f : j.files) {
    auto t = tree.See(f.target);
    if (!t.ok()) return t.error();
    if (f.new_digest != f.old_digest && Holds(*t, f.new_digest)) {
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
    EachSideFile(tree.dir(), [&](const std::string& rel, std::string_view kind, const std::string& target) {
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
    auto names = ReadDirNames(d.empty() ? tree.dir() : Below(tree.dir(), d.substr(0, d.size() - 1)));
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

}  // namespace vyx::platform::fs::txn
