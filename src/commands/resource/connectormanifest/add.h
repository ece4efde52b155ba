// `vyx add connector-manifest <name>`: adds a data connector to a subgraph: a directory named after
// it holding the data connector link (`<name>.zqm`, its URL naming the manifest) and a `connector`
// directory with the connector manifest (`<name>.build.zqm`) and, for a hub connector built on the
// platform ("cloud"), the package's build-context files.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/base/errors.h"
#include "platform/cli/command.h"

namespace vyx::pkg::context {
class ExecutionContext;
}

namespace vyx::commands::resource::connectormanifest {

// The command's values. ConnectorRef holds --hub-connector and, once resolved, the resolved
// reference "namespace/name:vMAJOR.MINOR.PATCH".
struct ConnectorAddOpts {
  std::string SubgraphName;
  std::string ConnectorManifestName;
  std::string ConnectorType;
  std::string ConnectorRef;
  bool Clean = false;
};

struct AddOptions {
  std::string Op;  // of the run's errors
  ConnectorAddOpts Values;
  // The hub's versions of one connector, in the control plane's order (a refused token gives the
  // invalid-session error).
  std::function<Result<std::vector<std::string>>(const std::string& ns, const std::string& name)> HubVersions;
  // The work (ExecuteAddConnectorManifest on the context outside tests).
  std::function<Error(const ConnectorAddOpts&)> Execute;
};

// The command; the `add` verb's persistent pre-run runs before it. `run` replaces RunAdd (tests).
std::shared_ptr<platform::cli::Command> NewAddCmd(pkg::context::ExecutionContext* ec,
                                                  std::function<Error(const AddOptions&)> run = nullptr);

// Checks the flags, resolves a hub reference against the hub's versions, then runs the work
// (its error wrapped under Op; the check and resolution errors are returned as they are).
Error RunAdd(const AddOptions& o);

// Flag combination checks, in order: the type, a hub reference with "endpoints", "cloud" without one.
Error ValidateAddOpts(const ConnectorAddOpts& v);

// Writes the new connector's files (see the file comment). The link directory is built under a
// temporary name beside it and renamed into place when complete (replacing an empty one): a
// failure, an interrupt or a kill leaves no part of it, and a failure also removes an empty link
// directory that was there before. A temporary directory that a killed run left is removed by the
// next run.
Error ExecuteAddConnectorManifest(const ConnectorAddOpts& v, pkg::context::ExecutionContext& ec);

// The supported environment variables of a package's metadata file, name to default (the key
// `value`), appended to `env` (a later name wins).
Error SetEnvVars(std::string_view content, std::vector<std::pair<std::string, std::string>>& env,
                 pkg::context::ExecutionContext& ec);

}  // namespace vyx::commands::resource::connectormanifest
