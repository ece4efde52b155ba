/*
 * Hands out the compiled build settings, and lets the environment replace some of them in a dev
 * build. Plain getters return their constant; the others go through overridable, which asks
 * IsDevBuild first and reads the variable anew on each call, so nothing is cached between calls.
 */
#include "version/settings.h"

#include <charconv>
#include <cstdlib>

#include "version/build_settings.h"

namespace vyx::version {
namespace {

std::string overridable(const char* compiled, const char* env_name) {
  if (IsDevBuild()) {
    const char* v = std::getenv(env_name);
    // A variable that is set but empty counts as unset, so an override cannot blank out an
    // address.
    if (v != nullptr && *v != '\0') return v;
  }
  return compiled;
}

}  // namespace

std::string BuildVersion() { return build::kVersion; }
std::string BuildType() { return build::kBuildType; }
std::string DefaultControlPlaneHost() { return build::kControlPlaneHost; }
std::string DefaultConsoleHost() { return build::kConsoleHost; }
std::string DefaultOAuthHost() { return build::kOAuthHost; }
std::string DefaultOAuthClientID() { return build::kOAuthClientID; }
std::string DefaultConnectorDefinitionBucket() { return build::kConnectorDefinitionBucket; }
std::string PluginIndexBranch() { return build::kPluginIndexBranch; }
std::string TelemetryDocsURL() { return build::kTelemetryDocsURL; }

std::string CrashReportURL() { return overridable(build::kCrashReportURL, "ZORVIN_VYX_INTERNAL_CRASH_REPORT_URL"); }
std::string TelemetryURL() { return overridable(build::kTelemetryURL, "ZORVIN_VYX_INTERNAL_TELEMETRY_URL"); }
std::string PluginIndexURL() { return overridable(build::kPluginIndexURL, "ZORVIN_VYX_INTERNAL_PLUGIN_INDEX_URL"); }
std::string ConnectorPackageStoreURL() {
  return overridable(build::kConnectorPackageStoreURL, "ZORVIN_VYX_INTERNAL_CONNECTOR_PACKAGE_STORE_URL");
}
std::string ReleaseStoreURL() { return overridable(build::kReleaseStoreURL, "ZORVIN_VYX_INTERNAL_RELEASE_STORE_URL"); }

uint64_t HubPackageMaxUnpackedSize() {
  std::string text = overridable("", "ZORVIN_VYX_INTERNAL_HUB_PACKAGE_MAX_UNPACKED_SIZE");
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The whole text must be one positive number. from_chars accepts no leading space or minus sign
  // here and stops at the first other character, so " 12", "-5" and "12x" fall back to the
  // compiled limit, as do 0 and a number too large for 64 bits.
  if (!text.empty() && ec == std::errc() && end == text.data() + text.size() && v > 0) return v;
  return build::kHubPackageMaxUnpackedSize;
}

bool IsDevBuild() { return std::string(build::kVersion) == "dev"; }

}  // namespace vyx::version
