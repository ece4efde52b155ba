/*
 * Builds the `data-connector-link` command and carries out its refresh. Flags are parsed into an
 * UpdateOptions that the run closure shares; the closure copies them into a new one along with the
 * op name, the argument and the link services. The persistent pre-run has to come first, since it
 * prepares the execution context and refuses a logged-out user or a missing project. RunUpdate
 * then settles the subgraph and leaves the refresh itself to UpdateConnectorLinkParams.
 */
#include "commands/resource/connectorlink/update.h"

#include "commands/cmdutil/cmdutil.h"
#include "common/interror/interror.h"
#include "common/base/quote.h"
#include "pkg/context/context.h"
#include "util/control_plane.h"
#include "util/util.h"

namespace vyx::commands::resource::connectorlink {

using common::Errorf;
using common::interror::E;
using platform::cli::ArgList;
using platform::cli::Command;

std::shared_ptr<Command> UpdateCmd(pkg::context::ExecutionContext* ec, platform::cli::Hook root_pre_run,
                                      std::function<Error(const UpdateOptions&)> run) {
  auto c = std::make_shared<Command>();
  auto flags = std::make_shared<UpdateOptions>();
  c->Use = "data-connector-link <name>";
  c->Aliases = {"DataConnectorLink", "cl", "connector-link"};
  c->Short = "Updates the schema of a DataConnectorLink";
  c->Args = platform::cli::ExactArgs(1);
  c->Flags().StringVar(&flags->Subgraph, "subgraph", "", "", "Subgraph name");
  c->Flags().BoolVar(&flags->AddAllResources, "add-all-resources", "", false,
                     fmt::format("Add all {} from the updated DataConnectorLink to the local Zorvin project",
                                 kEntitiesPhrase));
  // The login and project checks come after Prepare because they read the state of `ec`. The first
  // failure ends the chain, wrapped under this hook's own op.
  c->PersistentPreRun = [ec, root_pre_run](Command& cmd, const ArgList& args) -> Error {
    const std::string op = cmdutil::OpName(cmd, cmdutil::Hook::PersistentPreRun);
    if (root_pre_run) {
      if (Error err = root_pre_run(cmd, args)) return E(op, err);
    }
    if (Error err = ec->Prepare()) return E(op, err);
    if (!ec->IsLoggedIn()) return E(op, common::New(util::GetLoggedOutMsg()));
    if (ec->ActualProjectDirPath.empty()) {
      return E(op, Errorf("The directory {} is not a valid Zorvin directory. Specify using `--dir`.",
                          common::Quote(ec->ProjectDir)));
    }
    return nullptr;
  };
  // The link services are taken here, not when the command is built, because `ec` is prepared in
  // the pre-run.
  c->Run = [ec, flags, run = std::move(run)](Command& cmd, const ArgList& args) {
    UpdateOptions o{.Op = cmdutil::OpName(cmd, cmdutil::Hook::Run),
                    .Name = cmdutil::FirstArg(args),
                    .Subgraph = flags->Subgraph,
                    .AddAllResources = flags->AddAllResources,
                    .Link = LinkServicesOf(*ec)};
    return run ? run(o) : RunUpdate(o);
  };
  return c;
}

Error RunUpdate(const UpdateOptions& o) {
  util::SpinnerShown shown(o.Link.Spinner.get());
  auto only = o.Link.Project->OnlySubgraph();
  // A given `--subgraph` wins even when the project has exactly one. This check also guards the
  // dereference of `only` below, which happens just when the flag is empty.
  if (!only.ok() && o.Subgraph.empty()) return common::New("Could not infer Subgraph. Set it using `--subgraph`.");
  UpdateConnectorLinkParams p;
  p.ConnectorLinkName = o.Name;
  p.Subgraph = o.Subgraph.empty() ? *only : o.Subgraph;
  p.TrackEntities = o.AddAllResources;
  if (Error err = p.Run(o.Link)) return E(o.Op, err);
  return nullptr;
}

}  // namespace vyx::commands::resource::connectorlink
