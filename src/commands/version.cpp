/*
 * Builds the `version` command and prints its one line. The pre-run gives the context a fresh
 * settings store and prepares it; the run then copies the stream and version into a VersionOptions
 * for RunVersion or the caller's replacement. Both closures keep the bare context pointer, so the
 * context must outlive the command.
 */
#include "commands/version.h"

#include "commands/cmdutil/cmdutil.h"
#include "common/interror/interror.h"
#include "pkg/context/context.h"
#include "platform/settings/settings.h"
#include "util/util.h"

namespace vyx::commands {

using platform::cli::ArgList;
using platform::cli::Command;

std::shared_ptr<Command> NewVersionCmd(pkg::context::ExecutionContext* ec, std::function<Error(const VersionOptions&)> run) {
  auto c = std::make_shared<Command>();
  c->Use = "version";
  c->GroupID = "other";
  c->Short = "Prints the CLI version";
  c->Long =
      "Use this command to print the current version of the CLI. This command can also be used to check if a new "
      "version of the CLI is available.";
  c->PreRun = [ec](Command& cmd, const ArgList&) -> Error {
    // The store has to be in the context before Prepare is called on it.
    ec->Settings = std::make_shared<platform::settings::Store>();
    if (Error err = ec->Prepare()) return common::interror::E(cmdutil::OpName(cmd, cmdutil::Hook::PreRun), err);
    return nullptr;
  };
  c->Run = [ec, run = std::move(run)](Command&, const ArgList&) -> Error {
    VersionOptions o{.Out = ec->Stdout, .Version = ec->Version.GetCLIVersion()};
    // An empty std::function tests as false, so the default null leads to RunVersion.
    return run ? run(o) : RunVersion(o);
  };
  return c;
}

Error RunVersion(const VersionOptions& o) {
  *o.Out << "VYX CLI Version: " << o.Version << "\n";
  return nullptr;
}

}  // namespace vyx::commands
