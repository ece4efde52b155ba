/*
 * Builds the addresses of the release store and reads the newest version out of its manifest.
 * Nothing here uses the network: callers fetch the manifest address themselves and pass the body
 * in. The default base is checked for its scheme before the fixed path is added, and the manifest
 * and asset addresses both build on that base.
 */
#include "update/release_store.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "version/settings.h"

namespace vyx::update {

Error CheckStoreAddress(std::string_view url, bool allow_http) {
  if (url.starts_with("https://")) return nullptr;
  // The prefix test is case-sensitive, and schemes other than these two are refused even with
  // allow_http.
  if (allow_http && url.starts_with("http://")) return nullptr;
  return common::New(fmt::format("release store address {} is not an https address", url));
}

Result<std::string> DefaultStoreBase() {
  // Trailing slashes go before the path is added, so a setting with or without them gives the same
  // base.
  std::string url = version::ReleaseStoreURL();
  while (!url.empty() && url.back() == '/') url.pop_back();
  if (Error err = CheckStoreAddress(url, version::IsDevBuild())) return err;
  return url + "/cli/v1";
}

std::string ManifestURL(const Store& store) { return store.base + "/latest.json"; }

std::string BuildAssetURL(const Store& store, std::string_view version) {
  return fmt::format("{}/{}/cli-vyx-{}-{}{}", store.base, version, kAssetOS, kAssetArch, kExeSuffix);
}

Result<std::string> LatestFromManifest(std::string_view body, const std::string& manifest_url) {
  nlohmann::json doc;
  try {
    // Reading from a stream takes the first JSON value and leaves the rest unread.
    std::istringstream in{std::string(body)};
    in >> doc;
  } catch (const nlohmann::json::exception& e) {
    return common::Errorf("decoding update check response: {}", common::New(e.what()));
  }
  // Tested before the object check, so that a bare null reads as missing version info and not as a
  // decoding error.
  if (doc.is_null()) return common::New(fmt::format("expected version info not found at {}", manifest_url));
  // find on an array or a number would just give end() and report a missing version, hiding the
  // wrong type.
  if (!doc.is_object()) {
    return common::Errorf("decoding update check response: {}",
                          common::New(fmt::format("expected an object, got {}", doc.type_name())));
  }
  auto it = doc.find("latest");
  if (it == doc.end() || it->is_null()) {
    return common::New(fmt::format("expected version info not found at {}", manifest_url));
  }
  if (!it->is_string()) {
    return common::Errorf("decoding update check response: {}",
                          common::New(fmt::format("\"latest\" is {}, not text", it->type_name())));
  }
  return it->get<std::string>();
}

}  // namespace vyx::update
