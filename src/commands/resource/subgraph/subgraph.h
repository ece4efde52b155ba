// Printing of the subgraph commands (`create`, `get` and `delete subgraph`, whose runs sit beside
// the verbs in commands/operation) and the listing and describing of subgraphs.
#pragma once

#include <string>

#include "common/errors.h"
#include "pkg/types/types.h"

namespace vyx::platform::cli {
class Command;
}
namespace vyx::pkg::context {
class ExecutionContext;
}

namespace vyx::commands::resource::subgraph {

using pkg::context::ExecutionContext;

// The printed result of `create subgraph`.
struct CreateSubgraph {
  std::string Name;
  static constexpr auto Fields() { return std::tuple{pkg::types::Field{"name", &CreateSubgraph::Name}}; }
};

// One row of `get subgraph`; the time is RFC 3339 text in the local zone.
struct ListSubgraph {
  std::string Name;
  pkg::types::Opt<std::string> Description;  // absent when empty
  std::string CreatedAt;
  static constexpr auto Fields() {
    return std::tuple{pkg::types::Field{"name", &ListSubgraph::Name},
                      pkg::types::Field{"description", &ListSubgraph::Description},
                      pkg::types::Field{"created_at", &ListSubgraph::CreatedAt}};
  }
};

// The printed result of `get subgraph <name>`.
struct DescribeSubgraph {
  std::string CreatedAt;
  pkg::types::Opt<std::string> Description;  // absent when empty
  std::string Name;
  static constexpr auto Fields() {
    return std::tuple{pkg::types::Field{"created_at", &DescribeSubgraph::CreatedAt},
                      pkg::types::Field{"description", &DescribeSubgraph::Description},
                      pkg::types::Field{"name", &DescribeSubgraph::Name}};
  }
};

// Prints the created subgraph by --out: JSON indented by one space, YAML, else (no log line) the
// one-row table "Name".
Error PrintCreated(ExecutionContext* ec, const std::string& name);
// Lists the subgraphs of the context's project; errors carry `op`.
Error listSubgraphs(ExecutionContext* ec, const std::string& op);
// Shows one subgraph of the context's project.
Error getSubgraph(platform::cli::Command& cmd, ExecutionContext* ec, const std::string& name);

}  // namespace vyx::commands::resource::subgraph
