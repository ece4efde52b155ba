/*
 * Turns usage events into JSON and posts them over HTTP. Each event's Beam takes the logger from
 * the shared Config, claims the event with an atomic exchange, picks a topic by the form of the
 * version and hands a snapshot of its data to the local function `beam`. That function stops at
 * the first failure with a debug line. It runs on the caller's thread, so a Beam can hold its
 * caller until the post ends or times out.
 */
#include "pkg/telemetry/telemetry.h"

#include <chrono>

#include "common/interror/interror.h"
#include "common/base/quote.h"
#include "platform/http/http.h"
#include "platform/json/writer.h"
#include "util/duration.h"
#include "version/calver.h"
#include "version/settings.h"

namespace vyx::pkg::telemetry {

#if defined(_WIN32)
const char* const kOSPlatform = "windows";
#elif defined(__APPLE__)
const char* const kOSPlatform = "darwin";
#else
// The fallback for all other systems, so a build for another Unix also reports itself as linux.
const char* const kOSPlatform = "linux";
#endif

#if defined(__x86_64__) || defined(_M_X64)
const char* const kOSArch = "amd64";
#elif defined(__aarch64__) || defined(_M_ARM64)
const char* const kOSArch = "arm64";
#else
const char* const kOSArch = "unknown";
#endif

namespace {

constexpr auto kPostTimeout = std::chrono::seconds(2);

// The package's sender: posts {"topic":..,"data":..} and logs the outcome at debug level.
void beam(const Config& config, const std::string& topic, const nlohmann::json& data, const common::Logger& log) {
  // Tested after the event has been claimed, so enabling telemetry later does not let the same
  // event go out.
  if (!config.canBeam()) {
    log.Debug().Msg("telemetry: disabled, not beaming any data");
    return;
  }
  auto start = std::chrono::steady_clock::now();
  platform::json::Writer w;
  w.BeginObject();
  w.Key("topic");
  w.String(topic);
  w.Key("data");
  Error err = w.Value(data);
  w.EndObject();
  // An encoding failure ends here, before any request is made.
  if (err) {
    log.Debug().Msgf("telemetry: error making json for topic {}: {}", common::Quote(topic), err->Text());
    return;
  }

  platform::http::Request req("POST", version::TelemetryURL());
  req.headers.Set("Content-Type", "application/json");
  req.body = w.Take();
  // A fresh client: system roots and proxies from the environment; the tool's CA and
  // skip-verification settings do not apply here.
  platform::http::Client client(platform::http::NewCurlTransport({}), kPostTimeout);
  req.on_body = [](std::string_view) -> Error { return nullptr; };  // the answer is not read
  auto resp = client.Do(std::move(req));
  if (!resp) {
    log.Debug().Msgf("telemetry: beaming payload failed for topic {}: {}", common::Quote(topic), resp.error()->Text());
    return;
  }
  // Only 200 counts as delivered; another success code such as 204 is logged as a failure.
  if (resp->status != 200) {
    log.Debug().Msgf("telemetry: beaming payload failed with status code for topic {}: {}", common::Quote(topic),
                     resp->status);
    return;
  }
  // The clock started before the JSON was built, so the time covers encoding as well as the post.
  log.Debug().Str("time", util::DurationString(std::chrono::steady_clock::now() - start)).Msg("telemetry: beamed");
}

}  // namespace

Config::Config(std::string version, platform::uuid::UUID execution_id, bool disabled, common::Logger logger)
    : version_(std::move(version)), execution_id_(execution_id), disabled_(disabled), logger_(std::move(logger)) {}

std::string Config::Version() const {
  // The getters return copies made under the lock, so a caller holds no reference that a setter
  // could change.
  std::lock_guard lk(mu_);
  return version_;
}
platform::uuid::UUID Config::ExecutionID() const {
  std::lock_guard lk(mu_);
  return execution_id_;
}
bool Config::Disabled() const {
  std::lock_guard lk(mu_);
  return disabled_;
}
common::Logger Config::Logger() const {
  std::lock_guard lk(mu_);
  return logger_;
}
void Config::SetExecutionID(platform::uuid::UUID id) {
  std::lock_guard lk(mu_);
  execution_id_ = id;
}
void Config::SetDisabled(bool disabled) {
  std::lock_guard lk(mu_);
  disabled_ = disabled;
}
void Config::SetLogger(common::Logger logger) {
  std::lock_guard lk(mu_);
  logger_ = std::move(logger);
}
// Version() takes the lock itself, so this must not be called with `mu_` held: std::mutex is not
// recursive.
bool Config::isTestCli() const { return !version::ParseCalVer(Version()).ok(); }

CliEvent::CliEvent(std::shared_ptr<Config> config)
    : config_(std::move(config)), os_platform_(kOSPlatform), os_arch_(kOSArch) {
  payload_["cli_v3"] = true;
}

void CliEvent::SetUUID(platform::uuid::UUID installation_uuid) {
  std::lock_guard lk(mu_);
  uuid_ = installation_uuid;
}

void CliEvent::SetCommand(std::string command) {
  std::lock_guard lk(mu_);
  command_ = std::move(command);
}

void CliEvent::SetError(const Error& err) {
  std::string text;
  if (err) {
    // The text is made before locking, which keeps the lock short. The flag and the text then
    // change together, so Data never sees one without the other. A null error clears an earlier
    // one.
    auto rec = common::AsShared<common::interror::Error>(err);
    text = rec ? rec->Stringify() : err->Text();
  }
  std::lock_guard lk(mu_);
  is_error_ = err != nullptr;
  error_ = std::move(text);
}

void CliEvent::AddPayload(const std::string& key, nlohmann::json value) {
  std::lock_guard lk(mu_);
  payload_[key] = std::move(value);
}

nlohmann::json CliEvent::Data() const {
  // The Config values are read before this event's lock is taken, so the two locks are never held
  // together here.
  auto exec = config_->ExecutionID().String();
  auto version = config_->Version();
  std::lock_guard lk(mu_);
  nlohmann::json payload = nlohmann::json::object();
  for (const auto& [k, v] : payload_) payload[k] = v;
  return nlohmann::json{
      {"command", command_},
      {"error", error_},
      {"execution_id", exec},
      {"is_error", is_error_},
      {"os_arch", os_arch_},
      {"os_platform", os_platform_},
      {"payload", std::move(payload)},
      {"server_uuid", server_uuid_.String()},
      {"server_version", server_version_},
      {"uuid", uuid_.String()},
      {"version", version},
  };
}

void CliEvent::Beam() {
  common::Logger log = config_->Logger();
  // exchange returns the old value: the first caller gets false and goes on, later ones get true.
  // Since the claim comes before the post, IsBeamed can already be true while the request is still
  // running.
  if (beamed_.exchange(true)) {
    log.Debug().Msg("telemetry: data already beamed");
    return;
  }
  std::string topic = config_->isTestCli() ? "cli_test" : "cli";
  beam(*config_, topic, Data(), log);
}

nlohmann::json WatchEvent::createPayload() const {
  // Keeps absent and empty apart: without a Payload the field is null, while an empty map gives
  // {}.
  nlohmann::json payload = nullptr;
  if (Payload) {
    payload = nlohmann::json::object();
    for (const auto& [k, v] : *Payload) payload[k] = v;
  }
  return nlohmann::json{
      {"build_version", SupergraphBuildVersion},
      {"execution_id", config_->ExecutionID().String()},
      {"payload", std::move(payload)},
  };
}

void WatchEvent::Beam() {
  common::Logger log = config_->Logger();
  if (beamed_.exchange(true)) {
    log.Debug().Msg("telemetry: data already beamed");
    return;
  }
  std::string topic = config_->isTestCli() ? "cli_watch_build_test" : "cli_watch_build";
  // The payload is read without a lock at this point, so the public fields must be filled in
  // before Beam; later changes are not sent.
  beam(*config_, topic, createPayload(), log);
}

}  // namespace vyx::pkg::telemetry
