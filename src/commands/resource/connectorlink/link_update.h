// Refreshing the schema and capabilities that a data connector link keeps under `schema`.
//
// The new value comes from the running connector (GET <base>/schema and <base>/capabilities with
// the link's headers), from the platform's record of a connector build, or from a fresh connector
// build when the link's URL names a connector manifest. When it differs from the stored copy, the
// link's file is rewritten: only the `schema` value of the matching DataConnectorLink documents
// changes, every other byte of the file stays as it was (comments, other documents, keys the tool
// does not model), and the file is replaced atomically with its mode kept. Rewrites of one file are
// serialised inside the process. Development mode and `vyx update data-connector-link` call Run.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "commands/resource/connectormanifest/connector_build.h"
#include "common/base/errors.h"
#include "common/metadata/link.h"
#include "pkg/context/context.h"

namespace vyx::commands::resource::connectorlink {

using pkg::context::ExecutionContext;
using EnvMap = std::map<std::string, std::string>;

// The phrase the flag's help and the messages of the editing-tool step name.
inline constexpr const char kEntitiesPhrase[] = "Models and Commands";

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
  // URL names a connector manifest. Never changes the context's loaded project. Prints nothing on
  // standard output. Succeeds when the value was unchanged or written, also when the tool step
  // failed (that is only a warning).
  Error Run(ExecutionContext& ec);
};

// The value of an EnvironmentValue: `value` when present (also empty), else the env entry named by
// `valueFromEnv` ("No env var provided for key %q" when missing); neither gives
// "One of \"value\" or \"valueFromEnv\" must be specified in ConnectorManifest".
Result<std::string> ResolveValue(const common::metadata::EnvironmentValue& v, const EnvMap& env);

// True for a header name made only of token characters (letters, digits, !#$%&'*+-.^_`|~).
bool IsHTTPToken(std::string_view name);

// Asks the connector at the link's URL (or `url` when given) for its schema and capabilities.
// `path` names the link's file in messages. Header names must be tokens and values may not hold
// CR, LF or NUL, and the base must be an http or https address: otherwise the request-creation
// error, before anything is sent.
Result<common::metadata::SchemaAndCapabilitiesV01> GetSchemaFromURL(
    const common::metadata::DataConnectorLink& link, const EnvMap& env, const std::string& path, ExecutionContext& ec,
    const std::optional<common::metadata::DataConnectorURLV1>& url = std::nullopt);

// Rewrites the link file at `path`: every DataConnectorLink document named `link_name` gets
// `schema` as its new `schema` value; everything else keeps its bytes. Atomic, mode kept,
// serialised per file inside the process.
Error RewriteLinkSchema(const std::string& path, const std::string& link_name,
                        const common::metadata::SchemaAndCapabilitiesV01& schema);

}  // namespace vyx::commands::resource::connectorlink
