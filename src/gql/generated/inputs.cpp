// Kept by hand: no generator writes the files of this directory. A change to an operation changes
// its document, its records and its function here together, and the control-plane fake
// (tests/fakes/control_plane.cpp) that answers it.

#include "gql/generated/inputs.h"

#include "gql/codec.h"

namespace vyx::gql::generated {

nlohmann::ordered_json EncodeRecord(const PatchOnEnv& v) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["build_type"] = codec::Write(v.build_type);
  j["name"] = codec::Write(v.name);
  return j;
}

nlohmann::ordered_json EncodeRecord(const SubgraphEnvironmentVariable& v) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["environment_variables"] = codec::Write(v.environment_variables);
  j["subgraph"] = codec::Write(v.subgraph);
  return j;
}

nlohmann::ordered_json EncodeRecord(const EnvironmentVariablesV3& v) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["subgraph_environment_variables"] = codec::Write(v.subgraph_environment_variables);
  j["supergraph_environment_variables"] = codec::Write(v.supergraph_environment_variables);
  return j;
}

}  // namespace vyx::gql::generated
