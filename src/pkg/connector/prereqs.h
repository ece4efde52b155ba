// What must hold before a hub connector's own commands run: its package is in the package cache,
// its metadata file has been read, and the command-line plugin its commands need (when it declares
// one) is installed through the plugin manager.
#pragma once

#include <string>

#include "common/base/errors.h"
#include "pkg/context/context.h"
#include "pkg/metadata/connector_metadata.h"

namespace vyx::pkg::connector {

// Caches the package of `reference` (EnsureConnectorPackageInstalled, whose error comes back
// unchanged), reads its metadata file ("error reading connector metadata definition: ..."), parses
// it ("error parsing connector metadata definition: ...", also for an empty file) and installs its
// plugin (EnsurePluginIfApplicableInstalled). Returns the package directory. `record` receives
// what was read, on success and on failure alike; it is left empty when the file was not read.
Result<std::string> PreparePreReqsAndReadConnectorMetadata(context::ExecutionContext& ec, const std::string& reference,
                                                           metadata::ConnectorMetadataDefinition* record);

// Installs the plugin that the metadata's `cliPlugin` names, at the version it names, unless the
// plugin's receipt already records exactly that version text. Without `cliPlugin` nothing is done
// (the plugin index is not touched). The plugin index is brought up to date first; a failure there
// is only a warning. The name and the version must each be one safe path element.
Error EnsurePluginIfApplicableInstalled(context::ExecutionContext& ec, const std::string& reference,
                                        const metadata::ConnectorMetadataDefinition& connector_metadata);

// Null when the plugin's name and version text can each be one path element (the plugin manager's
// checks); else "plugin name %q not allowed" or "the plugin version %q is not allowed". Both come
// from a downloaded package.
Error CheckPluginPathElements(const std::string& name, const std::string& version);

}  // namespace vyx::pkg::connector
