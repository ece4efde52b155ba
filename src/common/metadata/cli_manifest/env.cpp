/*
 * Reads env files and folds command-line entries into their maps, either for the supergraph with
 * its subgraphs or for one subgraph alone. ParseEnvFile yields two optional maps;
 * MergeSupergraphEnvVars takes maps of the same types by value, sends each entry to a map by its
 * scope and hands both back, while MergeSubgraphEnvVars fills a single map and knows no scopes. In
 * both merges an entry replaces a value already in the map, so the last entry for a key wins.
 * ConvertToEnvInput turns one map back into texts.
 */
#include "common/metadata/cli_manifest/env.h"

#include <fmt/format.h>

#include "pkg/yaml/yaml.h"

namespace vyx::common::metadata::cli_manifest {

namespace {
// The part of an entry that may be shown: up to its first equals sign, so a value never reaches a
// message (messages travel to logs and telemetry).
std::string shown(const std::string& entry) { return entry.substr(0, entry.find('=')); }
}  // namespace

void EnvironmentVariables::OverrideSupergraphEnv(const std::string& key, const std::string& value) {
  if (!Supergraph) Supergraph.emplace();
  (*Supergraph)[key] = value;
}

// Creates the outer map when it is absent, so this getter changes the record and can't be const.
// The result is a copy: changing it leaves the stored map as it was.
SubgraphEnv EnvironmentVariables::GetSubgraphEnv(const std::string& subgraph) {
  if (!Subgraphs) Subgraphs.emplace();
  auto it = Subgraphs->find(subgraph);
  if (it == Subgraphs->end() || !it->second) return {};
  return *it->second;
}

void EnvironmentVariables::OverrideSubgraphEnv(const std::string& subgraph, const std::string& key,
                                               const std::string& value) {
  if (!Subgraphs) Subgraphs.emplace();
  OptEnv& env = (*Subgraphs)[subgraph];
  if (!env) env.emplace();
  (*env)[key] = value;
}

void EnvironmentVariables::OverrideSubgraphEnvs(const std::string& subgraph, const SubgraphEnv& env) {
  if (!Subgraphs) Subgraphs.emplace();
  OptEnv& mine = (*Subgraphs)[subgraph];
  // Without a map of its own the subgraph takes the given one whole, even an empty one; otherwise
  // keys found only in the stored map survive.
  if (!mine) {
    mine = env;
    return;
  }
  for (const auto& [k, v] : env) (*mine)[k] = v;
}

Result<EnvironmentVariables> ParseEnvFile(std::string_view text) {
  EnvironmentVariables vars;
  if (Error err = pkg::yaml::Unmarshal(text, vars)) return err;
  return vars;
}

Result<MergedEnv> MergeSupergraphEnvVars(OptEnv supergraph, OptSubgraphEnvs subgraphs,
                                         const std::vector<std::string>& entries) {
  for (const std::string& entry : entries) {
    size_t dot = entry.find('.');
    std::string scope, rest, key, value;
    bool has_eq = false;
    if (dot != std::string::npos) {
      scope = entry.substr(0, dot);
      rest = entry.substr(dot + 1);
      size_t eq = rest.find('=');
      if (eq != std::string::npos) {
        has_eq = true;
        key = rest.substr(0, eq);
        value = rest.substr(eq + 1);
      } else {
        key = rest;
      }
    }
    // "app.URL=a=b" passes with scope "app", key "URL" and value "a=b". "app.KEY=" also passes and
    // sets the empty text; "app.KEY" fails for want of the sign.
    if (dot == std::string::npos || scope.empty() || rest.empty() || key.empty() || !has_eq) {
      return common::New(fmt::format(
          "env var {} is invalid. should be of the form <supergraph|subgraph-name>.<env-var-key>=<env-var-value>",
          shown(entry)));
    }
    if (scope == "supergraph") {
      if (!supergraph) supergraph.emplace();
      (*supergraph)[key] = value;
    } else {
      if (!subgraphs) subgraphs.emplace();
      // A new name is first stored without a map, so the map must be created before the write
      // dereferences it.
      OptEnv& env = (*subgraphs)[scope];
      if (!env) env.emplace();
      (*env)[key] = value;
    }
  }
  return MergedEnv{std::move(supergraph), std::move(subgraphs)};
}

Result<SubgraphEnv> MergeSubgraphEnvVars(OptEnv env, const std::vector<std::string>& entries) {
  // The result is a map even when none was given and there are no entries.
  SubgraphEnv out = env ? std::move(*env) : SubgraphEnv{};
  for (const std::string& entry : entries) {
    size_t eq = entry.find('=');
    if (eq == std::string::npos || eq == 0) {
      return common::New(fmt::format("env var {} is invalid. <env-var-key>=<env-var-value>", shown(entry)));
    }
    out[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  return out;
}

std::vector<std::string> ConvertToEnvInput(const OptEnv& env) {
  std::vector<std::string> out;
  if (!env) return out;
  for (const auto& [k, v] : *env) out.push_back(k + "=" + v);
  return out;
}

}  // namespace vyx::common::metadata::cli_manifest
