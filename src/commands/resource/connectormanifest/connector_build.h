// Connector builds: a "cloud" connector manifest is archived, uploaded, deployed on the platform
// and polled until its deployment ends; an "endpoints" manifest only resolves its one endpoint's
// URL (from the manifest or the env file), without any request.
//
//   auto [result, err] = connectormanifest::ExecuteBuild("mydb", "app", {}, ec);
//   if (err) ...                       // result may still carry the id and creation time
//   connectormanifest::PrintBuildOutput(ec, result);
//
// The supergraph build (ExecuteBuild is its `pkg::build::ConnectorBuilder`), the link schema
// update and development mode call these; the command `build connector-manifest` runs
// ExecuteBuildAndPrintOutput.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "common/base/errors.h"
#include "common/metadata/sourcemap/sourcemap.h"
#include "pkg/build/build.h"
#include "pkg/context/context.h"

namespace vyx::commands::resource::connectormanifest {

using pkg::context::ExecutionContext;

// The result of one connector build, and that result with the build's error.
using pkg::build::BuildOutcome;
using pkg::build::BuildResult;

// The wait between two status requests of a cloud build, in milliseconds (5 s); tests shorten it.
extern std::atomic<int64_t> PollIntervalMillis;

// Builds the connector manifest `name` of `subgraph`, with `envs` ("KEY=value") laid over the
// subgraph's env-file values. Loads the supergraph manifest when the context holds none.
BuildOutcome ExecuteBuild(const std::string& name, const std::string& subgraph, const std::vector<std::string>& envs,
                          ExecutionContext& ec);

// The cloud build of an already looked-up manifest.
BuildOutcome DoCloudBuild(ExecutionContext& ec, const std::string& name, const std::string& subgraph,
                          const std::vector<std::string>& envs,
                          const std::shared_ptr<common::metadata::sourcemap::SourceMappedSupergraphManifest>& manifest,
                          const common::metadata::sourcemap::ConnectorManifestDetails& details);

// The endpoints build: the URL of the manifest's one deployment. Makes no request.
BuildOutcome DoEndpointsBuild(ExecutionContext& ec, const std::string& name, const std::string& subgraph,
                              const std::vector<std::string>& envs,
                              const common::metadata::sourcemap::ConnectorManifestDetails& details);

// Prints a result in the context's output format (table, json or yaml) on standard output. The
// spinner is stopped while printing and started again afterwards.
Error PrintBuildOutput(ExecutionContext& ec, const BuildResult& result);

// ExecuteBuild, then the first page of the build's log (also after a failed deployment), then
// the result.
Error ExecuteBuildAndPrintOutput(const std::string& name, const std::string& subgraph,
                                 const std::vector<std::string>& envs, ExecutionContext& ec);

}  // namespace vyx::commands::resource::connectormanifest
