#include "commands/operation/verbs.h"

#include "commands/operation/runs.h"
#include "commands/operation/verb_commands.h"
#include "commands/resource/project/create.h"
#include "commands/resource/project/delete.h"
#include "commands/resource/project/get.h"
#include "commands/root.h"
#include "common/interror/interror.h"
#include "pkg/context/context.h"
#include "util/util.h"

namespace vyx::commands::operation {

using common::interror::E;
using platform::cli::ArgList;
using platform::cli::Command;
using platform::cli::Hook;

namespace {

Hook pre_run(ExecutionContext* ec) {
  return [ec](Command& cmd, const ArgList& args) { return verbPersistentPreRunE(ec, cmd, args); };
}

}  // namespace

Error verbPersistentPreRunE(ExecutionContext* ec, Command& cmd, const ArgList& args) {
  const std::string op = util::GenOpName(cmd, "PersistentPreRunE");
  rootPersistentPreRun(ec, cmd, args);
  if (Error err = ec->Prepare()) return E(op, err);
  if (!ec->IsLoggedIn()) return E(op, common::New(util::GetLoggedOutMsg()));
  if (Error err = cmd.ValidateRequiredFlags()) {
    cmd.SetOut(ec->Stdout);
    cmd.Help();
    return E(op, err);
  }
  return nullptr;
}

std::shared_ptr<Command> AddCmd(ExecutionContext* ec) { return NewAddVerb(pre_run(ec)); }

std::shared_ptr<Command> ApplyCmd(ExecutionContext* ec) {
  auto c = NewApplyVerb(pre_run(ec));
  auto params = std::make_shared<ApplyBuildParams>();
  c->AddCommand(NewApplySupergraphBuild(params, ApplyBuildRun(ec, params)));
  return c;
}

std::shared_ptr<Command> BuildCmd(ExecutionContext* ec) { return NewBuildVerb(pre_run(ec)); }

std::shared_ptr<Command> CreateCmd(ExecutionContext* ec) {
  auto c = NewCreateVerb(pre_run(ec));
  c->AddCommand(resource::project::NewCreateCmd(ec));
  auto params = std::make_shared<CreateSubgraphParams>();
  c->AddCommand(NewCreateSubgraph(params, CreateSubgraphRun(ec, params)));
  return c;
}

std::shared_ptr<Command> DeleteCmd(ExecutionContext* ec) {
  auto c = NewDeleteVerb(pre_run(ec));
  c->AddCommand(resource::project::NewDeleteCmd(ec));
  auto subgraph = std::make_shared<DeleteSubgraphParams>();
  c->AddCommand(NewDeleteSubgraph(subgraph, DeleteSubgraphRun(ec, subgraph)));
  auto build = std::make_shared<DeleteBuildParams>();
  c->AddCommand(NewDeleteSupergraphBuild(build, DeleteBuildRun(ec, build)));
  return c;
}

std::shared_ptr<Command> GetCmd(ExecutionContext* ec) {
  auto c = NewGetVerb(pre_run(ec));
  c->AddCommand(resource::project::NewGetCmd(ec));
  auto subgraph = std::make_shared<DescribeSubgraphParams>();
  c->AddCommand(NewGetSubgraph(subgraph, DescribeSubgraphRun(ec, subgraph)));
  auto build = std::make_shared<DescribeBuildParams>();
  c->AddCommand(NewGetSupergraphBuild(build, DescribeBuildRun(ec, build)));
  return c;
}

std::shared_ptr<Command> LogsCmd(ExecutionContext* ec) { return NewLogsVerb(pre_run(ec)); }

std::shared_ptr<Command> UpdateCmd(ExecutionContext* ec) { return NewUpdateVerb(pre_run(ec)); }

}  // namespace vyx::commands::operation
