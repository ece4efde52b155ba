/*
 * Puts what a recovery found or did into words, and changes no file itself. CannotSettle looks
 * through the tree for side files when it is called; UnreadableJournal ends in it, except for a
 * journal of another user that permissions close. TouchedSince words a Found that LookAt has
 * filled, then works out three shell command lines from the same facts. A Found points into the
 * Journal it was made from and refers to side files by index, so that journal must outlive the
 * call.
 */
#include "platform/fs/settle_messages.h"

#include <errno.h>
#include <pwd.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <unordered_set>

#include "platform/fs/fs.h"
#include "platform/fs/path_error.h"
#include "platform/fs/tree_dir.h"

namespace vyx::platform::fs::txn {
namespace {

// getpwuid_r gives 0 with a null result for a uid that has no entry, so both are tested. Such a
// uid, or an entry too long for the buffer, is told by number alone.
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

// The side files are looked for in the tree, not taken from a Journal, because callers also come
// here with one that is damaged, cut short or unreadable.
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
  // Only a journal closed to this run by its permissions and owned by another user gets the advice
  // to change user. The effective uid is compared, as file access goes by that one.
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
  // Steps are empty when the targets already stood as wanted, or for a write discarded before its
  // commit, which comes with an empty Plan. When there are steps, all files of the journal are
  // named, also those that needed none.
  if (!plan.steps.empty()) {
    std::vector<std::string> targets;
    for (const ReadyFile& f : j.files) targets.push_back(f.target);
    parts.push_back(
        fmt::format("{} an interrupted write to {}: {}", plan.forward ? "finished" : "undid", dir, Joined(targets)));
  }
  if (!left.empty()) {
    parts.push_back(fmt::format("left {} of an interrupted write to {} in place (changed since, or not removable)",
                                Joined(left), dir));
  }
  return Joined(parts, "; ");
}

namespace {

// `name` for a shell: in single quotes, each quote in it written as '\''.
std::string quoted(const std::string& name) {
  // Single quotes keep spaces, $ and backslashes literal in a shell but cannot hold a single
  // quote, so the string is closed, an escaped quote added, and the string reopened: it's becomes
  // 'it'\''s'.
  std::string out = "'";
  for (char c : name) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The name of `rel` now (`at`), said as the write knew it and, when it lies elsewhere now, where.
std::string named(const std::string& rel, const std::string& at) {
  return at.empty() || at == rel ? rel : fmt::format("{} (now {})", rel, at);
}

std::string mode_note(const Seen& s, int want) {
  return want == kNoMode || s.mode == want ? "" : fmt::format(", with mode {} (not {})", ModeText(s.mode), ModeText(want));
}

// What a file of the write holds now.
std::string file_now(const FileFound& ff) {
  const ReadyFile& f = *ff.f;
  if (ff.at.empty()) return "not found (its directory is not found)";
  switch (ff.side) {
    case Side::kBefore:
      return f.old_digest.empty() ? "as before the write (no such file)" : "as before the write";
    case Side::kWritten:
      return "as the write left it";
    case Side::kNeither:
      break;
  }
  const Seen& s = ff.seen;
  if (s.absent) return "changed since (removed)";
  if (!s.regular) return "changed since (no regular file now)";
  auto mode_of = [](int m) { return m == kNoMode ? std::string("-") : ModeText(m); };
  // A file with this content would count as kWritten if its mode fitted too, so here the mode
  // alone is what differs.
  if (Holds(s, f.new_digest)) {
    return fmt::format("changed since (its mode is {}, not {}; its content as the write left it)", ModeText(s.mode),
                       mode_of(f.new_mode));
  }
  if (!f.old_digest.empty() && Holds(s, f.old_digest)) {
    return fmt::format("changed since (its mode is {}, not {}; its content as before the write)", ModeText(s.mode),
                       mode_of(f.old_mode));
  }
  return f.old_digest.empty() ? "changed since (made since)" : "changed since (other content)";
}

// What a side file holds now.
std::string side_now(const SideFound& s) {
  // LookAt marks a file without a place as absent, so this test has to precede the one for absent,
  // or a lost directory would read as a removed file.
  if (s.at.empty()) return "not found (its directory is not found)";
  if (s.seen.absent) return s.kind == SideFound::Kind::kTemp ? "gone (put in its place, or removed)" : "gone";
  switch (s.kind) {
    case SideFound::Kind::kTemp:
      if (s.content) return fmt::format("the write's version of {}{}", s.of->target, mode_note(s.seen, s.of->new_mode));
      return fmt::format("changed since (neither version of {})", s.of->target);
    case SideFound::Kind::kBackup: {
      const std::string second = s.second_name ? fmt::format(", a second name of {}", s.of->target) : "";
      if (s.content) {
        return fmt::format("the version before the write of {}{}{}", s.of->target, mode_note(s.seen, s.of->old_mode),
                           second);
      }
      return fmt::format("changed since (neither version of {}){}", s.of->target, second);
    }
    case SideFound::Kind::kMade:
      return "a file the write began";
    case SideFound::Kind::kBeside:
      return fmt::format("a version of {} {} left beside it by an earlier run", s.target,
                         s.earlier ? "before the write" : "the write made");
  }
  return "";
}

// What has become of a directory on the way to the write's files; empty when it is the write's.
std::string dir_now(const std::string& dir, const DirFound& d) {
  if (d.is == DirFound::Is::kSame) return "";
  std::string there;  // what stands at its name now
  if (d.is == DirFound::Is::kLink) there = fmt::format("a symbolic link (to {}) stands at its name", d.link);
  if (d.is == DirFound::Is::kOther) there = "another directory stands at its name";
  if (d.is == DirFound::Is::kThrough) there = "its name is reached through a symbolic link";
  // The write's directory lies under another name. With conf found at old/conf and a link to x in
  // its place, this reads "the directory conf was moved to old/conf, and a symbolic link (to x)
  // stands at its name"; when nothing stands there, the second half falls away.
  if (d.theirs && d.at != d.rel) {
    return fmt::format("the directory {} was moved to {}{}", d.rel, d.at, there.empty() ? "" : ", and " + there);
  }
  if (d.theirs) {
    return d.is == DirFound::Is::kLink
               ? fmt::format("the directory {} is a symbolic link now (to {}), which leads to the write's", d.rel, d.link)
               : fmt::format("the directory {} is reached through a symbolic link now", d.rel);
  }
  const std::string not_found = fmt::format(", and the write's is not found in {}", dir);
  if (d.is == DirFound::Is::kLink) return fmt::format("the directory {} is a symbolic link now (to {}){}", d.rel, d.link, not_found);
  if (d.is == DirFound::Is::kOther) return fmt::format("the directory {} is another directory than the write's{}", d.rel, not_found);
  return fmt::format("the directory {} is gone{}", d.rel, not_found);
}

// One way on: the commands that bring the files to it, or why there is none.
struct Way {
  // Once not_possible has text these may be incomplete, and they are not shown.
  std::vector<std::string> commands;
  std::string not_possible;
};

}  // namespace

Error TouchedSince(const std::string& dir, const std::string& journal, const Found& found) {
  std::string out = fmt::format(
      "an interrupted write to {} cannot be settled: it is not as the interrupted run left it; nothing was changed.",
      dir);
  // The directories, each said once: one below a directory already said goes with it.
  std::vector<const DirFound*> said;
  for (const DirFound& d : found.dirs) {
    const std::string line = dir_now(dir, d);
    if (line.empty()) continue;
    const bool with_parent = std::any_of(said.begin(), said.end(), [&](const DirFound* p) {
      const std::string rest = d.rel.substr(p->rel.size());
      return d.rel.starts_with(p->rel + "/") && d.at == (p->at.empty() ? "" : p->at + rest) && d.theirs == p->theirs;
    });
    if (with_parent) continue;
    said.push_back(&d);
    out += fmt::format("\nSince then, {}.", line);
  }
  out += "\nThe write's files:";
  for (const FileFound& ff : found.files) out += fmt::format("\n  {}: {}", named(ff.f->target, ff.at), file_now(ff));
  out += fmt::format("\nIts side files (in {}):", dir);
  std::vector<std::string> present;  // the side files there, and the journal last
  for (const SideFound& s : found.sides) {
    out += fmt::format("\n  {}: {}", s.at.empty() ? s.name : s.at, side_now(s));
    if (!s.at.empty() && !s.seen.absent) present.push_back(s.at);
  }
  const std::string journal_name = BaseOf(journal);
  out += fmt::format("\n  {}: the journal of the write", journal_name);

  // The commands of a way on: those that put each file, then the side files that are left and
  // the journal removed.
  auto finish = [&](Way& way, const std::set<std::string>& used) {
    // Side files that a command has already moved over their target are in used and are left out.
    // For a file a with temporary t, backup b and journal j, the way to the write's version is "mv
    // -f -- 't' 'a' && rm -f -- 'b' 'j'". rm takes its operands in order, so the journal goes
    // after the side files, and -- keeps a name with a leading dash from being read as an option.
    if (!way.not_possible.empty()) return;
    std::string rm = "rm -f --";
    for (const std::string& p : present) {
      if (!used.count(p)) rm += " " + quoted(p);
    }
    way.commands.push_back(rm + " " + quoted(journal_name));
  };
  Way keep, before, after;
  // Nothing is moved on this way, so every side file present is removed, and it stays possible
  // whatever the loop below finds.
  finish(keep, {});
  std::set<std::string> used_before, used_after;
  for (const FileFound& ff : found.files) {
    const ReadyFile& f = *ff.f;
    if (ff.at.empty()) {
      // One file without a place rules out both ways, as each must bring all files to the same
      // version; the rest need no look.
      before.not_possible = after.not_possible = fmt::format("the directory of {} is not found", f.target);
      break;
    }
    const SideFound* temp = &found.sides[ff.temp];
    const SideFound* backup = ff.backup >= 0 ? &found.sides[ff.backup] : nullptr;
    // Back as before the write.
    if (ff.side != Side::kBefore && before.not_possible.empty()) {
      // No old digest means that the file did not exist before the write, so going back is to
      // delete it.
      if (f.old_digest.empty()) {
        before.commands.push_back("rm -f -- " + quoted(ff.at));
      } else if (backup && backup->content && !backup->second_name && !backup->at.empty()) {
        // A backup that is a second name of the target is not moved: both names are one file, and
        // a rename between them does nothing. Its content is then already in place, and the branch
        // further down mends only the mode.
        before.commands.push_back(fmt::format("mv -f -- {} {}", quoted(backup->at), quoted(ff.at)));
        if (f.old_mode != kNoMode && backup->seen.mode != f.old_mode) {
          before.commands.push_back(fmt::format("chmod {} -- {}", ModeText(f.old_mode), quoted(ff.at)));
        }
        used_before.insert(backup->at);
      } else if (Holds(ff.seen, f.old_digest)) {
        // The old content is here but the file is not kBefore, so a mode was recorded and the
        // file's differs from it.
        before.commands.push_back(fmt::format("chmod {} -- {}", ModeText(f.old_mode), quoted(ff.at)));
      } else {
        before.not_possible = fmt::format("the version before the write of {} is gone", f.target);
      }
    }
    // To the write's version.
    if (ff.side != Side::kWritten && after.not_possible.empty()) {
      // The match is on content alone, so a temporary whose mode was changed still serves, with a
      // chmod after the mv.
      if (temp->content && !temp->at.empty()) {
        after.commands.push_back(fmt::format("mv -f -- {} {}", quoted(temp->at), quoted(ff.at)));
        if (f.new_mode != kNoMode && temp->seen.mode != f.new_mode) {
          after.commands.push_back(fmt::format("chmod {} -- {}", ModeText(f.new_mode), quoted(ff.at)));
        }
        used_after.insert(temp->at);
      } else if (Holds(ff.seen, f.new_digest)) {
        after.commands.push_back(fmt::format("chmod {} -- {}", ModeText(f.new_mode), quoted(ff.at)));
      } else {
        after.not_possible = fmt::format("the write's version of {} is gone", f.target);
      }
    }
  }
  finish(before, used_before);
  finish(after, used_after);
  auto say = [&](const std::string& title, const Way& way) {
    if (!way.not_possible.empty()) {
      out += fmt::format("\nTo {}: not possible, {}.", title, way.not_possible);
      return;
    }
    // The names in the commands are relative to dir, hence the cd. && stops the line at the first
    // failure, so the side files and the journal are removed only after each mv and chmod has
    // worked.
    std::string line = "cd " + quoted(dir);
    for (const std::string& c : way.commands) line += " && " + c;
    out += fmt::format("\nTo {}, run:\n  {}", title, line);
  };
  say("keep the files as they are now", keep);
  say("bring back the files as before the write", before);
  say("bring the files to the write's version", after);
  return common::New(out);
}

}  // namespace vyx::platform::fs::txn
