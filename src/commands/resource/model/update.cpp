/*
 * Builds the update command for Models by handing the shared entity implementation the Model
 * texts; an empty `run` passes through, and the command then falls back to RunUpdate.
 */
#include "commands/resource/model/update.h"

#include "commands/resource/model/texts.h"

namespace vyx::commands::resource::model {

std::shared_ptr<platform::cli::Command> UpdateCmd(pkg::context::ExecutionContext* ec,
                                                    platform::cli::Hook root_pre_run,
                                                    std::function<Error(const entity::UpdateOptions&)> run) {
  return entity::NewUpdateCmd(ec, std::move(root_pre_run), kTexts, std::move(run));
}

}  // namespace vyx::commands::resource::model
