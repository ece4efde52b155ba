// Projects on the platform: `create project` (with or without a new local project directory) and
// the listing, describing and deleting that the `get` and `delete project` runs use.
#pragma once

#include <memory>
#include <string>

#include "common/errors.h"
#include "pkg/types/types.h"

namespace vyx::platform::cli {
class Command;
}
namespace vyx::pkg::context {
class ExecutionContext;
}

namespace vyx::commands::resource::project {

using pkg::context::ExecutionContext;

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

// The `create project` command.
std::shared_ptr<platform::cli::Command> ProjectCreateCmd(ExecutionContext* ec);

// `get project <name>`.
Error getProject(platform::cli::Command& cmd, ExecutionContext* ec, const std::string& name);
// `get project`.
Error listProjects(platform::cli::Command& cmd, ExecutionContext* ec);
// `delete project <name>`: asks first unless --no-prompt; a "no" is a success.
Error deleteProject(platform::cli::Command& cmd, ExecutionContext* ec, const std::string& name);

}  // namespace vyx::commands::resource::project
