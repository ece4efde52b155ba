// The project loader: reads a local project into the loaded project model and answers the
// questions commands ask of it. Two passes: the supergraph pass walks the project outside the
// subgraph directories and picks the supergraph manifest; the subgraph pass reads every subgraph
// directory into per-kind lists. All operations work on the execution context.
#pragma once

#include <memory>
#include <string>

#include "common/base/errors.h"
#include "common/metadata/cli_manifest/env.h"
#include "common/metadata/sourcemap/sourcemap.h"
#include "pkg/context/context.h"

namespace vyx::pkg::metadata::entrypoint {

namespace sourcemap = common::metadata::sourcemap;
using context::ExecutionContext;

// "unable to determine subgraph. Please specify using '--subgraph' flag"
extern const Error ErrSubgraphNotDetermined;
// "connector manifest not found"; callers compare against this very value.
extern const Error ErrConnectorManifestNotFound;

// The supergraph pass: loads the manifest named by --supergraph-manifest (else the project
// file's default) with the supergraph-level documents, stores it in the context and returns it.
Result<std::shared_ptr<sourcemap::SourceMappedSupergraphManifest>> RefreshSourceMappedSupergraphManifest(
    ExecutionContext& ctx);

// The subgraph pass: reads every subgraph directory anew into the loaded manifest's model.
Result<std::shared_ptr<sourcemap::SourceMappedMetadata>> RefreshSourceMappedSubgraphMetadata(ExecutionContext& ctx);

// The loaded model, reading the subgraphs first when none are loaded.
Result<std::shared_ptr<sourcemap::SourceMappedMetadata>> GetSourceMappedMetadata(ExecutionContext& ctx);

// The build-service payload over the loaded documents (subgraphs in name order). It shares the
// documents with the loaded model instead of copying them; see MbsMetadata.
Result<sourcemap::MbsMetadata> GetMbsMetadata(ExecutionContext& ctx);

// The env file of the loaded manifest, both maps present (empty when the file has none or the
// manifest names no env file).
Result<common::metadata::cli_manifest::EnvironmentVariables> GetEnvVars(ExecutionContext& ctx);

// The name of the project's only subgraph, else ErrSubgraphNotDetermined.
Result<std::string> GetIfOneSubgraph(ExecutionContext& ctx);

// The subgraph's directory: the project directory joined with its path.
Result<std::string> GetSubgraphAbsolutePath(ExecutionContext& ctx, const std::string& subgraph);

// The one connector manifest of that name in the subgraph, with its file and build context.
Result<sourcemap::ConnectorManifestDetails> GetConnectorManifestByName(ExecutionContext& ctx,
                                                                       const std::string& name,
                                                                       const std::string& subgraph);

struct DataConnectorLinkLookup {
  std::string AbsFilePath;
  common::metadata::DataConnectorLink Link;
};

// The one data connector link of that name in the subgraph, with the path of its file.
Result<DataConnectorLinkLookup> GetDataConnectorLinkByName(ExecutionContext& ctx, const std::string& name,
                                                           const std::string& subgraph);

using ManifestPtr = std::shared_ptr<sourcemap::SourceMappedSupergraphManifest>;
using MetadataPtr = std::shared_ptr<sourcemap::SourceMappedMetadata>;

// The loader as a service of a run's options record: the questions above, asked of one project.
// It is the one project interface of the runs (supergraph builds, connector builds, adds and
// updates, development mode). LoaderOf answers on an execution context; tests hand in a fake
// (testutil::FakeProject).
class ProjectLoader {
 public:
  virtual ~ProjectLoader() = default;
  // The loaded supergraph manifest; loaded now (RefreshSupergraphManifest) when none is.
  virtual Result<ManifestPtr> SupergraphManifest() = 0;
  virtual Result<ManifestPtr> RefreshSupergraphManifest() = 0;
  virtual Result<MetadataPtr> RefreshSubgraphMetadata() = 0;
  virtual Result<MetadataPtr> SubgraphMetadata() = 0;
  virtual Result<sourcemap::MbsMetadata> Payload() = 0;
  virtual Result<common::metadata::cli_manifest::EnvironmentVariables> EnvVars() = 0;
  virtual Result<sourcemap::ConnectorManifestDetails> ConnectorManifestByName(const std::string& name,
                                                                              const std::string& subgraph) = 0;
  // The subgraph's directory (GetSubgraphAbsolutePath).
  virtual Result<std::string> SubgraphDir(const std::string& subgraph) = 0;
  virtual Result<DataConnectorLinkLookup> DataConnectorLinkByName(const std::string& name,
                                                                  const std::string& subgraph) = 0;
  // The name of the project's only subgraph, else ErrSubgraphNotDetermined.
  virtual Result<std::string> OnlySubgraph() = 0;
  // The project's directory.
  virtual std::string ProjectDir() const = 0;
  // Lets go of the subgraphs' loaded documents (a large link's schema among them): the next caller
  // that needs them loads them again.
  virtual void ForgetSubgraphs() {}
};

// The loader on `ec` (which must outlive it).
std::shared_ptr<ProjectLoader> LoaderOf(ExecutionContext& ec);

}  // namespace vyx::pkg::metadata::entrypoint
