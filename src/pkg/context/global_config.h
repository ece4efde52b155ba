// The global configuration: the per-user file config.yaml (as stored: RawGlobalConfig) and the
// effective record built from it, the ZORVIN_VYX_* environment and the defaults (GlobalConfig).
#pragma once

#include <optional>
#include <string>

#include "common/base/errors.h"
#include "platform/uuid/uuid.h"

namespace vyx::pkg::context {

// The effective configuration of a run.
struct GlobalConfig {
  platform::uuid::UUID UUID;
  bool EnableTelemetry = false;
  bool ShowUpdateNotification = false;
  std::string CLIEnvironment;  // "default" or "docker"
  std::string PAT;             // empty when none
  std::string ControlPlaneHost;
  std::string ConsoleHost;
  std::string OAuthHost;
  std::string OAuthClientID;
  std::string ConnectorDefinitionBucket;

  // A literal-like text of the record for debug lines; the token shows as <redacted>.
  std::string Redacted() const;
};

// config.yaml as stored: every key optional (a null value counts as missing).
struct RawGlobalConfig {
  std::optional<platform::uuid::UUID> UUID;
  std::optional<bool> EnableTelemetry;
  std::optional<bool> ShowUpdateNotification;
  std::optional<std::string> CLIEnvironment;
  std::optional<std::string> PAT;
  std::optional<std::string> ControlPlaneHost;
  std::optional<std::string> ConsoleHost;
  std::optional<std::string> OAuthHost;
  std::optional<std::string> OAuthClientID;
  std::optional<std::string> ConnectorDefinitionBucket;
  // Set by ValidateKeys when it filled a key that must be written back (not stored).
  bool ShouldWrite = false;

  // Fills a missing uuid (new random), enable_telemetry (true) and show_update_notification (true),
  // each setting ShouldWrite; a missing cli_environment becomes "default" without ShouldWrite.
  void ValidateKeys();

  // Reads the file. Errors (op "cli.rawGlobalConfig.read"): "read file: %w", "parse file %w"
  // (an empty file gives "parse file EOF"; a uuid that does not parse fails here too).
  Error Read(const std::string& path);
  // Replaces the file through a temporary file in the same directory; the result is always mode
  // 0600. Errors (op "cli.rawGlobalConfig.write"): "marshal file: %w", "write file: %w".
  Error Write(const std::string& path) const;

  // The YAML text Write stores: uuid, enable_telemetry, show_update_notification, cli_environment
  // and pat always (null when absent), then the five address keys when present.
  Result<std::string> Marshal() const;
  // Decodes YAML text; a missing document is the error "EOF".
  static Result<RawGlobalConfig> Unmarshal(const std::string& text);

  // A literal-like text of the record for debug lines; the token shows as <redacted>.
  std::string Redacted() const;
};

// The directory name of the global configuration for a build type: ".vyx-staging" for
// "Staging", ".vyx-local" for "Local", ".vyx" otherwise.
std::string ConfigDirName(const std::string& build_type);

// Builds the effective record: for each key the environment variable ZORVIN_VYX_<KEY> (an empty
// one counts as unset), then the file's value, then the default (cli_environment "default", the
// address keys from the build settings). Booleans from the environment are true only for
// 1, t, T, TRUE, true, True. A uuid from the environment that does not parse is an error.
Result<GlobalConfig> EffectiveGlobalConfig(const RawGlobalConfig& raw);

}  // namespace vyx::pkg::context
