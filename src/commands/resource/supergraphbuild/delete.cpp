/*
 * Builds the delete command and carries out the deletion. The command's run gathers the argument
 * and the settings of the execution context into one parameter record, then hands it to the
 * injected function or to RunDelete. RunDelete checks the project, asks for confirmation, sends
 * the request and only then prints, stopping at the first step that fails or is declined.
 */
#include "commands/resource/supergraphbuild/delete.h"

#include "commands/cmdutil/cmdutil.h"
#include "commands/resource/links.h"
#include "commands/resource/supergraphbuild/supergraphbuild.h"
#include "common/interror/interror.h"
#include "common/base/quote.h"
#include "gql/generated/builds.h"
#include "pkg/context/context.h"

namespace vyx::commands::resource::supergraphbuild {

using common::interror::E;
using platform::cli::ArgList;
using platform::cli::Command;

std::shared_ptr<Command> NewDeleteCmd(pkg::context::ExecutionContext* ec,
                                      std::function<Error(const deleteBuildParams&)> run) {
  auto c = std::make_shared<Command>();
  c->Use = "supergraph-build  <build-version>";
  c->Aliases = {"SupergraphBuild", "sb"};
  c->Short = "Delete a SupergraphBuild from a Project";
  c->Long = std::string("See docs here: ") + kDocsSupergraphBuilds;
  c->Example =
      " # Delete a SupergraphBuild from a Project\n"
      "   vyx delete supergraph-build  <build-version>\n";
  c->Args = cmdutil::ExactlyOneArg("Specify a SupergraphBuild version to delete.",
                                   "Should specify only one SupergraphBuild version.");
  // The closure keeps the bare `ec` pointer, so the context must outlive the command. An empty
  // `run` tests false and selects RunDelete.
  c->Run = [ec, run = std::move(run)](Command& cmd, const ArgList& args) {
    deleteBuildParams o{.Op = cmdutil::OpName(cmd, cmdutil::Hook::Run),
                    .Version = args.at(0),
                    .Out = ec->Stdout,
                    .Log = &ec->Logger,
                    .API = cmdutil::ControlPlaneOf(*ec),
                    .ProjectName = ec->ProjectName,
                    .NoPrompt = ec->NoPrompt,
                    .Ask = cmdutil::TerminalAsker(),
                    .Telemetry = ec->TelemetryEvent};
    return run ? run(o) : RunDelete(o);
  };
  return c;
}

namespace {

// The delete request under its own op.
Error delete_build(const deleteBuildParams& o) {
  const char* op = "commands.build.delete.run";
  // Recorded before the request, so a deletion that the control plane rejects still leaves its
  // version on the event, while one declined at the prompt never gets here.
  RecordVersion(o.Telemetry.get(), o.Version);
  auto [resp, err] = o.API.Call(op, gql::generated::DeleteBuild, o.Version, o.ProjectName);
  if (err) return RequestFailure(op, err, "Delete SupergraphBuild failed: ", ".");
  // An answer without the mutation's object and an answer whose message is not "success" are
  // separate failures, although the request itself succeeded in both.
  if (!resp.vyxDeleteBuild.HasValue()) return E(op, "Invalid delete SupergraphBuild response.");
  if (resp.vyxDeleteBuild.Unwrap().first.message != "success") return E(op, "Delete SupergraphBuild failed.");
  return nullptr;
}

}  // namespace

Error RunDelete(const deleteBuildParams& o) {
  // Checked before the prompt, so nobody is asked to confirm a deletion that has no project to run
  // in.
  if (o.ProjectName.empty()) return common::New("Specify a Project name using --project.");
  auto go_on = util::cmdprompter::ConfirmDeletion(o.NoPrompt, "SupergraphBuild", o.Version, o.Ask, *o.Log);
  // Two outcomes are told apart here: a failed prompt is returned as an error, while a plain no
  // ends the run with success.
  if (!go_on.ok()) return go_on.error();
  if (!*go_on) return nullptr;
  if (Error err = delete_build(o)) return E(o.Op, err);
  *o.Out << "SupergraphBuild " << common::Quote(o.Version) << " deleted successfully.\n";
  o.Out->flush();
  return nullptr;
}

}  // namespace vyx::commands::resource::supergraphbuild
