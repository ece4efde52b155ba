// `vyx add connector-manifest <name>`: adds a data connector to a subgraph: a directory named after
// it holding the data connector link (`<name>.zqm`, its URL naming the manifest) and a `connector`
// directory with the connector manifest (`<name>.build.zqm`) and, for a hub connector built on the
// platform ("cloud"), the package's build-context files.
#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "commands/resource/connectormanifest/connector_build.h"
#include "common/base/errors.h"
#include "common/logger.h"
#include "pkg/connector/connector.h"
#include "pkg/metadata/entrypoint/loader.h"
#include "platform/cli/command.h"
#include "util/control_plane.h"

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

// What adding a connector uses besides the control plane.
struct AddServices {
  // The project: its supergraph manifest, the connector manifests already there, the subgraph's
  // directory and the project directory (the next step's hint names the new manifest relative to it).
  std::shared_ptr<pkg::metadata::entrypoint::ProjectLoader> Project;
  // The package store: the package of hub reference `reference` in the cache, downloaded and
  // unpacked when missing.
  std::function<Result<pkg::connector::InstalledPackage>(const std::string& reference)> InstallPackage;
  // The package store: removes the cached package of `reference` (--clean).
  std::function<Error(const std::string& reference)> RemovePackage;
  std::ostream* Out = nullptr;  // the hint
  common::Logger Log;
};

// The services of `ec` as they are now.
AddServices AddServicesOf(pkg::context::ExecutionContext& ec);

struct AddOptions {
  std::string Op;  // of the run's errors
  ConnectorAddOpts Values;
  util::ControlPlane API;  // the hub's versions of the connector
  AddServices Add;
};

// The command; the `add` verb's persistent pre-run runs before it. `run` replaces RunAdd (tests).
std::shared_ptr<platform::cli::Command> AddCmd(pkg::context::ExecutionContext* ec,
                                                  std::function<Error(const AddOptions&)> run = nullptr);

// Checks the flags, resolves a hub reference against the hub's versions (a refused token gives
// the invalid-session error), then adds the files (ExecuteAddConnectorManifest; its error wrapped
// under Op; the check and resolution errors are returned as they are).
Error RunAdd(const AddOptions& o);

// Flag combination checks, in order: the type, a hub reference with "endpoints", "cloud" without one.
Error ValidateAddOpts(const ConnectorAddOpts& v);

// Writes the new connector's files (see the file comment). The link directory is built under a
// temporary name beside it and renamed into place when complete (replacing an empty one): a
// failure, an interrupt or a kill leaves no part of it, and a failure also removes an empty link
// directory that was there before. A temporary directory that a killed run left is removed by the
// next run.
Error ExecuteAddConnectorManifest(const ConnectorAddOpts& v, const AddServices& s);

// The supported environment variables of a package's metadata file, name to default (the key
// `value`), appended to `env` (a later name wins).
Error SetEnvVars(std::string_view content, std::vector<std::pair<std::string, std::string>>& env,
                 const common::Logger& log);

}  // namespace vyx::commands::resource::connectormanifest
