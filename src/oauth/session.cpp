/*
 * Carries one browser login from fresh secrets to an access token. The calls go in the order
 * Create, InitiateAuthorizationFlow, Token: the second starts the listener and records the
 * redirect URL that the token request must repeat. Token then takes the redirect's query, compares
 * its state with the session's own and trades the code, together with the verifier, for the token.
 * It stops the listener when it returns, so a session serves a single login.
 */
#include "oauth/session.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "oauth/pkce.h"
#include "platform/http/http.h"

namespace vyx::oauth {

namespace {
// A member that is a JSON text, else "".
std::string TextMember(const nlohmann::json& j, const char* key) {
  // A body that failed to parse is a discarded JSON value and not an object, so it ends here too
  // and gives "".
  if (!j.is_object()) return "";
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return "";
  return it->get<std::string>();
}
}  // namespace

FormPoster DefaultFormPoster() {
  platform::http::TransportOptions opts;
  opts.follow_redirects = true;
  platform::http::Client client(platform::http::NewCurlTransport(opts), std::chrono::milliseconds(0));
  // The lambda holds its own copy of the client, so the poster stays usable after this function
  // returns.
  return [client](const std::string& url, const std::string& body) -> Result<TokenReply> {
    platform::http::Request req("POST", url);
    req.headers.Set("Content-Type", "application/x-www-form-urlencoded");
    req.body = body;
    auto resp = client.Do(std::move(req));
    if (!resp.ok()) return resp.error();
    // The status is passed on unjudged; AccessTokenFromReply decides what counts as success.
    return TokenReply{resp->status, std::move(resp->body)};
  };
}

Result<std::string> AccessTokenFromReply(const TokenReply& reply) {
  // With exceptions off, malformed JSON yields a discarded value. The status is looked at first,
  // so a 502 with an HTML body reports "status 502, error=, description=" and not a decoding
  // error.
  nlohmann::json body = nlohmann::json::parse(reply.body, nullptr, /*allow_exceptions=*/false);
  if (reply.status != 200) {
    return common::New(fmt::format("Token endpoint returned status {}, error={}, description={}", reply.status,
                                   TextMember(body, "error"), TextMember(body, "error_description")));
  }
  if (!body.is_object()) return common::New("Unable to decode json from token response");
  auto it = body.find("access_token");
  if (it == body.end() || !it->is_string()) return common::New("Unable to find token in token response");
  return it->get<std::string>();
}

Result<Session> Session::Create(const std::string& oauth_host, const std::string& client_id, FormPoster post) {
  Session s;
  // Both secrets are drawn before the listener is made, so a failing random source returns with
  // nothing to undo.
  auto state = NewState();
  if (!state.ok()) return state.error();
  auto verifier = NewVerifier();
  if (!verifier.ok()) return verifier.error();
  s.state_ = std::move(*state);
  s.verifier_ = std::move(*verifier);
  s.config_.client_id = client_id;
  s.config_.auth_url = fmt::format("{}/oauth2/auth", oauth_host);
  s.config_.token_url = fmt::format("{}/oauth2/token", oauth_host);
  s.listener_ = NewListener();
  s.post_ = post ? std::move(post) : DefaultFormPoster();
  return s;
}

// The port is known only once the listener runs, so the URL can't be built earlier. A second call
// fails, because the listener refuses to start twice.
Result<std::string> Session::InitiateAuthorizationFlow() {
  auto port = listener_->Start();
  if (!port.ok()) return common::New(fmt::format("unable to start listener: {}", TextOf(port.error())));
  return AuthorizationURL(*port);
}

std::string Session::AuthorizationURL(int port) {
  // Kept in the configuration because TokenFlow sends it again; OAuth 2 requires the token request
  // to name the same redirect URL as the authorization request.
  config_.redirect_url = fmt::format("http://127.0.0.1:{}", port);
  std::string url = config_.auth_url;
  url += url.find('?') == std::string::npos ? '?' : '&';
  // Only the hash of the verifier goes through the browser; the verifier itself is first sent by
  // TokenFlow. The map sorts the keys, so their order here has no effect on the URL.
  url += FormEncode({
      {"client_id", config_.client_id},
      {"code_challenge", CodeChallengeS256(verifier_)},
      {"code_challenge_method", "S256"},
      {"redirect_uri", config_.redirect_url},
      {"response_type", "code"},
      {"state", state_},
  });
  return url;
}

void Session::Stop() {
  // The pointer is null in a session that has been moved from.
  if (listener_) listener_->Stop();
}

Result<std::string> Session::Token() {
  // Stopping from a destructor covers each return below. It also keeps the listener up while the
  // code is exchanged, so a late request, such as one for an icon, still gets its page. The
  // pointer is not owned: the listener must not be replaced while Token runs.
  struct StopOnExit {
    Listener* l;
    ~StopOnExit() { l->Stop(); }
  } stop_on_exit{listener_.get()};
  auto query = listener_->Listen();
  if (!query.ok()) return common::New(fmt::format("Unable to perform OAuth: {}", TextOf(query.error())));
  std::string code = FirstValue(*query, "code");
  if (!code.empty()) {
    // Checked before the code is used, so a redirect that doesn't belong to this login causes no
    // token request. A missing state reads as "" and fails too, as state_ has 24 characters.
    if (FirstValue(*query, "state") != state_) return common::New("Unable to perform OAuth: state does not match");
    auto token = TokenFlow(code);
    if (!token.ok()) return common::New(fmt::format("Unable to perform Oauth: {}", TextOf(token.error())));
    return token;
  }
  std::string error = FirstValue(*query, "error");
  std::string description = FirstValue(*query, "error_description");
  // Either member is enough to report the server's refusal; a query with neither, such as one from
  // a bare "/", gets the plain message below.
  if (!error.empty() || !description.empty()) {
    return common::New(fmt::format("Unable to perform OAuth: error={}, description={}", error, description));
  }
  return common::New("Unable to perform OAuth");
}

Result<std::string> Session::TokenFlow(const std::string& code) {
  // The verifier lets the server hash it and compare the result with the challenge from the
  // authorization URL, which ties the code to this session.
  std::string body = FormEncode({
      {"client_id", config_.client_id},
      {"code", code},
      {"code_verifier", verifier_},
      {"grant_type", "authorization_code"},
      {"redirect_uri", config_.redirect_url},
  });
  auto reply = post_(config_.token_url, body);
  if (!reply.ok()) return reply.error();
  return AccessTokenFromReply(*reply);
}

}  // namespace vyx::oauth
