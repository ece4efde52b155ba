// The HTTP layer of the tool (libcurl underneath). Every request of the tool goes through a
// `Client`, which hands it to a `Transport`:
//
//   CurlTransport   performs the exchange: TLS settings, proxies from the environment, connect
//                   time-out, keep-alive, HTTP/2 over TLS, a shared connection cache.
//   HeaderTransport stamps fixed headers on every request (replacing what the request had), then
//                   passes it on.
//
// A Client adds an overall time-out per request (connect, send and read the whole answer; zero =
// none). Requests are cancelled when their run context is done. Clients are cheap to copy and safe
// to use from several threads.
//
//   http::Request req{"POST", url};
//   req.headers.Set("Content-Type", "application/json");
//   req.body = payload;
//   req.ctx = runCtx;
//   auto resp = client.Do(req);           // Result<Response>; any status is a success here
//   if (!resp) return resp.error();
//   if (resp->status != 200) ...
//
// Large bodies stream: `body_reader` feeds an upload piece by piece, `on_body` receives a download
// piece by piece instead of collecting it in Response::body.
//
// Proxies: HTTP_PROXY/http_proxy for http URLs, HTTPS_PROXY/https_proxy for https URLs,
// NO_PROXY/no_proxy for exceptions (upper case wins when both are set); localhost and loopback
// addresses are never proxied. Redirects are followed only by clients made with
// follow_redirects (never by clients that carry credentials).
//
// Header values are refused (the request is not sent) when they hold CR, LF or NUL. Error texts
// name the URL without its query, so signed URLs do not leak into logs.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/errors.h"
#include "platform/runctx/runctx.h"

namespace vyx::platform::http {

// The request's overall time-out or connect time-out passed: the cause of such a request error.
extern const Error ErrTimeout;

// "content-type" -> "Content-Type": the first letter and each letter after '-' upper case, the
// rest lower case. Names with characters outside letters, digits and "!#$%&'*+-.^_`|~" are kept.
std::string CanonicalHeaderKey(std::string_view name);

// Header fields in order. Names compare without regard to case.
class Headers {
 public:
  struct Field {
    std::string name;
    std::string value;
  };
  // Replaces every field of this name by one field with the canonical name.
  void Set(std::string_view name, std::string value);
  // Appends a field (canonical name) without touching others of the same name.
  void Add(std::string_view name, std::string value);
  void Del(std::string_view name);
  // The first value of the name; empty when absent.
  std::string Get(std::string_view name) const;
  bool Has(std::string_view name) const;
  const std::vector<Field>& fields() const { return fields_; }

 private:
  std::vector<Field> fields_;
};

// Feeds an upload: fills up to `cap` bytes of `buf` and returns how many; 0 ends the body.
using BodyReader = std::function<Result<size_t>(char* buf, size_t cap)>;
// Receives a download piece by piece; an error stops the transfer and is returned by Do.
using BodySink = std::function<Error(std::string_view piece)>;

struct Request {
  Request() = default;
  Request(std::string method, std::string url) : method(std::move(method)), url(std::move(url)) {}

  std::string method = "GET";
  std::string url;
  Headers headers;
  // The body, sent when `body_reader` is empty (for any method; empty = no body).
  std::string body;
  // A streamed body; `body_size` is its length when known (-1 = unknown, sent chunked).
  BodyReader body_reader;
  int64_t body_size = -1;
  // When set, the answer body goes here instead of Response::body.
  BodySink on_body;
  // The exchange ends with the context's error when it is done. Null = never cancelled.
  runctx::Ctx ctx;
  // Overall time-out of this request; set by the Client from its own setting when zero.
  std::chrono::milliseconds timeout{0};
};

struct Response {
  int status = 0;
  // "200 OK": the code and its reason phrase (the standard phrase when the server sent none).
  std::string status_line;
  Headers headers;
  std::string body;  // empty when the request had `on_body`
  // The URL that answered (differs from the request's after a followed redirect).
  std::string url;
};

// Certificates to trust in addition to the system's roots. Made by ParsePEMCertificates.
class CertPool;

// Every PEM "CERTIFICATE" block of `pem`; blocks that do not parse are skipped. Zero
// certificates give an empty pool (Count() == 0), not an error.
std::shared_ptr<const CertPool> ParsePEMCertificates(std::string_view pem);
size_t CertCount(const CertPool& pool);

struct TLSConfig {
  // Skip verification of the server's certificate chain and host name.
  bool insecure_skip_verify = false;
  // Trusted in addition to the system roots; null = the system roots only.
  std::shared_ptr<const CertPool> extra_roots;
};

struct TransportOptions {
  TLSConfig tls;
  // Connect time-out (TCP and TLS); zero = libcurl's default.
  std::chrono::milliseconds connect_timeout{0};
  bool follow_redirects = false;
};

class Transport {
 public:
  virtual ~Transport() = default;
  // Performs one exchange. Any answer is a success; errors are for exchanges that did not end in
  // an answer (refused header, connection, TLS, time-out, cancellation, body reader or sink).
  virtual Result<Response> RoundTrip(const Request& req) = 0;
};

// The libcurl transport.
std::shared_ptr<Transport> NewCurlTransport(TransportOptions opts);

// customTransport: sets each of `headers` on the request under its canonical name, replacing any
// value the request had, then passes it to `inner`.
class HeaderTransport final : public Transport {
 public:
  HeaderTransport(std::shared_ptr<Transport> inner, Headers headers)
      : inner_(std::move(inner)), headers_(std::move(headers)) {}
  Result<Response> RoundTrip(const Request& req) override;
  const Headers& headers() const { return headers_; }

 private:
  std::shared_ptr<Transport> inner_;
  Headers headers_;
};

class Client {
 public:
  Client() = default;
  Client(std::shared_ptr<Transport> transport, std::chrono::milliseconds timeout)
      : transport_(std::move(transport)), timeout_(timeout) {}

  // Sends the request (with the client's time-out unless the request has its own).
  Result<Response> Do(Request req) const;

  const std::shared_ptr<Transport>& transport() const { return transport_; }
  std::chrono::milliseconds timeout() const { return timeout_; }
  bool valid() const { return transport_ != nullptr; }

 private:
  std::shared_ptr<Transport> transport_;
  std::chrono::milliseconds timeout_{0};
};

// The proxy to use for `url` from the environment; empty for a direct connection.
std::string ProxyForURL(const std::string& url);

}  // namespace vyx::platform::http
