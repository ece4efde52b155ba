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

// What a recovery did, in one line; empty when no file of the tree changed and nothing was left
// beside or in place.
std::string SettledNote(const std::string& dir, const Journal& j, const Plan& plan, const std::vector<std::string>& left);

}  // namespace vyx::platform::fs::txn
