// What the recoveries of killed writes say (transaction.h): the message that stops a run at a write
// that cannot be settled (the journal, the side files found and what each holds, the way on), the
// one for a journal that cannot be read, and the line that tells what a recovery settled. For the
// transaction files only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/base/errors.h"
#include "platform/fs/journal.h"
#include "platform/fs/settle_plan.h"

namespace vyx::platform::fs::txn {

// `items` joined by `sep`.
std::string Joined(const std::vector<std::string>& items, std::string_view sep = ", ");

// The message for a write to the tree `dir` that cannot be settled, `why`: the journal and the
// side files to look at, and the way on.
Error CannotSettle(const std::string& dir, const std::string& journal, const std::string& why);

// The message for a journal that cannot be read, `why`: whose run left it when it is another
// user's, else as CannotSettle.
Error UnreadableJournal(const std::string& journal, const Error& why);

// What a recovery did, in one line: the write finished or undone, the side files it left in place
// (`left`); empty when no file of the tree changed and nothing was left.
std::string SettledNote(const std::string& dir, const Journal& j, const Plan& plan, const std::vector<std::string>& left);

// The message that stops every run on the tree `dir` at a write that nothing may settle but the
// user (PlanSettling found it touched): what became of each directory on the way to its files,
// each file of the write with what it holds now (as before the write, as the write left it,
// changed since) and where it lies, each side file with what it holds, the journal, and for each
// way on (keep the files as they are now; bring back the files as before the write; bring them to
// the write's version) the shell commands that take it ("cd <dir> && ...", on one line after
// "To <way>, run:"), or why it cannot be taken. Every way removes the side files and the journal
// last, so that nothing of the write is left that the message does not name.
Error TouchedSince(const std::string& dir, const std::string& journal, const Found& found);

}  // namespace vyx::platform::fs::txn
