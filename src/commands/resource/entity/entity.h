// The commands that add and refresh Models and Commands through the metadata-editing tool
// (`add model`, `add command`, `update model <name>`, `update command <name>`). The model and command
// packages differ only in texts and in the kind they pass on; this one implementation serves both.
//
// Hooks, in the parser's order: the argument rule; the command's own persistent pre-run (the root's,
// the preparation, then a project file is required: no stored token is needed and no help is
// printed for a missing flag); the subgraph choice (the project's only subgraph when --subgraph is
// not given; a given one is not checked); the required flags; the run.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "common/base/errors.h"
#include "common/logger.h"
#include "pkg/iteration/iteration.h"
#include "pkg/metadata/entrypoint/loader.h"
#include "platform/cli/command.h"

namespace vyx::pkg::context {
class ExecutionContext;
}

namespace vyx::commands::resource::entity {

// What tells the Model commands from the Command commands.
struct Texts {
  const char* AddUse;
  const char* AddShort;
  const char* AddExample;
  const char* NameUsage;  // of --name
  const char* UpdateUse;
  const char* UpdateShort;
  const char* UpdateExample;
  const char* UpdateSubgraphUsage;  // of --subgraph on update
  const char* Kind;                 // passed to the tool: "collection" or "functionOrProcedure"
  const char* NameField;            // of the debug line: "collection_name" or "procedure_name"
};

struct AddOptions {
  std::string Op;  // of the run's errors
  std::string ProjectDir;  // the --dir value, unchanged
  std::string SubgraphName;
  std::string ConnectorLink;
  std::string Name;  // the collection, function or procedure
  std::string Kind;
  std::string NameField;
  common::Logger Log;
  // The project loader: the supergraph manifest the tool is told to load.
  std::shared_ptr<pkg::metadata::entrypoint::ProjectLoader> Project = nullptr;
  // The metadata-editing tool.
  pkg::iteration::Runner Tool = nullptr;
};

struct UpdateOptions {
  std::string Op;
  std::string ProjectDir;
  std::string SubgraphName;
  std::string Name;  // the Model's or Command's name
  std::string Kind;
  std::string NameField;
  common::Logger Log;
  std::shared_ptr<pkg::metadata::entrypoint::ProjectLoader> Project = nullptr;
  pkg::iteration::Runner Tool = nullptr;
};

// The commands; `root_pre_run` is the root's persistent pre-run, `run` replaces the run function
// (tests).
std::shared_ptr<platform::cli::Command> NewAddCmd(pkg::context::ExecutionContext* ec, platform::cli::Hook root_pre_run,
                                                  const Texts& texts,
                                                  std::function<Error(const AddOptions&)> run = nullptr);
std::shared_ptr<platform::cli::Command> NewUpdateCmd(pkg::context::ExecutionContext* ec,
                                                     platform::cli::Hook root_pre_run, const Texts& texts,
                                                     std::function<Error(const UpdateOptions&)> run = nullptr);

// Logs "calling iteration cli" at debug level, has the project loader load the supergraph manifest
// when none is, and runs the tool with the manifest's name (pkg::iteration::addEntity,
// updateEntity). The loader's failure, or the tool's ("error adding model: exit status 1"), is
// returned wrapped in the run's op. A tool that wrote its files and ended otherwise after
// (pkg::iteration::ErrWritten: a signal after its commit, a closed standard output) is no failure:
// a warning line says what was written and what came after.
Error RunAdd(const AddOptions& o);
Error RunUpdate(const UpdateOptions& o);

}  // namespace vyx::commands::resource::entity
