// Connector builds: a "cloud" connector manifest is archived, uploaded, deployed on the platform
// and polled until its deployment ends; an "endpoints" manifest only resolves its one endpoint's
// URL (from the manifest or the env file), without any request.
//
//   BuildServices s = BuildServicesOf(ec);   // or filled by hand (tests)
//   auto [result, err] = connectormanifest::Build(s, "mydb", "app", {});
//   if (err) ...                       // result may still carry the id and creation time
//   connectormanifest::PrintBuildOutput(out, spinner, result);
//
// The supergraph build (its `pkg::build::ConnectorBuilder` is ConnectorBuilderOf), the link schema
// update and development mode call these; the command `build connector-manifest` runs
// BuildAndPrintOutput.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/base/errors.h"
#include "common/logger.h"
#include "common/metadata/cli_manifest/env.h"
#include "common/metadata/sourcemap/sourcemap.h"
#include "pkg/build/build.h"
#include "pkg/metadata/entrypoint/loader.h"
#include "platform/term/spinner.h"
#include "util/control_plane.h"
#include "util/printer.h"

namespace vyx::pkg::context {
class ExecutionContext;
}

namespace vyx::commands::resource::connectormanifest {

// The wait between two status requests of a cloud build.
inline constexpr std::chrono::milliseconds kPollInterval{5000};

// What a connector build uses.
struct BuildServices {
  // The control plane, without a spinner: the caller shows its own for the whole build.
  util::ControlPlane API;
  // The project the deployments go to.
  std::string ProjectName;
  // The project: its supergraph manifest (loaded first), the connector manifest by name, the env file.
  std::shared_ptr<pkg::metadata::entrypoint::ProjectLoader> Project;
  // The package store: the ignore file of hub package `reference` (an error for which
  // pkg::connector::IsNotExist holds when the package has none).
  std::function<Result<std::string>(const std::string& reference)> BuildIgnore;
  // Sends the archive to a pre-signed upload address (without the user's token).
  std::function<Error(const std::string& url, const std::string& body)> Upload;
  // The wait between two status requests; the wait ends early when API.Context is done.
  std::chrono::milliseconds PollInterval = kPollInterval;
  common::Logger Log;
};

// The subgraph's values of the project's env file with `envs` ("KEY=value") laid over them.
Result<common::metadata::cli_manifest::SubgraphEnv> SubgraphVariables(pkg::metadata::entrypoint::ProjectLoader& project,
                                                                      const std::string& subgraph,
                                                                      const std::vector<std::string>& envs);

// The services of `ec` as they are now (its client is remade by every preparation).
BuildServices BuildServicesOf(pkg::context::ExecutionContext& ec);

// Builds the connector manifest `name` of `subgraph`, with `envs` ("KEY=value") laid over the
// subgraph's env-file values.
pkg::build::BuildOutcome Build(const BuildServices& s, const std::string& name, const std::string& subgraph,
                               const std::vector<std::string>& envs);

// Build on `s`, as the supergraph build's `pkg::build::ConnectorBuilder`.
pkg::build::ConnectorBuilder ConnectorBuilderOf(BuildServices s);

// The cloud build of an already looked-up manifest.
pkg::build::BuildOutcome DoCloudBuild(const BuildServices& s, const std::string& subgraph,
                                      const std::vector<std::string>& envs,
                                      const common::metadata::sourcemap::ConnectorManifestDetails& details);

// The endpoints build: the URL of the manifest's one deployment. Makes no request.
pkg::build::BuildOutcome DoEndpointsBuild(const BuildServices& s, const std::string& subgraph,
                                          const std::vector<std::string>& envs,
                                          const common::metadata::sourcemap::ConnectorManifestDetails& details);

// Prints a result through `out` (table, json or yaml; an unknown format logs "Invalid output
// format, defaulting to table" at warning level). The spinner (may be null) is stopped while
// printing and started again afterwards.
Error PrintBuildOutput(const util::Printer& out, platform::term::Spinner* spinner,
                       const pkg::build::BuildResult& result);

// Build, then the first page of the build's log (also after a failed deployment), then the
// result, through `out`.
Error BuildAndPrintOutput(const BuildServices& s, const util::Printer& out, platform::term::Spinner* spinner,
                          const std::string& name, const std::string& subgraph, const std::vector<std::string>& envs);

}  // namespace vyx::commands::resource::connectormanifest
