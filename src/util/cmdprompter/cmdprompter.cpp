#include "util/cmdprompter/cmdprompter.h"

#include <fmt/format.h>

#include "common/interror/interror.h"
#include "common/quote.h"
#include "pkg/context/context.h"
#include "platform/term/prompt.h"

namespace vyx::util::cmdprompter {

Result<bool> GetYesNoPrompt(const std::string& message) {
  auto answer = platform::term::AskYesNo(message, true);
  if (!answer) return common::interror::E("util.GetYesNoPrompt", answer.error());
  return *answer;
}

const Error ErrOperationCancelled = common::New("operation cancelled");

Error ConfirmDeleteResource(bool no_prompt, std::string_view kind, std::string_view name, const YesNoAsker& ask) {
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

Error ConfirmDeleteResource(const pkg::context::ExecutionContext& ctx, std::string_view kind, std::string_view name) {
  return ConfirmDeleteResource(ctx.NoPrompt, kind, name, &GetYesNoPrompt);
}

}  // namespace vyx::util::cmdprompter
