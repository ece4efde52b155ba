/*
 * Sends GET requests through one HTTP client and attaches the run context to each, so that
 * cancelling it ends them. Whole and streamed answers take the same path and differ only in
 * whether a sink receives the body. Once the answer is in, its final address is checked and its
 * announced length is read.
 */
#include "update/http_fetcher.h"

#include <fmt/format.h>

#include <charconv>

#include "platform/http/http.h"

namespace vyx::update {
namespace {

namespace http = platform::http;

std::optional<uint64_t> ContentLength(const http::Headers& headers) {
  // A transfer encoding changes what the length counts; only a plain length is checked.
  if (!headers.Get("Content-Encoding").empty() && headers.Get("Content-Encoding") != "identity") return std::nullopt;
  const std::string text = headers.Get("Content-Length");
  uint64_t n = 0;
  // The whole text must be digits: for an unsigned number from_chars takes no sign or leading
  // space, stops at the first other character and reports overflow. Any other text counts as no
  // announced length, not as a failed request.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

class HttpFetcher final : public Fetcher {
 public:
  HttpFetcher(platform::runctx::Ctx ctx, FetchLimits limits) : ctx_(std::move(ctx)) {
    http::TransportOptions opts;
    opts.connect_timeout = limits.connect_timeout;
    opts.follow_redirects = true;
    client_ = http::Client(http::NewCurlTransport(opts), limits.total_timeout);
  }

  Result<Response> Get(const std::string& url) override { return send(url, nullptr); }

  Result<Response> Stream(const std::string& url, const Sink& sink) override { return send(url, sink); }

 private:
  Result<Response> send(const std::string& url, const Sink& sink) {
    http::Request req("GET", url);
    req.ctx = ctx_;
    // Get passes an empty sink, which leaves on_body unset and the body in the response.
    if (sink) req.on_body = sink;
    auto resp = client_.Do(std::move(req));
    if (!resp) return resp.error();
    // A redirect may lead elsewhere; an https store must not end up answering over plain http.
    if (url.starts_with("https://") && !resp->url.empty() && !resp->url.starts_with("https://")) {
      // The query is kept out of the error text. Without a '?' find gives npos and the whole
      // address stays.
      const std::string where = resp->url.substr(0, resp->url.find('?'));
      return common::New(fmt::format("redirected to an address that is not https: {}", where));
    }
    return Response{resp->status, std::move(resp->body), ContentLength(resp->headers)};
  }

  platform::runctx::Ctx ctx_;
  http::Client client_;
};

}  // namespace

std::unique_ptr<Fetcher> NewHttpFetcher(platform::runctx::Ctx ctx, FetchLimits limits) {
  return std::make_unique<HttpFetcher>(std::move(ctx), limits);
}

}  // namespace vyx::update
