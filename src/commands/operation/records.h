// Run records of the subcommands that the verbs build themselves: each is made fresh by the
// verb's constructor and shared by the subcommand's argument rule (which fills it) and its run.
#pragma once

#include <string>

namespace vyx::commands::operation {

// apply supergraph-build <build-version>
struct ApplyBuildParams {
  std::string BuildVersion;
};

// create subgraph <name>
struct CreateSubgraphParams {
  std::string Name;
};

// delete subgraph <name>
struct DeleteSubgraphParams {
  std::string Subgraph;
};

// delete supergraph-build  <build-version>
struct DeleteBuildParams {
  std::string BuildVersion;
};

// get subgraph [name]
struct DescribeSubgraphParams {
  std::string Subgraph;  // empty: list
};

// get supergraph-build [build-version]
struct DescribeBuildParams {
  std::string BuildVersion;  // empty: list
};

}  // namespace vyx::commands::operation
