/*
 * Checks the control-plane operations by running one table of cases two ways: through an in-memory
 * client that records the request, and over HTTP against the fake control plane. A case holds what
 * the request must look like plus a function that calls the operation and checks the decoded
 * record. That function returns the operation's error, so the looping test sets up the answer
 * first, tells the function which answer to expect, and then asserts on the error and the recorded
 * request. The table must keep the order of AllOperations, since one test compares the two by
 * index. Separate tests cover optional variables, an aliased root field and errors that arrive
 * together with data.
 */
#include "gql/generated/operations.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/httpc.h"
#include "fakes/control_plane.h"
#include "gql/http_client.h"

namespace vyx::gql::generated {
namespace {

using nlohmann::json;

// Answers every request from a fixed body through the frame's answer decoder, and keeps the
// request it was given.
class StubClient final : public Client {
 public:
  // The request is stored before the answer is decoded, so it can be inspected even when decoding
  // gives an error. The answer is not used up: repeated calls get the same body until a test
  // assigns another.
  Error MakeRequest(const Ctx&, const Request& req, Response& resp) override {
    last = req;
    return DecodeAnswer(answer, resp);
  }
  // A body with no "data" member; tests that only look at what was sent keep it and ignore the
  // call's result.
  std::string answer = "{}";
  // Overwritten by each call, so a test has to look at it before sending the next request.
  Request last;
};

const Ctx kCtx = platform::runctx::Background();
// Must stay above kUUID: namespace-scope objects of one file are initialised in order of
// definition, and kUUID is parsed from this text.
const std::string kU = fakes::ControlPlane::kDefaultUUID;
// The parse result is dereferenced unchecked, so the fake's default id has to be valid UUID text.
// Several cases below spell the same id out in their expected variables, so changing the default
// means changing those literals too.
const UUID kUUID = *UUID::Parse(kU);
// Compared with String() of decoded timestamps, so it has to be written exactly as String() prints
// them.
const std::string kT = fakes::ControlPlane::kDefaultTime;

// Tells a case which outcome to expect; it does not choose the body, which the calling test must
// already have set up. NullRoot also stands for an answer that lacks the root altogether.
enum class Answer { Default, NullRoot };

struct OpCase {
  // Also the key for looking up the document, the fake's default data and the calls the fake
  // recorded, so it must match the operation's name exactly.
  std::string name;
  // Size of the document text in bytes, counting its leading and trailing newline. Any edit to a
  // document that changes its size has to change this number as well.
  size_t length;
  std::string root;  // the root field's response key
  // The variables the call below sends, as compact JSON in member order; empty: no member at all.
  std::string variables;
  // Calls the operation and checks what it decoded from the fake's default answer or from an
  // answer whose root is null.
  std::function<Error(Client&, Answer)> run;
};

// Built on the first call and shared by the tests. Entries follow the order of AllOperations, so a
// new operation goes at the same position in both lists.
const std::vector<OpCase>& Cases() {
  static const std::vector<OpCase> cases = {
      {"ApplyBuild", 202, "vyxApplyMetadata", R"({"buildVersion":"v1","projectName":"p"})",
       [](Client& c, Answer a) {
         auto [r, err] = ApplyBuild(kCtx, c, "v1", "p");
         // Unwrap splits an optional root into its value and a flag; the flag is false for a null
         // root, and the field checks are then skipped.
         auto [out, ok] = r.GetVyxApplyMetadata().Unwrap();
         EXPECT_EQ(ok, a == Answer::Default);
         if (ok) {
           EXPECT_EQ(out.GetGraphql_api_endpoint(), "https://api.fake/graphql");
           // The nested build is optional too. OrElse({}) substitutes an empty record, so a
           // missing build shows up as a failed comparison of "" with "v1".
           EXPECT_EQ(out.GetBuild().OrElse({}).GetVersion(), "v1");
         }
         return err;
       }},
      {"CreateBuild", 622, "vyxCreateBuild",
       R"({"projectName":"p","environment":"default","description":"d","metadataJson":"{\"version\":\"v1\"}",)"
       R"("patchOnBuild":null,"patchOnEnv":null,"dryRun":false,"envVars":{"subgraph_environment_variables":)"
       R"([{"environment_variables":{"A":"1","B":"x"},"subgraph":"app"},null],)"
       R"("supergraph_environment_variables":{"S":"s"}}})",
       [](Client& c, Answer a) {
         EnvironmentVariablesV3 env;
         SubgraphEnvironmentVariable sub;
         // Inserted as B then A, while the expected JSON has A before B: the keys inside a
         // JSONObject come out sorted, unlike the members of the surrounding records, which keep
         // the order in which they are written.
         sub.environment_variables = JSONObject{{"B", "x"}, {"A", "1"}};
         sub.subgraph = "app";
         // The empty second element must survive as null in the list, giving [{...},null] and not
         // a shorter list.
         env.subgraph_environment_variables = {Some(sub), Maybe<SubgraphEnvironmentVariable>()};
         env.supergraph_environment_variables = JSONObject{{"S", "s"}};
         // The metadata travels as a string holding JSON, which is why its quotes are escaped in
         // the expected variables. Some(false) has to arrive as false, since only an empty Maybe
         // becomes null.
         auto [r, err] = CreateBuild(kCtx, c, "p", "default", SomeOrNone(std::string("d")), R"({"version":"v1"})",
                                     Maybe<std::string>(), Maybe<PatchOnEnv>(), Some(false), Some(env));
         auto [out, ok] = r.GetVyxCreateBuild().Unwrap();
         EXPECT_EQ(ok, a == Answer::Default);
         if (ok) {
           EXPECT_EQ(out.GetBuild_id(), kU);
           EXPECT_EQ(out.GetBuild_version(), "v1");
           EXPECT_EQ(out.GetGraphql_api_endpoint(), "https://api.fake/graphql");
           auto build = out.GetBuild().OrElse({});
           EXPECT_EQ(build.GetProject().GetId(), kUUID);
           EXPECT_EQ(build.GetProject().GetName(), "p");
           EXPECT_EQ(build.GetFqdn(), "p.fake");
           EXPECT_EQ(build.GetEnvironment().OrElse({}).GetName(), "default");
           // The call sent the description "d", yet none comes back: the default answer is fixed
           // data and does not echo this variable.
           EXPECT_FALSE(build.GetDescription().HasValue());
         }
         return err;
       }},
      {"DeleteBuild", 163, "vyxDeleteBuild", R"({"buildVersion":"v1","projectName":"p"})",
       [](Client& c, Answer a) {
         auto [r, err] = DeleteBuild(kCtx, c, "v1", "p");
         EXPECT_EQ(r.GetVyxDeleteBuild().HasValue(), a == Answer::Default);
         if (a == Answer::Default) {
           EXPECT_EQ(r.GetVyxDeleteBuild().OrElse({}).GetMessage(), "success");
         }
         return err;
       }},
      {"DescribeBuild", 273, "vyx_build", R"({"projectName":"p","version":"v1"})",
       [](Client& c, Answer a) {
         auto [r, err] = DescribeBuild(kCtx, c, "p", "v1");
         // This root is a plain list, so a null one cannot be told apart from an empty one.
         if (a == Answer::NullRoot) {
           EXPECT_TRUE(r.GetVyx_build().empty());
           return err;
         }
         EXPECT_EQ(r.GetVyx_build().size(), 1u);
         // EXPECT_EQ records a failure and carries on, and the ASSERT macros cannot be used in a
         // function that returns a value, so this return keeps the index below from reading an
         // empty list.
         if (r.GetVyx_build().empty()) return err;
         const auto& b = r.GetVyx_build()[0];
         EXPECT_EQ(b.GetVersion(), "v1");
         EXPECT_FALSE(b.GetDescription().HasValue());
         EXPECT_EQ(b.GetFqdn(), "p.fake");
         EXPECT_EQ(b.GetId(), kUUID);
         EXPECT_EQ(b.GetIsApplied().size(), 1u);
         EXPECT_EQ(b.GetEnvironment().OrElse({}).GetName(), "default");
         EXPECT_EQ(b.GetCreated_at().String(), kT);
         return err;
       }},
      {"ListBuildsByProjectName", 273, "builds", R"({"projectName":"p"})",
       [](Client& c, Answer a) {
         auto [r, err] = ListBuildsByProjectName(kCtx, c, "p");
         EXPECT_EQ(r.GetBuilds().size(), a == Answer::Default ? 1u : 0u);
         if (!r.GetBuilds().empty()) {
           EXPECT_EQ(r.GetBuilds()[0].GetVersion(), "v1");
           EXPECT_EQ(r.GetBuilds()[0].GetCreated_at().String(), kT);
           EXPECT_EQ(r.GetBuilds()[0].GetIsApplied()[0].GetName(), "default");
         }
         return err;
       }},
      {"CreateProject", 102, "vyxCreateProject", R"({"vyxId":null})",
       [](Client& c, Answer a) {
         // A null pointer turns into an empty Maybe, and the variable is still sent, as
         // "vyxId":null, rather than left out.
         auto [r, err] = CreateProject(kCtx, c, SomeOrNonePtr<UUID>(nullptr));
         EXPECT_EQ(r.GetVyxCreateProject().HasValue(), a == Answer::Default);
         if (a == Answer::Default) {
           EXPECT_EQ(r.GetVyxCreateProject().OrElse({}).GetId(), kUUID);
           EXPECT_EQ(r.GetVyxCreateProject().OrElse({}).GetName(), "proj-1");
         }
         return err;
       }},
      {"CreateSubgraph", 210, "vyxCreateSubgraph", R"({"name":"app","project_name":"p","description":null})",
       [](Client& c, Answer a) {
         // SomeOrNone treats an empty string as no value, hence the null description in the
         // expected variables. Some(std::string()) would send "" instead.
         auto [r, err] = CreateSubgraph(kCtx, c, "app", "p", SomeOrNone(std::string()));
         // This root is not wrapped in a Maybe. After a null root the getters return the defaults
         // of an empty record: "" for the name and the all-zero UUID for the project id.
         EXPECT_EQ(r.GetVyxCreateSubgraph().GetName(), a == Answer::Default ? "app" : "");
         EXPECT_EQ(r.GetVyxCreateSubgraph().GetProject_id(), a == Answer::Default ? kUUID : UUID());
         return err;
       }},
      {"DeleteProject", 99, "vyxDeleteProject", R"({"name":"p"})",
       [](Client& c, Answer a) {
         auto [r, err] = DeleteProject(kCtx, c, "p");
         EXPECT_EQ(r.GetVyxDeleteProject().HasValue(), a == Answer::Default);
         return err;
       }},
      {"DeleteSubgraph", 156, "vyxDeleteSubgraph", R"({"projectName":"p","subgraph":"app"})",
       [](Client& c, Answer a) {
         auto [r, err] = DeleteSubgraph(kCtx, c, "p", "app");
         EXPECT_EQ(r.GetVyxDeleteSubgraph().GetMessage(), a == Answer::Default ? "success" : "");
         return err;
       }},
      {"DescribeProject", 288, "vyx_projects", R"({"projectName":"p"})",
       [](Client& c, Answer a) {
         auto [r, err] = DescribeProject(kCtx, c, "p");
         EXPECT_EQ(r.GetVyx_projects().size(), a == Answer::Default ? 1u : 0u);
         if (!r.GetVyx_projects().empty()) {
           const auto& p = r.GetVyx_projects()[0];
           EXPECT_EQ(p.GetName(), "p");
           // A missing aggregate would fall back to a count of 0, so expecting 2 also proves that
           // the aggregate was decoded.
           EXPECT_EQ(p.GetBuilds_aggregate().GetAggregate().OrElse({}).GetCount(), 2);
           // at(0) throws on an empty list, which the test framework reports as a failure, so no
           // size check is needed first.
           EXPECT_EQ(p.GetEnvironments().at(0).GetFqdn(), "p.fake");
           EXPECT_EQ(p.GetOwner().GetEmail(), "a@b.c");
           EXPECT_EQ(p.GetUpdated_at().String(), kT);
         }
         return err;
       }},
      {"DescribeSubgraph", 190, "vyx_subgraph", R"({"projectName":"p","subgraph":"app"})",
       [](Client& c, Answer a) {
         auto [r, err] = DescribeSubgraph(kCtx, c, "p", "app");
         EXPECT_EQ(r.GetVyx_subgraph().size(), a == Answer::Default ? 1u : 0u);
         if (!r.GetVyx_subgraph().empty()) {
           EXPECT_EQ(r.GetVyx_subgraph()[0].GetName(), "app");
         }
         return err;
       }},
      {"ListProjects", 97, "vyx_projects", "",
       [](Client& c, Answer a) {
         auto [r, err] = ListProjects(kCtx, c);
         EXPECT_EQ(r.GetVyx_projects().size(), a == Answer::Default ? 1u : 0u);
         if (!r.GetVyx_projects().empty()) {
           EXPECT_EQ(r.GetVyx_projects()[0].GetId(), kUUID);
           EXPECT_EQ(r.GetVyx_projects()[0].GetCreated_at().String(), kT);
         }
         return err;
       }},
      {"ListSubgraph", 174, "vyx_subgraph", R"({"projectName":"p"})",
       [](Client& c, Answer a) {
         auto [r, err] = ListSubgraph(kCtx, c, "p");
         EXPECT_EQ(r.GetVyx_subgraph().size(), a == Answer::Default ? 1u : 0u);
         if (!r.GetVyx_subgraph().empty()) {
           EXPECT_FALSE(r.GetVyx_subgraph()[0].GetDescription().HasValue());
         }
         return err;
       }},
      {"CreatePAT", 164, "createPersonalAccessToken", R"({"description":"Auto Generated PAT for CLI Access"})",
       [](Client& c, Answer a) {
         auto [r, err] = CreatePAT(kCtx, c, "Auto Generated PAT for CLI Access");
         const auto& t = r.GetCreatePersonalAccessToken();
         EXPECT_EQ(t.GetToken(), a == Answer::Default ? "PAT-NEW" : "");
         // The flag is true in the default answer and false in an empty record, so it can be
         // compared directly with the kind of answer.
         EXPECT_EQ(t.GetIs_active(), a == Answer::Default);
         EXPECT_EQ(t.GetUser_id(), a == Answer::Default ? kUUID : UUID());
         return err;
       }},
      {"DeployConnector", 509, "connector_deploy",
       R"({"project_name":"p","environment_name":"default","subgraph_name":"app",)"
       R"("build_context_file_id":"5a0c3c1e-8d1f-4f0a-9b7e-2f6d1c9e4a10",)"
       R"("connector_manifest":{"definition":{"n":1},"kind":"ConnectorManifest"},"environment_variables":{}})",
       [](Client& c, Answer a) {
         // Written with "kind" first, but expected with "definition" first, because the object's
         // keys are sorted when it is sent.
         JSONObject manifest = {{"kind", "ConnectorManifest"}, {"definition", {{"n", 1}}}};
         // Some of an empty object is sent as {}, which differs from the null that an empty Maybe
         // produces.
         auto [r, err] = DeployConnector(kCtx, c, "p", "default", "app", kUUID, manifest, Some(JSONObject::object()));
         // The deployment id is decoded as text here, so it is compared with kU and not with the
         // parsed kUUID.
         EXPECT_EQ(r.GetConnector_deploy().GetDeployment_id(), a == Answer::Default ? kU : "");
         EXPECT_EQ(r.GetConnector_deploy().GetStatus(), a == Answer::Default ? "queued" : "");
         return err;
       }},
      {"GetAllAvailableConnectors", 169, "connector_hub_registry_connector_version", "",
       [](Client& c, Answer a) {
         auto [r, err] = GetAllAvailableConnectors(kCtx, c);
         const auto& list = r.GetConnector_hub_registry_connector_version();
         EXPECT_EQ(list.size(), a == Answer::Default ? 1u : 0u);
         if (!list.empty()) {
           EXPECT_EQ(list[0].GetNamespace(), "zorvin");
           EXPECT_EQ(list[0].GetVersion(), "v1.2.0");
         }
         return err;
       }},
      {"GetBuildLogs", 271, "connector_buildLogs",
       R"({"deploymentId":"5a0c3c1e-8d1f-4f0a-9b7e-2f6d1c9e4a10","start_time":"2025-01-02T03:04:05.1234Z",)"
       R"("end_time":"2025-01-02T03:04:06Z","page_token":""})",
       [](Client& c, Answer a) {
         // The times are passed through as plain strings: the four fractional digits of the start
         // time must arrive unchanged. The page token is a plain string as well, so an empty one
         // is sent as "" and not as null.
         auto [r, err] = GetBuildLogs(kCtx, c, kUUID, "2025-01-02T03:04:05.1234Z", "2025-01-02T03:04:06Z", "");
         const auto& entries = r.GetConnector_buildLogs().GetEntries();
         EXPECT_EQ(entries.size(), a == Answer::Default ? 2u : 0u);
         // Guards the two indexed reads, since a wrong size above does not end the function.
         if (entries.size() == 2) {
           EXPECT_EQ(entries[0].OrElse({}).value("payload", ""), "line");
           // The default answer has a null as its second entry. It stays in the list as an empty
           // Maybe, which keeps the size at 2, so code that walks the entries has to test each
           // one.
           EXPECT_FALSE(entries[1].HasValue());
         }
         EXPECT_EQ(r.GetConnector_buildLogs().GetPage_token(), "");
         return err;
       }},
      {"GetConnectorBuildDetailsByBuildId", 234, "connector_deployment_by_pk",
       R"({"buildId":"5a0c3c1e-8d1f-4f0a-9b7e-2f6d1c9e4a10"})",
       [](Client& c, Answer a) {
         auto [r, err] = GetConnectorBuildDetailsByBuildId(kCtx, c, kUUID);
         auto [d, ok] = r.GetConnector_deployment_by_pk().Unwrap();
         EXPECT_EQ(ok, a == Answer::Default);
         if (ok) {
           EXPECT_EQ(d.GetUrls().OrElse({}).value("read", ""), "https://r");
           // This answer fills the read and write addresses and leaves the single one null; the
           // GetConnectorDeployment case covers the reverse, so both shapes of a deployment are
           // decoded.
           EXPECT_FALSE(d.GetUrl().HasValue());
           EXPECT_EQ(d.GetStatus(), "deploy_success");
           EXPECT_TRUE(d.GetSchema().HasValue());
           EXPECT_EQ(d.GetConnector_version().GetName(), "pg");
         }
         return err;
       }},
      {"GetConnectorBuildDetailsByConnectorManifest", 405, "connector_deployment",
       R"({"projectId":"5a0c3c1e-8d1f-4f0a-9b7e-2f6d1c9e4a10","subgraphId":"00000000-0000-0000-0000-000000000000",)"
       R"("environmentId":"5a0c3c1e-8d1f-4f0a-9b7e-2f6d1c9e4a10","connectorName":"c"})",
       [](Client& c, Answer a) {
         // A default UUID is sent as its zero text, not as null, because the parameter is not a
         // Maybe. Being different from the other two ids, it would also expose a subgraph id sent
         // under the wrong name.
         auto [r, err] = GetConnectorBuildDetailsByConnectorManifest(kCtx, c, kUUID, UUID(), kUUID, "c");
         EXPECT_EQ(r.GetConnector_deployment().size(), a == Answer::Default ? 1u : 0u);
         if (!r.GetConnector_deployment().empty()) {
           EXPECT_EQ(r.GetConnector_deployment()[0].GetConnector_version().GetNamespace(), "zorvin");
         }
         return err;
       }},
      {"GetConnectorBuildsDetailsByProject", 345, "connector_deployment",
       R"({"projectId":"5a0c3c1e-8d1f-4f0a-9b7e-2f6d1c9e4a10","subgraphId":"5a0c3c1e-8d1f-4f0a-9b7e-2f6d1c9e4a10",)"
       R"("environmentId":"5a0c3c1e-8d1f-4f0a-9b7e-2f6d1c9e4a10"})",
       [](Client& c, Answer a) {
         auto [r, err] = GetConnectorBuildsDetailsByProject(kCtx, c, kUUID, kUUID, kUUID);
         EXPECT_EQ(r.GetConnector_deployment().size(), a == Answer::Default ? 1u : 0u);
         if (!r.GetConnector_deployment().empty()) {
           EXPECT_EQ(r.GetConnector_deployment()[0].GetUrls().OrElse({}).value("write", ""), "https://w");
         }
         return err;
       }},
      {"GetConnectorDeployment", 180, "connector_deployment_by_pk",
       R"({"deployment_id":"5a0c3c1e-8d1f-4f0a-9b7e-2f6d1c9e4a10"})",
       [](Client& c, Answer a) {
         auto [r, err] = GetConnectorDeployment(kCtx, c, kUUID);
         auto [d, ok] = r.GetConnector_deployment_by_pk().Unwrap();
         EXPECT_EQ(ok, a == Answer::Default);
         if (ok) {
           EXPECT_EQ(d.GetUrl().OrElse(""), "https://c");
           EXPECT_FALSE(d.GetUrls().HasValue());
           EXPECT_FALSE(d.GetSchema().HasValue());
           EXPECT_FALSE(d.GetMessage().HasValue());
           EXPECT_EQ(d.GetStatus(), "deploy_success");
         }
         return err;
       }},
      {"GetDeployLogs", 273, "connector_deployLogs",
       R"({"deploymentId":"5a0c3c1e-8d1f-4f0a-9b7e-2f6d1c9e4a10","start_time":"s","end_time":"e","page_token":"t"})",
       [](Client& c, Answer a) {
         // Values that are no dates at all show that the times are not parsed on the way out, and
         // distinct letters would reveal two swapped arguments.
         auto [r, err] = GetDeployLogs(kCtx, c, kUUID, "s", "e", "t");
         EXPECT_EQ(r.GetConnector_deployLogs().GetEntries().size(), a == Answer::Default ? 2u : 0u);
         return err;
       }},
      {"GetFileUploadURL", 108, "connector_getFileUploadURL", "",
       [](Client& c, Answer a) {
         auto [r, err] = GetFileUploadURL(kCtx, c);
         const auto& u = r.GetConnector_getFileUploadURL();
         EXPECT_EQ(u.GetFile_id(), a == Answer::Default ? kUUID : UUID());
         if (a == Answer::Default) {
           // rfind with position 0 tests for a prefix. The port is left out of the comparison
           // because it differs between the stub test, which puts 1 there, and the running fake.
           EXPECT_EQ(u.GetUpload_url().rfind("http://127.0.0.1:", 0), 0u);
           EXPECT_TRUE(u.GetUpload_url().ends_with("/upload/" + kU));
         } else {
           EXPECT_EQ(u.GetUpload_url(), "");
         }
         return err;
       }},
      {"GetResourceIds", 352, "vyx_projects_aggregate", R"({"projectName":"p","subgraphName":null,"envName":null})",
       [](Client& c, Answer a) {
         // Two routes to the same null: an empty string through SomeOrNone for the subgraph, and
         // an empty Maybe for the environment.
         auto [r, err] = GetResourceIds(kCtx, c, "p", SomeOrNone(std::string()), Maybe<std::string>());
         const auto& nodes = r.GetVyx_projects_aggregate().GetNodes();
         EXPECT_EQ(nodes.size(), a == Answer::Default ? 1u : 0u);
         if (!nodes.empty()) {
           EXPECT_EQ(nodes[0].GetId(), kUUID);
           EXPECT_EQ(nodes[0].GetEnvironments().at(0).GetId(), kUUID);
           EXPECT_EQ(nodes[0].GetSubgraphs().at(0).GetName(), "app");
         }
         return err;
       }},
  };
  return cases;
}

TEST(Operations, EveryOperationHasItsDocumentAndCase) {
  const auto& all = AllOperations();
  // Has to stop the test on a mismatch, because the loop below indexes both lists with one
  // counter.
  ASSERT_EQ(all.size(), Cases().size());
  for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(Cases()[i].name, all[i].name);
  // Compares the number of operations the fake knows, not their names.
  EXPECT_EQ(fakes::ControlPlane::Operations().size(), all.size());
}

TEST(Operations, DocumentsVariablesAndAnswers) {
  for (const OpCase& c : Cases()) {
    // Adds the operation's name to failures reported inside the case's own function, which would
    // otherwise not say which call they belong to.
    SCOPED_TRACE(c.name);
    const OperationDocument* doc = nullptr;
    for (const auto& d : AllOperations()) {
      // Points into the static list behind AllOperations, so the pointer stays valid after the
      // loop.
      if (c.name == d.name) doc = &d;
    }
    // Ends the whole test, not just this case, as the pointer is dereferenced next.
    ASSERT_NE(doc, nullptr);

    // Document text: its length, and the layout every document shares.
    const std::string text = doc->document;
    EXPECT_EQ(text.size(), c.length);
    EXPECT_EQ(text.front(), '\n');
    EXPECT_TRUE(text.ends_with("\n}\n"));
    bool mutation = text.rfind("\nmutation ", 0) == 0;
    EXPECT_TRUE(mutation || text.rfind("\nquery ", 0) == 0);
    // Ties hasVariables to the text: with it set, the document must open with its keyword, the
    // name and " (", as in "ApplyBuild ("; without it the name is followed by " {", as in
    // "ListProjects {".
    EXPECT_EQ(
        text.find(std::string(mutation ? "\nmutation " : "\nquery ") + c.name + (doc->hasVariables ? " (" : " {")), 0u);
    // No line may end in a space, and by the next check none may begin with one, so indentation
    // with spaces fails.
    EXPECT_EQ(text.find(" \n"), std::string::npos);
    EXPECT_EQ(text.find("\n "), std::string::npos);

    // The request: document, variables member order (or no member), operation name.
    StubClient client;
    // Nothing connects to this address; it only has to satisfy the prefix check on the upload URL.
    client.answer = json{{"data", fakes::ControlPlane::DefaultData(c.name, "http://127.0.0.1:1")}}.dump();
    EXPECT_EQ(c.run(client, Answer::Default), nullptr);
    EXPECT_EQ(client.last.query, text);
    EXPECT_EQ(client.last.operationName, c.name);
    EXPECT_EQ(client.last.variables.has_value(), doc->hasVariables);
    // An operation without variables must omit the member entirely. The serialised body is
    // searched as well, since a "variables":null there would not show in the optional.
    if (c.variables.empty()) {
      EXPECT_FALSE(client.last.variables.has_value());
      EXPECT_EQ(client.last.Body().find("\"variables\""), std::string::npos);
    } else if (client.last.variables) {
      // Compared as text, so member order counts as well as the values. The condition above avoids
      // reading an empty optional, a case the has_value check has already reported.
      EXPECT_EQ(client.last.variables->dump(), c.variables);
    }

    // A null root: absent for optional roots, an empty record or list for the others, no error.
    client.answer = json{{"data", {{c.root, nullptr}}}}.dump();
    EXPECT_EQ(c.run(client, Answer::NullRoot), nullptr);
    // No root at all reads the same way.
    client.answer = R"({"data":{}})";
    EXPECT_EQ(c.run(client, Answer::NullRoot), nullptr);
  }
}

// The same table over HTTP against the fake control plane, which also checks every document text.
TEST(Operations, EveryOperationOverHttp) {
  fakes::ControlPlane cp;
  ASSERT_GT(cp.Start(), 0);
  auto http = common::PrepareQuarnHttpClient("tok", "", false, 30);
  // The client is dereferenced below, so a failed setup has to end the test here with its error
  // text.
  ASSERT_TRUE(http.ok()) << common::TextOf(http.error());
  auto client = NewClient(cp.GraphQLURL(), "POST", *http);
  for (const OpCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    // Nothing is queued for this operation yet, so the fake replies with its default data.
    EXPECT_EQ(c.run(*client, Answer::Default), nullptr);
    auto calls = cp.Calls(c.name);
    // Exactly one call is expected, so this check has to come before the null-root run below,
    // which sends a second one.
    ASSERT_EQ(calls.size(), 1u);
    std::vector<std::string> keys;
    for (const auto& [k, v] : calls[0].body.items()) keys.push_back(k);
    if (c.variables.empty()) {
      // The keys are compared in the order they were sent. Sorted keys would put "operationName"
      // first and fail, so the recorded body has to preserve order.
      EXPECT_EQ(keys, (std::vector<std::string>{"query", "operationName"}));
    } else {
      EXPECT_EQ(keys, (std::vector<std::string>{"query", "variables", "operationName"}));
      EXPECT_EQ(calls[0].Variables().dump(), c.variables);
    }
    // Queues a reply that replaces the default data for the next call of this operation.
    cp.EnqueueData(c.name, {{c.root, nullptr}});
    EXPECT_EQ(c.run(*client, Answer::NullRoot), nullptr);
  }
}

TEST(Operations, OptionalVariablesAreSentAsNullOrValue) {
  StubClient client;
  struct Case {
    // The functions capture the stub by reference and run only in the loop below, each leaving its
    // request in client.last.
    std::function<void()> send;
    std::string variables;
  };
  // Sets absent against empty: an empty Maybe gives null, while Some of an empty string gives ""
  // and Some of a default EnvironmentVariablesV3 gives an object holding [] and {}.
  const std::vector<Case> cases = {
      {[&] { (void)CreateProject(kCtx, client, SomeOrNonePtr(&kUUID)); }, R"({"vyxId":")" + kU + R"("})"},
      {[&] {
         // The pointer decides, not the value behind it: a non-null pointer to a zero UUID is sent
         // as zeros, whereas a null pointer is sent as null.
         UUID nil;
         (void)CreateProject(kCtx, client, SomeOrNonePtr(&nil));
       },
       R"({"vyxId":"00000000-0000-0000-0000-000000000000"})"},
      {[&] { (void)CreateSubgraph(kCtx, client, "a", "p", Some(std::string())); },
       R"({"name":"a","project_name":"p","description":""})"},
      {[&] {
         (void)CreateBuild(kCtx, client, "p", "default", Maybe<std::string>(), "{}", Maybe<std::string>(),
                           Maybe<PatchOnEnv>(), Maybe<bool>(), Maybe<EnvironmentVariablesV3>());
       },
       R"({"projectName":"p","environment":"default","description":null,"metadataJson":"{}","patchOnBuild":null,)"
       R"("patchOnEnv":null,"dryRun":null,"envVars":null})"},
      {[&] {
         (void)CreateBuild(kCtx, client, "p", "default", Maybe<std::string>(), "", Some(std::string("b")),
                           Some(PatchOnEnv{"t", "n"}), Some(true), Some(EnvironmentVariablesV3()));
       },
       R"({"projectName":"p","environment":"default","description":null,"metadataJson":"","patchOnBuild":"b",)"
       R"("patchOnEnv":{"build_type":"t","name":"n"},"dryRun":true,"envVars":{"subgraph_environment_variables":[],)"
       R"("supergraph_environment_variables":{}}})"},
      {[&] { (void)DeployConnector(kCtx, client, "p", "default", "a", kUUID, JSONObject(), Maybe<JSONObject>()); },
       R"({"project_name":"p","environment_name":"default","subgraph_name":"a","build_context_file_id":")" + kU +
           R"(","connector_manifest":{},"environment_variables":null})"},
      {[&] { (void)GetResourceIds(kCtx, client, "p", SomeOrNone(std::string("app")), Some(std::string("default"))); },
       R"({"projectName":"p","subgraphName":"app","envName":"default"})"},
  };
  for (const Case& c : cases) {
    c.send();
    ASSERT_TRUE(client.last.variables.has_value());
    EXPECT_EQ(client.last.variables->dump(), c.variables);
  }
}

// The operation reads its list under the alias "builds". The same list under the field's own name,
// borrowed from DescribeBuild's default data, is ignored without an error, so a wrong key looks
// just like a project with no builds.
TEST(Operations, ListBuildsKeyedByTheUnaliasedNameStaysEmpty) {
  StubClient client;
  client.answer =
      json{{"data", {{"vyx_build", fakes::ControlPlane::DefaultData("DescribeBuild", "")["vyx_build"]}}}}.dump();
  auto [r, err] = ListBuildsByProjectName(kCtx, client, "p");
  EXPECT_EQ(err, nullptr);
  EXPECT_TRUE(r.GetBuilds().empty());
}

TEST(Operations, ErrorsComeWithTheWholeData) {
  StubClient client;
  client.answer = R"({"data":{"vyx_projects":[{"name":"p","builds_aggregate":{"aggregate":null}}]},)"
                  R"("errors":[{"message":"operation not allowed","path":["vyx_projects"]}]})";
  auto [r, err] = DescribeProject(kCtx, client, "p");
  ASSERT_NE(err, nullptr);
  // The text is built from the path and the message: path ["vyx_projects"] with "operation not
  // allowed" gives "input: vyx_projects operation not allowed" and a newline.
  EXPECT_EQ(common::TextOf(err), "input: vyx_projects operation not allowed\n");
  // The record is filled although the call failed; the size must be certain before the indexed
  // reads below.
  ASSERT_EQ(r.GetVyx_projects().size(), 1u);
  EXPECT_FALSE(r.GetVyx_projects()[0].GetBuilds_aggregate().GetAggregate().HasValue());
  // The fallback count of 0 looks like a real zero, so only HasValue tells a missing aggregate
  // from an empty one.
  EXPECT_EQ(r.GetVyx_projects()[0].GetBuilds_aggregate().GetAggregate().OrElse({}).GetCount(), 0);
}

}  // namespace
}  // namespace vyx::gql::generated
