// `vyx add command`: see commands/resource/entity for the hooks and the run.
#pragma once

#include <functional>
#include <memory>

#include "commands/resource/entity/entity.h"

namespace vyx::commands::resource::command {

std::shared_ptr<platform::cli::Command> AddCmd(pkg::context::ExecutionContext* ec, platform::cli::Hook root_pre_run,
                                                 std::function<Error(const entity::AddOptions&)> run = nullptr);

}  // namespace vyx::commands::resource::command
