#include "platform/fs/settle_plan.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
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

// The directory part of `rel` ("" for a name in the tree's directory itself).
std::string dir_part(const std::string& rel) {
  const size_t slash = rel.rfind('/');
  return slash == std::string::npos ? "" : rel.substr(0, slash);
}

std::string joined_rel(const std::string& dir, const std::string& base) { return dir.empty() ? base : dir + "/" + base; }

// The directories of the tree, found by one walk that follows no link, with their identities.
class TreeDirs {
 public:
  explicit TreeDirs(const std::string& root) : root_(root) {}

  // The directory of the tree whose identity is `dev`/`ino`; empty when none.
  std::string ById(dev_t dev, ino_t ino) {
    Load();
    for (const auto& d : dirs_) {
      if (d.dev == dev && d.ino == ino) return d.rel;
    }
    return "";
  }

  // The first directory of the tree (not `not_at`) that holds a file of one of `bases`; empty
  // when none.
  std::string Holding(const std::vector<std::string>& bases, const std::string& not_at) {
    Load();
    for (const auto& d : dirs_) {
      if (d.rel == not_at) continue;
      for (const std::string& b : bases) {
        struct stat st {};
        if (lstat(Below(root_, joined_rel(d.rel, b)).c_str(), &st) == 0) return d.rel;
      }
    }
    return "";
  }

 private:
  struct Dir {
    std::string rel;
    dev_t dev;
    ino_t ino;
  };
  void Load() {
    if (loaded_) return;
    loaded_ = true;
    (void)Walk(root_, [&](const WalkEntry& e, Error err) -> Error {
      if (!err && e.type == EntryType::Directory && !e.rel.empty()) dirs_.push_back(Dir{e.rel, e.info.st_dev, e.info.st_ino});
      return nullptr;
    });
  }
  std::string root_;
  bool loaded_ = false;
  std::vector<Dir> dirs_;
};

// The directories on the way to the write's files, parents first: as recorded, with their
// identities; one the journal does not record (a journal of an earlier run records none) without.
std::vector<DirRecord> dirs_of(const Journal& j) {
  std::map<std::string, DirRecord> dirs;
  for (const DirRecord& d : j.dirs) dirs.emplace(d.rel, d);
  for (const ReadyFile& f : j.files) {
    for (std::string d = dir_part(f.target); !d.empty(); d = dir_part(d)) dirs.emplace(d, DirRecord{d});
  }
  std::vector<DirRecord> out;
  for (auto& [rel, d] : dirs) out.push_back(std::move(d));
  return out;
}

// The side files recorded in the directory `rel`, by their names there.
std::vector<std::string> side_bases_in(const Journal& j, const std::string& rel) {
  std::vector<std::string> bases;
  for (const std::string& m : j.made) {
    if (dir_part(m) == rel) bases.push_back(BaseOf(m));
  }
  return bases;
}

DirFound find_dir(const TreeDir& tree, const Journal& j, const DirRecord& d, const struct stat& top, TreeDirs& all) {
  DirFound found;
  found.rel = d.rel;
  auto theirs = [&](const struct stat& st) {
    return !d.known || (st.st_ino == d.ino && (d.tree_device ? st.st_dev == top.st_dev : st.st_dev == d.dev));
  };
  struct stat st {};
  int fd = tree.OpenParent(d.rel + "/x");
  const bool reached = fd >= 0 && fstat(fd, &st) == 0;
  if (fd >= 0) close(fd);
  if (reached && theirs(st)) {
    found.at = d.rel;
    return found;
  }
  // Not reached as the write's: what is at its name now, and where the write's directory went.
  const std::string path = Below(tree.dir(), d.rel);
  struct stat own {}, led {};
  const bool link = lstat(path.c_str(), &own) == 0 && S_ISLNK(own.st_mode);
  if (link) {
    char buf[PATH_MAX];
    ssize_t n = readlink(path.c_str(), buf, sizeof buf);
    found.link = n > 0 ? std::string(buf, static_cast<size_t>(n)) : "?";
  }
  const bool dir_there = stat(path.c_str(), &led) == 0 && S_ISDIR(led.st_mode);
  found.is = link ? DirFound::Is::kLink : reached ? DirFound::Is::kOther
                                        : dir_there ? DirFound::Is::kThrough
                                                    : DirFound::Is::kGone;
  // Through a link, on its way or at its end (an earlier run's journal: whatever it leads to).
  if (dir_there && theirs(led)) {
    found.at = d.rel;
    return found;
  }
  if (found.is == DirFound::Is::kThrough) found.is = DirFound::Is::kOther;
  // Looked for in the tree: by identity, or (an earlier run's journal) by the side files in it.
  const std::string moved = d.known ? all.ById(d.tree_device ? top.st_dev : d.dev, d.ino)
                                    : all.Holding(side_bases_in(j, d.rel), d.rel);
  if (!moved.empty()) {
    found.at = moved;
    return found;
  }
  // Not found: what stands at its name is described as it is.
  found.theirs = false;
  if (dir_there) found.at = d.rel;
  return found;
}

}  // namespace

Result<Found> LookAt(const TreeDir& tree, const Journal& j) {
  Found found;
  struct stat top {};
  if (stat(tree.dir().c_str(), &top) != 0) return TxError("open", tree.dir(), errno);
  TreeDirs all(tree.dir());
  std::map<std::string, size_t> dir_at;  // by name as recorded
  bool direct = true;                    // every directory is the write's, reached without a link
  for (const DirRecord& d : dirs_of(j)) {
    dir_at[d.rel] = found.dirs.size();
    found.dirs.push_back(find_dir(tree, j, d, top, all));
    direct = direct && found.dirs.back().is == DirFound::Is::kSame;
  }
  // Where the file `rel` is looked for now; empty when its directory is nowhere.
  auto where = [&](const std::string& rel) -> std::string {
    const std::string d = dir_part(rel);
    if (d.empty()) return rel;
    auto it = dir_at.find(d);
    const DirFound& df = found.dirs[it->second];
    return df.at.empty() ? "" : joined_rel(df.at, BaseOf(rel));
  };
  auto see = [&](const std::string& at) -> Result<Seen> {
    if (at.empty()) {
      Seen none;
      none.absent = true;
      return none;
    }
    return direct ? tree.See(at) : SeePath(Below(tree.dir(), at));
  };
  auto made = [](SideFound::Kind kind, const std::string& name, const ReadyFile* of) {
    SideFound s;
    s.kind = kind;
    s.name = name;
    s.of = of;
    return s;
  };
  auto side = [&](SideFound s) -> Result<int> {
    s.at = where(s.name);
    auto seen = see(s.at);
    if (!seen.ok()) return seen.error();
    s.seen = std::move(*seen);
    found.sides.push_back(std::move(s));
    return static_cast<int>(found.sides.size() - 1);
  };
  std::unordered_set<std::string> facts;  // the side files with recorded facts
  for (const ReadyFile& f : j.files) {
    FileFound ff;
    ff.f = &f;
    ff.at = where(f.target);
    auto seen = see(ff.at);
    if (!seen.ok()) return seen.error();
    ff.seen = std::move(*seen);
    if (!ff.at.empty()) ff.side = is_old(ff.seen, f) ? Side::kBefore : is_new(ff.seen, f) ? Side::kWritten : Side::kNeither;
    auto temp = side(made(SideFound::Kind::kTemp, f.temp, &f));
    if (!temp.ok()) return temp.error();
    ff.temp = *temp;
    SideFound& t = found.sides[ff.temp];
    t.content = Holds(t.seen, f.new_digest);
    t.holds = t.content && has_mode(t.seen, f.new_mode);
    facts.insert(f.temp);
    if (!f.backup.empty()) {
      auto backup = side(made(SideFound::Kind::kBackup, f.backup, &f));
      if (!backup.ok()) return backup.error();
      ff.backup = *backup;
      SideFound& b = found.sides[ff.backup];
      b.content = Holds(b.seen, f.old_digest);
      b.holds = b.content && has_mode(b.seen, f.old_mode);
      b.second_name = SameFile(b.seen, ff.seen);
      facts.insert(f.backup);
    }
    found.files.push_back(std::move(ff));
  }
  for (const std::string& name : j.made) {
    if (facts.count(name)) continue;
    if (auto s = side(made(SideFound::Kind::kMade, name, nullptr)); !s.ok()) return s.error();
  }
  for (const BesideFile& b : j.beside) {
    SideFound beside = made(SideFound::Kind::kBeside, b.name, nullptr);
    beside.target = b.target;
    beside.earlier = b.earlier;
    auto s = side(std::move(beside));
    if (!s.ok()) return s.error();
  }
  return found;
}

Plan PlanSettling(const Journal& j, const Found& found) {
  Plan plan;
  for (const DirFound& d : found.dirs) {
    if (d.is != DirFound::Is::kSame) plan.touched.push_back(fmt::format("the directory {} is not the write's", d.rel));
  }
  for (const FileFound& ff : found.files) {
    if (ff.side == Side::kNeither) plan.touched.push_back(fmt::format("{} changed since", ff.f->target));
  }
  for (const SideFound& s : found.sides) {
    if (s.kind == SideFound::Kind::kBeside) {
      plan.touched.push_back(fmt::format("{} was left beside {} by an earlier run", s.name, s.target));
    } else if (s.kind != SideFound::Kind::kMade && !s.seen.absent && !s.holds) {
      plan.touched.push_back(fmt::format("{} changed since", s.name));
    }
  }
  plan.forward = j.state == Journal::State::kCommitting;
  for (const FileFound& ff : found.files) {
    const ReadyFile& f = *ff.f;
    if (plan.forward && ff.side == Side::kBefore) {
      if (is_new(ff.seen, f)) continue;  // a file the write left as it was
      if (found.sides[ff.temp].holds) {
        plan.steps.push_back(Step{Step::Kind::kPut, f.temp, f.target});
      } else {
        plan.touched.push_back(fmt::format("the write's version of {} is gone", f.target));
      }
    } else if (!plan.forward && ff.side == Side::kWritten) {
      if (is_old(ff.seen, f)) continue;
      if (f.old_digest.empty()) {
        plan.steps.push_back(Step{Step::Kind::kRemove, "", f.target});
      } else if (ff.backup >= 0 && found.sides[ff.backup].holds) {
        plan.steps.push_back(Step{Step::Kind::kPut, f.backup, f.target});
      } else {
        plan.touched.push_back(fmt::format("the version before the write of {} is gone", f.target));
      }
    }
  }
  if (!plan.touched.empty()) plan.steps.clear();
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
