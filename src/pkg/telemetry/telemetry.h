// Anonymous usage telemetry: one event per run (CliEvent) and, in development mode, one per
// supergraph build (WatchEvent). Each is posted at most once as {"topic":..,"data":{..}} to the
// telemetry endpoint with a 2-second limit; every outcome is only logged at debug level and no
// error ever reaches the caller.
//
// Thread safety: Config and CliEvent lock themselves (payload changes and the snapshot a Beam
// sends); the at-most-once guard of each event is one atomic test-and-set. Nothing here reads the
// personal access token or env values.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "common/base/errors.h"
#include "common/logger.h"
#include "platform/uuid/uuid.h"

namespace vyx::pkg::telemetry {

// The operating system and architecture names of this build ("linux", "windows"; "amd64", "arm64").
extern const char* const kOSPlatform;
extern const char* const kOSArch;

// The sending configuration shared by the events of a process.
class Config {
 public:
  Config(std::string version, platform::uuid::UUID execution_id, bool disabled, common::Logger logger);

  std::string Version() const;
  platform::uuid::UUID ExecutionID() const;
  bool Disabled() const;
  common::Logger Logger() const;

  void SetExecutionID(platform::uuid::UUID id);
  void SetDisabled(bool disabled);
  void SetLogger(common::Logger logger);

  // Sending is allowed (not Disabled).
  bool canBeam() const { return !Disabled(); }
  // The build version is not a calendar version ("dev"): events go to the test topics.
  bool isTestCli() const;

 private:
  mutable std::mutex mu_;
  std::string version_;
  platform::uuid::UUID execution_id_;
  bool disabled_;
  common::Logger logger_;
};

// The telemetry event of one run.
class CliEvent {
 public:
  // Payload starts as {"cli_v3": true}; ServerUUID is the nil UUID, ServerVersion empty.
  explicit CliEvent(std::shared_ptr<Config> config);

  void SetUUID(platform::uuid::UUID installation_uuid);
  void SetCommand(std::string command);
  // IsError = err is not null; Error = the JSON text of the first shared error record in the
  // chain, or else the error's text ("" without an error).
  void SetError(const Error& err);
  // Sets (or replaces) one key of the payload.
  void AddPayload(const std::string& key, nlohmann::json value);

  // Posts the event once: a second call (or one racing with the first) only logs
  // "telemetry: data already beamed". A disabled or failed send counts as sent.
  void Beam();
  bool IsBeamed() const { return beamed_.load(); }

  // The 11-key data object as it would be sent now.
  nlohmann::json Data() const;
  const std::shared_ptr<Config>& config() const { return config_; }

 private:
  std::shared_ptr<Config> config_;
  mutable std::mutex mu_;
  platform::uuid::UUID uuid_;
  platform::uuid::UUID server_uuid_;
  std::string os_platform_;
  std::string os_arch_;
  std::string server_version_;
  std::string command_;
  bool is_error_ = false;
  std::string error_;
  std::map<std::string, nlohmann::json> payload_;
  std::atomic<bool> beamed_{false};
};

// The telemetry event of one development-mode build; used by one thread.
class WatchEvent {
 public:
  explicit WatchEvent(std::shared_ptr<Config> config) : config_(std::move(config)) {}

  std::string SupergraphBuildVersion;
  std::optional<std::map<std::string, nlohmann::json>> Payload;  // null in the post when absent

  // Posts the event once, as CliEvent::Beam.
  void Beam();
  // The 3-key data object.
  nlohmann::json createPayload() const;

 private:
  std::shared_ptr<Config> config_;
  std::atomic<bool> beamed_{false};
};

}  // namespace vyx::pkg::telemetry
