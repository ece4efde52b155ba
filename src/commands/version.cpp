#include "commands/version.h"

#include "common/interror/interror.h"
#include "pkg/context/context.h"
#include "platform/settings/settings.h"
#include "util/util.h"

namespace vyx::commands {

using platform::cli::ArgList;
using platform::cli::Command;

std::shared_ptr<Command> NewVersionCmd(pkg::context::ExecutionContext* ec) {
  auto c = std::make_shared<Command>();
  c->Use = "version";
  c->GroupID = "other";
  c->Short = "Prints the CLI version";
  c->Long =
      "Use this command to print the current version of the CLI. This command can also be used to check if a new "
      "version of the CLI is available.";
  c->PreRun = [ec](Command& cmd, const ArgList&) -> Error {
    ec->Settings = std::make_shared<platform::settings::Store>();
    if (Error err = ec->Prepare()) return common::interror::E(util::GenOpName(cmd, "PreRunE"), err);
    return nullptr;
  };
  c->Run = [ec](Command&, const ArgList&) -> Error {
    *ec->Stdout << "VYX CLI Version: " << ec->Version.GetCLIVersion() << "\n";
    return nullptr;
  };
  return c;
}

}  // namespace vyx::commands
