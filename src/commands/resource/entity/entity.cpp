/*
 * Builds the add and update commands as a chain of hooks that share state and end in one call of
 * the metadata-editing tool. The parser fills strings held by shared pointers, the pre-run may
 * fill in the subgraph, and the run hook copies them with the context's values into an options
 * struct. RunAdd or RunUpdate then logs the inputs and passes them on, and written_or turns the
 * tool's result into the command's. The context is held as a raw pointer, so it must outlive the
 * commands.
 */
#include "commands/resource/entity/entity.h"

#include "commands/cmdutil/cmdutil.h"
#include "common/interror/interror.h"
#include "pkg/context/context.h"
#include "pkg/iteration/iteration.h"
#include "pkg/metadata/entrypoint/loader.h"
#include "util/util.h"

namespace vyx::commands::resource::entity {

using common::interror::E;
using platform::cli::ArgList;
using platform::cli::Command;
using platform::cli::Hook;

namespace {

// The command's own persistent pre-run: the root's, the preparation, and a project file.
Hook persistent_pre_run(pkg::context::ExecutionContext* ec, Hook root_pre_run) {
  return [ec, root_pre_run = std::move(root_pre_run)](Command& cmd, const ArgList& args) -> Error {
    const std::string op = cmdutil::OpName(cmd, cmdutil::Hook::PersistentPreRun);
    if (root_pre_run) {
      if (Error err = root_pre_run(cmd, args)) return E(op, err);
    }
    if (Error err = ec->Prepare()) return E(op, err);
    // Prepare can succeed without a project file, so this check is separate; a stored reason for
    // the absence is returned in preference to the general not-found error.
    if (!ec->ZorvinProjectConfig) {
      return E(op, ec->ProjectConfigErr ? ec->ProjectConfigErr : util::ProjectConfigNotFoundErr());
    }
    return nullptr;
  };
}

// The subgraph choice: a given --subgraph stays as it is; without one, the project's only subgraph.
Hook choose_subgraph(pkg::context::ExecutionContext* ec, std::shared_ptr<std::string> subgraph) {
  return [ec, subgraph](Command& cmd, const ArgList&) -> Error {
    auto only = pkg::metadata::entrypoint::GetIfOneSubgraph(*ec);
    // Empty means not given, so an explicit empty --subgraph counts as missing too. With subgraphs
    // app and b, a given "b" passes although the lookup fails, while no value is an error.
    if (!only.ok() && subgraph->empty()) {
      return E(cmdutil::OpName(cmd, cmdutil::Hook::PreRun), common::New("flag \"--subgraph\" not set"));
    }
    // An empty value gets here only when the lookup succeeded, so reading `*only` is valid. The
    // run hook holds the same string and sees the choice.
    if (subgraph->empty()) *subgraph = *only;
    return nullptr;
  };
}

// The tool's outcome: a write made is no failure, whatever ended the tool after it (the line says
// what was written and what came after); any other failure in the run's op.
Error written_or(const common::Logger& log, const std::string& op, Error err) {
  if (!err) return nullptr;
  // This test must come before the general return, or the command would report a failure although
  // the tool's files are already written.
  if (common::Is(err, pkg::iteration::ErrWritten)) {
    log.Warn().Msg(common::TextOf(err));
    return nullptr;
  }
  return E(op, err);
}

}  // namespace

std::shared_ptr<Command> NewAddCmd(pkg::context::ExecutionContext* ec, Hook root_pre_run, const Texts& texts,
                                   std::function<Error(const AddOptions&)> run) {
  auto c = std::make_shared<Command>();
  c->Use = texts.AddUse;
  c->Short = texts.AddShort;
  c->Example = texts.AddExample;
  c->Args = platform::cli::ArbitraryArgs();
  // The flags are bound to raw pointers into these strings; the hooks' captures own them, so the
  // storage lasts after this function returns.
  auto subgraph = std::make_shared<std::string>();
  auto link = std::make_shared<std::string>();
  auto name = std::make_shared<std::string>();
  c->Flags().StringVar(subgraph.get(), "subgraph", "", "", "Subgraph that contains the DataConnectorLink");
  c->Flags().StringVar(link.get(), "data-connector-link", "", "", "Name of the DataConnectorLink");
  c->Flags().StringVar(name.get(), "name", "", "", texts.NameUsage);
  (void)c->Flags().MarkRequired("data-connector-link");
  (void)c->Flags().MarkRequired("name");
  c->PersistentPreRun = persistent_pre_run(ec, std::move(root_pre_run));
  c->PreRun = choose_subgraph(ec, subgraph);
  // The options are filled when the command runs, not when it is built, so they carry the parsed
  // flags and whatever the pre-runs left in the context.
  c->Run = [ec, texts, subgraph, link, name, run = std::move(run)](Command& cmd, const ArgList&) {
    AddOptions o{.Op = cmdutil::OpName(cmd, cmdutil::Hook::Run),
                 .ProjectDir = ec->ProjectDir,
                 .SubgraphName = *subgraph,
                 .ConnectorLink = *link,
                 .Name = *name,
                 .Kind = texts.Kind,
                 .NameField = texts.NameField,
                 .Log = ec->Logger,
                 .Project = pkg::metadata::entrypoint::LoaderOf(*ec),
                 .Tool = pkg::iteration::RunnerOf(*ec)};
    return run ? run(o) : RunAdd(o);
  };
  return c;
}

std::shared_ptr<Command> NewUpdateCmd(pkg::context::ExecutionContext* ec, Hook root_pre_run, const Texts& texts,
                                      std::function<Error(const UpdateOptions&)> run) {
  auto c = std::make_shared<Command>();
  c->Use = texts.UpdateUse;
  c->Short = texts.UpdateShort;
  c->Example = texts.UpdateExample;
  // Exactly one argument is what makes args.at(0) in the run hook valid.
  c->Args = platform::cli::ExactArgs(1);
  auto subgraph = std::make_shared<std::string>();
  c->Flags().StringVar(subgraph.get(), "subgraph", "", "", texts.UpdateSubgraphUsage);
  c->PersistentPreRun = persistent_pre_run(ec, std::move(root_pre_run));
  c->PreRun = choose_subgraph(ec, subgraph);
  c->Run = [ec, texts, subgraph, run = std::move(run)](Command& cmd, const ArgList& args) {
    UpdateOptions o{.Op = cmdutil::OpName(cmd, cmdutil::Hook::Run),
                    .ProjectDir = ec->ProjectDir,
                    .SubgraphName = *subgraph,
                    .Name = args.at(0),
                    .Kind = texts.Kind,
                    .NameField = texts.NameField,
                    .Log = ec->Logger,
                    .Project = pkg::metadata::entrypoint::LoaderOf(*ec),
                    .Tool = pkg::iteration::RunnerOf(*ec)};
    return run ? run(o) : RunUpdate(o);
  };
  return c;
}

Error RunAdd(const AddOptions& o) {
  o.Log.Debug()
      .Str("project_dir", o.ProjectDir)
      .Str("subgraph_name", o.SubgraphName)
      .Str("connector_link", o.ConnectorLink)
      .Str(o.NameField, o.Name)
      .Msg("calling iteration cli");
  // Project is dereferenced without a check, so a caller that builds its own options must set it;
  // its default is null.
  return written_or(o.Log, o.Op,
                    pkg::iteration::addEntity(*o.Project, o.Tool, o.ProjectDir, o.SubgraphName, o.ConnectorLink,
                                              o.Kind, o.Name));
}

Error RunUpdate(const UpdateOptions& o) {
  o.Log.Debug()
      .Str("project_dir", o.ProjectDir)
      .Str("subgraph_name", o.SubgraphName)
      .Str(o.NameField, o.Name)
      .Msg("calling iteration cli");
  return written_or(o.Log, o.Op,
                    pkg::iteration::updateEntity(*o.Project, o.Tool, o.ProjectDir, o.SubgraphName, o.Kind, o.Name));
}

}  // namespace vyx::commands::resource::entity
