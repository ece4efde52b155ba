// The journal of a tree's transaction as recorded (transaction.h): its records read back into the
// facts a recovery settles the write from. For the transaction files only.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "common/base/errors.h"
#include "platform/fs/tree_dir.h"

namespace vyx::platform::fs::txn {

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

// The journal's records read: every name checked to be the tree's (a target below it, a side
// name of its own target), every record in its place; fails naming the first bad line.
Result<Journal> ParseJournal(std::string_view text);

// Permission bits as recorded: four octal digits.
std::string ModeText(int mode);

}  // namespace vyx::platform::fs::txn
