/*
 * Supplies the Command wording to the shared entity update command; the hook and the run override
 * are moved through, so the behaviour itself lives in entity::NewUpdateCmd.
 */
#include "commands/resource/command/update.h"

#include "commands/resource/command/texts.h"

namespace vyx::commands::resource::command {

std::shared_ptr<platform::cli::Command> UpdateCmd(pkg::context::ExecutionContext* ec,
                                                    platform::cli::Hook root_pre_run,
                                                    std::function<Error(const entity::UpdateOptions&)> run) {
  return entity::NewUpdateCmd(ec, std::move(root_pre_run), kTexts, std::move(run));
}

}  // namespace vyx::commands::resource::command
