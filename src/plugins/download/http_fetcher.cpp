// The HTTP(S) fetcher of plugin archives: the process's default client (proxies from the
// environment, redirects followed, the system's certificate roots, no time-out). The status code
// is not looked at: a body that is not the archive fails the digest check.
#include <cstring>

#include "common/interror/interror.h"
#include "common/base/quote.h"
#include "platform/http/http.h"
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

const platform::http::Client& DefaultClient() {
  static const platform::http::Client client = [] {
    platform::http::TransportOptions opts;
    opts.follow_redirects = true;
    return platform::http::Client(platform::http::NewCurlTransport(opts), std::chrono::milliseconds(0));
  }();
  return client;
}

}  // namespace

Result<std::unique_ptr<Stream>> HTTPFetcher::Get(const std::string& address) {
  auto resp = DefaultClient().Do(platform::http::Request("GET", address));
  if (!resp) {
    return common::interror::E("download.HTTPFetcher.Get", common::interror::Kind::Network,
                               common::Errorf("failed to download {}: {}", common::Quote(address), resp.error()));
  }
  return std::unique_ptr<Stream>(std::make_unique<MemoryStream>(std::move(resp->body)));
}

}  // namespace vyx::plugins::download
