/*
 * Loads, completes, stores and resolves the global configuration. On the file side, Read passes
 * the text to Unmarshal, ValidateKeys fills gaps and raises ShouldWrite, and Write stores what
 * Marshal emits. EffectiveGlobalConfig takes the raw record by const reference and layers
 * environment, file values and defaults in a settings store, so overrides stay out of the record
 * that gets written. Absent values remain empty optionals on the raw side, which lets the store
 * tell "not in the file" from a value that was set. Both records can be printed with the token
 * masked.
 */
#include "pkg/context/global_config.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "common/interror/interror.h"
#include "platform/fs/fs.h"
#include "platform/settings/settings.h"
#include "platform/yaml/emitter.h"
#include "platform/yaml/node.h"
#include "platform/yaml/reader.h"
#include "version/settings.h"

namespace vyx::pkg::context {

namespace yaml = platform::yaml;
using common::interror::E;

namespace {

constexpr const char* kRedacted = "<redacted>";

// Renders one optional for Redacted: an absent value is a bare <nil>, while a present but empty
// string is a quoted "", so the two stay distinguishable. The type is chosen at compile time, so
// booleans and UUIDs print without quotes.
template <class T>
std::string Opt(const std::optional<T>& v) {
  if (!v) return "<nil>";
  if constexpr (std::is_same_v<T, bool>) {
    return *v ? "true" : "false";
  } else if constexpr (std::is_same_v<T, platform::uuid::UUID>) {
    return v->String();
  } else {
    return fmt::format("\"{}\"", *v);
  }
}

// Shows only whether a value is present; a stored empty string also prints as <redacted>.
std::string OptSecret(const std::optional<std::string>& v) { return v ? kRedacted : "<nil>"; }

}  // namespace

// Doubled braces are literal braces to fmt. An empty PAT prints as "", so a debug line still
// reveals whether a token was in effect. A new field needs both a placeholder and an argument in
// the same position.
std::string GlobalConfig::Redacted() const {
  return fmt::format(
      "context.GlobalConfig{{UUID:\"{}\", EnableTelemetry:{}, ShowUpdateNotification:{}, "
      "CLIEnvironment:\"{}\", PAT:\"{}\", ControlPlaneHost:\"{}\", ConsoleHost:\"{}\", OAuthHost:\"{}\", "
      "OAuthClientID:\"{}\", ConnectorDefinitionBucket:\"{}\"}}",
      UUID.String(), EnableTelemetry, ShowUpdateNotification, CLIEnvironment, PAT.empty() ? "" : kRedacted,
      ControlPlaneHost, ConsoleHost, OAuthHost, OAuthClientID, ConnectorDefinitionBucket);
}

std::string RawGlobalConfig::Redacted() const {
  return fmt::format(
      "context.rawGlobalConfig{{UUID:{}, EnableTelemetry:{}, ShowUpdateNotification:{}, CLIEnvironment:{}, "
      "PAT:{}, ControlPlaneHost:{}, ConsoleHost:{}, OAuthHost:{}, OAuthClientID:{}, "
      "ConnectorDefinitionBucket:{}, shouldWrite:{}}}",
      Opt(UUID), Opt(EnableTelemetry), Opt(ShowUpdateNotification), Opt(CLIEnvironment), OptSecret(PAT),
      Opt(ControlPlaneHost), Opt(ConsoleHost), Opt(OAuthHost), Opt(OAuthClientID), Opt(ConnectorDefinitionBucket),
      ShouldWrite);
}

// Works on the record in memory only; the caller has to act on ShouldWrite and call Write. A
// second call finds the keys filled and changes nothing, so a uuid, once generated, is kept.
void RawGlobalConfig::ValidateKeys() {
  if (!UUID) {
    UUID = platform::uuid::UUID::NewRandom();
    ShouldWrite = true;
  }
  if (!EnableTelemetry) {
    EnableTelemetry = true;
    ShouldWrite = true;
  }
  if (!ShowUpdateNotification) {
    ShowUpdateNotification = true;
    ShouldWrite = true;
  }
  // ShouldWrite stays as it was, so a file lacking only this key is not rewritten. If another key
  // forces a write, "default" is stored along with it.
  if (!CLIEnvironment) CLIEnvironment = "default";
}

// The order of the put calls is the order of the keys in the file. Only these keys are emitted, so
// a rewrite drops unknown keys and comments from the previous file.
Result<std::string> RawGlobalConfig::Marshal() const {
  auto root = yaml::NewMapping();
  // A mapping node keeps its entries as a flat list of key, value, key, value, so both nodes must
  // be pushed together or later pairs would shift.
  auto put = [&](const char* key, yaml::NodePtr value) {
    root->content.push_back(yaml::NewScalar(key));
    root->content.push_back(std::move(value));
  };
  auto text = [](const std::optional<std::string>& v) { return v ? yaml::NewScalar(*v) : yaml::NewNull(); };
  auto boolean = [](const std::optional<bool>& v) {
    // The boolean tag matters on the way back: ReadBool rejects a scalar that does not resolve to
    // it.
    return v ? yaml::NewScalar(*v ? "true" : "false", yaml::kBoolTag) : yaml::NewNull();
  };
  put("uuid", UUID ? yaml::NewScalar(UUID->String()) : yaml::NewNull());
  put("enable_telemetry", boolean(EnableTelemetry));
  put("show_update_notification", boolean(ShowUpdateNotification));
  put("cli_environment", text(CLIEnvironment));
  put("pat", text(PAT));
  // An absent address key is left out, so the file does not pin a host and the build's default
  // keeps applying through EffectiveGlobalConfig.
  if (ControlPlaneHost) put("control_plane_host", text(ControlPlaneHost));
  if (ConsoleHost) put("console_host", text(ConsoleHost));
  if (OAuthHost) put("oauth_host", text(OAuthHost));
  if (OAuthClientID) put("oauth_client_id", text(OAuthClientID));
  if (ConnectorDefinitionBucket) put("connector_definition_bucket", text(ConnectorDefinitionBucket));
  return yaml::Emit(*root);
}

namespace {

Error TypeError(const yaml::Node& n, const char* key, const char* want) {
  return common::New(fmt::format("line {}: cannot read the value of {} as {}", n.line, key, want));
}

// A missing or null key succeeds and leaves out untouched. Any scalar is accepted whatever its
// tag, so an unquoted number such as 123 is read as text; a list or mapping is an error naming its
// line.
Error ReadText(const yaml::Node& map, const char* key, std::optional<std::string>& out) {
  yaml::NodePtr v = yaml::MappingValue(map, key);
  if (!v || yaml::IsNull(v.get())) return nullptr;
  const yaml::Node* n = yaml::Resolve(v.get());
  if (n->kind != yaml::Kind::Scalar) return TypeError(*n, key, "a text");
  out = n->value;
  return nullptr;
}

// Stricter than ReadText: the scalar must carry the boolean tag, so "enable_telemetry: yes" is an
// error and not false. Missing and null are treated as in ReadText.
Error ReadBool(const yaml::Node& map, const char* key, std::optional<bool>& out) {
  yaml::NodePtr v = yaml::MappingValue(map, key);
  if (!v || yaml::IsNull(v.get())) return nullptr;
  const yaml::Node* n = yaml::Resolve(v.get());
  if (n->kind != yaml::Kind::Scalar || yaml::ScalarTag(*n) != yaml::kBoolTag) {
    return TypeError(*n, key, "a boolean");
  }
  std::string t = n->value;
  // The tag check has already passed, so whatever is not a spelling of true here is a spelling of
  // false.
  out = (t == "true" || t == "True" || t == "TRUE");
  return nullptr;
}

}  // namespace

// Decodes into a fresh record and returns the first error, checking uuid, then the booleans, then
// the texts. Keys not named here are ignored. Only the first document of the text is read.
Result<RawGlobalConfig> RawGlobalConfig::Unmarshal(const std::string& text) {
  yaml::Reader reader(text);
  auto doc = reader.Next();
  if (!doc) return doc.error();
  // Two kinds of emptiness differ: text without a document is an error, while a document whose
  // root is null yields a record with no values, which ValidateKeys can complete.
  if (!*doc) return common::New("EOF");
  RawGlobalConfig raw;
  const yaml::Node* map = yaml::Resolve(doc->get());
  if (yaml::IsNull(map)) return raw;
  if (map->kind != yaml::Kind::Mapping) {
    return common::New(fmt::format("line {}: the configuration is not a mapping", map->line));
  }
  std::optional<std::string> uuid_text;
  if (Error e = ReadText(*map, "uuid", uuid_text)) return e;
  if (uuid_text) {
    auto u = platform::uuid::UUID::Parse(*uuid_text);
    if (!u) return u.error();
    raw.UUID = *u;
  }
  // The fields are walked through pointers into raw. An initializer list needs one element type,
  // so the boolean fields and the string fields need separate loops.
  for (auto [key, field] : {std::pair{"enable_telemetry", &raw.EnableTelemetry},
                            std::pair{"show_update_notification", &raw.ShowUpdateNotification}}) {
    if (Error e = ReadBool(*map, key, *field)) return e;
  }
  for (auto [key, field] : {std::pair{"cli_environment", &raw.CLIEnvironment}, std::pair{"pat", &raw.PAT},
                            std::pair{"control_plane_host", &raw.ControlPlaneHost},
                            std::pair{"console_host", &raw.ConsoleHost}, std::pair{"oauth_host", &raw.OAuthHost},
                            std::pair{"oauth_client_id", &raw.OAuthClientID},
                            std::pair{"connector_definition_bucket", &raw.ConnectorDefinitionBucket}}) {
    if (Error e = ReadText(*map, key, *field)) return e;
  }
  return raw;
}

Error RawGlobalConfig::Read(const std::string& path) {
  const char* op = "cli.rawGlobalConfig.read";
  std::ifstream in(path, std::ios::binary);
  std::ostringstream data;
  // For an empty file, inserting the buffer sets the fail bit on data and not on in, so the check
  // below passes and Unmarshal reports EOF.
  if (in) data << in.rdbuf();
  if (!in || in.bad()) {
    int err = errno;
    return E(op, common::Errorf("read file: {}", common::New(fmt::format("open {}: {}", path, std::strerror(err)))));
  }
  // Parsing goes to a separate record, so a failure leaves this object unchanged. Success replaces
  // all of it, including ShouldWrite, which returns to false; ValidateKeys therefore has to run
  // after Read.
  auto raw = Unmarshal(data.str());
  if (!raw) return E(op, common::Errorf("parse file {}", raw.error()));
  *this = std::move(*raw);
  return nullptr;
}

Error RawGlobalConfig::Write(const std::string& path) const {
  const char* op = "cli.rawGlobalConfig.write";
  auto text = Marshal();
  if (!text) return E(op, common::Errorf("marshal file: {}", text.error()));
  // The file holds the token: an existing file loses any group or other access before the new
  // content is written (the rewrite keeps the old mode), a new one is made 0600.
  std::error_code ec;
  // The error_code overload reports failure without throwing. Mode replace sets exactly owner read
  // and write, so 0644 becomes 0600.
  std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::replace, ec);
  // A missing file is the normal case on first creation; any other failure stops before the token
  // is written.
  if (ec && ec != std::errc::no_such_file_or_directory) {
    return E(op, common::Errorf("write file: {}", common::New(ec.message())));
  }
  if (Error e = platform::fs::WriteFileAtomic(path, *text, 0600)) {
    return E(op, common::Errorf("write file: {}", e));
  }
  return nullptr;
}

// The comparison is exact and case-sensitive, so "staging" falls through to ".vyx".
std::string ConfigDirName(const std::string& build_type) {
  if (build_type == "Staging") return ".vyx-staging";
  if (build_type == "Local") return ".vyx-local";
  return ".vyx";
}

// Defaults and file values are registered first and read back by key afterwards, so the store
// settles precedence in one place. With a file value of true and ZORVIN_VYX_ENABLE_TELEMETRY=yes,
// the result is false, because the environment wins and "yes" is not a true word.
Result<GlobalConfig> EffectiveGlobalConfig(const RawGlobalConfig& raw) {
  platform::settings::Store s;
  s.SetEnvPrefix("ZORVIN_VYX");
  s.AutomaticEnv();
  s.SetDefault("cli_environment", "default");
  s.SetDefault("control_plane_host", version::DefaultControlPlaneHost());
  s.SetDefault("console_host", version::DefaultConsoleHost());
  s.SetDefault("oauth_host", version::DefaultOAuthHost());
  s.SetDefault("oauth_client_id", version::DefaultOAuthClientID());
  s.SetDefault("connector_definition_bucket", version::DefaultConnectorDefinitionBucket());
  // Absent values must be skipped: registering an empty string for them would put a file value in
  // front of the default.
  auto file = [&](const char* key, const std::optional<std::string>& v) {
    if (v) s.SetConfigValue(key, *v);
  };
  if (raw.UUID) s.SetConfigValue("uuid", raw.UUID->String());
  // Booleans enter the store as words, the same form the environment supplies, so GetBool
  // interprets both alike.
  if (raw.EnableTelemetry) s.SetConfigValue("enable_telemetry", *raw.EnableTelemetry ? "true" : "false");
  if (raw.ShowUpdateNotification) {
    s.SetConfigValue("show_update_notification", *raw.ShowUpdateNotification ? "true" : "false");
  }
  file("cli_environment", raw.CLIEnvironment);
  file("pat", raw.PAT);
  file("control_plane_host", raw.ControlPlaneHost);
  file("console_host", raw.ConsoleHost);
  file("oauth_host", raw.OAuthHost);
  file("oauth_client_id", raw.OAuthClientID);
  file("connector_definition_bucket", raw.ConnectorDefinitionBucket);

  GlobalConfig gc;
  std::string uuid_text = s.GetString("uuid");
  // With no uuid from either source, gc.UUID keeps its default value. A uuid from the file was
  // already parsed, so a failure here comes from the environment's text.
  if (!uuid_text.empty()) {
    auto u = platform::uuid::UUID::Parse(uuid_text);
    if (!u) return u.error();
    gc.UUID = *u;
  }
  gc.EnableTelemetry = s.GetBool("enable_telemetry");
  gc.ShowUpdateNotification = s.GetBool("show_update_notification");
  gc.CLIEnvironment = s.GetString("cli_environment");
  gc.PAT = s.GetString("pat");
  gc.ControlPlaneHost = s.GetString("control_plane_host");
  gc.ConsoleHost = s.GetString("console_host");
  gc.OAuthHost = s.GetString("oauth_host");
  gc.OAuthClientID = s.GetString("oauth_client_id");
  gc.ConnectorDefinitionBucket = s.GetString("connector_definition_bucket");
  return gc;
}

}  // namespace vyx::pkg::context
