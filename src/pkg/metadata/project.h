// The project file "zorvin.yaml": its record, validation, and adding a subgraph.
//
// A project file looks like this (two-space indentation):
//   version: v1
//   project: my-project
//   subgraphs:
//     app:
//       path: ./app
//   defaultSupergraphManifest: base
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "common/base/errors.h"
#include "pkg/types/types.h"
#include "platform/fs/lock.h"

namespace vyx::pkg::metadata {

inline constexpr std::string_view kProjectFileName = "zorvin.yaml";

struct SubgraphInfo {
  types::SrcInfo<std::string> Path;  // relative to the project directory, "./" + name
  static constexpr auto Fields() { return std::tuple{types::Field{"path", &SubgraphInfo::Path}}; }
  bool operator==(const SubgraphInfo&) const = default;
};

struct VYXProjectConfig {
  types::SrcInfo<std::string> Version;
  types::SrcInfo<std::string> Project;
  types::SrcInfo<types::Map<SubgraphInfo>> Subgraphs;
  types::SrcInfo<std::string> DefaultSupergraphManifest;
  static constexpr auto Fields() {
    return std::tuple{types::Field{"version", &VYXProjectConfig::Version},
                      types::Field{"project", &VYXProjectConfig::Project},
                      types::Field{"subgraphs", &VYXProjectConfig::Subgraphs},
                      types::Field{"defaultSupergraphManifest", &VYXProjectConfig::DefaultSupergraphManifest}};
  }
  bool operator==(const VYXProjectConfig&) const = default;

  // The first failing check, in this order, as a plain error: version "v1" exactly, a project
  // name, a default supergraph manifest, at least one subgraph.
  Error Validate() const;

  // Creates the directory "./<name>" under `project_dir` (mode 0755 before the umask; an
  // existing one is fine), records the entry {path: ./<name>} (replacing one of the same name)
  // and rewrites the project file of `project_dir`, which is read and written under `lock`: the
  // project file's lock that LockProjectFile gave the caller, so that the caller decides what
  // else happens under it. The name must be one safe path element.
  // The rewrite changes only that entry's bytes and keeps the rest of the file byte for byte
  // (platform/yaml/edit.h): a new entry goes before the first entry whose name sorts after it
  // naturally (entries in sorted order stay sorted; an order of the user's own is kept), an
  // existing entry gets the new path value only. A `subgraphs` mapping shared through an anchor
  // or an alias is not edited ("error editing zorvin.yaml: ..."). The record keeps the new entry
  // even when the rewrite fails.
  Error AddSubgraph(platform::fs::FileLock& lock, const std::string& project_dir, const std::string& name);
};

// Takes the lock of the project file of `project_dir` (platform/fs/lock.h; the file need not
// exist), waiting at most `wait` for another writer that holds it. Fails with "error opening
// zorvin.yaml: lock <path>: ...".
Result<platform::fs::FileLock> LockProjectFile(const std::string& project_dir,
                                               std::chrono::milliseconds wait = platform::fs::FileLock::kDefaultWait);

// Reads the first YAML document of a project file's text.
Result<VYXProjectConfig> ParseProjectConfig(std::string_view text);

// Rewrites the existing "zorvin.yaml" of `dir` from `cfg`: the file must exist (it is never
// created), keeps its mode, and is replaced atomically (a temporary file renamed over it).
Error WriteZorvinYAML(const std::string& dir, const VYXProjectConfig& cfg);

}  // namespace vyx::pkg::metadata
