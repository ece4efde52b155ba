/*
 * Builds the `delete subgraph` command and carries out its run. At each execution the command
 * gathers what it needs from the execution context into a DeleteOptions, and RunDelete works from
 * that alone, which lets tests call it without a context.
 */
#include "commands/resource/subgraph/delete.h"

#include "commands/cmdutil/cmdutil.h"
#include "commands/resource/links.h"
#include "commands/resource/subgraph/subgraph.h"
#include "common/interror/interror.h"
#include "common/base/quote.h"
#include "gql/generated/projects.h"
#include "pkg/context/context.h"
#include "util/util.h"

namespace vyx::commands::resource::subgraph {

using common::interror::E;
using platform::cli::ArgList;
using platform::cli::Command;

std::shared_ptr<Command> NewDeleteCmd(pkg::context::ExecutionContext* ec,
                                      std::function<Error(const DeleteOptions&)> run) {
  auto c = std::make_shared<Command>();
  c->Use = "subgraph <name>";
  c->Aliases = {"Subgraph", "s"};
  c->Short = "Delete a Subgraph from a Project";
  c->Long = std::string("See docs here: ") + kDocsSubgraphs;
  c->Example =
      " # Delete a Subgraph 'app' from a Project\n"
      "   vyx delete subgraph app\n";
  c->Args = platform::cli::ExactArgs(1);
  // `ec` is captured as a plain pointer and read when the command executes, so the context must
  // outlive the command.
  c->Run = [ec, run = std::move(run)](Command& cmd, const ArgList& args) {
    DeleteOptions o{.Op = cmdutil::OpName(cmd, cmdutil::Hook::Run),
                    .Name = args.at(0),
                    .Err = ec->Stderr,
                    .API = cmdutil::ControlPlaneOf(*ec),
                    .LoggedIn = ec->IsLoggedIn(),
                    .ProjectName = ec->ProjectName,
                    .NoPrompt = ec->NoPrompt,
                    .Ask = cmdutil::TerminalAsker()};
    return run ? run(o) : RunDelete(o);
  };
  return c;
}

// The login and project checks come before the question, so nobody is asked to confirm a deletion
// that could not be carried out. With NoPrompt set, Ask is not called and may stay null.
Error RunDelete(const DeleteOptions& o) {
  if (Error e = CheckLoggedInWithProject(o.Op, o.LoggedIn, o.ProjectName)) return e;
  if (!o.NoPrompt) {
    auto yes = o.Ask(util::DeleteResourceConfirmation("Subgraph", o.Name, "Project", o.ProjectName));
    // A question that fails is an error, while an answer of no ends the run quietly with nothing
    // sent.
    if (!yes.ok()) return yes.error();
    if (!*yes) return nullptr;
  }
  auto [resp, err] = o.API.Call(o.Op, gql::generated::DeleteSubgraph, o.ProjectName, o.Name);
  if (err) return err;
  // A reply without an error is not enough: any message other than exactly `success` counts as a
  // failure.
  if (resp.vyxDeleteSubgraph.message != "success") return E(o.Op, "Failed to delete the Subgraph " + o.Name);
  *o.Err << "Successfully deleted Subgraph " << common::Quote(o.Name) << "\n";
  o.Err->flush();
  return nullptr;
}

}  // namespace vyx::commands::resource::subgraph
