// The journal of a tree's transaction as recorded (transaction.h): its records read back into the
// facts a recovery settles the write from. For the transaction files only.
#pragma once

#include <sys/types.h>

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

// A version of a target that a recovery of an earlier run of the tool moved (or linked) beside it
// ("<name>.interrupted-XXXXXX"), recorded before it was moved. Recoveries make none now; one that
// a journal records is named when the write is not settled.
struct BesideFile {
  std::string name, target;
  bool earlier = false;  // the target's old content; else the version the killed run wrote
};

// A directory on the way to a file of the write, as the writer found it before it made a file
// there, so that a recovery knows it again by identity: its inode, and its device (by default
// the tree's own, whatever number that device has by then).
struct DirRecord {
  std::string rel;     // relative to the tree
  bool known = false;  // the identity is recorded (journals of earlier runs record none)
  ino_t ino = 0;
  bool tree_device = true;
  dev_t dev = 0;  // when not the tree's device
};

struct Journal {
  enum class State { kPreparing, kDiscarding, kCommitting, kRollingBack } state = State::kPreparing;
  std::vector<std::string> made;  // the temporaries and backups the writer made, relative to the tree
  // The name whose record is the journal's last: the writer may have been killed before making it.
  std::string made_last;
  std::vector<ReadyFile> files;
  std::vector<DirRecord> dirs;  // the directories on the way to the files, each once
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
