/*
 * Builds the command that deletes one project and carries out the deletion. At run time the
 * command's closure gathers what it needs from the execution context into a DeleteOptions and
 * hands it to the injected function or to RunDelete. RunDelete confirms first, then calls the
 * control plane, and writes the success line only once that call returned no error.
 */
#include "commands/resource/project/delete.h"

#include "commands/cmdutil/cmdutil.h"
#include "commands/resource/links.h"
#include "common/interror/interror.h"
#include "common/base/quote.h"
#include "gql/generated/projects.h"
#include "pkg/context/context.h"

namespace vyx::commands::resource::project {

using common::interror::E;
using platform::cli::ArgList;
using platform::cli::Command;

std::shared_ptr<Command> NewDeleteCmd(pkg::context::ExecutionContext* ec,
                                      std::function<Error(const DeleteOptions&)> run) {
  auto c = std::make_shared<Command>();
  c->Use = "project";
  c->Aliases = {"Project"};
  c->Short = "Delete a Project on Zorvin VYX";
  c->Long = std::string("See documentation at: ") + kDocsProjects;
  c->Example =
      " # Delete a Project \"pet-lion-2649\" on Zorvin VYX\n"
      "   vyx delete project pet-lion-2649\n";
  c->Args = cmdutil::ExactlyOneArg("Specify a Project name to be deleted. Usage: `vyx delete project <project-name>`",
                                   "Only one Project can be specified at a time.");
  // Holds ec as a plain pointer, so the context must outlive the command. NoPrompt and the other
  // settings are read when the command runs, not when it is built.
  c->Run = [ec, run = std::move(run)](Command& cmd, const ArgList& args) {
    DeleteOptions o{.Op = cmdutil::OpName(cmd, cmdutil::Hook::Run),
                    .Name = cmdutil::FirstArg(args),
                    .Out = ec->Stdout,
                    .Log = &ec->Logger,
                    .API = cmdutil::ControlPlaneOf(*ec),
                    .NoPrompt = ec->NoPrompt,
                    .Ask = cmdutil::TerminalAsker()};
    return run ? run(o) : RunDelete(o);
  };
  return c;
}

Error RunDelete(const DeleteOptions& o) {
  auto go_on = util::cmdprompter::ConfirmDeletion(o.NoPrompt, "Project", o.Name, o.Ask, *o.Log);
  if (!go_on.ok()) return go_on.error();
  // A declined question ends here as a success, before any request is sent; a prompt that failed
  // has already returned its own error above.
  if (!*go_on) return nullptr;
  auto [resp, err] = o.API.Call(o.Op, gql::generated::DeleteProject, o.Name);
  // Must come before the general case below, which would bury the session error under "Project
  // deletion failed".
  if (common::Is(err, util::ErrInvalidSession)) return err;
  if (common::Is(err, gql::ErrOperationNotAllowed)) return E(o.Op, "Project name is invalid.");
  if (err) return E(o.Op, common::Wrap("Project deletion failed: " + common::TextOf(err), err));
  *o.Out << "Project " << common::Quote(o.Name) << " deleted successfully.\n";
  o.Out->flush();
  return nullptr;
}

}  // namespace vyx::commands::resource::project
