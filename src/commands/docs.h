// The hidden `vyx docs` command: writes the command reference into a directory.
#pragma once

#include <memory>

#include "pkg/context/context.h"
#include "platform/cli/command.h"

namespace vyx::commands {

// `root` is a snapshot of the root command taken before `docs` is added (Command::Snapshot), so the
// reference never documents `docs` itself. Each run documents a fresh snapshot of it.
std::shared_ptr<platform::cli::Command> DocsCmd(pkg::context::ExecutionContext* ec,
                                                std::shared_ptr<platform::cli::Command> root);

}  // namespace vyx::commands
