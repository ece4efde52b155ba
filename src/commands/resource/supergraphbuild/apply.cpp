/*
 * Builds the `apply supergraph-build` command and runs it: the given build version is applied to
 * the project through the control plane, and the API endpoint from the answer is printed. Errors
 * gain context on the way out, first under the request's own op in `apply`, then under the
 * command's op in RunApply.
 */
#include "commands/resource/supergraphbuild/apply.h"

#include "commands/cmdutil/cmdutil.h"
#include "commands/resource/supergraphbuild/supergraphbuild.h"
#include "common/interror/interror.h"
#include "gql/generated/builds.h"
#include "pkg/context/context.h"

namespace vyx::commands::resource::supergraphbuild {

using common::interror::E;
using platform::cli::ArgList;
using platform::cli::Command;

std::shared_ptr<Command> NewApplyCmd(pkg::context::ExecutionContext* ec,
                                     std::function<Error(const applyBuildParams&)> run) {
  auto c = std::make_shared<Command>();
  c->Use = "supergraph-build <build-version>";
  c->Aliases = {"sb", "SupergraphBuild"};
  c->Short = "Apply a SupergraphBuild to its Project on Zorvin VYX";
  c->Example = kApplyExample;
  c->Args = cmdutil::ExactlyOneArg("Specify a SupergraphBuild version to apply.",
                                   "Specify a SupergraphBuild version to apply.");
  // The context is read at each execution through a captured plain pointer, so it has to outlive
  // the command.
  c->Run = [ec, run = std::move(run)](Command& cmd, const ArgList& args) {
    applyBuildParams o{.Op = cmdutil::OpName(cmd, cmdutil::Hook::Run),
                   .Version = args.at(0),
                   .Out = cmdutil::PrinterOf(*ec),
                   .API = cmdutil::ControlPlaneOf(*ec),
                   .ProjectName = ec->ProjectName,
                   .Telemetry = ec->TelemetryEvent};
    return run ? run(o) : RunApply(o);
  };
  return c;
}

namespace {

// The apply request under its own op, wrapped again under the command's.
Result<applyBuildResp> apply(const applyBuildParams& o) {
  const char* op = "commands.build.apply.run";
  // Called ahead of the request, so it also happens for an apply that then fails.
  RecordVersion(o.Telemetry.get(), o.Version);
  auto [resp, err] = o.API.Call(op, gql::generated::ApplyBuild, o.Version, o.ProjectName);
  if (err) return RequestFailure(op, err, "Apply SupergraphBuild failed: ", "");
  // The answer may lack its metadata even without an error; this check has to come before
  // `Unwrap`.
  if (!resp.vyxApplyMetadata.HasValue()) return E(op, "Invalid apply SupergraphBuild response");
  return applyBuildResp{resp.vyxApplyMetadata.Unwrap().first.graphql_api_endpoint};
}

// Shared by all runs: indentation of two, and an encoding failure is reported as an invalid apply
// response.
const util::OutputStyle kApplyStyle{util::kDefaultingToTableNoPeriod, 2, [](util::OutputFormat, const Error& err) {
                                 return EncodeFailure("Invalid SupergraphBuild apply response: ", err);
                               }};

}  // namespace

// Nothing is printed unless the apply succeeded. A printing failure is returned as the run's error
// even though the build has been applied by then.
Error RunApply(const applyBuildParams& o) {
  auto resp = apply(o);
  if (!resp.ok()) return E(o.Op, resp.error());
  Error e = o.Out.Print(*resp, kApplyStyle,
                        [&resp](platform::term::Table& t) { util::LabelledRow(t, "API URL", resp->GqlApiUrl); });
  return e ? E(o.Op, e) : nullptr;
}

}  // namespace vyx::commands::resource::supergraphbuild
