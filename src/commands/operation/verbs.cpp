/*
 * Assembles the tree of verbs and the resource commands below them. Each constructor makes its
 * verb through one local helper, which binds the shared persistent pre-run to the context and the
 * root's hook, and then attaches the commands from the resource directories. A command without a
 * persistent pre-run of its own passes through that shared chain before it runs. Commands that are
 * handed `root_pre_run` replace the chain and have to call the root's hook themselves. The context
 * is stored as a raw pointer, so it must outlive the tree.
 */
#include "commands/operation/verbs.h"

#include "commands/cmdutil/cmdutil.h"
#include "commands/resource/connectorbuild/get.h"
#include "commands/resource/connectormanifest/build.h"
#include "commands/resource/connectormanifest/logs.h"
#include "commands/resource/connectormanifest/update.h"
#include "commands/resource/command/add.h"
#include "commands/resource/command/update.h"
#include "commands/resource/connectorlink/update.h"
#include "commands/resource/connectormanifest/add.h"
#include "commands/resource/model/add.h"
#include "commands/resource/model/update.h"
#include "commands/resource/project/create.h"
#include "commands/resource/project/delete.h"
#include "commands/resource/project/get.h"
#include "commands/resource/subgraph/create.h"
#include "commands/resource/subgraph/delete.h"
#include "commands/resource/subgraph/get.h"
#include "commands/resource/supergraphbuild/apply.h"
#include "commands/resource/supergraphbuild/delete.h"
#include "commands/resource/supergraphbuild/get.h"
#include "commands/resource/supergraphmanifest/build.h"
#include "common/interror/interror.h"
#include "pkg/context/context.h"
#include "util/util.h"

namespace vyx::commands::operation {

using common::interror::E;
using platform::cli::ArgList;
using platform::cli::Command;
using platform::cli::Hook;
namespace resource = commands::resource;

namespace {

// Only the pre-run is more than plain data: the parser passes a hook just the command and its
// arguments, so the closure supplies the context and the root's hook that verbPersistentPreRunE
// also needs.
std::shared_ptr<Command> verb(ExecutionContext* ec, Hook root_pre_run, const char* use, const char* group,
                              const char* short_text, const char* example) {
  auto c = std::make_shared<Command>();
  c->Use = use;
  c->GroupID = group;
  c->Short = short_text;
  c->Example = example;
  // The root's hook is moved into the closure, so the verb owns its copy and does not depend on
  // the caller's argument after the constructor returns.
  c->PersistentPreRun = [ec, root_pre_run = std::move(root_pre_run)](Command& cmd, const ArgList& args) {
    return verbPersistentPreRunE(ec, root_pre_run, cmd, args);
  };
  return c;
}

}  // namespace

// The steps run in a fixed order and the first failure ends the chain, so later steps can count on
// the earlier ones. Each error is wrapped with the same `op`.
Error verbPersistentPreRunE(ExecutionContext* ec, const Hook& root_pre_run, Command& cmd, const ArgList& args) {
  const std::string op = cmdutil::OpName(cmd, cmdutil::Hook::PersistentPreRun);
  // An empty hook is allowed and skipped; calling an empty std::function would throw.
  if (root_pre_run) {
    if (Error err = root_pre_run(cmd, args)) return E(op, err);
  }
  // Comes before the login check, which reads the state of the same context.
  if (Error err = ec->Prepare()) return E(op, err);
  // Checked before the flags: a user who is logged out and also forgot a required flag gets the
  // login message, without the help text.
  if (!ec->IsLoggedIn()) return E(op, common::New(util::GetLoggedOutMsg()));
  if (Error err = cmd.ValidateRequiredFlags()) {
    // The output is set to the context's stream before Help is called, so the help goes there and
    // the error travels back separately through the return value.
    cmd.SetOut(ec->Stdout);
    cmd.Help();
    return E(op, err);
  }
  return nullptr;
}

std::shared_ptr<Command> AddCmd(ExecutionContext* ec, Hook root_pre_run) {
  // `root_pre_run` is copied here, not moved, because the model and command constructors below
  // still need it; moving it would leave them a hook in an unspecified state.
  auto c = verb(ec, root_pre_run, "add", "metadata", "Add objects to the local metadata",
                " # Add a ConnectorManifest \"mypg\" of type \"cloud\" from hub connector \"zorvin/postgres\"\n"
                "   vyx add connector-manifest mypg --type cloud --hub-connector zorvin/postgres\n");
  // Gets no root hook, so adding a connector manifest stays under the verb's chain and does need a
  // stored token.
  c->AddCommand(resource::connectormanifest::AddCmd(ec));
  // Their own persistent pre-run takes the verb's place: no stored token needed.
  c->AddCommand(resource::model::AddCmd(ec, root_pre_run));
  c->AddCommand(resource::command::AddCmd(ec, root_pre_run));
  return c;
}

std::shared_ptr<Command> ApplyCmd(ExecutionContext* ec, Hook root_pre_run) {
  // The hook may be moved here because no command below asks for it; if one is added that does,
  // this has to become a copy.
  auto c = verb(ec, std::move(root_pre_run), "apply", "vyx", "Apply a resource to its Project on Zorvin VYX",
                resource::supergraphbuild::kApplyExample);
  c->AddCommand(resource::supergraphbuild::NewApplyCmd(ec));
  return c;
}

std::shared_ptr<Command> BuildCmd(ExecutionContext* ec, Hook root_pre_run) {
  auto c = verb(ec, std::move(root_pre_run), "build", "vyx", "Build SupergraphManifest or ConnectorManifest",
                " # Create a ConnectorBuild from ConnectorManifest \"mypg\" for a Subgraph\n"
                "   vyx build connector-manifest mypg\n"
                "\n"
                " # Create a SupergraphBuild using the default SupergraphManifest\n"
                "   vyx build supergraph-manifest\n");
  // Both build commands rely on the verb's pre-run for preparation and login, since they receive
  // just the context.
  c->AddCommand(resource::connectormanifest::BuildCmd(ec));
  c->AddCommand(resource::supergraphmanifest::BuildCmd(ec));
  return c;
}

std::shared_ptr<Command> CreateCmd(ExecutionContext* ec, Hook root_pre_run) {
  auto c = verb(ec, std::move(root_pre_run), "create", "vyx", "Create a new resource on Zorvin VYX",
                " # Create a new Project\n"
                "   vyx create project\n"
                "\n"
                " # Create a new Subgraph \"app2\" in a Project\n"
                "   vyx create subgraph app2\n");
  // Project and subgraph creation share the verb's pre-run in the same way, so both require a
  // login before their runs start.
  c->AddCommand(resource::project::ProjectCreateCmd(ec));
  c->AddCommand(resource::subgraph::NewCreateCmd(ec));
  return c;
}

std::shared_ptr<Command> DeleteCmd(ExecutionContext* ec, Hook root_pre_run) {
  auto c = verb(ec, std::move(root_pre_run), "delete", "vyx", "Delete a resource from Zorvin VYX",
                " # Delete a Project \"pet-lion-2649\"\n"
                "   vyx delete project pet-lion-2649\n"
                "\n"
                " # Delete a Subgraph \"app2\"\n"
                "   vyx delete subgraph app2\n");
  // The three delete commands keep the verb's pre-run; none of them is handed the root's hook.
  c->AddCommand(resource::project::NewDeleteCmd(ec));
  c->AddCommand(resource::subgraph::NewDeleteCmd(ec));
  c->AddCommand(resource::supergraphbuild::NewDeleteCmd(ec));
  return c;
}

std::shared_ptr<Command> GetCmd(ExecutionContext* ec, Hook root_pre_run) {
  // Copied because the connector build command at the end takes the hook too. That last use can
  // move it, as nothing reads it afterwards.
  auto c = verb(ec, root_pre_run, "get", "vyx", "List resources or get details of a specific resource from Zorvin VYX",
                " # List all your Projects\n"
                "   vyx get project\n"
                "\t\t\n"
                " # Get details of a Project \"pet-lion-2649\"\n"
                "   vyx get project pet-lion-2649\n");
  // This command and the next two stay under the verb's chain, so listing projects, subgraphs or
  // supergraph builds needs a login.
  c->AddCommand(resource::project::NewGetCmd(ec));
  c->AddCommand(resource::subgraph::NewGetCmd(ec));
  c->AddCommand(resource::supergraphbuild::NewGetCmd(ec));
  // Its own persistent pre-run takes the place of the verb's: no preparation, no login check.
  c->AddCommand(resource::connectorbuild::GetCmd(ec, std::move(root_pre_run)));
  return c;
}

std::shared_ptr<Command> LogsCmd(ExecutionContext* ec, Hook root_pre_run) {
  auto c = verb(ec, std::move(root_pre_run), "logs", "vyx", "Show logs of a connector",
                " # Show logs for a ConnectorBuild\n"
                "   vyx logs connector-build <ConnectorBuild ID>\n");
  // The logs come from a command of the connector manifest directory, although the example calls
  // it connector-build.
  c->AddCommand(resource::connectormanifest::DeployLogsCmd(ec));
  return c;
}

std::shared_ptr<Command> UpdateCmd(ExecutionContext* ec, Hook root_pre_run) {
  // Copied, as four commands below each need the hook. The verb's own pre-run is bound all the
  // same, and would apply to a command added here without a persistent pre-run of its own.
  auto c = verb(ec, root_pre_run, "update", "metadata", "Update objects in the local metadata",
                " # Update the build context of a ConnectorManifest \"mypg\"\n"
                "   vyx update connector-manifest mypg\n"
                "\n"
                " # Update DataConnectorLink \"mypg\" \n"
                "   vyx update data-connector-link mypg\n");
  // Each has a persistent pre-run of its own that takes the place of the verb's and calls the root's.
  c->AddCommand(resource::connectormanifest::UpdateCmd(ec, root_pre_run));
  // Without `root_pre_run` the root's setup would be skipped for this command, because the parser
  // runs just the nearest persistent pre-run and does not climb further up.
  c->AddCommand(resource::connectorlink::UpdateCmd(ec, root_pre_run));
  c->AddCommand(resource::model::UpdateCmd(ec, root_pre_run));
  c->AddCommand(resource::command::UpdateCmd(ec, root_pre_run));
  return c;
}

}  // namespace vyx::commands::operation
