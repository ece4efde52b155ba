/*
 * Turns versions and canned replies into GET routes on a recording server. Each route's handler
 * holds its own copy of the reply and gives it to every request, so an answer is not used up.
 * Paths without a route get the HTML 404 page that both constructors install through Init.
 */
#include "fakes/release_store.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "update/release_store.h"

namespace vyx::fakes {

namespace {
constexpr const char* kPrefix = "/vyx/cli/v1";
}

ReleaseStore::ReleaseStore() { Init(); }

ReleaseStore::ReleaseStore(const TlsIdentity& tls) : server_(tls) { Init(); }

void ReleaseStore::Init() {
  server_.SetDefault([](const RecordedRequest&) {
    Reply r;
    r.status = 404;
    r.body = "<html><body><h1>404 Not Found</h1></body></html>";
    r.content_type = "text/html";
    return r;
  });
}

std::string ReleaseStore::AssetName() {
  return fmt::format("cli-vyx-{}-{}{}", update::kAssetOS, update::kAssetArch, update::kExeSuffix);
}

void ReleaseStore::SetLatest(const std::string& version) {
  Reply r;
  // The inner pair becomes an object member, not an array: "2099.01.01" gives
  // {"latest":"2099.01.01"}.
  r.body = nlohmann::json{{"latest", version}}.dump();
  SetManifestReply(r);
}

void ReleaseStore::SetManifestReply(Reply reply) {
  server_.Handle("GET", std::string(kPrefix) + "/latest.json", [reply](const RecordedRequest&) { return reply; });
}

void ReleaseStore::AddRelease(const std::string& version, std::string body) {
  Reply r;
  r.body = std::move(body);
  r.content_type = "application/octet-stream";
  SetReleaseReply(version, r);
}

void ReleaseStore::SetReleaseReply(const std::string& version, Reply reply) {
  // One version gets two routes with the same reply, one of them for example
  // "/vyx/cli/v1/2099.01.01/cli-vyx-windows-amd64.exe".
  for (const std::string& name : {AssetName(), std::string(kWindowsAssetName)}) {
    server_.Handle("GET", fmt::format("{}/{}/{}", kPrefix, version, name),
                   [reply](const RecordedRequest&) { return reply; });
  }
}

std::vector<std::string> ReleaseStore::RequestedPaths() const {
  std::vector<std::string> out;
  // Requests answered with 404 are listed too, and queries are left out.
  for (const auto& r : server_.Requests()) out.push_back(r.path);
  return out;
}

}  // namespace vyx::fakes
