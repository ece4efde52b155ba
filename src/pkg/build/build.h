// Supergraph builds: the parameters of one build (`CreateBuild`) and its run. `Run` gathers the env
// values (the env file of the chosen supergraph manifest, overridden by `--env` entries), has the
// loader make the build payload, gives every data connector link that names a connector manifest
// ("Fn::ManifestRef") a real URL (from a table of ready URLs, or by building that connector), and
// then either returns the payload's text (dry run) or sends the CreateBuild mutation and returns
// the new build's details. A payload the build service rejects is traced back to the user's files
// (build_error.h).
//
// The payload shares the loaded documents; resolving a link replaces the payload's pointer to it
// with a changed copy, so a run never changes the loaded project.
#pragma once

#include <compare>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "common/base/errors.h"
#include "common/maybe.h"
#include "common/metadata/cli_manifest/env.h"
#include "common/metadata/link.h"
#include "common/metadata/sourcemap/sourcemap.h"
#include "gql/generated/inputs.h"
#include "gql/values.h"
#include "pkg/build/build_error.h"
#include "pkg/metadata/entrypoint/loader.h"
#include "pkg/types/types.h"
#include "platform/term/spinner.h"
#include "platform/term/table.h"
#include "util/control_plane.h"

namespace vyx::common {
class Logger;
}

namespace vyx::pkg::build {

using context::ExecutionContext;

// The key of the table of ready URLs: the subgraph (its key in the project file) and the data
// connector link's definition name.
struct ConnLinkIdentifier {
  std::string Subgraph;
  std::string ConnLinkname;
  auto operator<=>(const ConnLinkIdentifier&) const = default;
};

using ManifestRefTable = std::map<ConnLinkIdentifier, common::metadata::DataConnectorURLV1>;

// The result of one connector build: the connector manifest built on the platform ("cloud") or
// resolved to its one endpoint ("endpoints"). The connector build command, the link schema update
// and development mode all pass this record.
struct BuildResult {
  // The deployment id of a cloud build; absent for an endpoints build.
  std::optional<gql::UUID> BuildID;
  // Cloud: readWriteUrls {read, write}; endpoints: singleUrl.
  std::optional<common::metadata::DataConnectorURLV1> BuildURL;
  // The deployment's creation time, once it reached a final status; never printed.
  std::optional<gql::Instant> BuildCreationTime;
};

// A build's result with its error: a failed cloud build may still carry the deployment id and
// its creation time, never a URL. Binds as `auto [result, err] = ...`.
struct BuildOutcome {
  BuildResult Result;
  Error Err;
};

// Builds the connector manifest `manifest` of subgraph `subgraph` with env overrides ("KEY=value").
// The command layer hands in the connector builds' entry.
using ConnectorBuilder = std::function<BuildOutcome(
    const std::string& manifest, const std::string& subgraph, const std::vector<std::string>& envs)>;

// What a build run uses besides its parameters: filled from the execution context by ServicesOf
// (or a command's constructor), by hand in tests (a control-plane fake, a fake project).
struct BuildServices {
  // The CreateBuild mutation goes through it; its spinner is left to the caller (a build shows
  // one spinner over its whole length), so give none here.
  util::ControlPlane API;
  std::string ProjectName;  // the build's project
  std::string ConsoleHost;  // makes the new build's console address
  const common::Logger* Log = nullptr;  // the progress lines and the traced rejections
  std::shared_ptr<metadata::entrypoint::ProjectLoader> Project;
  CrashAlert Alert;  // a failure of tracing a rejection back to the files; may be empty
};

// The services of `ec` as they are now (take them when the run starts: preparation remakes the
// client).
BuildServices ServicesOf(ExecutionContext& ec);

// The result of Run. Keys in field order; Metadata (the dry run's payload text) is never written.
struct CreateBuildResp {
  std::string BuildVersion;
  std::string BuildId;
  std::string BuildUrl;
  std::string Metadata;
  std::string ProjectId;
  std::string ProjectName;
  std::string ConsoleUrl;
  std::string Fqdn;
  std::string Environment;
  std::string Description;
  // A dry run's payload kept for WriteMetadata instead of its text in Metadata (see
  // CreateBuild::DryRunTextLater).
  std::shared_ptr<const common::metadata::sourcemap::MbsMetadata> Payload;

  // Writes the dry run's payload text: the kept payload's JSON indented by two spaces, written as
  // it is made, else Metadata.
  void WriteMetadata(std::ostream& out) const;

  static constexpr auto Fields() {
    using R = CreateBuildResp;
    using types::Field;
    return std::tuple{Field{"build_version", &R::BuildVersion}, Field{"build_id", &R::BuildId},
                      Field{"build_url", &R::BuildUrl},         Field{"project_id", &R::ProjectId},
                      Field{"project_name", &R::ProjectName},   Field{"console_url", &R::ConsoleUrl},
                      Field{"fqdn", &R::Fqdn},                  Field{"environment", &R::Environment},
                      Field{"description", &R::Description}};
  }
};

// The parameters of one supergraph build. The command fills them from its flags; development mode
// sets a description and the table of ready URLs.
struct CreateBuild {
  std::string Description;
  // Produce the payload's text and send nothing.
  bool DryRun = false;
  // For a dry run from the project: keep the payload in the result (Payload) and leave its text to
  // WriteMetadata, so that the text of a large project never stands whole in memory. The payload
  // is checked to be writable before Run returns.
  bool DryRunTextLater = false;
  // Sent as patchOnBuild in the metadata-file form; nothing sets it.
  std::string PatchOnBuild;
  std::string Mode;  // not read
  // A ready payload file: selects the metadata-file form.
  std::string MetadataFromFile;
  std::string Environment;  // not read: the environment sent is always "default"
  // Env overrides "<supergraph|subgraph-name>.<key>=<value>".
  std::vector<std::string> Envs;
  // Ready URLs of data connector links. When given (even empty) no connector is built, and every
  // link that names a connector manifest must have an entry.
  std::optional<ManifestRefTable> ManifestRefReplacer;
  // Builds a referenced connector when there is no table of ready URLs.
  ConnectorBuilder BuildConnector;

  // Runs the build (see the file comment). Prints nothing, leaves the spinner alone and sends no
  // telemetry. Errors carry the operation "commands.build.create.run", except those of the env
  // values (returned unchanged) and the plain "SupergraphBuild failed." after a rejection that the
  // build-error report recognised.
  Result<CreateBuildResp> Run(const BuildServices& s) const;
};

// The env values of one build.
struct BuildEnv {
  // One present element per subgraph of the merged subgraph map, in its order.
  std::vector<common::Maybe<gql::generated::SubgraphEnvironmentVariable>> SubgraphList;
  // The merged supergraph map as a JSON object of texts.
  gql::JSONObject Supergraph = gql::JSONObject::object();
  // The env file's maps with the overrides applied.
  common::metadata::cli_manifest::SubgraphEnv MergedSupergraph;
  std::map<std::string, common::metadata::cli_manifest::OptEnv> MergedSubgraphs;
};

// The env values: in the metadata-file form the overrides alone, otherwise the env file of the
// loaded supergraph manifest (loading it when none is loaded) with the overrides laid over it.
// Errors of the env file and of the overrides come back unchanged. `project` is not used (and may
// be null) in the metadata-file form.
Result<BuildEnv> getEnvVars(const CreateBuild& params, metadata::entrypoint::ProjectLoader* project);

// The result's table: no header, five rows Build Version, API URL, Console URL, Project Name and
// Description, labels bold.
void FillBuildCreateTable(platform::term::Table& t, const CreateBuildResp& resp);

// Stops `spinner` (may be null), prints the result's table on `out` and starts the spinner again.
void RenderBuildCreateTable(platform::term::Spinner* spinner, std::ostream& out, const CreateBuildResp& resp);

}  // namespace vyx::pkg::build
