// The HTTP(S) fetcher of plugin archives. It uses libcurl directly because the archive download
// needs a client without a time-out and without the tool's own HTTP settings.
#include <curl/curl.h>
#include <stdlib.h>

#include <cstring>
#include <mutex>

#include "common/interror/interror.h"
#include "common/quote.h"
#include "plugins/download/download.h"

namespace vyx::plugins::download {
namespace {

class MemoryStream final : public Stream {
 public:
  explicit MemoryStream(std::string data) : data_(std::move(data)) {}
  Result<size_t> Read(char* buf, size_t n) override {
    size_t k = std::min(n, data_.size() - pos_);
    std::memcpy(buf, data_.data() + pos_, k);
    pos_ += k;
    return k;
  }

 private:
  std::string data_;
  size_t pos_ = 0;
};

size_t Collect(char* p, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(p, size * n);
  return size * n;
}

// The first non-empty of the variables, upper case first.
std::string Env(const char* upper, const char* lower) {
  for (const char* n : {upper, lower}) {
    const char* v = ::getenv(n);
    if (v && *v) return v;
  }
  return "";
}

}  // namespace

Result<std::unique_ptr<Stream>> HTTPFetcher::Get(const std::string& address) {
  static std::once_flag init;
  std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  auto fail = [&](const std::string& why) {
    return common::interror::E("download.HTTPFetcher.Get", common::interror::Kind::Network,
                               common::New(fmt::format("failed to download {}: {}", common::Quote(address), why)));
  };
  CURL* c = curl_easy_init();
  if (!c) return fail("could not start an HTTP request");
  std::string body;
  char errbuf[CURL_ERROR_SIZE] = {0};
  bool https = address.rfind("https:", 0) == 0 || address.rfind("HTTPS:", 0) == 0;
  std::string proxy = https ? Env("HTTPS_PROXY", "https_proxy") : Env("HTTP_PROXY", "http_proxy");
  std::string noProxy = Env("NO_PROXY", "no_proxy");
  curl_easy_setopt(c, CURLOPT_URL, address.c_str());
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_PROXY, proxy.c_str());  // "" means no proxy
  if (!noProxy.empty()) curl_easy_setopt(c, CURLOPT_NOPROXY, noProxy.c_str());
  CURLcode rc = curl_easy_perform(c);
  curl_easy_cleanup(c);
  if (rc != CURLE_OK) return fail(errbuf[0] ? errbuf : curl_easy_strerror(rc));
  return std::unique_ptr<Stream>(std::make_unique<MemoryStream>(std::move(body)));
}

}  // namespace vyx::plugins::download
