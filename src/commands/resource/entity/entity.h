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
#include "platform/cli/command.h"

namespace vyx::pkg::context {
class ExecutionContext;
}

namespace vyx::commands::resource::entity {

// What tells the Model commands from the Command commands.
struct Texts {
  const char* add_use;
  const char* add_short;
  const char* add_example;
  const char* name_usage;  // of --name
  const char* update_use;
  const char* update_short;
  const char* update_example;
  const char* update_subgraph_usage;  // of --subgraph on update
  const char* kind;                   // passed to the runner: "collection" or "functionOrProcedure"
  const char* name_field;             // of the debug line: "collection_name" or "procedure_name"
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
  // The runner's addEntity(context, project dir, subgraph, link, kind, name).
  std::function<Error(const std::string&, const std::string&, const std::string&, const std::string&,
                      const std::string&)>
      AddEntity = nullptr;
};

struct UpdateOptions {
  std::string Op;
  std::string ProjectDir;
  std::string SubgraphName;
  std::string Name;  // the Model's or Command's name
  std::string Kind;
  std::string NameField;
  common::Logger Log;
  // The runner's updateEntity(context, project dir, subgraph, kind, name).
  std::function<Error(const std::string&, const std::string&, const std::string&, const std::string&)> UpdateEntity = nullptr;
};

// The commands; `root_pre_run` is the root's persistent pre-run, `run` replaces the run function
// (tests).
std::shared_ptr<platform::cli::Command> NewAddCmd(pkg::context::ExecutionContext* ec, platform::cli::Hook root_pre_run,
                                                  const Texts& texts,
                                                  std::function<Error(const AddOptions&)> run = nullptr);
std::shared_ptr<platform::cli::Command> NewUpdateCmd(pkg::context::ExecutionContext* ec,
                                                     platform::cli::Hook root_pre_run, const Texts& texts,
                                                     std::function<Error(const UpdateOptions&)> run = nullptr);

// Logs "calling iteration cli" at debug level and runs the tool; its error ("error adding model:
// exit status 1") is returned wrapped in the run's op.
Error RunAdd(const AddOptions& o);
Error RunUpdate(const UpdateOptions& o);

}  // namespace vyx::commands::resource::entity
