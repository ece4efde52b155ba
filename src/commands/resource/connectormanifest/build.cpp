#include "commands/resource/connectormanifest/build.h"

#include "commands/resource/connectormanifest/connector_build.h"
#include "common/interror/interror.h"
#include "pkg/context/context.h"
#include "pkg/metadata/entrypoint/loader.h"
#include "util/util.h"

namespace vyx::commands::resource::connectormanifest {

using common::interror::E;
using platform::cli::ArgList;
using platform::cli::Command;

std::shared_ptr<Command> NewBuildCmd(pkg::context::ExecutionContext* ec, std::function<Error(const BuildOptions&)> run) {
  auto opts = std::make_shared<BuildOptions>();
  auto c = std::make_shared<Command>();
  c->Use = "connector-manifest <name>";
  c->Aliases = {"ConnectorManifest", "cm"};
  c->Short = "Build and deploy a data connector using its ConnectorManifest";
  c->Example =
      " # Create ConnectorBuild \"mydb\" on Subgraph \"myapp\"\n"
      "  vyx build connector-manifest mydb --subgraph myapp\n";
  c->Args = platform::cli::ExactArgs(1);
  c->Flags().StringVar(&opts->Subgraph, "subgraph", "s", "", "Name of the Subgraph");
  c->PreRun = [ec, opts](Command& cmd, const ArgList& args) -> Error {
    auto only = pkg::metadata::entrypoint::GetIfOneSubgraph(*ec);
    if (!only && opts->Subgraph.empty()) {
      return E(util::GenOpName(cmd, "PreRunE"), common::New("Specify subgraph with --subgraph"));
    }
    if (opts->Subgraph.empty()) opts->Subgraph = *only;
    if (Error err = util::ValidateName(args[0])) return err;
    return nullptr;
  };
  c->Run = [ec, opts, run](Command& cmd, const ArgList& args) -> Error {
    opts->Op = util::GenOpName(cmd, "RunE");
    opts->Name = args[0];
    opts->Build = [ec](const std::string& name, const std::string& subgraph) {
      return ExecuteBuildAndPrintOutput(name, subgraph, {}, *ec);
    };
    opts->Spin = [ec](bool on) { on ? ec->Spinner->Start() : ec->Spinner->Stop(); };
    return run ? run(*opts) : RunBuild(*opts);
  };
  return c;
}

Error RunBuild(const BuildOptions& o) {
  o.Spin(true);
  Error err = o.Build(o.Name, o.Subgraph);
  o.Spin(false);
  if (err) return E(o.Op, err);
  return nullptr;
}

}  // namespace vyx::commands::resource::connectormanifest
