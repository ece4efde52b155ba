// The yes/no prompt of the tool and the delete confirmation built on it.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "common/base/errors.h"
#include "common/logger.h"

namespace vyx::util::cmdprompter {

// Asks `message` on the terminal with yes as the default (an empty answer is yes). A failure of
// the prompt (no usable terminal, end of input) gives a record with op "util.GetYesNoPrompt".
Result<bool> GetYesNoPrompt(const std::string& message);

// The answer no to a confirmation; the errors that carry it say which object was kept.
extern const Error ErrOperationCancelled;

// With `no_prompt` (--no-prompt) succeeds at once. Otherwise asks "Are you sure that you
// want to delete the <kind> <name quoted>? This action is irreversible.": a prompt failure is
// returned unchanged, a no gives the error "Operation cancelled. <kind> <name quoted> was not
// deleted." wrapping ErrOperationCancelled, a yes succeeds.
using YesNoAsker = std::function<Result<bool>(const std::string& message)>;
Error ConfirmDeleteResource(bool no_prompt, std::string_view kind, std::string_view name, const YesNoAsker& ask);

// ConfirmDeleteResource as the delete commands use it: true to go on; a no is logged at info level
// on `log` and gives false; a failing prompt is returned.
Result<bool> ConfirmDeletion(bool no_prompt, std::string_view kind, std::string_view name, const YesNoAsker& ask,
                             const common::Logger& log);

}  // namespace vyx::util::cmdprompter
