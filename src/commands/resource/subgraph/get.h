// `vyx get subgraph [name]`: the subgraphs of the project, or one of them.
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

namespace vyx::commands::resource::subgraph {

// One row of `get subgraph`; the time is RFC 3339 text in the local zone.
struct ListSubgraph {
  std::string Name;
  pkg::types::Opt<std::string> Description;  // absent when empty
  pkg::types::Timestamp CreatedAt;  // RFC 3339 text in the local zone
  static constexpr auto Fields() {
    return std::tuple{pkg::types::Field{"name", &ListSubgraph::Name},
                      pkg::types::Field{"description", &ListSubgraph::Description},
                      pkg::types::Field{"created_at", &ListSubgraph::CreatedAt}};
  }
};

// The printed result of `get subgraph <name>`.
struct DescribeSubgraph {
  pkg::types::Timestamp CreatedAt;  // RFC 3339 text in the local zone
  pkg::types::Opt<std::string> Description;  // absent when empty
  std::string Name;
  static constexpr auto Fields() {
    return std::tuple{pkg::types::Field{"created_at", &DescribeSubgraph::CreatedAt},
                      pkg::types::Field{"description", &DescribeSubgraph::Description},
                      pkg::types::Field{"name", &DescribeSubgraph::Name}};
  }
};

struct GetOptions {
  std::string Op;    // of the run's errors
  std::string Name;  // the argument; empty: list
  util::Printer Out;
  util::ControlPlane API;
  bool LoggedIn = false;
  std::string ProjectName;
};

// The command; `run` replaces RunGet (tests).
std::shared_ptr<platform::cli::Command> NewGetCmd(pkg::context::ExecutionContext* ec,
                                                  std::function<Error(const GetOptions&)> run = nullptr);

// Needs a stored token and a project name. Lists the project's subgraphs (JSON indented by two
// spaces, YAML, else the table "Name", "Description", "Created At") or shows the one named (JSON
// indented by one space, YAML, else three labelled rows); times in the local zone, tables never
// log a fallback line.
Error RunGet(const GetOptions& o);

}  // namespace vyx::commands::resource::subgraph
