// How a recovery settles a killed writer's write (transaction.h): what the tree holds of the write
// now, against the journal's facts, and the plan made from that, before anything is moved. For
// the transaction files only.
#pragma once

#include <string>
#include <vector>

#include "common/base/errors.h"
#include "platform/fs/journal.h"
#include "platform/fs/tree_dir.h"

namespace vyx::platform::fs::txn {

// Which side of the write a file of it holds now: its content and mode before the write (for a
// new file: none), those the write placed, or neither.
enum class Side { kBefore, kWritten, kNeither };

// A directory on the way to the write's files, as found now.
struct DirFound {
  std::string rel;  // as the write knew it, relative to the tree
  enum class Is {
    kSame,     // the write's own directory, reached without a link
    kThrough,  // the write's own directory, reached through a symbolic link on its way
    kLink,     // a symbolic link now (`link`)
    kMoved,    // the write's directory is elsewhere in the tree now (`at`); nothing is at `rel`
    kOther,    // another directory than the write's (a directory made or copied in its place)
    kGone,     // nothing, or no directory
  } is = Is::kSame;
  // Where the files of the write's directory are looked for now, relative to the tree (maybe
  // through a link); empty when nowhere.
  std::string at;
  bool theirs = true;  // `at` is the write's own directory (by identity, when recorded)
  std::string link;    // kLink: what the link holds
};

// A file the writer made beside a target (or an earlier recovery left beside one), as found now.
struct SideFound {
  enum class Kind { kTemp, kBackup, kMade, kBeside } kind = Kind::kMade;
  std::string name;               // as recorded
  std::string at;                 // where it is looked for now; empty when its directory is nowhere
  const ReadyFile* of = nullptr;  // kTemp, kBackup: the file it was made for
  std::string target;             // kBeside: the file it is beside
  bool earlier = false;           // kBeside: the version before the write
  Seen seen;                      // `absent` when gone, or nowhere to look
  bool content = false;           // kTemp, kBackup: holds the content it was made for
  bool holds = false;             // kTemp, kBackup: and its mode
  bool second_name = false;       // kBackup: the same file as its target
};

// A file of the write, as found now.
struct FileFound {
  const ReadyFile* f = nullptr;
  std::string at;  // where it is looked for now; empty when its directory is nowhere
  Seen seen;
  Side side = Side::kNeither;
  int temp = -1, backup = -1;  // its side files in Found::sides; -1: none
};

struct Found {
  std::vector<DirFound> dirs;  // parents before their children
  std::vector<FileFound> files;
  std::vector<SideFound> sides;
};

// What the tree holds of the committed (or undoing) write of `j`: every directory on the way to
// its files (checked by identity where the journal recorded it, and looked for in the tree when
// it is not where it was), each file and each side file. Fails only when a file that is there
// cannot be read.
Result<Found> LookAt(const TreeDir& tree, const Journal& j);

struct Step {
  enum class Kind {
    kPut,     // `from` (a temporary or a backup) over the target
    kRemove,  // the target (a new file) goes
  } kind;
  std::string from, target;
};

// A write is settled only when nothing touched it since its writer was killed: every directory on
// the way to its files is the one the writer wrote in, reached without a link; every file holds
// its content and mode before the write or those the write placed; every side file is gone or
// holds what it was made for; no earlier recovery left a version beside a file; and the versions
// needed are at hand. It is then finished when its writer recorded "commit" and undone when the
// writer was undoing it. Anything else is settled by nobody but the user (`touched` says why).
struct Plan {
  bool forward = false;
  std::vector<Step> steps;
  std::vector<std::string> touched;  // what is not as the killed writer left it; empty: settle
};

Plan PlanSettling(const Journal& j, const Found& found);

// Signs that the write of a journal without "commit" began all the same (the journal was cut
// short after the fact): a target holding its recorded new content, or a file the writer made
// that is gone though the journal goes on after its record. Empty when none.
Result<std::string> SignsOfAWrite(const TreeDir& tree, const Journal& j);

}  // namespace vyx::platform::fs::txn
