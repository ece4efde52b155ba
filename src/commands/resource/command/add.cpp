/*
 * Supplies the Command wording to the shared entity add command; hook and run override pass
 * through, so the behaviour itself lives in entity::NewAddCmd.
 */
#include "commands/resource/command/add.h"

#include "commands/resource/command/texts.h"

namespace vyx::commands::resource::command {

std::shared_ptr<platform::cli::Command> AddCmd(pkg::context::ExecutionContext* ec, platform::cli::Hook root_pre_run,
                                                 std::function<Error(const entity::AddOptions&)> run) {
  return entity::NewAddCmd(ec, std::move(root_pre_run), kTexts, std::move(run));
}

}  // namespace vyx::commands::resource::command
