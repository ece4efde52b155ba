/*
 * Plays the authorization server's side of a PKCE code login. Authorize keeps the challenge and
 * redirect URI of a request it grants, and Token checks the later exchange against them, so unless
 * a canned reply is set a token is given only after a granted authorization. The setters change
 * what later answers carry. Handlers run on the server's threads while the test thread calls
 * setters and getters, so both sides take mu_. FetchLikeABrowser stands in for the user's browser
 * by following the redirects.
 */
#include "fakes/oauth_server.h"

#include <httplib.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "oauth/pkce.h"

namespace vyx::fakes {

namespace {
std::string Get(const std::map<std::string, std::string>& m, const std::string& k) {
  auto it = m.find(k);
  return it == m.end() ? "" : it->second;
}

Reply Redirect(const std::string& location) {
  Reply r(302, "", "text/plain");
  r.headers.emplace_back("Location", location);
  return r;
}

// Every refusal carries the same error code, so the description is what tells the cases apart.
Reply TokenError(const std::string& why) {
  return Reply(400, nlohmann::json{{"error", "invalid_grant"}, {"error_description", why}}.dump());
}
}  // namespace

std::map<std::string, std::string> ParseForm(const std::string& text) {
  std::map<std::string, std::string> out;
  for (auto& [k, v] : oauth::ParseQuery(text)) out.emplace(k, v);  // emplace keeps the first value
  return out;
}

int FetchLikeABrowser(const std::string& first) {
  static const std::regex re(R"(^(http://[^/?#]+)([^#]*)(#.*)?$)");
  std::string url = first;
  for (int hop = 0; hop < 5; ++hop) {
    std::smatch m;
    if (!std::regex_match(url, m, re)) return -1;
    std::string target = m[2].str();
    if (target.empty() || target[0] != '/') target = "/" + target;
    httplib::Client cli(m[1].str());
    cli.set_url_encode(false);
    cli.set_connection_timeout(5, 0);
    auto res = cli.Get(target.c_str());
    if (!res) return -1;
    // A 3xx without a Location, such as a 304, counts as a final answer.
    if (res->status < 300 || res->status > 399 || !res->has_header("Location")) return res->status;
    // Note: this client library hands the Location header over percent-decoded.
    url = res->get_header_value("Location");
  }
  return -1;
}

FakeOAuthServer::FakeOAuthServer(std::string client_id) : client_id_(std::move(client_id)) {
  // The handlers capture this and lock mu_. server_ is the last member, so it is destroyed first
  // and has joined its thread before the mutex and strings go away.
  server_.Handle("GET", "/oauth2/auth", [this](const RecordedRequest& r) { return Authorize(r); });
  server_.Handle("POST", "/oauth2/token", [this](const RecordedRequest& r) { return Token(r); });
  server_.Start();
}

void FakeOAuthServer::SetAccessToken(std::string token) {
  std::lock_guard lk(mu_);
  access_token_ = std::move(token);
}

void FakeOAuthServer::SetCode(std::string code) {
  std::lock_guard lk(mu_);
  code_ = std::move(code);
}

void FakeOAuthServer::DenyAuthorization(std::string error, std::string description) {
  std::lock_guard lk(mu_);
  deny_ = {std::move(error), std::move(description)};
}

void FakeOAuthServer::OverrideState(std::optional<std::string> state) {
  std::lock_guard lk(mu_);
  // A separate flag is needed because a nullopt override (leave the state out) differs from no
  // override at all.
  override_state_ = true;
  state_override_ = std::move(state);
}

void FakeOAuthServer::SetTokenReply(Reply reply) {
  std::lock_guard lk(mu_);
  token_reply_ = std::move(reply);
}

std::map<std::string, std::string> FakeOAuthServer::LastAuthQuery() const {
  std::lock_guard lk(mu_);
  return last_auth_;
}

std::map<std::string, std::string> FakeOAuthServer::LastTokenForm() const {
  std::lock_guard lk(mu_);
  return last_token_;
}

Reply FakeOAuthServer::Authorize(const RecordedRequest& req) {
  auto q = ParseForm(req.query);
  std::lock_guard lk(mu_);
  // Stored before any check, so a test can also look at a request that was refused.
  last_auth_ = q;
  std::string redirect = Get(q, "redirect_uri");
  // With no redirect address there is nowhere to send an error, so this one refusal is a direct
  // 400.
  if (redirect.empty()) return Reply(400, "missing redirect_uri", "text/plain");
  std::string state = Get(q, "state");
  if (override_state_) state = state_override_.value_or("");
  bool keep_state = !override_state_ || state_override_.has_value();
  std::map<std::string, std::string> back;
  // A malformed request is reported as such even when a denial is set. Neither error branch
  // touches challenge_, so an earlier grant stays open.
  if (Get(q, "client_id") != client_id_ || Get(q, "response_type") != "code" ||
      Get(q, "code_challenge_method") != "S256" || Get(q, "code_challenge").empty()) {
    back = {{"error", "invalid_request"}, {"error_description", "bad authorization request"}};
  } else if (deny_) {
    back = {{"error", deny_->first}, {"error_description", deny_->second}};
  } else {
    back = {{"code", code_}};
    challenge_ = Get(q, "code_challenge");
    redirect_uri_ = redirect;
  }
  if (keep_state) back["state"] = state;
  // A redirect URI that already has a query is extended with "&". The map yields its keys in
  // sorted order, so code comes before state and tests can compare the whole address.
  return Redirect(redirect + (redirect.find('?') == std::string::npos ? "?" : "&") + oauth::FormEncode(back));
}

Reply FakeOAuthServer::Token(const RecordedRequest& req) {
  auto f = ParseForm(req.body);
  std::lock_guard lk(mu_);
  last_token_ = f;
  if (token_reply_) return *token_reply_;
  // A prefix match, so a trailing "; charset=utf-8" is accepted; a missing header reads as "" and
  // is refused.
  if (req.Header("Content-Type").rfind("application/x-www-form-urlencoded", 0) != 0) {
    return TokenError("content type is not a form");
  }
  if (Get(f, "grant_type") != "authorization_code") return TokenError("unsupported grant_type");
  if (Get(f, "client_id") != client_id_) return TokenError("unknown client_id");
  // An empty challenge_ means that nothing was granted yet or that the code has been used.
  if (challenge_.empty() || Get(f, "code") != code_) return TokenError("unknown code");
  if (Get(f, "redirect_uri") != redirect_uri_) return TokenError("redirect_uri does not match");
  if (oauth::CodeChallengeS256(Get(f, "code_verifier")) != challenge_) {
    return TokenError("code_verifier does not match the challenge");
  }
  // Reached only on success: a failed exchange leaves the challenge in place, so the client can
  // try again.
  challenge_.clear();  // a code serves once
  return Reply(200, nlohmann::json{{"access_token", access_token_}, {"token_type", "bearer"}}.dump());
}

}  // namespace vyx::fakes
