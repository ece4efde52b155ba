/*
 * Drives the fake over real loopback HTTP and checks both sides of it: the replies a client gets
 * and the requests it records. Each test starts its own ControlPlane, so queues and logs never
 * carry over. The port exists only after Start(), which is why the client is created after it.
 */
#include "fakes/control_plane.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include "gql/generated/operations.h"

namespace vyx::fakes {
namespace {

using nlohmann::json;

// Uses ordered_json so that members go out in the order written, with "query" first; plain json
// would sort "operationName" to the front. Null variables are left out altogether.
std::string Envelope(const std::string& op, const std::string& query, json vars = nullptr) {
  nlohmann::ordered_json env;
  env["query"] = query;
  if (!vars.is_null()) env["variables"] = vars;
  env["operationName"] = op;
  return env.dump();
}

TEST(ControlPlane, AnswersEveryOperationWithItsDefault) {
  ControlPlane cp;
  ASSERT_GT(cp.Start(), 0);
  httplib::Client cli("127.0.0.1", cp.server().port());
  for (const auto& op : gql::generated::AllOperations()) {
    auto r = cli.Post("/v1/graphql", Envelope(op.name, op.document), "application/json");
    ASSERT_TRUE(r) << op.name;
    EXPECT_EQ(r->status, 200) << op.name;
    json body = json::parse(r->body);
    EXPECT_FALSE(body.contains("errors")) << op.name;
    EXPECT_EQ(body["data"], ControlPlane::DefaultData(op.name, cp.URL())) << op.name;
    // The comparison above would also pass if both sides were null, so this line catches an
    // operation that has no branch in DefaultData.
    EXPECT_FALSE(body["data"].is_null()) << op.name;
  }
  EXPECT_EQ(cp.Calls().size(), gql::generated::AllOperations().size());
}

TEST(ControlPlane, QueuesPerOperationThenDefault) {
  ControlPlane cp;
  ASSERT_GT(cp.Start(), 0);
  const char* doc = gql::generated::kGetConnectorDeploymentDocument;
  // Two replies are queued for one operation and three requests follow: "building", then 503, then
  // the default "deploy_success". The ListProjects error sits in its own queue and does not
  // disturb that order.
  cp.EnqueueData("GetConnectorDeployment", {{"connector_deployment_by_pk", {{"status", "building"}}}});
  cp.Enqueue("GetConnectorDeployment", Reply{503, "busy", "text/plain"});
  cp.EnqueueErrors("ListProjects", json::array({{{"message", "nope"}}}));
  httplib::Client cli("127.0.0.1", cp.server().port());
  auto post = [&](const std::string& op, const std::string& q) {
    return cli.Post("/v1/graphql", {{"Authorization", "pat T"}}, Envelope(op, q, {{"deployment_id", "x"}}),
                    "application/json");
  };
  auto r1 = post("GetConnectorDeployment", doc);
  auto r2 = post("GetConnectorDeployment", doc);
  auto r3 = post("GetConnectorDeployment", doc);
  auto r4 = post("ListProjects", gql::generated::kListProjectsDocument);
  ASSERT_TRUE(r1 && r2 && r3 && r4);
  EXPECT_EQ(json::parse(r1->body)["data"]["connector_deployment_by_pk"]["status"], "building");
  EXPECT_EQ(r2->status, 503);
  EXPECT_EQ(r2->body, "busy");
  EXPECT_EQ(json::parse(r3->body)["data"]["connector_deployment_by_pk"]["status"], "deploy_success");
  EXPECT_EQ(json::parse(r4->body)["errors"][0]["message"], "nope");

  auto calls = cp.Calls("GetConnectorDeployment");
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].request.Header("authorization"), "pat T");
  EXPECT_EQ(calls[0].Variables()["deployment_id"], "x");
  // Holds only because both the envelope and the recorded body keep member order.
  EXPECT_EQ(calls[0].body.begin().key(), "query");
}

TEST(ControlPlane, RefusesWrongDocumentsUnknownOperationsAndBadBodies) {
  ControlPlane cp;
  ASSERT_GT(cp.Start(), 0);
  httplib::Client cli("127.0.0.1", cp.server().port());
  // A known name with foreign query text fails the document check. "Nope" has no document to
  // compare, so it passes that check and is refused later, as unknown. The lone "{" is not valid
  // JSON and gets the 400.
  auto wrong = cli.Post("/v1/graphql", Envelope("ListProjects", "query ListProjects { x }"), "application/json");
  auto unknown = cli.Post("/v1/graphql", Envelope("Nope", "query Nope { x }"), "application/json");
  auto bad = cli.Post("/v1/graphql", "{", "application/json");
  ASSERT_TRUE(wrong && unknown && bad);
  EXPECT_NE(json::parse(wrong->body)["errors"][0]["message"].get<std::string>().find("not its document"),
            std::string::npos);
  EXPECT_NE(json::parse(unknown->body)["errors"][0]["message"].get<std::string>().find("unknown operation"),
            std::string::npos);
  EXPECT_EQ(bad->status, 400);
}

TEST(ControlPlane, UploadTargetRecordsPuts) {
  ControlPlane cp;
  ASSERT_GT(cp.Start(), 0);
  std::string url = ControlPlane::DefaultData("GetFileUploadURL", cp.URL())["connector_getFileUploadURL"]["upload_url"];
  ASSERT_EQ(url.rfind(cp.URL() + "/upload/", 0), 0u);
  httplib::Client cli("127.0.0.1", cp.server().port());
  // The client already holds host and port, so the base address is cut off and only "/upload/<id>"
  // is sent.
  auto r = cli.Put(url.substr(cp.URL().size()), "archive-bytes", "application/octet-stream");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  auto ups = cp.Uploads();
  ASSERT_EQ(ups.size(), 1u);
  EXPECT_EQ(ups[0].body, "archive-bytes");
  EXPECT_FALSE(ups[0].HasHeader("Authorization"));
  // An upload is a PUT, so it must not show up among the GraphQL calls.
  EXPECT_TRUE(cp.Calls().empty());
}

}  // namespace
}  // namespace vyx::fakes
