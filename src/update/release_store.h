// The release store of the tool: a manifest naming the newest version ("<base>/latest.json") and
// one executable per version and target ("<base>/<version>/cli-vyx-<os>-<arch><suffix>").
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/base/errors.h"

namespace vyx::update {

// The target's words in asset names, and the first bytes every executable of the target starts with.
#if defined(_WIN32)
inline constexpr std::string_view kAssetOS = "windows";
inline constexpr std::string_view kExeSuffix = ".exe";
inline constexpr std::string_view kExeMagic = "MZ";
#else
inline constexpr std::string_view kAssetOS = "linux";
inline constexpr std::string_view kExeSuffix = "";
inline constexpr std::string_view kExeMagic = "\x7f"
                                              "ELF";
#endif
#if defined(__aarch64__) || defined(_M_ARM64)
inline constexpr std::string_view kAssetArch = "arm64";
#else
inline constexpr std::string_view kAssetArch = "amd64";
#endif

// HTTP GETs against the release store.
class Fetcher {
 public:
  virtual ~Fetcher() = default;
  struct Response {
    long status = 0;
    std::string body;                // empty for Stream
    std::optional<uint64_t> length;  // the announced Content-Length, when there was one
  };
  // Receives a body piece by piece; an error stops the transfer.
  using Sink = std::function<Error(std::string_view piece)>;
  // The whole answer; an error only when no answer came (any status is an answer).
  virtual Result<Response> Get(const std::string& url) = 0;
  // The answer with its body handed to `sink` as it arrives. Errors: the sink's own error when it
  // stopped the transfer, else a transport failure.
  virtual Result<Response> Stream(const std::string& url, const Sink& sink) = 0;
};

// The store as the updater uses it: its base address and the client that reaches it.
struct Store {
  std::string base;  // ends in "/cli/v1", no trailing slash
  Fetcher* fetcher = nullptr;
};

// The base address of the built-in release store ("<release store setting>/cli/v1"). A release
// build refuses any address that is not https.
Result<std::string> DefaultStoreBase();

// Checks that `url` may be used as the store's address: https always qualifies; plain http only
// when `allow_http` (source builds, whose tests use a loopback store).
Error CheckStoreAddress(std::string_view url, bool allow_http);

// "<base>/latest.json".
std::string ManifestURL(const Store& store);

// "<base>/<version>/cli-vyx-<os>-<arch><suffix>", the version text unchanged.
std::string BuildAssetURL(const Store& store, std::string_view version);

// Reads the newest version's text from a manifest body: the first JSON value of the body (bytes
// after it are ignored) must be an object whose "latest" is text. Errors: "decoding update check
// response: %w" for a body that is no such value, and "expected version info not found at %s"
// (with `manifest_url`) when "latest" is missing or null.
Result<std::string> LatestFromManifest(std::string_view body, const std::string& manifest_url);

}  // namespace vyx::update
