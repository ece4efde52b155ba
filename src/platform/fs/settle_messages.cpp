#include "platform/fs/settle_messages.h"

#include <errno.h>
#include <pwd.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <unordered_set>

#include "platform/fs/fs.h"
#include "platform/fs/path_error.h"
#include "platform/fs/tree_dir.h"

namespace vyx::platform::fs::txn {
namespace {

std::string user_name(uid_t uid) {
  struct passwd pw {}, *found = nullptr;
  char buf[4096];
  if (getpwuid_r(uid, &pw, buf, sizeof buf, &found) == 0 && found != nullptr) {
    return fmt::format("{} (uid {})", pw.pw_name, uid);
  }
  return fmt::format("uid {}", uid);
}

// The side files of a write found in the tree `dir`, each with what it holds, for a message about
// a write that cannot be settled.
std::vector<std::string> side_files_in(const std::string& dir) {
  std::vector<std::string> found;
  EachSideFile(dir, [&](const std::string& rel, std::string_view kind, const std::string& target) {
    found.push_back(
        fmt::format("{} ({} of {})", rel, kind == "tmp" ? "a new version" : "the earlier version", target));
  });
  return found;
}

}  // namespace

std::string Joined(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (const auto& i : items) out += (out.empty() ? "" : std::string(sep)) + i;
  return out;
}

Error CannotSettle(const std::string& dir, const std::string& journal, const std::string& why) {
  const std::vector<std::string> sides = side_files_in(dir);
  std::string look = sides.empty() ? fmt::format("its journal is {}", journal)
                                   : fmt::format("its journal is {}, its side files in {} are {}", journal, dir,
                                                 Joined(sides));
  return common::New(fmt::format(
      "an interrupted write to {} cannot be settled: {}; nothing was changed; {}. To go on, put each file of the "
      "write as it should be (the side files hold its earlier and its new versions), then remove the journal and "
      "the side files",
      dir, why, look));
}

Error UnreadableJournal(const std::string& journal, const Error& why) {
  const std::string dir = DirOf(journal);
  struct stat st {};
  const auto* pe = common::As<PathError>(why);
  if (pe && pe->errnum() == EACCES && lstat(journal.c_str(), &st) == 0 && st.st_uid != geteuid()) {
    return common::New(fmt::format(
        "the journal {} of an interrupted write to {} was left by a run of user {} and cannot be read ({}); "
        "nothing was changed: run the command again as that user to settle it",
        journal, dir, user_name(st.st_uid), strerror(EACCES)));
  }
  return CannotSettle(dir, journal, fmt::format("its journal {} cannot be read ({})", journal, common::TextOf(why)));
}

std::string SettledNote(const std::string& dir, const Journal& j, const Plan& plan,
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
      parts.push_back(fmt::format("finished an interrupted write to {}: {}", dir, Joined(targets)));
    } else if (plan.changed.empty()) {
      parts.push_back(fmt::format("undid an interrupted write to {}: {}", dir, Joined(targets)));
    } else {
      parts.push_back(fmt::format("undid an interrupted write to {}{}{}", dir,
                                  plan.undone.empty() ? "" : ": ", Joined(plan.undone)));
      parts.push_back(fmt::format("kept {} as changed since", Joined(plan.changed)));
    }
    if (!plan.not_undone.empty()) {
      parts.push_back(fmt::format("{} could not be undone (the earlier version is gone) and hold the interrupted "
                                  "write's version",
                                  Joined(plan.not_undone)));
    }
    if (!beside.empty()) parts.push_back(fmt::format("left beside: {}", Joined(beside)));
  }
  if (!left.empty()) {
    parts.push_back(fmt::format("left {} of an interrupted write to {} in place (changed since, or not removable)",
                                Joined(left), dir));
  }
  return Joined(parts, "; ");
}

}  // namespace vyx::platform::fs::txn
