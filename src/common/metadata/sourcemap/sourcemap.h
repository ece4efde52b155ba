// The loaded project model: the chosen supergraph manifest with its file, the supergraph-level
// documents, and per subgraph its documents grouped by kind, each with the absolute path of its
// file and the positions of every value; and the build-service payload made from it.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <tuple>
#include <vector>

#include "common/metadata/cli_manifest/supergraph_manifest.h"
#include "common/metadata/objects.h"
#include "common/shared_slot.h"

namespace vyx::common::metadata::sourcemap {

using pkg::types::Field;

// A document with the absolute path of its file; its JSON (and walk) is the document alone.
struct SourceMappedSupergraphObj {
  SupergraphObject Object;
  std::string AbsFilePath;
  bool operator==(const SourceMappedSupergraphObj&) const = default;
};

// The absolute path of a document's file, one copy shared by every document of the file: a project
// of many small documents would otherwise hold its paths about as often as its text.
class FilePath {
 public:
  FilePath() = default;
  FilePath(std::string path) : p_(std::make_shared<const std::string>(std::move(path))) {}  // NOLINT
  FilePath(const char* path) : FilePath(std::string(path)) {}                                // NOLINT
  const std::string& str() const { return p_ ? *p_ : empty(); }
  operator const std::string&() const { return str(); }  // NOLINT(google-explicit-constructor)
  bool operator==(const FilePath& o) const { return str() == o.str(); }

 private:
  static const std::string& empty() {
    static const std::string e;
    return e;
  }
  std::shared_ptr<const std::string> p_;
};

struct SourceMappedSubgraphObj {
  SubgraphObject Object;
  FilePath AbsFilePath;
  bool operator==(const SourceMappedSubgraphObj&) const = default;
};

// One subgraph's documents, one list per subgraph-level kind, each in the order added.
struct SubgraphParsed {
  std::vector<SourceMappedSubgraphObj> Commands;
  std::vector<SourceMappedSubgraphObj> CommandPermissions;
  std::vector<SourceMappedSubgraphObj> ConnectorManifests;
  std::vector<SourceMappedSubgraphObj> DataConnectorLinks;
  std::vector<SourceMappedSubgraphObj> DataConnectorScalarRepresentations;
  std::vector<SourceMappedSubgraphObj> Models;
  std::vector<SourceMappedSubgraphObj> ModelPermissions;
  std::vector<SourceMappedSubgraphObj> ObjectBooleanExpressionTypes;
  std::vector<SourceMappedSubgraphObj> ObjectTypes;
  std::vector<SourceMappedSubgraphObj> RelationShips;
  std::vector<SourceMappedSubgraphObj> ScalarTypes;
  std::vector<SourceMappedSubgraphObj> TypePermissions;

  // Appends the object to the list of its kind (compared byte for byte). Any other kind fails
  // with "unknown subgraph object kind %q found at %q" and adds nothing.
  Error Add(SubgraphObject obj, const FilePath& abs_path);

  // The payload's objects: every list but the connector manifests, in payload order, each shared
  // with this record (kept alive through `owner`, which must own this record).
  std::vector<std::shared_ptr<const SourceMappedSubgraphObj>> PayloadObjects(
      const std::shared_ptr<const void>& owner) const;
};

using SubgraphMap = std::map<std::string, SubgraphParsed>;

// The documents loaded for one manifest. The subgraph map is replaced whole in one step, so a
// reader without the manifest's lock sees the old map or the new one, never a mix.
class SourceMappedMetadata {
 public:
  explicit SourceMappedMetadata(std::optional<std::vector<SourceMappedSupergraphObj>> supergraph_objs)
      : SupergraphObjs(std::move(supergraph_objs)), subgraphs_(std::make_shared<const SubgraphMap>()) {}

  // Absent when never loaded; a loaded model holds a list, possibly empty.
  const std::optional<std::vector<SourceMappedSupergraphObj>> SupergraphObjs;

  std::shared_ptr<const SubgraphMap> Subgraphs() const { return subgraphs_.load(); }
  void ReplaceSubgraphs(std::shared_ptr<const SubgraphMap> m) { subgraphs_.store(std::move(m)); }

 private:
  common::SharedSlot<const SubgraphMap> subgraphs_;
};

// The loaded manifest. Its lock guards its metadata: the subgraph pass holds it for writing,
// payload building and env reads for reading.
class SourceMappedSupergraphManifest {
 public:
  SourceMappedSupergraphManifest(cli_manifest::SupergraphManifest manifest, std::string abs_path)
      : SupergraphManifest(std::move(manifest)), AbsPath(std::move(abs_path)) {}

  const cli_manifest::SupergraphManifest SupergraphManifest;
  const std::string AbsPath;

  void Lock() { mu_.lock(); }
  void Unlock() { mu_.unlock(); }
  void RLock() { mu_.lock_shared(); }
  void RUnlock() { mu_.unlock_shared(); }
  bool TryLock() { return mu_.try_lock(); }
  bool TryRLock() { return mu_.try_lock_shared(); }
  std::shared_mutex& Mutex() { return mu_; }

  std::shared_ptr<SourceMappedMetadata> Metadata() const { return metadata_.load(); }
  void SetMetadata(std::shared_ptr<SourceMappedMetadata> m) { metadata_.store(std::move(m)); }

 private:
  std::shared_mutex mu_;
  common::SharedSlot<SourceMappedMetadata> metadata_;
};

// The result of the connector-manifest lookup.
struct ConnectorManifestDetails {
  metadata::ConnectorManifest ConnectorManifest;
  std::string ManifestAbsPath;
  std::string ConnectorBuildContextPath;  // empty for "endpoints"
};

// The build-service payload. Its objects are the loaded documents themselves, shared read-only
// with the loaded model (which never changes a loaded snapshot): making a payload copies no
// document, and a change to the payload replaces an object's pointer with a changed copy, so the
// loaded model never sees it.
struct MbsSupergraph {
  std::vector<std::shared_ptr<const SourceMappedSupergraphObj>> Objects;
  static constexpr auto Fields() { return std::tuple{Field{"objects", &MbsSupergraph::Objects}}; }
};

struct MbsSubgraph {
  std::string Name;
  std::vector<std::shared_ptr<const SourceMappedSubgraphObj>> Objects;
  static constexpr auto Fields() {
    return std::tuple{Field{"name", &MbsSubgraph::Name}, Field{"objects", &MbsSubgraph::Objects}};
  }
};

struct MbsMetadata {
  std::string Version = kSubgraphObjectVersion;
  MbsSupergraph Supergraph;
  pkg::types::Opt<std::vector<MbsSubgraph>> Subgraphs;  // left out only when there is no list
  static constexpr auto Fields() {
    return std::tuple{Field{"version", &MbsMetadata::Version}, Field{"supergraph", &MbsMetadata::Supergraph},
                      Field{"subgraphs", &MbsMetadata::Subgraphs}};
  }
};

}  // namespace vyx::common::metadata::sourcemap

namespace vyx::pkg::types {

// A document with its path reads, writes and walks as the document alone.
template <class W, class Obj>
struct PathedObjectCodec {
  static void FromYAML(const yaml::Node& n, W& out, TypeErrors& errs) { Codec<Obj>::FromYAML(n, out.Object, errs); }
  static Result<yaml::NodePtr> ToYAML(const W& v) { return Codec<Obj>::ToYAML(v.Object); }
  static Error FromJSON(const Any& j, W& out) { return Codec<Obj>::FromJSON(j, out.Object); }
  static Error ToJSON(platform::json::Writer& w, const W& v) { return Codec<Obj>::ToJSON(w, v.Object); }
  static Result<Position> Walk(const W& v, Path p, size_t i) { return Codec<Obj>::Walk(v.Object, p, i); }
};

template <>
struct Codec<common::metadata::sourcemap::SourceMappedSupergraphObj>
    : PathedObjectCodec<common::metadata::sourcemap::SourceMappedSupergraphObj, common::metadata::SupergraphObject> {};
template <>
struct Codec<common::metadata::sourcemap::SourceMappedSubgraphObj>
    : PathedObjectCodec<common::metadata::sourcemap::SourceMappedSubgraphObj, common::metadata::SubgraphObject> {};

// The payload's lists of documents are written a few documents at a time on several threads.
template <>
struct ParallelJSON<std::shared_ptr<const common::metadata::sourcemap::SourceMappedSupergraphObj>> : std::true_type {};
template <>
struct ParallelJSON<std::shared_ptr<const common::metadata::sourcemap::SourceMappedSubgraphObj>> : std::true_type {};

}  // namespace vyx::pkg::types
