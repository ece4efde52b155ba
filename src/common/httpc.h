// The tool's HTTP clients: a TLS configuration from the CA-file and skip-verification settings, the
// base client, the control-plane client that stamps the personal access token and the tool's
// identity on every request, and the bearer-token client (which, given no token, is the client
// without authorisation). All share the transport settings of NewHttpClientWithTLSConfig.
#pragma once

#include <string>

#include "common/base/errors.h"
#include "platform/http/http.h"

namespace vyx::common {

// Skip verification exactly when `skip_verify`; trusted roots are the system's plus, when `ca_path`
// is not empty, every PEM certificate of that file (read now). Errors are records with op
// "httpc.GenerateTLSConfig": "error reading CA <ca_path>: <read error>" or
// "unable to append given CA cert".
Result<platform::http::TLSConfig> GenerateTLSConfig(const std::string& ca_path, bool skip_verify);

// The base client: proxy from the environment, connect time-out `timeout_sec`, keep-alive 30 s,
// HTTP/2 over TLS when offered, up to 100 idle connections kept 90 s, 1 s wait for "100 Continue",
// the TLS configuration of GenerateTLSConfig. No overall time-out; follows redirects.
Result<platform::http::Client> NewHttpClientWithTLSConfig(const std::string& ca_path, bool skip_verify,
                                                         int timeout_sec);

// The control-plane client: every request carries "X-Client-Name: vyx-cli",
// "Authorization: pat <token>" (also with an empty token) and "X-Client-Version: <build version>",
// replacing values the request had; overall time-out `timeout_sec` per request; never follows a
// redirect, so the token never reaches another host.
Result<platform::http::Client> PrepareQuarnHttpClient(const std::string& token, const std::string& ca_path,
                                                     bool skip_verify, int timeout_sec);

// Like PrepareQuarnHttpClient with "Authorization: Bearer <token>". With an empty token no header
// is added at all: the client without authorisation, which (carrying no credentials) follows
// redirects like the base client.
Result<platform::http::Client> BearerTokenClient(const std::string& token, const std::string& ca_path,
                                                bool skip_verify, int timeout_sec);

}  // namespace vyx::common
