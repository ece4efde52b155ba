// Build settings as the running tool sees them.
#pragma once

#include <cstdint>
#include <string>

namespace vyx::version {

// The build version text: "dev" for a source build, a calendar version for a release.
std::string BuildVersion();

// The build type ("Prod", "Staging" or "Local"); it picks the global configuration directory.
std::string BuildType();

// Defaults of the global configuration's address keys and the OAuth client (the configuration
// layer applies its own ZORVIN_VYX_* overrides on top of these in every build).
std::string DefaultControlPlaneHost();
std::string DefaultConsoleHost();
std::string DefaultOAuthHost();
std::string DefaultOAuthClientID();
std::string DefaultConnectorDefinitionBucket();
std::string PluginIndexBranch();
std::string TelemetryDocsURL();

// Built-in service addresses. In a build whose version is "dev" each one can be replaced by a
// non-empty environment variable (named in brackets) so that tests reach loopback fakes; a release
// build always uses the compiled value.
std::string CrashReportURL();          // ZORVIN_VYX_INTERNAL_CRASH_REPORT_URL
std::string TelemetryURL();            // ZORVIN_VYX_INTERNAL_TELEMETRY_URL
std::string PluginIndexURL();          // ZORVIN_VYX_INTERNAL_PLUGIN_INDEX_URL
std::string ConnectorPackageStoreURL();  // ZORVIN_VYX_INTERNAL_CONNECTOR_PACKAGE_STORE_URL
std::string ReleaseStoreURL();         // ZORVIN_VYX_INTERNAL_RELEASE_STORE_URL

// The largest unpacked size of a hub connector package, in bytes. A build whose version is "dev"
// takes a positive whole number from ZORVIN_VYX_INTERNAL_HUB_PACKAGE_MAX_UNPACKED_SIZE instead, so
// that tests can lower it.
uint64_t HubPackageMaxUnpackedSize();

// True when the build version is "dev" (environment overrides of service addresses are honoured).
bool IsDevBuild();

}  // namespace vyx::version
