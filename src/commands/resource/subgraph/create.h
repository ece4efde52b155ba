// `vyx create subgraph <name>`: a subgraph of the project on the platform, recorded in the local
// project file.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "common/base/errors.h"
#include "pkg/metadata/project.h"
#include "pkg/types/types.h"
#include "platform/cli/command.h"
#include "platform/fs/lock.h"
#include "util/control_plane.h"
#include "util/printer.h"

namespace vyx::pkg::context {
class ExecutionContext;
}

namespace vyx::commands::resource::subgraph {

// The printed result of `create subgraph`.
struct CreateSubgraph {
  std::string Name;
  static constexpr auto Fields() { return std::tuple{pkg::types::Field{"name", &CreateSubgraph::Name}}; }
};

struct CreateOptions {
  std::string Op;    // of the run's errors
  std::string Name;  // the argument
  util::Printer Out;
  util::ControlPlane API;
  bool LoggedIn = false;
  std::string ProjectName;
  std::string ProjectDir;  // the --dir value, for the message when no project file was found
  // The project file that the preparation found (the context's record, which learns the new
  // entry) and its directory; null when none was found.
  pkg::metadata::VYXProjectConfig* Project = nullptr;
  std::string ProjectDirPath = {};
  // How long the run waits for another writer's lock of the project file.
  std::chrono::milliseconds LockWait = platform::fs::FileLock::kDefaultWait;
};

// The command; `run` replaces RunCreate (tests).
std::shared_ptr<platform::cli::Command> NewCreateCmd(pkg::context::ExecutionContext* ec,
                                                     std::function<Error(const CreateOptions&)> run = nullptr);

// Needs a stored token and a project file; takes the project file's lock (a lock that cannot be
// had within LockWait fails the run before anything is created), creates the subgraph, adds the
// name the control plane answered to the project under that lock (VYXProjectConfig::AddSubgraph:
// its directory, and its entry in the file), then prints it (JSON indented by one space, YAML,
// else without a log line the one-row table "Name"). The subgraph stays on the platform when the
// project file cannot take it.
Error RunCreate(const CreateOptions& o);

}  // namespace vyx::commands::resource::subgraph
