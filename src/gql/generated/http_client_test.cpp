/*
 * Runs the generated operation functions through an HTTP client against a fake control plane,
 * checking both the request that arrives and the record and error that come back. The fixture
 * starts the fake first and then points a client at its address. Replies are queued under an
 * operation's name before the call that is to receive them, and the calls made are read back under
 * the same name afterwards. An operation returns its record and its error together, so the failure
 * tests look at both: the record is empty after a refused status or a broken transport, but can
 * hold data beside GraphQL errors.
 */
#include "gql/http_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "common/httpc.h"
#include "fakes/control_plane.h"
#include "gql/generated/operations.h"

namespace vyx::gql {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace runctx = platform::runctx;

// GoogleTest builds a new fixture for each test, so queued replies and recorded calls do not carry
// over and the exact call counts below hold.
class HTTPFrame : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fake has to be running before its URL is handed to the client; a fatal failure here
    // keeps the test body from running.
    ASSERT_GT(cp.Start(), 0);
    auto http = common::PrepareQuarnHttpClient("tok-1", "", false, 30);
    ASSERT_TRUE(http.ok()) << common::TextOf(http.error());
    client = NewClient(cp.GraphQLURL(), "POST", *http);
  }
  // Declared before the client, so it is destroyed after it.
  fakes::ControlPlane cp;
  std::shared_ptr<Client> client;
};

TEST_F(HTTPFrame, SendsTheEnvelopeWithTheClientsHeaders) {
  auto [r, err] = generated::CreateSubgraph(runctx::Background(), *client, "app", "p", SomeOrNone(std::string()));
  ASSERT_EQ(err, nullptr) << common::TextOf(err);
  EXPECT_EQ(r.GetVyxCreateSubgraph().GetName(), "app");
  auto calls = cp.Calls("CreateSubgraph");
  ASSERT_EQ(calls.size(), 1u);
  const auto& req = calls[0].request;
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.path, "/v1/graphql");
  EXPECT_EQ(req.Header("Content-Type"), "application/json");
  EXPECT_EQ(req.Header("Authorization"), "pat tok-1");
  EXPECT_EQ(req.Header("X-Client-Name"), "vyx-cli");
  // The expected order is not alphabetical, so this also checks that the members arrive in the
  // order query, variables, operationName.
  std::vector<std::string> keys;
  for (const auto& [k, v] : calls[0].body.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"query", "variables", "operationName"}));
  // The description passed as SomeOrNone of an empty string goes out as an explicit null; the
  // member is not dropped.
  EXPECT_EQ(calls[0].Variables().dump(), R"({"name":"app","project_name":"p","description":null})");
}

TEST_F(HTTPFrame, BearerClientForTokenCreation) {
  auto http = common::BearerTokenClient("access-1", "", false, 30);
  ASSERT_TRUE(http.ok());
  auto bearer = NewClient(cp.GraphQLURL(), "POST", *http);
  auto [r, err] = generated::CreatePAT(runctx::Background(), *bearer, "Auto Generated PAT for CLI Access");
  ASSERT_EQ(err, nullptr) << common::TextOf(err);
  EXPECT_EQ(r.GetCreatePersonalAccessToken().GetToken(), "PAT-NEW");
  auto calls = cp.Calls("CreatePAT");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].request.Header("Authorization"), "Bearer access-1");
}

TEST_F(HTTPFrame, OtherStatusesGiveTheStatusLineAndBody) {
  cp.Enqueue("ListProjects", fakes::Reply{401, R"({"error":"invalid token"})"});
  cp.Enqueue("ListProjects", fakes::Reply{502, "upstream down", "text/plain"});
  // A 201 counts as an error even with well-formed data in its body: the body ends up in the error
  // text and the record stays empty.
  cp.Enqueue("ListProjects", fakes::Reply{201, R"({"data":{"vyx_projects":[{"name":"p"}]}})"});
  auto [r1, e1] = generated::ListProjects(runctx::Background(), *client);
  EXPECT_EQ(common::TextOf(e1), R"(returned error 401 Unauthorized: {"error":"invalid token"})");
  EXPECT_TRUE(r1.GetVyx_projects().empty());
  auto [r2, e2] = generated::ListProjects(runctx::Background(), *client);
  EXPECT_EQ(common::TextOf(e2), "returned error 502 Bad Gateway: upstream down");
  auto [r3, e3] = generated::ListProjects(runctx::Background(), *client);
  EXPECT_EQ(common::TextOf(e3), R"(returned error 201 Created: {"data":{"vyx_projects":[{"name":"p"}]}})");
  EXPECT_TRUE(r3.GetVyx_projects().empty());
}

TEST_F(HTTPFrame, GraphQLErrorsAndTheInvalidTokenText) {
  cp.EnqueueErrors("ApplyBuild", json::array({{{"message", "Authentication hook unauthorized this request"}}}));
  auto [r, err] = generated::ApplyBuild(runctx::Background(), *client, "v1", "p");
  ASSERT_NE(err, nullptr);
  // An error without a file or path gets the prefix "input: ", and the text ends with a newline.
  EXPECT_EQ(common::TextOf(err), "input: Authentication hook unauthorized this request\n");
  EXPECT_TRUE(IsInvalidToken(err));
  EXPECT_FALSE(r.GetVyxApplyMetadata().HasValue());

  cp.EnqueueErrors("CreateBuild",
                   json::array({{{"message", "building metadata failed:{\"path\":\"$.x\"}"},
                                 {"extensions", {{"file", "app/m.zqm"}}},
                                 {"locations", json::array({{{"line", 4}, {"column", 2}}})},
                                 {"path", json::array({"vyxCreateBuild", 0, "metadata"})}}}),
                   {{"vyxCreateBuild", {{"build_version", "v9"}}}});
  auto [b, berr] = generated::CreateBuild(runctx::Background(), *client, "p", "default", Maybe<std::string>(), "{}",
                                          Maybe<std::string>(), Maybe<generated::PatchOnEnv>(), Some(false),
                                          Some(generated::EnvironmentVariablesV3()));
  EXPECT_EQ(common::TextOf(berr),
            "app/m.zqm:4: vyxCreateBuild[0].metadata building metadata failed:{\"path\":\"$.x\"}\n");
  // The data sent beside the errors is still decoded, so the caller gets v9 together with a
  // non-null error.
  EXPECT_EQ(b.GetVyxCreateBuild().OrElse({}).GetBuild_version(), "v9");
  EXPECT_FALSE(IsInvalidToken(berr));
}

TEST_F(HTTPFrame, CancellationAndDeadlineEndTheRequest) {
  // One delayed reply for each of the first two calls.
  for (int i = 0; i < 2; ++i) {
    cp.Enqueue("ListProjects", fakes::Reply{200, R"({"data":{"vyx_projects":[{"name":"late"}]}})"}.After(20s));
  }

  auto ctx = runctx::WithCancel(runctx::Background());
  // The lambda copies the context handle, and cancelling through the copy ends the call made with
  // ctx.
  std::thread canceller([ctx] {
    std::this_thread::sleep_for(200ms);
    ctx->Cancel();
  });
  auto start = std::chrono::steady_clock::now();
  auto [r1, e1] = generated::ListProjects(ctx, *client);
  canceller.join();
  EXPECT_TRUE(common::Is(e1, runctx::ErrCanceled)) << common::TextOf(e1);
  EXPECT_TRUE(r1.GetVyx_projects().empty());

  auto [r2, e2] = generated::ListProjects(runctx::WithTimeout(runctx::Background(), 200ms), *client);
  EXPECT_TRUE(common::Is(e2, runctx::ErrDeadlineExceeded)) << common::TextOf(e2);
  EXPECT_TRUE(r2.GetVyx_projects().empty());
  // The two calls should take about 0.4 s together; the 10 s bound lies below the 20 s delay, so
  // waiting out even one reply fails the test.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);

  // Here the context is cancelled before the call begins, and the call still reports the
  // cancellation.
  auto done = runctx::WithCancel(runctx::Background());
  done->Cancel();
  auto [r3, e3] = generated::ListProjects(done, *client);
  EXPECT_TRUE(common::Is(e3, runctx::ErrCanceled)) << common::TextOf(e3);
}

TEST_F(HTTPFrame, TransportFailureLeavesTheRecordEmpty) {
  // A second fake is started and stopped again, which gives a well-formed URL with no server
  // behind it.
  fakes::ControlPlane gone;
  ASSERT_GT(gone.Start(), 0);
  std::string url = gone.GraphQLURL();
  gone.Stop();
  auto http = common::PrepareQuarnHttpClient("t", "", false, 5);
  ASSERT_TRUE(http.ok());
  auto [r, err] = generated::GetFileUploadURL(runctx::Background(), *NewClient(url, "POST", *http));
  EXPECT_NE(err, nullptr);
  EXPECT_TRUE(r.GetConnector_getFileUploadURL().GetUpload_url().empty());
}

TEST_F(HTTPFrame, ConcurrentCallsShareOneClient) {
  std::vector<std::thread> threads;
  // Atomic because eight threads increment it; 8 threads with 5 calls each give the 40 expected
  // below.
  std::atomic<int> ok{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5; ++i) {
        auto [r, err] = generated::DescribeProject(runctx::Background(), *client, "p");
        if (!err && r.GetVyx_projects().size() == 1) ++ok;
      }
    });
  }
  // The threads use this function's locals by reference, so they must finish before the totals are
  // read and the locals go away.
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 40);
  EXPECT_EQ(cp.Calls("DescribeProject").size(), 40u);
}

}  // namespace
}  // namespace vyx::gql
