/*
 * Turns one yes/no answer into three outcomes for a delete: go on, stop quietly or fail. The
 * question goes through the `ask` callback, so callers can supply the answer without a terminal.
 * ErrOperationCancelled is what tells a refusal from a broken prompt.
 */
#include "util/cmdprompter/cmdprompter.h"

#include <fmt/format.h>

#include "common/interror/interror.h"
#include "common/base/quote.h"
#include "platform/term/prompt.h"

namespace vyx::util::cmdprompter {

Result<bool> GetYesNoPrompt(const std::string& message) {
  auto answer = platform::term::AskYesNo(message, true);
  if (!answer) return common::interror::E("util.GetYesNoPrompt", answer.error());
  return *answer;
}

const Error ErrOperationCancelled = common::New("operation cancelled");

Error ConfirmDeleteResource(bool no_prompt, std::string_view kind, std::string_view name, const YesNoAsker& ask) {
  // Returns before `ask` is touched, so an empty callback is acceptable when `no_prompt` is set.
  if (no_prompt) return nullptr;
  auto yes = ask(fmt::format("Are you sure that you want to delete the {} {}? This action is irreversible.", kind,
                             common::Quote(name)));
  if (!yes) return yes.error();
  if (!*yes) {
    return common::Wrap(fmt::format("Operation cancelled. {} {} was not deleted.", kind, common::Quote(name)),
                        ErrOperationCancelled);
  }
  return nullptr;
}

Result<bool> ConfirmDeletion(bool no_prompt, std::string_view kind, std::string_view name, const YesNoAsker& ask,
                             const common::Logger& log) {
  Error err = ConfirmDeleteResource(no_prompt, kind, name, ask);
  if (!err) return true;
  // Only a refusal becomes false; swallowing other errors would make a broken prompt look like a
  // no.
  if (!common::Is(err, ErrOperationCancelled)) return err;
  log.Info().Msg(common::TextOf(err));
  return false;
}


}  // namespace vyx::util::cmdprompter
