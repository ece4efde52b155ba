// Browser login: an OAuth 2 authorization-code exchange with PKCE (S256) against the platform's
// OAuth server, with a loopback listener that receives the browser's redirect. Its only result is
// an access token, which the caller uses once and never stores.
//
//   auto s = Session::Create(oauth_host, client_id);
//   auto url = s->InitiateAuthorizationFlow();   // starts the listener
//   ... show url / open the browser ...
//   auto token = s->Token();                     // waits for the redirect, exchanges the code
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "common/base/errors.h"
#include "oauth/listener.h"

namespace vyx::oauth {

// The OAuth 2 client configuration: no scopes and no client secret.
struct Config {
  std::string client_id;
  std::string auth_url;      // "<host>/oauth2/auth"
  std::string token_url;     // "<host>/oauth2/token"
  std::string redirect_url;  // set when the flow starts
};

// The token endpoint's answer.
struct TokenReply {
  int status = 0;
  std::string body;
};

// Sends a form-encoded POST (the body) to a URL and gives the answer; a failure to build or send
// the request is an error.
using FormPoster = std::function<Result<TokenReply>(const std::string& url, const std::string& body)>;

// Posts over a copy of the platform's default client: the system's trusted roots (the tool's CA-file
// and skip-verification settings do not apply), proxies from the environment, redirects followed,
// no overall time-out, and not tied to the run's cancellation.
FormPoster DefaultFormPoster();

// The access token in the token endpoint's answer, or the error that the answer stands for.
Result<std::string> AccessTokenFromReply(const TokenReply& reply);

class Session {
 public:
  // Draws the state and the verifier from the secure random source and prepares everything;
  // nothing is started. Fails only when the secure source fails. `post` sends the token request
  // (DefaultFormPoster when null).
  static Result<Session> Create(const std::string& oauth_host, const std::string& client_id,
                                FormPoster post = nullptr);

  // Starts the listener and returns the authorization URL for its port.
  Result<std::string> InitiateAuthorizationFlow();

  // Waits (without a time-out) for the browser's redirect, checks its state and exchanges its
  // code for an access token. The listener is stopped on every way out.
  Result<std::string> Token();

  // Stops the listener; a Token waiting on another thread returns with an error. Safe from any
  // thread and more than once.
  void Stop();

  // The authorization URL for a listener on `port`; stores the redirect URL it names.
  std::string AuthorizationURL(int port);

  // Exchanges an authorization code for an access token.
  Result<std::string> TokenFlow(const std::string& code);

  const Config& config() const { return config_; }
  const std::string& state() const { return state_; }
  const std::string& verifier() const { return verifier_; }

  // Replaces the listener (before InitiateAuthorizationFlow); for tests.
  void SetListener(std::unique_ptr<Listener> l) { listener_ = std::move(l); }

 private:
  Session() = default;

  Config config_;
  std::string verifier_;
  std::string state_;
  std::unique_ptr<Listener> listener_;
  FormPoster post_;
};

}  // namespace vyx::oauth
