/*
 * Runs logins end to end against a fake OAuth server, with a simulated browser fetching on its own
 * thread. In the fixture's tests InitiateAuthorizationFlow comes first, since it yields the URL
 * and settles the redirect address; then the browser is started, and Token waits in the test's
 * thread for the redirect. The Stop test has no browser, and the last test only looks at the URLs
 * a Session builds. Error texts are compared whole, so their wording is fixed here, down to
 * "OAuth" for redirect failures and "Oauth" for failures of the token request.
 */
#include "oauth/session.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <future>
#include <regex>
#include <thread>

#include "fakes/oauth_server.h"
#include "oauth/pkce.h"

namespace vyx::oauth {
namespace {

using namespace std::chrono_literals;

// The browser, in the background.
std::future<int> Browse(const std::string& url) {
  // launch::async forces a real thread. A deferred call would run only at get(), which the tests
  // reach after Token, and Token would wait for a redirect that nobody sends. The URL is captured
  // by value because the fetch can outlive the caller's string.
  return std::async(std::launch::async, [url] { return fakes::FetchLikeABrowser(url); });
}

class SessionTest : public ::testing::Test {
 protected:
  // With no poster given, the token request really travels to the fake server, where the first
  // test finds it in the request log. EXPECT_TRUE is used because the ASSERT macros only work in
  // functions returning void.
  Session NewSession(FormPoster post = nullptr) {
    auto s = Session::Create(oauth.URL(), "test-client", std::move(post));
    EXPECT_TRUE(s.ok());
    return std::move(*s);
  }
  fakes::FakeOAuthServer oauth;
};

TEST_F(SessionTest, BrowserLoginGivesTheAccessToken) {
  oauth.SetAccessToken("the-access-token");
  Session s = NewSession();
  auto url = s.InitiateAuthorizationFlow();
  ASSERT_TRUE(url.ok()) << TextOf(url.error());

  std::smatch m;
  // Group 1 is the challenge: a 32-byte SHA-256 digest gives 43 base64url characters without
  // padding. Group 2 is the listener's port. Group 3 is the state without its padding, which
  // appears in the URL as %3D%3D.
  const std::regex want(R"(^http://127\.0\.0\.1:\d+/oauth2/auth\?client_id=test-client&code_challenge=([A-Za-z0-9_-]{43})&code_challenge_method=S256&redirect_uri=http%3A%2F%2F127\.0\.0\.1%3A(\d+)&response_type=code&state=([A-Za-z0-9_-]{22})%3D%3D$)");
  ASSERT_TRUE(std::regex_match(*url, m, want)) << *url;
  EXPECT_EQ(m[1].str(), CodeChallengeS256(s.verifier()));
  EXPECT_EQ(m[3].str() + "==", s.state());
  EXPECT_EQ(s.config().redirect_url, "http://127.0.0.1:" + m[2].str());

  // Must come before Token, which blocks this thread until the redirect arrives.
  auto browser = Browse(*url);
  auto token = s.Token();
  ASSERT_TRUE(token.ok()) << TextOf(token.error());
  EXPECT_EQ(*token, "the-access-token");
  EXPECT_EQ(browser.get(), 200);

  auto form = oauth.LastTokenForm();
  EXPECT_EQ(form["code_verifier"], s.verifier());
  EXPECT_EQ(form["redirect_uri"], s.config().redirect_url);
  EXPECT_EQ(form["grant_type"], "authorization_code");
  auto reqs = oauth.Requests();
  // One authorization request and one token request, nothing more. ASSERT keeps reqs[1] below
  // within range.
  ASSERT_EQ(reqs.size(), 2u);
  // The raw body shows the field order and the escaping, which the parsed form above cannot.
  EXPECT_EQ(reqs[1].body, "client_id=test-client&code=C&code_verifier=" + s.verifier() +
                              "&grant_type=authorization_code&redirect_uri=" +
                              FormEscape(s.config().redirect_url));
  EXPECT_EQ(reqs[1].Header("Content-Type"), "application/x-www-form-urlencoded");

  // The listener is closed once Token returns.
  httplib::Client probe("127.0.0.1", std::stoi(m[2].str()));
  EXPECT_FALSE(probe.Get("/"));
}

TEST_F(SessionTest, RedirectFailuresEndTheLogin) {
  struct Case {
    const char* name;
    std::function<void(fakes::FakeOAuthServer&)> setup;
    std::string want;
  };
  const Case cases[] = {
      {"wrong state", [](auto& o) { o.OverrideState("AAAAAAAAAAAAAAAAAAAAAA=="); },
       "Unable to perform OAuth: state does not match"},
      {"missing state", [](auto& o) { o.OverrideState(std::nullopt); },
       "Unable to perform OAuth: state does not match"},
      {"denied", [](auto& o) { o.DenyAuthorization("access_denied", "The user said no"); },
       "Unable to perform OAuth: error=access_denied, description=The user said no"},
  };
  for (const Case& c : cases) {
    // A fresh server for each case, so that one case's override does not leak into the next.
    fakes::FakeOAuthServer o;
    c.setup(o);
    auto s = Session::Create(o.URL(), "test-client");
    ASSERT_TRUE(s.ok());
    auto url = s->InitiateAuthorizationFlow();
    ASSERT_TRUE(url.ok());
    auto browser = Browse(*url);
    auto token = s->Token();
    ASSERT_FALSE(token.ok()) << c.name;
    EXPECT_EQ(TextOf(token.error()), c.want) << c.name;
    // The browser gets a normal page even when the login fails; the failure is reported through
    // Token alone.
    EXPECT_EQ(browser.get(), 200) << c.name;
    EXPECT_TRUE(o.LastTokenForm().empty()) << c.name << ": no code may be exchanged";
  }
}

TEST_F(SessionTest, RedirectQueriesWithoutACode) {
  // These go straight to the listener, past the authorization endpoint. An empty code counts as
  // none and is reported ahead of the wrong state, "+" is read as a space, and the first of two
  // error values wins.
  const std::pair<std::string, std::string> cases[] = {
      {"/", "Unable to perform OAuth"},
      {"/?code=&state=x", "Unable to perform OAuth"},
      {"/?error_description=only+this", "Unable to perform OAuth: error=, description=only this"},
      {"/?error=e1&error=e2&error_description=d", "Unable to perform OAuth: error=e1, description=d"},
  };
  for (const auto& [target, want] : cases) {
    Session s = NewSession();
    ASSERT_TRUE(s.InitiateAuthorizationFlow().ok());
    auto browser = Browse(s.config().redirect_url + target);
    auto token = s.Token();
    ASSERT_FALSE(token.ok());
    EXPECT_EQ(TextOf(token.error()), want) << target;
    EXPECT_EQ(browser.get(), 200);
  }
}

TEST_F(SessionTest, TokenEndpointAnswers) {
  struct Case {
    fakes::Reply reply;
    std::string want;
  };
  // An error body that is not JSON, or whose fields are not strings, leaves error and description
  // empty but keeps the status. With status 200, a JSON array counts as undecodable, and a numeric
  // access_token counts as not found.
  const Case cases[] = {
      {fakes::Reply(400, R"({"error":"invalid_grant","error_description":"code expired"})"),
       "Unable to perform Oauth: Token endpoint returned status 400, error=invalid_grant, description=code expired"},
      {fakes::Reply(500, "<html>oops</html>", "text/html"),
       "Unable to perform Oauth: Token endpoint returned status 500, error=, description="},
      {fakes::Reply(401, R"({"error":7,"error_description":["x"]})"),
       "Unable to perform Oauth: Token endpoint returned status 401, error=, description="},
      {fakes::Reply(200, "not json", "text/plain"), "Unable to perform Oauth: Unable to decode json from token response"},
      {fakes::Reply(200, "[1,2]"), "Unable to perform Oauth: Unable to decode json from token response"},
      {fakes::Reply(200, R"({"token_type":"bearer"})"), "Unable to perform Oauth: Unable to find token in token response"},
      {fakes::Reply(200, R"({"access_token":42})"), "Unable to perform Oauth: Unable to find token in token response"},
  };
  for (const Case& c : cases) {
    oauth.SetTokenReply(c.reply);
    Session s = NewSession();
    auto url = s.InitiateAuthorizationFlow();
    ASSERT_TRUE(url.ok());
    auto browser = Browse(*url);
    auto token = s.Token();
    ASSERT_FALSE(token.ok());
    EXPECT_EQ(TextOf(token.error()), c.want);
    browser.get();
  }
}

TEST_F(SessionTest, SendFailureIsPassedOnUnchanged) {
  Session s = NewSession([](const std::string&, const std::string&) -> Result<TokenReply> {
    return common::New("dial tcp: connection refused");
  });
  auto url = s.InitiateAuthorizationFlow();
  ASSERT_TRUE(url.ok());
  auto browser = Browse(*url);
  auto token = s.Token();
  ASSERT_FALSE(token.ok());
  EXPECT_EQ(TextOf(token.error()), "Unable to perform Oauth: dial tcp: connection refused");
  browser.get();
}

TEST_F(SessionTest, StopFromAnotherThreadEndsAWaitingToken) {
  Session s = NewSession();
  ASSERT_TRUE(s.InitiateAuthorizationFlow().ok());
  auto waiting = std::async(std::launch::async, [&] { return s.Token(); });
  // Gives the other thread time to enter Token, so that Stop meets a call that is already waiting.
  std::this_thread::sleep_for(100ms);
  s.Stop();
  auto token = waiting.get();
  ASSERT_FALSE(token.ok());
  EXPECT_EQ(TextOf(token.error()), "Unable to perform OAuth: the login listener is stopped");
}

TEST(AuthorizationURL, AppendsToAnExistingQuery) {
  auto s = Session::Create("https://id.example/tenant?x=1#", "my client");
  ASSERT_TRUE(s.ok());
  std::string url = s->AuthorizationURL(8080);
  // rfind with position 0 tests for a prefix. The path is appended to the issuer's text as it
  // stands, even after "#", and the parameters join with "&" because that text already holds a
  // "?".
  EXPECT_EQ(url.rfind("https://id.example/tenant?x=1#/oauth2/auth&client_id=my+client&code_challenge=", 0), 0u)
      << url;
  EXPECT_NE(url.find("&redirect_uri=http%3A%2F%2F127.0.0.1%3A8080&response_type=code&state="), std::string::npos);
  EXPECT_EQ(s->config().token_url, "https://id.example/tenant?x=1#/oauth2/token");
}

}  // namespace
}  // namespace vyx::oauth
