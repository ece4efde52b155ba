#include "commands/resource/subgraph/create.h"

#include "commands/cmdutil/cmdutil.h"
#include "commands/resource/links.h"
#include "commands/resource/subgraph/subgraph.h"
#include "common/interror/interror.h"
#include "gql/generated/projects.h"
#include "pkg/context/context.h"
#include "util/util.h"

namespace vyx::commands::resource::subgraph {

using common::interror::E;
using platform::cli::ArgList;
using platform::cli::Command;

std::shared_ptr<Command> NewCreateCmd(pkg::context::ExecutionContext* ec,
                                      std::function<Error(const CreateOptions&)> run) {
  auto c = std::make_shared<Command>();
  c->Use = "subgraph <name>";
  c->Aliases = {"Subgraph", "s"};
  c->Short = "Create a new Subgraph in a Project";
  c->Long = std::string("See docs here: ") + kDocsSubgraphs;
  c->Example =
      " # Create a new Subgraph 'app' in a Project\n"
      "   vyx create subgraph app\n";
  c->Args = platform::cli::ExactArgs(1);
  c->Run = [ec, run = std::move(run)](Command& cmd, const ArgList& args) {
    CreateOptions o{.Op = cmdutil::OpName(cmd, cmdutil::Hook::Run),
                    .Name = args.at(0),
                    .Out = cmdutil::PrinterOf(*ec),
                    .API = cmdutil::ControlPlaneOf(*ec),
                    .LoggedIn = ec->IsLoggedIn(),
                    .ProjectName = ec->ProjectName,
                    .ProjectDir = ec->ProjectDir,
                    .Project = ec->ZorvinProjectConfig ? &*ec->ZorvinProjectConfig : nullptr,
                    .ProjectDirPath = ec->ActualProjectDirPath};
    return run ? run(o) : RunCreate(o);
  };
  return c;
}

namespace {

// The table is printed without a fallback line, whatever --out says.
const util::OutputStyle kStyle{"", 1, nullptr};

}  // namespace

Error RunCreate(const CreateOptions& o) {
  if (!o.LoggedIn) return E(o.Op, util::GetLoggedOutMsg());
  if (!o.Project) return E(o.Op, util::RequireLocalProject(o.ProjectDir));
  if (Error e = CheckSubgraphName(o.Op, o.Name)) return e;
  // The project file's lock comes first and is held until the entry is written: a run that cannot have it fails
  // before the platform has a subgraph that the project file lacks.
  auto lock = pkg::metadata::LockProjectFile(o.ProjectDirPath, o.LockWait);
  if (!lock.ok()) return E(o.Op, lock.error());
  auto [resp, err] =
      o.API.Call(o.Op, gql::generated::CreateSubgraph, o.Name, o.ProjectName, Maybe<std::string>());
  if (err) return err;
  const std::string& name = resp.vyxCreateSubgraph.name;
  // The name from the answer becomes a directory and a key of zorvin.yaml: an answer without a
  // usable name must not touch the project.
  if (name.empty()) return E(o.Op, "Invalid Subgraph creation response");
  if (Error e = CheckSubgraphName(o.Op, name)) return e;
  if (Error e = o.Project->AddSubgraph(*lock, o.ProjectDirPath, name)) return E(o.Op, e);
  lock->Release();
  Error e = o.Out.Print(CreateSubgraph{name}, kStyle,
                        [&name](platform::term::Table& t) { util::LabelledRow(t, "Name", name); });
  return e ? E(o.Op, e) : nullptr;
}

}  // namespace vyx::commands::resource::subgraph
