// A loopback fake of the OAuth 2 server that the browser login talks to.
//
//   GET  /oauth2/auth   checks client_id, response_type=code and code_challenge_method=S256, keeps
//                       the code challenge and redirect URI, and answers 302 to
//                       <redirect_uri>?code=<code>&state=<state from the query> (or, when told to
//                       deny, ?error=...&error_description=...&state=...).
//   POST /oauth2/token  checks grant_type=authorization_code, client_id, code, redirect_uri and that
//                       base64url(sha256(code_verifier)) equals the kept challenge; answers 200
//                       {"access_token": ...} or 400 {"error": "invalid_grant", "error_description": why}.
//                       A reply set with SetTokenReply is answered instead.
//
//   fakes::FakeOAuthServer oauth;            // started on construction
//   ScopedEnv host("ZORVIN_VYX_OAUTH_HOST", oauth.URL());
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fakes/recording_server.h"

namespace vyx::fakes {

// Decodes an "application/x-www-form-urlencoded" text (or a raw query): '+' is a space, "%XX" a
// byte; the first value of each key wins.
std::map<std::string, std::string> ParseForm(const std::string& text);

// Fetches `url` as a browser would: GET, following redirects (at most 5), an address without a
// path fetched as "/", the target sent exactly as written. Returns the final status, -1 when a
// request could not be made. Only http addresses.
int FetchLikeABrowser(const std::string& url);

class FakeOAuthServer {
 public:
  explicit FakeOAuthServer(std::string client_id = "test-client");
  FakeOAuthServer(const FakeOAuthServer&) = delete;
  FakeOAuthServer& operator=(const FakeOAuthServer&) = delete;

  // "http://127.0.0.1:PORT"
  std::string URL() const { return server_.URL(); }
  void Stop() { server_.Stop(); }

  // The access token a good exchange gives (default "AT").
  void SetAccessToken(std::string token);
  // The code the authorization redirect carries (default "C").
  void SetCode(std::string code);
  // The authorization redirect carries this error and description instead of a code.
  void DenyAuthorization(std::string error, std::string description);
  // The authorization redirect carries this state instead of the one the client sent (nullopt:
  // leave the state out altogether).
  void OverrideState(std::optional<std::string> state);
  // The token endpoint answers this, whatever the request.
  void SetTokenReply(Reply reply);

  std::vector<RecordedRequest> Requests() const { return server_.Requests(); }
  // The decoded query of the last authorization request and the decoded form of the last token
  // request; empty when there was none.
  std::map<std::string, std::string> LastAuthQuery() const;
  std::map<std::string, std::string> LastTokenForm() const;

 private:
  Reply Authorize(const RecordedRequest& req);
  Reply Token(const RecordedRequest& req);

  const std::string client_id_;
  mutable std::mutex mu_;
  std::string access_token_ = "AT";
  std::string code_ = "C";
  std::optional<std::pair<std::string, std::string>> deny_;
  bool override_state_ = false;
  std::optional<std::string> state_override_;
  std::optional<Reply> token_reply_;
  // What the authorization request fixed for the exchange.
  std::string challenge_;
  std::string redirect_uri_;
  std::map<std::string, std::string> last_auth_;
  std::map<std::string, std::string> last_token_;
  RecordingServer server_;
};

}  // namespace vyx::fakes
