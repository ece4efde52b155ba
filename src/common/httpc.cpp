/*
 * Builds HTTP clients in layers: a TLS configuration, a curl transport on top of it, and, for the
 * token clients, a transport that carries fixed headers. The public functions differ in the
 * headers they set, in whether redirects are followed and in the time limit given to the client. A
 * failure in the TLS step is returned before any transport is made.
 */
#include "common/httpc.h"

#include "common/interror/interror.h"
#include "platform/fs/fs.h"
#include "version/settings.h"

namespace vyx::common {

namespace http = platform::http;
using interror::E;

namespace {

constexpr char kTLSOp[] = "httpc.GenerateTLSConfig";

Result<std::shared_ptr<http::Transport>> base_transport(const std::string& ca_path, bool skip_verify,
                                                       int timeout_sec, bool follow_redirects) {
  auto tls = GenerateTLSConfig(ca_path, skip_verify);
  if (!tls) return tls.error();
  http::TransportOptions opts;
  opts.tls = *tls;
  opts.connect_timeout = std::chrono::seconds(timeout_sec);
  opts.follow_redirects = follow_redirects;
  return http::NewCurlTransport(std::move(opts));
}

Result<http::Client> client_with_headers(http::Headers headers, const std::string& ca_path, bool skip_verify,
                                       int timeout_sec) {
  // Read before the headers are moved into the transport below. With an Authorization header
  // redirects are not followed, so a reply cannot make the client carry the token to another host.
  bool credentials = headers.Has("Authorization");
  auto base = base_transport(ca_path, skip_verify, timeout_sec, !credentials);
  if (!base) return base.error();
  auto t = std::make_shared<http::HeaderTransport>(*base, std::move(headers));
  return http::Client(t, std::chrono::seconds(timeout_sec));
}

}  // namespace

Result<http::TLSConfig> GenerateTLSConfig(const std::string& ca_path, bool skip_verify) {
  http::TLSConfig cfg;
  cfg.insecure_skip_verify = skip_verify;
  if (ca_path.empty()) return cfg;
  auto abs = platform::fs::Abs(ca_path);
  if (!abs) return E(kTLSOp, Errorf("error reading CA {}: {}", ca_path, abs.error()));
  auto pem = platform::fs::ReadFile(*abs);
  if (!pem) return E(kTLSOp, Errorf("error reading CA {}: {}", ca_path, pem.error()));
  auto pool = http::ParsePEMCertificates(*pem);
  // A readable file without any certificate is an error; otherwise the caller's CA would be
  // ignored without notice.
  if (http::CertCount(*pool) == 0) return E(kTLSOp, "unable to append given CA cert");
  cfg.extra_roots = pool;
  return cfg;
}

Result<http::Client> NewHttpClientWithTLSConfig(const std::string& ca_path, bool skip_verify, int timeout_sec) {
  auto t = base_transport(ca_path, skip_verify, timeout_sec, true);
  if (!t) return t.error();
  // `timeout_sec` limits only the connecting here; the client's own time is given as 0, unlike in
  // client_with_headers.
  return http::Client(*t, std::chrono::milliseconds(0));
}

Result<http::Client> PrepareQuarnHttpClient(const std::string& token, const std::string& ca_path, bool skip_verify,
                                           int timeout_sec) {
  http::Headers h;
  h.Set("X-Client-Name", "vyx-cli");
  // Set even when the token is empty, so clients made here do not follow redirects.
  h.Set("Authorization", "pat " + token);
  h.Set("X-Client-Version", version::BuildVersion());
  return client_with_headers(std::move(h), ca_path, skip_verify, timeout_sec);
}

Result<http::Client> BearerTokenClient(const std::string& token, const std::string& ca_path, bool skip_verify,
                                      int timeout_sec) {
  http::Headers h;
  // An empty token leaves out all three headers, the client name and version included, and the
  // client then follows redirects.
  if (!token.empty()) {
    h.Set("Authorization", "Bearer " + token);
    h.Set("X-Client-Name", "vyx-cli");
    h.Set("X-Client-Version", version::BuildVersion());
  }
  return client_with_headers(std::move(h), ca_path, skip_verify, timeout_sec);
}

}  // namespace vyx::common
