/*
 * Builds the `logout` command and removes the stored token. The pre-run prepares and validates the
 * context, the run copies the file path and logger into a LogoutOptions record, and RunLogout
 * works from that record alone.
 */
#include "commands/logout.h"

#include "commands/cmdutil/cmdutil.h"
#include "common/interror/interror.h"
#include "pkg/context/context.h"
#include "util/util.h"

namespace vyx::commands {

using platform::cli::ArgList;
using platform::cli::Command;

std::shared_ptr<Command> NewLogoutCmd(pkg::context::ExecutionContext* ec,
                                      std::function<Error(const LogoutOptions&)> run) {
  auto cmd = std::make_shared<Command>();
  cmd->Use = "logout";
  cmd->GroupID = "auth";
  cmd->Short = "Logout from VYX";
  cmd->PreRun = [ec](Command& c, const ArgList&) -> Error {
    // Preparation comes first, and an error from either step is returned under the pre-run's name.
    if (Error e = ec->Prepare()) return common::interror::E(cmdutil::OpName(c, cmdutil::Hook::PreRun), e);
    if (Error e = ec->Validate()) return common::interror::E(cmdutil::OpName(c, cmdutil::Hook::PreRun), e);
    return nullptr;
  };
  cmd->Run = [ec, run = std::move(run)](Command& c, const ArgList&) -> Error {
    LogoutOptions o{.Op = cmdutil::OpName(c, cmdutil::Hook::Run), .ConfigFile = ec->GlobalConfigFile, .Log = &ec->Logger};
    return run ? run(o) : RunLogout(o);
  };
  return cmd;
}

Error RunLogout(const LogoutOptions& o) {
  // The early return keeps the success line out of the log when the removal fails.
  if (Error e = pkg::context::RemoveStoredToken(o.ConfigFile, *o.Log)) {
    return common::interror::E(o.Op, common::Errorf("Logout failed: {}", e));
  }
  o.Log->Info().Msg("Successfully logged out...");
  return nullptr;
}

}  // namespace vyx::commands
