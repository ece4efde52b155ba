// Refreshing the schema and capabilities that a data connector link keeps under `schema`.
//
// The new value comes from the running connector (GET <base>/schema and <base>/capabilities with
// the link's headers), from the platform's record of a connector build, or from a fresh connector
// build when the link's URL names a connector manifest. When it differs from the stored copy, the
// link's file is rewritten: only the `schema` value of the matching DataConnectorLink documents
// changes, every other byte of the file stays as it was (comments, other documents, keys the tool
// does not model), and the file is replaced atomically with its mode kept, under the lock of the
// subgraph that every writer of its metadata files takes (the editing tool's runs included), once
// the new text is known to read back, and as the documents it was written from
// (yaml::CheckReadsBackTo, against their yaml::ContentDigest): a schema the project could not load
// again, or a text that reads as something else, is refused and the file left as it was. Development mode and `vyx update data-connector-link` call Run
// with the services of LinkServicesOf (tests with fakes).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "commands/resource/connectormanifest/connector_build.h"
#include "common/base/errors.h"
#include "common/logger.h"
#include "common/metadata/link.h"
#include "pkg/context/context.h"
#include "pkg/iteration/iteration.h"
#include "pkg/metadata/entrypoint/loader.h"
#include "platform/http/http.h"
#include "platform/runctx/runctx.h"
#include "platform/term/spinner.h"

namespace vyx::commands::resource::connectorlink {

using pkg::context::ExecutionContext;
using EnvMap = std::map<std::string, std::string>;

// The phrase the flag's help and the messages of the editing-tool step name.
inline constexpr const char kEntitiesPhrase[] = "Models and Commands";

// What a link refresh uses.
struct LinkServices {
  // The project loader: the link by name, the env file, the supergraph manifest the editing tool
  // is told to load, the project's only subgraph.
  std::shared_ptr<pkg::metadata::entrypoint::ProjectLoader> Project;
  // Asks the connector for its schema and capabilities (without the user's token).
  platform::http::Client HTTP;
  // The connector build of a link whose URL names a connector manifest; its control plane (no
  // spinner) also reads the record of a given build.
  connectormanifest::BuildServices Build;
  // The metadata-editing tool that adds the link's Models and Commands, and the project directory
  // it is told (--dir as given).
  pkg::iteration::Runner Tool;
  std::string ProjectDir;
  // Shown by the command for the whole refresh and paused while the tool runs; may be null.
  std::shared_ptr<platform::term::Spinner> Spinner;
  // The connector requests end when it is done.
  platform::runctx::Ctx Context;
  common::Logger Log;
};

// The services of `ec` as they are now.
LinkServices LinkServicesOf(ExecutionContext& ec);

struct UpdateConnectorLinkParams {
  std::string ConnectorLinkName;
  std::string Subgraph;
  // "NAME=value" entries laid over the subgraph's env-file values.
  std::vector<std::string> Envs;
  // Afterwards, have the metadata-editing tool add every Model and Command of the link.
  bool TrackEntities = false;
  // A connector build whose result supplies the new value.
  std::optional<pkg::build::BuildResult> BuildResult;

  // Refreshes the link (see the file comment). Changes only BuildResult, and only for a link whose
  // URL names a connector manifest. Never changes the loaded project. Prints nothing on standard
  // output. Succeeds when the value was unchanged or written, also when the tool step failed (that
  // is only a warning).
  Error Run(const LinkServices& s);
};

// The value of an EnvironmentValue: `value` when present (also empty), else the env entry named by
// `valueFromEnv` ("No env var provided for key %q" when missing); neither gives
// "One of \"value\" or \"valueFromEnv\" must be specified in ConnectorManifest".
Result<std::string> ResolveValue(const common::metadata::EnvironmentValue& v, const EnvMap& env);

// True for a header name made only of token characters (letters, digits, !#$%&'*+-.^_`|~).
bool IsHTTPToken(std::string_view name);

// Asks the connector at the link's URL (or `url` when given) for its schema and capabilities
// through `http`, the requests ending when `run` is done. `path` names the link's file in messages. Header names must be tokens and values may not hold
// CR, LF or NUL, and the base must be an http or https address: otherwise the request-creation
// error, before anything is sent.
Result<common::metadata::SchemaAndCapabilitiesV01> GetSchemaFromURL(
    const common::metadata::DataConnectorLink& link, const EnvMap& env, const std::string& path,
    const platform::http::Client& http, const platform::runctx::Ctx& run,
    const std::optional<common::metadata::DataConnectorURLV1>& url = std::nullopt);

// Rewrites the link file at `path` of the subgraph in `subgraph_dir`: every DataConnectorLink
// document named `link_name` gets `schema` as its new `schema` value; everything else keeps its
// bytes. Read and replaced (atomically, mode kept) under the lock of the metadata of the project
// `project_dir` (platform/fs/metadata_lock.h), which every writer of its metadata files holds for
// its read-modify-write; a wait for it is said once through `log`. A new text that would not read back (a
// schema nested past the YAML reader's bound) is refused, naming the part of the schema to blame
// and the bound; the file stays as it was. What taking the lock settled of a killed writer's
// write, and what the write could not clean up, is told through `log` when given. `schema` is let
// go as soon as its YAML tree is made (the two together weigh many times its text).
Error RewriteLinkSchema(const std::string& project_dir, const std::string& subgraph_dir, const std::string& path,
                        const std::string& link_name,
                        common::metadata::SchemaAndCapabilitiesV01 schema,
                        const common::Logger* log = nullptr);

}  // namespace vyx::commands::resource::connectorlink
