// How a recovery settles a killed writer's write (transaction.h): the plan made from the journal's
// facts and what the tree holds now, before anything is moved. For the transaction files only.
#pragma once

#include <string>
#include <vector>

#include "common/base/errors.h"
#include "platform/fs/journal.h"
#include "platform/fs/tree_dir.h"

namespace vyx::platform::fs::txn {

struct Step {
  enum class Kind {
    kPut,     // `from` (a temporary or a backup) over the target
    kRemove,  // the target (a new file) goes
    kBeside,  // `from` moves beside the target, to `name`
    kLink,    // the target gets a second name `name` beside it (before its backup is put over it)
  } kind;
  std::string from, target, name;
  bool earlier = false;  // kBeside, kLink: the version is the target's old content
};

// A write is settled whole: finished when every target still holds what the killed writer left
// there (its old content, or the new content it placed) and every new file is there to finish it;
// otherwise undone, for every target whose old content is still at hand. A target the user changed
// since (content or mode, removed or made) is kept, and then the killed run's versions (and the
// old content of the target the user changed) are left beside their targets.
struct Plan {
  bool forward = false;
  std::vector<Step> steps;
  std::vector<std::string> changed;       // targets the user changed since, kept as they are
  std::vector<std::string> undone;        // targets the undo puts back (or removes)
  std::vector<std::string> not_undone;    // targets whose old content is gone: they keep the new one
  std::vector<std::string> lost;          // why the write can be neither finished nor undone
};

// The plan for the committed (or rolling back) write of `j` in `tree`; fails when a file of the
// tree cannot be looked at. A plan with `lost` reasons must not be carried out.
Result<Plan> PlanSettling(const TreeDir& tree, const Journal& j);

// Signs that the write of a journal without "commit" began all the same (the journal was cut
// short after the fact): a target holding its recorded new content, or a file the writer made
// that is gone though the journal goes on after its record. Empty when none.
Result<std::string> SignsOfAWrite(const TreeDir& tree, const Journal& j);

}  // namespace vyx::platform::fs::txn
