/*
 * Drives the fake OAuth server over real loopback HTTP. Each test gets a fresh server and client;
 * Authorize asks for a redirect and Exchange posts the token form with matching fixed values. The
 * server remembers the granted challenge between requests, so the order of calls within a test is
 * part of what is checked.
 */
#include "fakes/oauth_server.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include "oauth/pkce.h"

namespace vyx::fakes {
namespace {

class FakeOAuthServerTest : public ::testing::Test {
 protected:
  // Sends an authorization request for `verifier` and returns the Location of the answer.
  std::string Authorize(const std::string& verifier, const std::string& client = "test-client") {
    // The state "st==" contains characters that form encoding must escape, so comparing the
    // Location also shows that the state survives the round trip.
    std::string q = oauth::FormEncode({{"client_id", client},
                                       {"code_challenge", oauth::CodeChallengeS256(verifier)},
                                       {"code_challenge_method", "S256"},
                                       {"redirect_uri", "http://127.0.0.1:9"},
                                       {"response_type", "code"},
                                       {"state", "st=="}});
    auto res = cli.Get(("/oauth2/auth?" + q).c_str());
    // The ASSERT macros need a void function, so the helper records the failure and returns an
    // empty string.
    EXPECT_TRUE(res);
    if (!res) return "";
    EXPECT_EQ(res->status, 302);
    return res->get_header_value("Location");
  }
  std::pair<int, std::string> Exchange(const std::string& verifier, const std::string& code = "C") {
    std::string form = oauth::FormEncode({{"client_id", "test-client"},
                                          {"code", code},
                                          {"code_verifier", verifier},
                                          {"grant_type", "authorization_code"},
                                          {"redirect_uri", "http://127.0.0.1:9"}});
    auto res = cli.Post("/oauth2/token", form, "application/x-www-form-urlencoded");
    if (!res) return {-1, ""};
    return {res->status, res->body};
  }

  FakeOAuthServer oauth;
  // Must stay below oauth: members are initialized in declaration order, and the URL needs the
  // port of the started server.
  httplib::Client cli{oauth.URL()};
  // Note: this client library hands the Location header over percent-decoded ("%3D" reads "=").
};

TEST_F(FakeOAuthServerTest, ChecksThePkceVerifierAndUsesACodeOnce) {
  EXPECT_EQ(Authorize("verifier-1"), "http://127.0.0.1:9?code=C&state=st==");
  // The wrong verifier is refused without using up the code, which is why the right one still
  // works two steps later.
  EXPECT_EQ(Exchange("verifier-2"),
            std::make_pair(400, std::string(R"({"error":"invalid_grant","error_description":"code_verifier does not match the challenge"})")));
  EXPECT_EQ(Exchange("verifier-1", "D").first, 400);
  EXPECT_EQ(Exchange("verifier-1"), std::make_pair(200, std::string(R"({"access_token":"AT","token_type":"bearer"})")));
  // Repeats the exchange that just succeeded; the challenge was cleared by it, so the same code is
  // now unknown.
  EXPECT_EQ(Exchange("verifier-1").first, 400);
}

TEST_F(FakeOAuthServerTest, DeniesAndRefusesBadRequests) {
  EXPECT_EQ(Authorize("v", "other-client"),
            "http://127.0.0.1:9?error=invalid_request&error_description=bad+authorization+request&state=st==");
  oauth.DenyAuthorization("access_denied", "no");
  oauth.OverrideState(std::nullopt);
  EXPECT_EQ(Authorize("v"), "http://127.0.0.1:9?error=access_denied&error_description=no");
  // Neither authorization above was granted, so no challenge is kept and even the default code is
  // refused.
  EXPECT_EQ(Exchange("v").first, 400);
}

}  // namespace
}  // namespace vyx::fakes
