// Env files: the environment variables of the supergraph and of each subgraph, and the merge of
// command-line `--env` entries into them. Values are plain texts without positions.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "common/base/errors.h"
#include "pkg/types/types.h"

namespace vyx::common::metadata::cli_manifest {

// One subgraph's variables, name to value.
using SubgraphEnv = std::map<std::string, std::string>;
using OptEnv = std::optional<SubgraphEnv>;
using OptSubgraphEnvs = std::optional<std::map<std::string, OptEnv>>;

// The first document of an env file. An absent map (never given) differs from an empty one.
struct EnvironmentVariables {
  OptEnv Supergraph;
  OptSubgraphEnvs Subgraphs;
  static constexpr auto Fields() {
    return std::tuple{pkg::types::Field{"supergraph", &EnvironmentVariables::Supergraph},
                      pkg::types::Field{"subgraphs", &EnvironmentVariables::Subgraphs}};
  }
  bool operator==(const EnvironmentVariables&) const = default;

  // Operations kept for completeness of the record; the tool itself merges through the functions
  // below.
  void OverrideSupergraphEnv(const std::string& key, const std::string& value);
  // The subgraph's map, or a new empty map (not stored) when it has none.
  SubgraphEnv GetSubgraphEnv(const std::string& subgraph);
  void OverrideSubgraphEnv(const std::string& subgraph, const std::string& key, const std::string& value);
  void OverrideSubgraphEnvs(const std::string& subgraph, const SubgraphEnv& env);
};

// Parses the first YAML document of an env file's text: a scalar keeps its written text, a null
// is the empty text, a list or mapping in place of a value is an error; other keys are ignored.
// Text without a document fails with the end-of-input error.
Result<EnvironmentVariables> ParseEnvFile(std::string_view text);

struct MergedEnv {
  OptEnv Supergraph;
  OptSubgraphEnvs Subgraphs;
};

// Applies entries of the form <supergraph|subgraph-name>.<key>=<value> in order (the scope is
// everything before the first point, the key runs to the first equals sign after it). The first
// invalid entry fails the merge; its message names the entry up to its first equals sign, never
// the value. With no entries, absent maps stay absent.
Result<MergedEnv> MergeSupergraphEnvVars(OptEnv supergraph, OptSubgraphEnvs subgraphs,
                                         const std::vector<std::string>& entries);

// Applies entries of the form <key>=<value> to one subgraph's map (created when absent).
Result<SubgraphEnv> MergeSubgraphEnvVars(OptEnv env, const std::vector<std::string>& entries);

// "name=value" for every variable, in name order; an absent map gives an empty list.
std::vector<std::string> ConvertToEnvInput(const OptEnv& env);

}  // namespace vyx::common::metadata::cli_manifest
