// Kept by hand: no generator writes the files of this directory. A change to an operation changes
// its document, its records and its function here together, and the control-plane fake
// (tests/fakes/control_plane.cpp) that answers it.
// Input records of the control-plane schema that the CreateBuild variables carry.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/maybe.h"
#include "gql/values.h"

namespace vyx::gql::generated {

// The schema's text enumerations. The tool names no build type; of the deployment statuses it
// compares "deploy_success" (ready) and "deploy_failed"; any other status means "not finished".
using PatchBuildType = std::string;
using Connector_connector_platform_deployment_status_enum = std::string;

// How a build patches an environment.
struct PatchOnEnv {
  PatchBuildType build_type;
  std::string name;

  const PatchBuildType& GetBuild_type() const { return build_type; }
  const std::string& GetName() const { return name; }
};
nlohmann::ordered_json EncodeRecord(const PatchOnEnv& v);

// The env variables of one subgraph: variable name to value.
struct SubgraphEnvironmentVariable {
  JSONObject environment_variables = JSONObject::object();
  std::string subgraph;

  const JSONObject& GetEnvironment_variables() const { return environment_variables; }
  const std::string& GetSubgraph() const { return subgraph; }
};
nlohmann::ordered_json EncodeRecord(const SubgraphEnvironmentVariable& v);

// The env variables of a build: per subgraph, and the supergraph's own (name to value).
struct EnvironmentVariablesV3 {
  std::vector<Maybe<SubgraphEnvironmentVariable>> subgraph_environment_variables;
  JSONObject supergraph_environment_variables = JSONObject::object();

  const std::vector<Maybe<SubgraphEnvironmentVariable>>& GetSubgraph_environment_variables() const {
    return subgraph_environment_variables;
  }
  const JSONObject& GetSupergraph_environment_variables() const { return supergraph_environment_variables; }
};
nlohmann::ordered_json EncodeRecord(const EnvironmentVariablesV3& v);

}  // namespace vyx::gql::generated
