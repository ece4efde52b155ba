// `vyx get project [name]`: the caller's projects, or the details of one.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "common/base/errors.h"
#include "pkg/types/types.h"
#include "platform/cli/command.h"
#include "util/control_plane.h"
#include "util/printer.h"

namespace vyx::pkg::context {
class ExecutionContext;
}

namespace vyx::commands::resource::project {

// The printed result of `get project <name>`.
struct projectDetailsDisplay {
  std::string Name;
  std::string ProjectID;
  std::string ConsoleURL;
  int64_t BuildCount = 0;
  std::string Domain;
  static constexpr auto Fields() {
    return std::tuple{pkg::types::Field{"name", &projectDetailsDisplay::Name},
                      pkg::types::Field{"project_id", &projectDetailsDisplay::ProjectID},
                      pkg::types::Field{"console_url", &projectDetailsDisplay::ConsoleURL},
                      pkg::types::Field{"build_count", &projectDetailsDisplay::BuildCount},
                      pkg::types::Field{"domain", &projectDetailsDisplay::Domain}};
  }
};

// One row of `get project`; the creation day as "02 Jan 2006" in the zone the control plane sent.
struct projectListDisplay {
  std::string Name;
  std::string ProjectID;
  std::string ConsoleURL;
  std::string CreatedAt;
  static constexpr auto Fields() {
    return std::tuple{pkg::types::Field{"name", &projectListDisplay::Name},
                      pkg::types::Field{"project_id", &projectListDisplay::ProjectID},
                      pkg::types::Field{"console_url", &projectListDisplay::ConsoleURL},
                      pkg::types::Field{"created_at", &projectListDisplay::CreatedAt}};
  }
};

struct GetOptions {
  std::string Op;    // of the run's errors
  std::string Name;  // the argument; empty: list
  util::Printer Out;
  util::ControlPlane API;
  std::string ConsoleHost;
};

// The command; `run` replaces RunGet (tests).
std::shared_ptr<platform::cli::Command> NewGetCmd(pkg::context::ExecutionContext* ec,
                                                  std::function<Error(const GetOptions&)> run = nullptr);

// Lists the projects (table "Created At", "Name", "ID", "Console URL") or shows the one named (a
// table of labelled rows). A name the control plane does not allow or does not know is "Project
// name is invalid." or "Project name <name> is invalid.".
Error RunGet(const GetOptions& o);

}  // namespace vyx::commands::resource::project
