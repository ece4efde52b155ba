/*
 * Defines the command and its run step. The pre-run settles the subgraph name in an options object
 * that both hooks share, so it has to run before the run hook reads that name. The run hook then
 * copies those values, plus the services taken from the execution context, into a fresh
 * BuildOptions and hands it to the injected function or to RunBuild.
 */
#include "commands/resource/connectormanifest/build.h"

#include "commands/cmdutil/cmdutil.h"
#include "common/interror/interror.h"
#include "pkg/context/context.h"
#include "pkg/metadata/entrypoint/loader.h"
#include "util/control_plane.h"
#include "util/spinner.h"
#include "util/util.h"

namespace vyx::commands::resource::connectormanifest {

using common::interror::E;
using platform::cli::ArgList;
using platform::cli::Command;

std::shared_ptr<Command> BuildCmd(pkg::context::ExecutionContext* ec, std::function<Error(const BuildOptions&)> run) {
  auto o = std::make_shared<BuildOptions>();
  auto c = std::make_shared<Command>();
  c->Use = "connector-manifest <name>";
  c->Aliases = {"ConnectorManifest", "cm"};
  c->Short = "Build and deploy a data connector using its ConnectorManifest";
  c->Example =
      " # Create ConnectorBuild \"mydb\" on Subgraph \"myapp\"\n"
      "  vyx build connector-manifest mydb --subgraph myapp\n";
  c->Args = platform::cli::ExactArgs(1);
  c->Flags().StringVar(&o->SubgraphName, "subgraph", "s", "", "Name of the Subgraph");
  c->PreRun = [ec, o](Command& cmd, const ArgList& args) -> Error {
    auto only = pkg::metadata::entrypoint::GetIfOneSubgraph(*ec);
    // A failed lookup matters only without --subgraph; with the flag given, its error is dropped.
    // Past this line an empty name implies a successful lookup, so the dereference below is valid.
    if (!only.ok() && o->SubgraphName.empty()) return E(cmdutil::OpName(cmd, cmdutil::Hook::PreRun), "Specify subgraph with --subgraph");
    if (o->SubgraphName.empty()) o->SubgraphName = *only;
    return util::ValidateName(args[0]);
  };
  c->Run = [ec, o, run = std::move(run)](Command& cmd, const ArgList& args) {
    const BuildOptions filled{
        .Op = cmdutil::OpName(cmd, cmdutil::Hook::Run),
        .ConnectorManifestName = args[0],
        .SubgraphName = o->SubgraphName,
        .Envs = o->Envs,
        .Build = BuildServicesOf(*ec),
        .Out = cmdutil::PrinterOf(*ec),
        .Spinner = ec->Spinner,
    };
    // An empty std::function tests false, which selects RunBuild.
    return run ? run(filled) : RunBuild(filled);
  };
  return c;
}

Error RunBuild(const BuildOptions& o) {
  Error err;
  {
    // The inner block ends the life of `shown` before the error is wrapped under Op.
    util::SpinnerShown shown(o.Spinner.get());
    err = BuildAndPrintOutput(o.Build, o.Out, o.Spinner.get(), o.ConnectorManifestName, o.SubgraphName, o.Envs);
  }
  return err ? E(o.Op, err) : nullptr;
}

}  // namespace vyx::commands::resource::connectormanifest
