/*
 * Builds the hooks that carry out the subcommands for supergraph builds and subgraphs. Each
 * factory captures the context pointer and a shared run record. The hook reads the record only
 * when it is called, so the argument rule must have filled that same object by then. The build
 * hooks hand over to the resource code at once, while the subgraph hooks check their preconditions
 * and return at the first error before any request goes out. The context is held as a raw pointer
 * and has to outlive the hooks.
 */
#include "commands/operation/runs.h"

#include "commands/resource/subgraph/subgraph.h"
#include "commands/resource/supergraphbuild/supergraphbuild.h"
#include "common/interror/interror.h"
#include "common/quote.h"
#include "gql/generated/projects.h"
#include "pkg/context/context.h"
#include "platform/fs/fs.h"
#include "util/cmdprompter/cmdprompter.h"
#include "util/util.h"

namespace vyx::commands::operation {

using common::interror::E;
using pkg::context::ExecutionContext;
using platform::cli::ArgList;
using platform::cli::Command;
using platform::cli::Hook;
namespace gen = gql::generated;

namespace {

// The start the subgraph runs share: a stored token, then a local project (`need_file`) or a
// project name.
Error subgraphStart(ExecutionContext* ec, const std::string& op, bool need_file) {
  // The token comes first: a user who is logged out and also has no project gets the login
  // message.
  if (!ec->IsLoggedIn()) return E(op, util::GetLoggedOutMsg());
  if (need_file) {
    if (!ec->ZorvinProjectConfig) return E(op, util::RequireLocalProject(ec->ProjectDir));
  } else if (ec->ProjectName.empty()) {
    return E(op, util::RequireProject());
  }
  return nullptr;
}

// Only an invalid-token error is replaced and given `op`; any other error goes back exactly as it
// came.
Error request_error(const std::string& op, const Error& err) {
  if (gql::IsInvalidToken(err)) return E(op, util::InvalidPat());
  return err;
}

// A subgraph name becomes a directory of the project: it must be one safe path element.
Error checkSubgraphName(const std::string& op, const std::string& name) {
  if (platform::fs::IsSingleElement(name)) return nullptr;
  return E(op, "invalid Subgraph name " + common::Quote(name) + ": it must be a single path element");
}

}  // namespace

Hook ApplyBuildRun(ExecutionContext* ec, std::shared_ptr<ApplyBuildParams> p) {
  return [ec, p](Command& cmd, const ArgList&) {
    return resource::supergraphbuild::RunApply(cmd, ec, p->BuildVersion);
  };
}

Hook DeleteBuildRun(ExecutionContext* ec, std::shared_ptr<DeleteBuildParams> p) {
  return [ec, p](Command& cmd, const ArgList&) {
    return resource::supergraphbuild::RunDelete(cmd, ec, p->BuildVersion);
  };
}

Hook DescribeBuildRun(ExecutionContext* ec, std::shared_ptr<DescribeBuildParams> p) {
  return [ec, p](Command& cmd, const ArgList&) { return resource::supergraphbuild::RunGet(cmd, ec, p->BuildVersion); };
}

Hook CreateSubgraphRun(ExecutionContext* ec, std::shared_ptr<CreateSubgraphParams> p) {
  return [ec, p](Command& cmd, const ArgList&) -> Error {
    const std::string op = util::GenOpName(cmd, "RunE");
    // `need_file` is true because the hook later calls AddSubgraph through ZorvinProjectConfig,
    // which this check proves to be set.
    if (Error e = subgraphStart(ec, op, true)) return e;
    if (Error e = checkSubgraphName(op, p->Name)) return e;
    ec->Spinner->Start();
    auto [resp, err] = gen::CreateSubgraph(ec->Context, *ec->QuarnClient, p->Name, ec->ProjectName, Maybe<std::string>());
    // Stopped before `err` is looked at, so the spinner ends on failure as well as on success.
    ec->Spinner->Stop();
    if (err) return request_error(op, err);
    const std::string& name = resp.vyxCreateSubgraph.name;
    // The name from the answer becomes a directory and a key of zorvin.yaml: an answer without a
    // usable name must not touch the project.
    if (name.empty()) return E(op, "Invalid Subgraph creation response");
    // From here on the name in the answer counts, not the requested one, so the earlier check of
    // p->Name does not cover it.
    if (Error e = checkSubgraphName(op, name)) return e;
    if (Error e = ec->ZorvinProjectConfig->AddSubgraph(ec->ActualProjectDirPath, name)) return E(op, e);
    if (Error e = resource::subgraph::PrintCreated(ec, name)) return E(op, e);
    return nullptr;
  };
}

Hook DescribeSubgraphRun(ExecutionContext* ec, std::shared_ptr<DescribeSubgraphParams> p) {
  return [ec, p](Command& cmd, const ArgList&) -> Error {
    const std::string op = util::GenOpName(cmd, "RunE");
    if (Error e = subgraphStart(ec, op, false)) return e;
    // `get subgraph` leaves "" in the record and lists; `get subgraph app` leaves "app" and shows
    // that one.
    if (p->Subgraph.empty()) return resource::subgraph::listSubgraphs(ec, op);
    return resource::subgraph::getSubgraph(cmd, ec, p->Subgraph);
  };
}

Hook DeleteSubgraphRun(ExecutionContext* ec, std::shared_ptr<DeleteSubgraphParams> p) {
  return [ec, p](Command& cmd, const ArgList&) -> Error {
    const std::string op = util::GenOpName(cmd, "RunE");
    if (Error e = subgraphStart(ec, op, false)) return e;
    if (!ec->NoPrompt) {
      auto yes = util::cmdprompter::GetYesNoPrompt(
          util::DeleteResourceConfirmation("Subgraph", p->Subgraph, "Project", ec->ProjectName));
      if (!yes.ok()) return yes.error();
      // A "no" is not a failure: the hook returns nullptr and no request is sent.
      if (!*yes) return nullptr;
    }
    ec->Spinner->Start();
    auto [resp, err] = gen::DeleteSubgraph(ec->Context, *ec->QuarnClient, ec->ProjectName, p->Subgraph);
    ec->Spinner->Stop();
    if (err) return request_error(op, err);
    // An answer without an error is not enough; the message must be exactly "success", or the
    // deletion is reported as failed.
    if (resp.vyxDeleteSubgraph.message != "success") return E(op, "Failed to delete the Subgraph " + p->Subgraph);
    *ec->Stderr << "Successfully deleted Subgraph " << common::Quote(p->Subgraph) << "\n";
    ec->Stderr->flush();
    return nullptr;
  };
}

}  // namespace vyx::commands::operation
