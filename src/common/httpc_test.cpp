/*
 * Exercises the client factories against a recording server, judging each client by the requests
 * that arrive and the responses it returns. The fixture starts one server per test, and its helper
 * posts a request and hands back the last one recorded. Bad CA files are tested without a server,
 * through the TLS configuration and then through the factories built on it. The last test runs an
 * HTTPS server with a self-signed identity and compares an unknown root, a supplied CA file and
 * skipped verification.
 */
#include "common/httpc.h"

#include <gtest/gtest.h>

#include "common/interror/interror.h"
#include "fakes/recording_server.h"
#include "testutil/testutil.h"
#include "version/settings.h"

namespace vyx::common {
namespace {

using namespace std::chrono_literals;
using fakes::RecordedRequest;
using fakes::RecordingServer;
using fakes::Reply;
namespace http = platform::http;

class HttpClients : public ::testing::Test {
 protected:
  // The default reply is set before the server starts, and gtest builds a new fixture for each
  // test, so neither handlers nor recorded requests carry over.
  void SetUp() override {
    srv.SetDefault([](const RecordedRequest&) { return Reply{200, "{}"}; });
    ASSERT_GT(srv.Start(), 0);
  }
  // Returns the newest recorded request, or an empty record when nothing arrived, so that back()
  // is not called on an empty list.
  RecordedRequest send(const Result<http::Client>& c, http::Headers extra = {}) {
    EXPECT_TRUE(c.ok());
    http::Request req("POST", srv.URL() + "/v1/graphql");
    req.headers = std::move(extra);
    req.body = "{}";
    auto resp = c->Do(req);
    EXPECT_TRUE(resp.ok()) << resp.error()->Text();
    auto all = srv.Requests();
    return all.empty() ? RecordedRequest{} : all.back();
  }
  RecordingServer srv;
};

TEST_F(HttpClients, HeaderSets) {
  auto got = send(PrepareQuarnHttpClient("tok123", "", false, 10));
  EXPECT_EQ(got.Header("Authorization"), "pat tok123");
  EXPECT_EQ(got.Header("X-Client-Name"), "vyx-cli");
  EXPECT_EQ(got.Header("X-Client-Version"), version::BuildVersion());

  // No stored token: the word pat alone (the server trims the trailing blank).
  got = send(PrepareQuarnHttpClient("", "", false, 10));
  EXPECT_TRUE(got.HasHeader("Authorization"));
  EXPECT_EQ(got.Header("Authorization").substr(0, 3), "pat");
  // Accepts "pat" with or without a trailing blank, as no other character may appear; "pat tok"
  // would fail at the "o", index 5.
  EXPECT_EQ(got.Header("Authorization").find_first_not_of("pat "), std::string::npos);
  EXPECT_EQ(got.Header("X-Client-Name"), "vyx-cli");

  got = send(BearerTokenClient("abc", "", false, 10));
  EXPECT_EQ(got.Header("Authorization"), "Bearer abc");
  EXPECT_EQ(got.Header("X-Client-Name"), "vyx-cli");
  EXPECT_EQ(got.Header("X-Client-Version"), version::BuildVersion());

  // With an empty token the identity headers must be missing too, not just the authorisation.
  got = send(BearerTokenClient("", "", false, 10));
  EXPECT_FALSE(got.HasHeader("Authorization"));
  EXPECT_FALSE(got.HasHeader("X-Client-Name"));
  EXPECT_FALSE(got.HasHeader("X-Client-Version"));
}

TEST_F(HttpClients, ClientHeadersReplaceTheRequests) {
  // The two names differ only in case and so are the same HTTP header. Replacing just one
  // spelling, or just the first value, would let a caller's credentials through beside the token.
  http::Headers own;
  own.Add("authorization", "Bearer mine");
  own.Add("Authorization", "Basic other");
  auto got = send(PrepareQuarnHttpClient("tok", "", false, 10), own);
  // Counts the recorded entries, since a single lookup by name could hide a duplicate.
  size_t n = 0;
  for (const auto& [k, v] : got.headers) n += (k == "Authorization");
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(got.Header("Authorization"), "pat tok");
}

TEST_F(HttpClients, CredentialClientsNeverFollowRedirects) {
  // The target path has no handler of its own, so a followed redirect ends in the fixture's
  // default 200 and leaves two recorded requests; an unfollowed one leaves the 307 and one
  // request.
  srv.Handle("GET", "/moved", [](const RecordedRequest&) {
    Reply r{307, ""};
    r.headers.emplace_back("Location", "/elsewhere");
    return r;
  });
  for (auto c : {PrepareQuarnHttpClient("tok", "", false, 10), BearerTokenClient("t", "", false, 10)}) {
    // Cleared for each client so that the count below belongs to this client alone.
    srv.ClearRequests();
    auto resp = c->Do(http::Request("GET", srv.URL() + "/moved"));
    ASSERT_TRUE(resp.ok());
    EXPECT_EQ(resp->status, 307);
    EXPECT_EQ(srv.RequestCount(), 1u);
  }
  srv.ClearRequests();
  auto noauth = BearerTokenClient("", "", false, 10);
  auto resp = noauth->Do(http::Request("GET", srv.URL() + "/moved"));
  ASSERT_TRUE(resp.ok());
  EXPECT_EQ(resp->status, 200);
  EXPECT_EQ(srv.RequestCount(), 2u);
}

TEST_F(HttpClients, OverallTimeout) {
  // The reply is held back 5 s against a time-out of 1 s. The 4 s bound below leaves room for a
  // slow machine, yet is still short of the time at which the reply would arrive.
  srv.SetDefault([](const RecordedRequest&) { return Reply{200, "{}"}.After(5s); });
  auto start = std::chrono::steady_clock::now();
  auto resp = PrepareQuarnHttpClient("t", "", false, 1)->Do(http::Request("GET", srv.URL() + "/"));
  ASSERT_FALSE(resp.ok());
  EXPECT_TRUE(Is(resp.error(), http::ErrTimeout));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
}

TEST(GenerateTLSConfig, CAFileErrors) {
  testutil::TempDir d;
  auto missing = GenerateTLSConfig("no-such-ca.pem", false);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(interror::Ops(missing.error()), std::vector<interror::Op>{"httpc.GenerateTLSConfig"});
  // rfind with position 0 is a starts-with test. The "/" after "open" shows that the relative name
  // is reported as an absolute path.
  EXPECT_EQ(missing.error()->Text().rfind("error reading CA no-such-ca.pem: open /", 0), 0u) << missing.error()->Text();
  EXPECT_NE(missing.error()->Text().find("No such file or directory"), std::string::npos);

  // Three ways to hold no usable certificate: an empty file, text without a PEM block, and a PEM
  // block whose body is not a certificate.
  for (const char* text : {"", "not a certificate\n",
                           "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n"}) {
    testutil::WriteFile(d.file("bad.pem"), text);
    auto bad = GenerateTLSConfig(d.file("bad.pem"), false);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error()->Text(), "unable to append given CA cert");
    EXPECT_EQ(interror::Ops(bad.error()), std::vector<interror::Op>{"httpc.GenerateTLSConfig"});
    // The same error fails every client factory.
    EXPECT_FALSE(PrepareQuarnHttpClient("t", d.file("bad.pem"), false, 10).ok());
    // The empty token selects the client without authorisation, which must still reject the bad CA
    // file.
    EXPECT_FALSE(BearerTokenClient("", d.file("bad.pem"), false, 10).ok());
  }
  auto none = GenerateTLSConfig("", true);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->insecure_skip_verify);
  EXPECT_EQ(none->extra_roots, nullptr);
}

TEST(GenerateTLSConfig, CAFileMakesHttpsFakeTrusted) {
  auto id = fakes::MakeSelfSignedLoopbackIdentity();
  RecordingServer srv(id);
  srv.SetDefault([](const RecordedRequest&) { return Reply{200, "secure"}; });
  ASSERT_GT(srv.Start(), 0);
  testutil::TempDir d;
  // Junk around the certificate is skipped.
  testutil::WriteFile(d.file("ca.pem"), "# my CA\n" + id.cert_pem + "trailing words\n");

  // Without the CA file the self-signed certificate has no known root, so the call itself must
  // fail. This shows that the success below comes from the file.
  auto untrusted = PrepareQuarnHttpClient("t", "", false, 10)->Do(http::Request("GET", srv.URL() + "/"));
  EXPECT_FALSE(untrusted.ok());

  auto trusted = PrepareQuarnHttpClient("t", d.file("ca.pem"), false, 10);
  ASSERT_TRUE(trusted.ok()) << trusted.error()->Text();
  auto resp = trusted->Do(http::Request("GET", srv.URL() + "/"));
  ASSERT_TRUE(resp.ok()) << resp.error()->Text();
  EXPECT_EQ(resp->body, "secure");

  // No CA file here: the same server is accepted only because verification is off.
  auto skipped = NewHttpClientWithTLSConfig("", true, 10)->Do(http::Request("GET", srv.URL() + "/"));
  ASSERT_TRUE(skipped.ok()) << skipped.error()->Text();
  EXPECT_EQ(skipped->body, "secure");
}

}  // namespace
}  // namespace vyx::common
