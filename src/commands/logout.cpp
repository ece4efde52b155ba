#include "commands/logout.h"

#include "common/interror/interror.h"
#include "pkg/context/context.h"
#include "util/util.h"

namespace vyx::commands {

using platform::cli::ArgList;
using platform::cli::Command;

std::shared_ptr<Command> NewLogoutCmd(pkg::context::ExecutionContext* ec) {
  auto cmd = std::make_shared<Command>();
  cmd->Use = "logout";
  cmd->GroupID = "auth";
  cmd->Short = "Logout from VYX";
  cmd->PreRun = [ec](Command& run, const ArgList&) -> Error {
    if (Error e = ec->Prepare()) return common::interror::E(util::GenOpName(run, "PreRunE"), e);
    if (Error e = ec->Validate()) return common::interror::E(util::GenOpName(run, "PreRunE"), e);
    return nullptr;
  };
  cmd->Run = [ec](Command& run, const ArgList&) -> Error {
    if (Error e = ec->Logout()) {
      return common::interror::E(util::GenOpName(run, "RunE"), common::Errorf("Logout failed: {}", e));
    }
    ec->Logger.Info().Msg("Successfully logged out...");
    return nullptr;
  };
  return cmd;
}

}  // namespace vyx::commands
