/*
 * Runs the refresh of a connector link against a fake connector and a fake control plane, on a
 * small project written to a temporary directory. A refresh resolves the link's URL and headers
 * from the env file, asks the connector for its schema and then its capabilities, or takes both
 * from a build record, and splices the result into the link's file. One fixture drives that
 * refresh directly; a second, derived from it, drives the whole command with a fake project and a
 * recorder in place of the editing tool. Tests that change files after the metadata was loaded
 * clear the context's stored manifest first, so that the next lookup reads them again. On failures
 * the tests check the message, and mostly also that the file kept its old bytes.
 */
#include "commands/resource/connectorlink/link_update.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <sys/stat.h>

#include <future>
#include <sstream>
#include <thread>

#include "commands/resource/connectorlink/update.h"
#include "common/httpc.h"
#include "common/interror/interror.h"
#include "fakes/control_plane.h"
#include "fakes/data_connector.h"
#include "gql/http_client.h"
#include "pkg/metadata/entrypoint/loader.h"
#include "pkg/metadata/project.h"
#include "pkg/types/types.h"
#include "platform/fs/transaction.h"
#include "platform/yaml/reader.h"
#include "testutil/fake_project.h"
#include "testutil/testutil.h"

namespace vyx::commands::resource::connectorlink {
namespace {

using platform::yaml::kMaxDepth;
using testing::HasSubstr;
using testing::Not;
using testutil::ReadFile;
using testutil::TempDir;
using testutil::WriteFile;

// The link file users keep: comments everywhere, a key the tool does not model, a second link and
// another document around the one refreshed.
constexpr const char kLinkFile[] =
    "# types first\n"
    "kind: ObjectType\n"
    "version: v1\n"
    "definition:\n"
    "  typeName: User   # kept\n"
    "---\n"
    "kind: DataConnectorLink # the link\n"
    "version: v1\n"
    "x-team: data        # not modelled\n"
    "definition:\n"
    "  name: db\n"
    "  url:\n"
    "    singleUrl:\n"
    "      valueFromEnv: DB_URL\n"
    "  headers:\n"
    "    Authorization:\n"
    "      valueFromEnv: TOKEN\n"
    "  schema:\n"
    "    version: v0.1\n"
    "    schema: {scalar_types: {}, object_types: {}, collections: [], functions: [], procedures: []}\n"
    "    capabilities: {version: \"\", capabilities: {query: {}, mutation: {}}}\n"
    "  # after the schema\n"
    "---\n"
    "kind: DataConnectorLink\n"
    "version: v1\n"
    "definition:\n"
    "  name: other\n"
    "  url:\n"
    "    singleUrl:\n"
    "      valueFromEnv: DB_URL\n"
    "  schema:\n"
    "    version: v0.1\n"
    "    schema: {scalar_types: {}, object_types: {}, collections: [], functions: [], procedures: []}\n"
    "    capabilities: {version: \"\", capabilities: {query: {}, mutation: {}}}\n";

// A connector's type written `levels` deep: `levels` nullable wrappers around a named type.
std::string NestedType(int levels) {
  // The named type is itself one mapping, so the result is `levels` + 1 mappings deep. With 2
  // wrappers it is nullable, nullable, named: placed at level 9 of a document, its innermost
  // mapping is at level 11. The depth limits in the tests below are computed this way.
  std::string t = R"({"type":"named","name":"Int"})";
  for (int i = 0; i < levels; ++i) t = R"({"type":"nullable","underlying_type":)" + t + "}";
  return t;
}

// `levels` mappings nested under the key "a", the innermost empty.
std::string NestedObject(int levels) {
  // The starting "{}" already counts as the first level, which is why the loop begins at 1. For 3
  // levels it runs twice and gives {"a":{"a":{}}}, so a value placed at level 7 ends at level 9.
  // This differs by one from NestedType, whose argument counts only the wrappers.
  std::string o = "{}";
  for (int i = 1; i < levels; ++i) o = R"({"a":)" + o + "}";
  return o;
}

// Gives each test its own servers, project directory and execution context. The project has one
// subgraph, "app", whose db.zqm holds the links "db" and "other", while nourl.zqm holds a link
// without an address. Tests overwrite these files freely, since the directory is made anew for
// every test.
class LinkUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both servers are started before their addresses are used: the connector's goes into the env
    // file, and the control plane's into the GraphQL client at the end of this method.
    connector.Start();
    cp.Start();
    WriteFile(dir.file("zorvin.yaml"),
              "version: v1\nproject: p\nsubgraphs:\n  app:\n    path: ./app\ndefaultSupergraphManifest: base\n");
    WriteFile(dir.file("base.supergraph.zqm"),
              "kind: SupergraphManifest\nversion: v1\ndefinition:\n  name: base\n  envfile: base.env.yaml\n");
    // The links name DB_URL and TOKEN only through valueFromEnv, so the env file decides where a
    // refresh sends its requests and with which header. A test can redirect a link by calling
    // WriteEnv again, without touching the link file.
    WriteEnv(connector.URL());
    WriteFile(dir.file("app/db.zqm"), kLinkFile);
    WriteFile(dir.file("app/nourl.zqm"), "kind: DataConnectorLink\nversion: v1\ndefinition:\n  name: nourl\n  url: {}\n");
    ::chmod(dir.file("app/db.zqm").c_str(), 0640);
    ec = pkg::context::ExecutionContext::New({"vyx"}, out, err, in);
    auto cfg = pkg::metadata::ParseProjectConfig(ReadFile(dir.file("zorvin.yaml")));
    ASSERT_TRUE(cfg.ok());
    ec->ZorvinProjectConfig = *cfg;
    ec->ActualProjectDirPath = dir.path();
    auto client = common::BearerTokenClient("", "", false, 10);
    ASSERT_TRUE(client.ok());
    ec->NoAuthHTTPClient = *client;
    auto quarn = common::PrepareQuarnHttpClient("tok-1", "", false, 30);
    ASSERT_TRUE(quarn.ok());
    ec->QuarnClient = gql::NewClient(cp.GraphQLURL(), "POST", *quarn);
  }

  void WriteEnv(const std::string& url, const std::string& token = "secret") {
    WriteFile(dir.file("base.env.yaml"),
              "supergraph:\n  DB_URL: http://wrong\nsubgraphs:\n  app:\n    DB_URL: " + url + "\n    TOKEN: \"" + token +
                  "\"\n");
  }

  // Uses fresh parameters on every call, with no build result set, so nothing carries over from
  // one refresh to the next except what the context holds and what is on disk. Returns null on
  // success. It makes no assertions itself, which lets tests call it from other threads.
  Error Refresh(const std::string& name) {
    UpdateConnectorLinkParams p;
    p.ConnectorLinkName = name;
    p.Subgraph = "app";
    return p.Run(LinkServicesOf(*ec));
  }

  fakes::DataConnector connector;
  fakes::ControlPlane cp;
  TempDir dir;
  std::ostringstream out, err;
  std::istringstream in;
  // Built on the three streams above, so it is declared after them: members are destroyed in
  // reverse order, and the streams outlive the context that was given them.
  std::unique_ptr<pkg::context::ExecutionContext> ec;
};

TEST_F(LinkUpdateTest, RewritesOnlyTheSchemaOfTheNamedLinkAndKeepsTheMode) {
  ASSERT_EQ(Refresh("db"), nullptr) << err.str();
  const std::string now = ReadFile(dir.file("app/db.zqm"));
  // Everything outside the refreshed link's schema value is byte for byte what it was.
  EXPECT_THAT(now, testing::StartsWith(std::string(kLinkFile).substr(0, std::string(kLinkFile).find("  schema:\n"))));
  // The tail runs from the comment after the schema to the end of the file, so it also covers the
  // whole second link. That link has the same URL and the same old schema text, and a rewrite that
  // matched on either would show up here.
  const std::string tail = std::string(kLinkFile).substr(std::string(kLinkFile).find("  # after the schema\n"));
  EXPECT_THAT(now, testing::EndsWith(tail));
  EXPECT_THAT(now, HasSubstr("Int:"));
  // "0.1.0" comes with the fetched capabilities and is nowhere in kLinkFile, whose versions are
  // "v0.1" and an empty string. Other tests search for it as the sign that a refresh reached the
  // file.
  EXPECT_THAT(now, HasSubstr("0.1.0"));
  struct stat st {};
  ASSERT_EQ(::stat(dir.file("app/db.zqm").c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries. SetUp gave the file 0640, a mode
  // a newly created replacement would not normally get, so the rewrite has to carry the mode over.
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  // The requests went to the subgraph's URL with the link's header resolved from the env file.
  auto reqs = connector.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].path, "/schema");
  EXPECT_EQ(reqs[1].path, "/capabilities");
  EXPECT_EQ(reqs[0].Header("Authorization"), "secret");
  EXPECT_EQ(reqs[0].Header("Content-Type"), "application/json");
  // The log line holds the message with its quotes escaped, so the expected text has a backslash
  // before each quote. The other checks on logged messages do the same.
  EXPECT_THAT(err.str(), HasSubstr("DataConnectorLink \\\"db\\\" in Subgraph \\\"app\\\" updated successfully."));

  // After a reload, a second refresh finds nothing changed and leaves the file alone (an atomic
  // rewrite would have given it a new inode).
  ec->SourceMappedSupergraphManifest.store(nullptr);
  ASSERT_EQ(Refresh("db"), nullptr);
  struct stat again {};
  ASSERT_EQ(::stat(dir.file("app/db.zqm").c_str(), &again), 0);
  EXPECT_EQ(again.st_ino, st.st_ino);
  EXPECT_EQ(ReadFile(dir.file("app/db.zqm")), now);
}

// The refreshed schema is written in block style, one entry per line, although the old value's
// collections were in flow style ("{}" and "[]", as a new link has them); only empty collections
// stay "{}" and "[]".
TEST_F(LinkUpdateTest, TheRefreshedSchemaIsInBlockStyle) {
  ASSERT_EQ(Refresh("db"), nullptr) << err.str();
  const std::string now = ReadFile(dir.file("app/db.zqm"));
  // The nested "    schema:" line contains the same text, but find returns the first match, which
  // is the outer key. Both positions are checked before the subtraction, because npos in either
  // would make the substring meaningless.
  size_t from = now.find("  schema:\n"), to = now.find("  # after the schema\n");
  ASSERT_NE(from, std::string::npos);
  ASSERT_NE(to, std::string::npos);
  const std::string schema = now.substr(from, to - from);
  EXPECT_THAT(schema, testing::StartsWith("  schema:\n    version: v0.1\n    schema:\n      "));
  EXPECT_THAT(schema, HasSubstr("\n      scalar_types:\n        Int:\n"));
  std::istringstream lines(schema);
  int count = 0;
  for (std::string line; std::getline(lines, line); count++) {
    std::string rest = line;
    for (const char* empty : {"{}", "[]"}) {
      // Takes an empty collection off the end of the line, after which no bracket may be left. "
      // functions: []" becomes "      functions: " and passes, while "a: {b: []}" ends in "}" and
      // so keeps its brackets and fails.
      if (rest.size() >= 2 && rest.compare(rest.size() - 2, 2, empty) == 0) rest.resize(rest.size() - 2);
    }
    EXPECT_EQ(rest.find_first_of("{}[]"), std::string::npos) << line;
  }
  // Without a minimum number of lines the loop would also accept a schema that was cut down to
  // almost nothing.
  EXPECT_GT(count, 10);

  // The second link, kept in a flow "definition", is refreshed in flow style.
  WriteFile(dir.file("app/flow.zqm"),
            "kind: DataConnectorLink\nversion: v1\ndefinition: {name: flow, url: {singleUrl: {valueFromEnv: DB_URL}}, "
            "schema: {}} # kept\n");
  // The manifest loaded by the first refresh knows nothing of flow.zqm, which was written
  // afterwards. Clearing it makes the next refresh load the project again and find the new link.
  ec->SourceMappedSupergraphManifest.store(nullptr);
  ASSERT_EQ(Refresh("flow"), nullptr) << err.str();
  const std::string flow = ReadFile(dir.file("app/flow.zqm"));
  EXPECT_THAT(flow, testing::StartsWith("kind: DataConnectorLink\nversion: v1\ndefinition: {name: flow, url: "));
  EXPECT_THAT(flow, testing::EndsWith("}} # kept\n"));
  EXPECT_THAT(flow, HasSubstr("schema: {version: v0.1, schema: {"));
}

TEST_F(LinkUpdateTest, TwoLinksOfOneFileRefreshedAtOnceBothLand) {
  // Loads the metadata before the threads start, so that both refreshes work from the same view of
  // the file, in which neither schema has been replaced. The one that writes second must then
  // build on the first one's result instead of the text it was loaded with, or one of the updates
  // would be lost.
  ASSERT_TRUE(pkg::metadata::entrypoint::GetSourceMappedMetadata(*ec).ok());
  Error a, b;
  std::thread t1([&] { a = Refresh("db"); });
  std::thread t2([&] { b = Refresh("other"); });
  t1.join();
  t2.join();
  ASSERT_EQ(a, nullptr);
  ASSERT_EQ(b, nullptr);
  const std::string now = ReadFile(dir.file("app/db.zqm"));
  // Each refreshed link brings its own "0.1.0". The second search starts one character past the
  // first hit, so a file in which only one link was updated has no second match.
  size_t first = now.find("0.1.0");
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(now.find("0.1.0", first + 1), std::string::npos) << now;
}

// The rewrite waits while another writer of the subgraph (the editing tool, a second refresh)
// holds it, then edits what that writer left.
TEST_F(LinkUpdateTest, TheRewriteWaitsForTheSubgraphsWriterAndKeepsWhatItWrote) {
  const std::string link = dir.file("app/db.zqm");
  Error refreshed;
  {
    auto held = platform::fs::TreeLock::Acquire(dir.path(), dir.file("app"));
    ASSERT_TRUE(held.ok()) << held.error();
    // Runs the refresh on its own thread, since this thread holds the lock it needs. The future
    // stays pending for as long as the rewrite is blocked, and the check below reads that as the
    // proof of waiting.
    auto refresh = std::async(std::launch::async, [&] { return Refresh("db"); });
    EXPECT_EQ(refresh.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
        << "the rewrite did not wait for the project's lock";
    auto tx = held->Begin();
    ASSERT_TRUE(tx.ok());
    // The added line moves everything after it further down the file. The refresh must therefore
    // find the schema in the text as it is once the lock is free: positions taken from the earlier
    // content would now point at the wrong bytes.
    ASSERT_EQ(tx->Put(link, "# written by the other writer\n" + ReadFile(link)), nullptr);
    ASSERT_EQ(tx->Commit(), nullptr);
    // Replacing the held lock with an error destroys it and so releases the tree. This has to come
    // before refresh.get(), which would otherwise wait for a refresh that itself waits for this
    // lock.
    held = common::New("released");
    refreshed = refresh.get();
  }
  ASSERT_EQ(refreshed, nullptr) << err.str();
  const std::string now = ReadFile(link);
  EXPECT_THAT(now, testing::StartsWith("# written by the other writer\n"));
  EXPECT_THAT(now, HasSubstr("0.1.0"));
}

// Paths are bytes: a project below a directory whose name is not UTF-8 is refreshed like any.
TEST_F(LinkUpdateTest, AProjectBelowADirectoryNamedInAnyBytesIsRefreshed) {
  // Neither byte forms valid UTF-8 here: 0xe9 would have to be followed by continuation bytes but
  // is followed by a space, and 0xff never occurs in UTF-8. The space also ends the hex escape in
  // the C++ literal.
  const std::string project = dir.file("caf\xe9 \xff");
  std::filesystem::create_directories(project);
  for (const char* name : {"zorvin.yaml", "base.supergraph.zqm", "base.env.yaml", "app"}) {
    std::filesystem::rename(dir.file(name), project + "/" + name);
  }
  ec->ActualProjectDirPath = project;
  ASSERT_EQ(Refresh("db"), nullptr) << err.str();
  EXPECT_THAT(ReadFile(project + "/app/db.zqm"), HasSubstr("0.1.0"));
  // The exact list of names shows that the rewrite leaves no temporary or lock file behind next to
  // the links.
  EXPECT_EQ(testutil::NamesIn(project + "/app"), (std::vector<std::string>{"db.zqm", "nourl.zqm"}));
}

TEST_F(LinkUpdateTest, RefusedRequestsLeaveTheFileUntouched) {
  struct Case {
    std::string name;
    std::string url;
    std::string token;
    std::string want;
    bool reaches_connector;
  };
  // The escapes in these values are for YAML. The token a\r\nX-Injected: 1 becomes a real line
  // break once the env file is read, and the last URL brings its own double quotes so that its \t
  // becomes a real tab.
  const std::vector<Case> cases = {
      // Requests that can't be sent fail as the sending does.
      {"line break in a header value", connector.URL(), "a\\r\\nX-Injected: 1",
       "Error fetching schema: invalid header field value for \"Authorization\"", false},
      {"not an http address", "file:///etc", "t", "Error fetching schema: unsupported protocol scheme", false},
      {"an endpoint not filled in yet: a bare path", "/api/db", "t",
       "Error fetching schema: unsupported protocol scheme in \"/api/db/schema\"", false},
      // A request that can't be made.
      {"a control character in the address", "\"http://127.0.0.1:1/\\tx\"", "t",
       "Error creating schema request: invalid control character in URL", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    connector.ClearRequests();
    WriteEnv(c.url, c.token);
    Error e = Refresh("db");
    ASSERT_NE(e, nullptr);
    EXPECT_THAT(common::TextOf(e), HasSubstr(c.want));
    // The refusal has to happen on this side, before anything is sent. The requests were cleared
    // at the top of the loop, so the count belongs to this case alone.
    EXPECT_EQ(connector.RequestCount(), 0u);
    EXPECT_EQ(ReadFile(dir.file("app/db.zqm")), kLinkFile);
  }
}

TEST_F(LinkUpdateTest, ConnectorFailuresAreReportedWithTheirBody) {
  struct Case {
    fakes::Reply reply;
    std::string want;
  };
  // Three different ways to fail: a status other than success, whose body goes into the message, a
  // success whose body is not JSON, and valid JSON of the wrong shape, with a number where the
  // schema has its collections.
  const std::vector<Case> cases = {
      {fakes::Reply{404, "no such thing", "text/plain"}, "Failed to fetch schema: no such thing"},
      {fakes::Reply{200, "{not json"}, "Error parsing fetched schema: "},
      {fakes::Reply{200, R"({"collections": 5})"}, "Error parsing fetched schema: "},
  };
  for (const auto& c : cases) {
    connector.SetSchema(c.reply);
    connector.ClearRequests();
    Error e = Refresh("db");
    ASSERT_NE(e, nullptr);
    EXPECT_THAT(common::TextOf(e), HasSubstr(c.want));
    // A failed schema request stops before the capabilities are asked.
    EXPECT_EQ(connector.RequestCount(), 1u);
    EXPECT_EQ(ReadFile(dir.file("app/db.zqm")), kLinkFile);
  }
}

TEST_F(LinkUpdateTest, MissingHeaderValueAndMissingURL) {
  // The new env file keeps DB_URL but has no TOKEN. Headers are resolved before the first request,
  // so the refresh stops without asking the connector anything, even though its address is known.
  WriteFile(dir.file("base.env.yaml"), "subgraphs:\n  app:\n    DB_URL: " + connector.URL() + "\n");
  Error e = Refresh("db");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(common::TextOf(e),
            "Header \"Authorization\" does not have a value: No env var provided for key \"TOKEN\"");
  EXPECT_EQ(connector.RequestCount(), 0u);

  e = Refresh("nourl");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(common::TextOf(e), "Invalid URL for DataConnectorLink \"nourl\".");
}

// The read address has no fake server behind it, so a refresh that asked it as well could not
// count on an answer. The link's header is spelled in lower case and must still replace the
// default Content-Type, which means that names are matched without regard to case.
TEST_F(LinkUpdateTest, OnlyTheWriteURLIsAskedAndLinkHeadersReplaceTheDefault) {
  WriteFile(dir.file("app/rw.zqm"),
            "kind: DataConnectorLink\nversion: v1\ndefinition:\n  name: rw\n  url:\n    readWriteUrls:\n"
            "      read: {value: \"http://127.0.0.1:9\"}\n      write: {value: \"" +
                connector.URL() + "/\"}\n  headers:\n    content-type: {value: text/plain}\n");
  Error e = Refresh("rw");
  ASSERT_EQ(e, nullptr) << common::TextOf(e);
  auto reqs = connector.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  // Plain concatenation: a base ending in "/" gives two slashes.
  EXPECT_EQ(reqs[0].path, "//schema");
  EXPECT_EQ(reqs[1].path, "//capabilities");
  EXPECT_EQ(reqs[0].Header("Content-Type"), "text/plain");
  EXPECT_THAT(ReadFile(dir.file("app/rw.zqm")), HasSubstr("album"));
}

// By now the schema has been fetched successfully, yet the file must stay as it was: nothing is
// written until both answers are in, so a link never gets a new schema beside old capabilities.
TEST_F(LinkUpdateTest, CapabilitiesFailureCarriesItsOwnBody) {
  connector.SetCapabilities(fakes::Reply{500, "capabilities down", "text/plain"});
  Error e = Refresh("db");
  EXPECT_EQ(common::TextOf(e), "Fetching capabilities failed: capabilities down");
  EXPECT_EQ(ReadFile(dir.file("app/db.zqm")), kLinkFile);
}

// The value from the platform's record of a connector build.
TEST_F(LinkUpdateTest, FromABuildRecord) {
  const std::string id = fakes::ControlPlane::kDefaultUUID;
  const nlohmann::json fresh = {{"version", "v0.1"},
                                {"schema", nlohmann::json::parse(fakes::DataConnector::kSchema)},
                                {"capabilities", nlohmann::json::parse(fakes::DataConnector::kCapabilities)}};
  // A field's type reaching the JSON reader's bound: in the record's schema value it starts at
  // level 7, and 993 wrappers make it 1000 deep.
  nlohmann::json deep = fresh;
  deep["schema"]["object_types"]["Deep"]["fields"]["x"]["type"] = nlohmann::json::parse(NestedType(kMaxDepth - 7));
  // Builds the data part of the control plane's answer. Only the status and the schema vary
  // between cases; the schema may be null, as it is for builds that are unfinished or failed.
  auto record = [&](const std::string& status, nlohmann::json schema) {
    return nlohmann::json{{"connector_deployment_by_pk",
                           {{"id", id},
                            {"created_at", fakes::ControlPlane::kDefaultTime},
                            {"status", status},
                            {"schema", schema},
                            {"urls", nullptr},
                            {"url", nullptr},
                            {"message", nullptr}}}};
  };
  struct Case {
    std::string name;
    nlohmann::json data;  // null: the token is refused
    std::string want;     // empty: success
  };
  // The successful case stands last because it rewrites db.zqm, while every case before it
  // compares the file with kLinkFile. In the too deep case the field's type starts at level 9 of
  // the link file instead of 7, so 993 wrappers end at 9 + 993 = 1002.
  const std::vector<Case> cases = {
      {"in progress", record("building", nullptr),
       "ConnectorBuild \"" + id + "\" in progress. Please try again after some time. status: \"building\"."},
      {"failed", record("deploy_failed", nullptr),
       "ConnectorBuild \"" + id + "\" not successful. Unable to update DataConnectorLink."},
      {"unknown", nlohmann::json{{"connector_deployment_by_pk", nullptr}}, "ConnectorBuild \"" + id + "\" is invalid."},
      {"no schema", record("deploy_success", nullptr), "ConnectorBuild \"" + id + "\" returned an empty schema."},
      {"bad schema", record("deploy_success", {{"schema", {{"collections", 5}}}}),
       "ConnectorBuild \"" + id + "\" returned an invalid schema."},
      {"refused token", nullptr, "Invalid user session. Login with `vyx login` to continue."},
      // Read within the JSON reader's bound, but the link file would nest it two levels deeper
      // than the record does: past the YAML reader's bound.
      {"a schema the link file could not hold", record("deploy_success", deep),
       "Error writing zqm config for " + dir.file("app/db.zqm") +
           ": the connector's object type \"Deep\" (field \"x\") is nested too deep to be stored: yaml: "
           "definition.schema.schema.object_types.Deep.fields.x.type.underlying_type.underlying_type.underlying_type."
           "underlying_type... is nested 1002 levels deep, past the reader's bound of 1000 levels"},
      {"success", record("deploy_success", fresh), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.data.is_null()) {
      cp.EnqueueErrors("GetConnectorDeployment", {{{"message", "Authentication hook unauthorized this request"}}});
    } else {
      cp.EnqueueData("GetConnectorDeployment", c.data);
    }
    UpdateConnectorLinkParams p;
    p.ConnectorLinkName = "db";
    p.Subgraph = "app";
    // A build result that is already set makes Run look up that build's record instead of using
    // the link's URL. The final check of the test, that the connector got no request, confirms it
    // for all cases.
    p.BuildResult = pkg::build::BuildResult{};
    p.BuildResult->BuildID = *platform::uuid::UUID::Parse(id);
    Error e = p.Run(LinkServicesOf(*ec));
    if (c.want.empty()) {
      ASSERT_EQ(e, nullptr) << common::TextOf(e);
      EXPECT_THAT(ReadFile(dir.file("app/db.zqm")), HasSubstr("album"));
    } else {
      EXPECT_EQ(common::TextOf(e), c.want);
      EXPECT_EQ(ReadFile(dir.file("app/db.zqm")), kLinkFile);
    }
  }
  EXPECT_EQ(connector.RequestCount(), 0u);
}

// A link whose URL names a connector manifest: a build of that manifest (an endpoints build, which
// only resolves its endpoint) supplies the address.
TEST_F(LinkUpdateTest, FromAFreshBuildOfTheNamedManifest) {
  WriteFile(dir.file("app/mydb/connector/mydb.build.zqm"),
            "kind: ConnectorManifest\nversion: v1\nspec:\n  supergraphManifests:\n    - base\ndefinition:\n"
            "  name: mydb\n  type: endpoints\n  deployments:\n    - endpoint:\n        valueFromEnv: DB_URL\n");
  const std::string link =
      "kind: DataConnectorLink\nversion: v1\ndefinition:\n  name: mydb\n  url:\n    Fn::ManifestRef: mydb\n"
      "  schema:\n    version: v0.1\n    schema:\n      scalar_types: {}\n      object_types: {}\n"
      "      collections: []\n      functions: []\n      procedures: []\n    capabilities:\n      version: \"\"\n"
      "      capabilities:\n        query: {}\n        mutation: {}\n";
  WriteFile(dir.file("app/mydb/mydb.zqm"), link);
  // Both replacements have the length of the text they replace, 10 and 17 characters, so the
  // positions found in the unchanged link still fit after the first one. The result is a link
  // "lost" that refers to a manifest "gone", which no file defines.
  WriteFile(dir.file("app/lost/lost.zqm"), std::string(link).replace(link.find("name: mydb"), 10, "name: lost")
                                                 .replace(link.find("ManifestRef: mydb"), 17, "ManifestRef: gone"));
  UpdateConnectorLinkParams p;
  p.ConnectorLinkName = "mydb";
  p.Subgraph = "app";
  Error e = p.Run(LinkServicesOf(*ec));
  ASSERT_EQ(e, nullptr) << common::TextOf(e);
  EXPECT_FALSE(p.BuildResult.has_value());  // reset after success
  EXPECT_THAT(ReadFile(dir.file("app/mydb/mydb.zqm")), HasSubstr("album"));
  // The two requests went to the address that the build resolved from DB_URL, since the link
  // itself holds only a reference to the manifest. The same parameters are used again below, which
  // works because the build result was reset: the next run has to make its own build.
  EXPECT_EQ(connector.RequestCount(), 2u);
  EXPECT_THAT(err.str(), HasSubstr("DataConnectorLink \\\"mydb\\\" depends on ConnectorManifest \\\"mydb\\\". Creating "
                                   "ConnectorBuild from ConnectorManifest \\\"mydb\\\"..."));
  EXPECT_THAT(err.str(), HasSubstr("ConnectorBuild created successfully from ConnectorManifest \\\"mydb\\\". Updating "
                                   "DataConnectorLink..."));

  // A manifest that does not exist fails the build; nothing is written.
  p.ConnectorLinkName = "lost";
  e = p.Run(LinkServicesOf(*ec));
  EXPECT_THAT(common::TextOf(e), testing::StartsWith("Failed to create ConnectorBuild: "));
  EXPECT_THAT(common::TextOf(e), testing::EndsWith("."));
  EXPECT_THAT(ReadFile(dir.file("app/lost/lost.zqm")), Not(HasSubstr("album")));
}

// Checks the order of choice: a value that is present wins, then the env variable, and having
// neither is an error. The first row depends on presence being tracked apart from content, which
// is why the loop calls Set only for the fields a row gives.
TEST(ResolveValueTest, Table) {
  namespace md = common::metadata;
  struct Case {
    std::optional<std::string> value, from_env;
    std::string want;
    bool ok;
  };
  const EnvMap env{{"A", "a"}};
  const std::vector<Case> cases = {
      {"", "A", "", true},  // an empty value still wins
      {"v", std::nullopt, "v", true},
      {std::nullopt, "A", "a", true},
      {std::nullopt, "B", "No env var provided for key \"B\"", false},
      {std::nullopt, std::nullopt, "One of \"value\" or \"valueFromEnv\" must be specified in ConnectorManifest",
       false},
  };
  for (const auto& c : cases) {
    md::EnvironmentValue v;
    if (c.value) v.Value.Set(*c.value);
    if (c.from_env) v.ValueFromEnv.Set(*c.from_env);
    auto r = ResolveValue(v, env);
    ASSERT_EQ(r.ok(), c.ok);
    EXPECT_EQ(r.ok() ? *r : common::TextOf(r.error()), c.want);
  }
}

TEST(HTTPTokenTest, Table) {
  for (auto ok : {"Authorization", "X-Api-Key", "a!#$%&'*+-.^_`|~9"}) EXPECT_TRUE(IsHTTPToken(ok)) << ok;
  // A header name needs at least one character and may not hold a space, a colon, a line break or
  // a byte outside ASCII. A colon would end the name early, and a line break would begin another
  // header line.
  for (auto bad : {"", "X Api", "X:Y", "X\r\nY", "Ünï"}) EXPECT_FALSE(IsHTTPToken(bad)) << bad;
}

// The command's run on a fake project whose records are the fixture's files as the loader reads
// them, with a recorder as the editing tool.
class RunUpdateTest : public LinkUpdateTest {
 protected:
  void SetUp() override {
    // The base fixture has to run first: the lookups below need its context and the files it
    // wrote. Only the link "db" of "app" is registered with the fake project, so any other pair of
    // name and subgraph is reported as not found.
    LinkUpdateTest::SetUp();
    auto manifest = pkg::metadata::entrypoint::RefreshSourceMappedSupergraphManifest(*ec);
    ASSERT_TRUE(manifest.ok());
    project->Manifest = *manifest;
    auto env = pkg::metadata::entrypoint::GetEnvVars(*ec);
    ASSERT_TRUE(env.ok());
    project->Env = *env;
    auto link = pkg::metadata::entrypoint::GetDataConnectorLinkByName(*ec, "db", "app");
    ASSERT_TRUE(link.ok());
    project->Links[{"db", "app"}] = *link;
    project->Subgraphs = {"app"};
    project->Dir = dir.path();
  }

  // Describes a run without a subgraph, which the command has to infer from the project's list.
  // ProjectDir is deliberately not the real directory: the tool must receive it exactly as given,
  // while the link file is found through the project's records. The tool callback notes its
  // arguments and whether the spinner was active, then returns tool_answer, which is null unless a
  // test sets it.
  UpdateOptions Options() {
    return UpdateOptions{.Op = "command: vyx update data-connector-link.RunE",
                         .Name = "db",
                         .Subgraph = "",
                         .AddAllResources = true,
                         .Link = {.Project = project,
                                  .HTTP = ec->NoAuthHTTPClient,
                                  .Build = connectormanifest::BuildServicesOf(*ec),
                                  .Tool =
                                      [this](const std::vector<std::string>& args) {
                                        tool_calls.push_back(args);
                                        spinner_during_tool.push_back(spinner->Active());
                                        return tool_answer;
                                      },
                                  .ProjectDir = "given dir",
                                  .Spinner = spinner,
                                  .Context = ec->Context,
                                  .Log = ec->Logger}};
  }

  std::shared_ptr<testutil::FakeProject> project = std::make_shared<testutil::FakeProject>();
  // Declared before the spinner, whose initializer uses it, because members are initialized in the
  // order of their declaration.
  std::ostringstream spinner_out;
  std::shared_ptr<platform::term::Spinner> spinner = std::make_shared<platform::term::Spinner>(
      spinner_out, std::vector<std::string>{"."}, std::chrono::milliseconds(10), platform::term::Console::no);
  std::vector<std::vector<std::string>> tool_calls;
  std::vector<bool> spinner_during_tool;
  Error tool_answer;
};

TEST_F(RunUpdateTest, RefreshesTheOnlySubgraphsLinkAndHasTheToolAddItsEntities) {
  ASSERT_EQ(RunUpdate(Options()), nullptr) << err.str();
  EXPECT_THAT(ReadFile(dir.file("app/db.zqm")), HasSubstr("0.1.0"));
  EXPECT_EQ(connector.RequestCount(), 2u);
  ASSERT_EQ(tool_calls.size(), 1u);
  EXPECT_EQ(tool_calls[0], (std::vector<std::string>{"internal", "--projectDir", "given dir", "--subgraph", "app",
                                                     "--sm", "base", "update", "dataconnectorlink", "db"}));
  // Shown for the run, paused while the tool runs.
  EXPECT_EQ(spinner_during_tool, std::vector<bool>{false});
  EXPECT_FALSE(spinner->Active());
  EXPECT_THAT(err.str(), HasSubstr("Models and Commands added to the local metadata successfully."));

  // Without --add-all-resources the tool is not run; a failing tool is only a warning.
  UpdateOptions o = Options();
  o.AddAllResources = false;
  ASSERT_EQ(RunUpdate(o), nullptr);
  EXPECT_EQ(tool_calls.size(), 1u);
  tool_answer = common::New("exit status 1");
  ASSERT_EQ(RunUpdate(Options()), nullptr);
  EXPECT_EQ(tool_calls.size(), 2u);
  EXPECT_THAT(err.str(), HasSubstr("error tracking all entities: exit status 1"));
  EXPECT_THAT(err.str(), HasSubstr("Could not add Models and Commands"));
}

TEST_F(RunUpdateTest, SubgraphChoiceAndWrapping) {
  project->Subgraphs = {"app", "b"};
  // Two subgraphs are ambiguous and none leaves nothing to choose, so both give the same message.
  // The choice comes before any network traffic, as the request count below shows.
  EXPECT_EQ(common::TextOf(RunUpdate(Options())), "Could not infer Subgraph. Set it using `--subgraph`.");
  project->Subgraphs = {};
  EXPECT_EQ(common::TextOf(RunUpdate(Options())), "Could not infer Subgraph. Set it using `--subgraph`.");
  EXPECT_EQ(connector.RequestCount(), 0u);

  // A given subgraph wins over the only one, and is not checked beforehand.
  project->Subgraphs = {"only"};
  UpdateOptions o = Options();
  o.Subgraph = "app";
  ASSERT_EQ(RunUpdate(o), nullptr) << err.str();
  o.Subgraph = "x y";
  Error e = RunUpdate(o);
  EXPECT_EQ(common::TextOf(e), "DataConnectorLink db not found in Subgraph x y");
  // The error carries exactly one operation, the one passed in Options, so the command wraps a
  // failure once and the lookup adds no operation of its own.
  EXPECT_EQ(common::interror::Ops(e), std::vector<common::interror::Op>{"command: vyx update data-connector-link.RunE"});
  o.Subgraph = "";
  EXPECT_THAT(common::TextOf(RunUpdate(o)), HasSubstr("not found in Subgraph only"));
  // Four of the five runs failed before reaching the tool. The single call comes from the run with
  // the subgraph "app", the only one that updated a link.
  EXPECT_EQ(tool_calls.size(), 1u);
}

// A schema answer nested up to the YAML reader's bound is stored and loads again; one nested past
// it, although the JSON reader took it (its bound counts from the answer's root, the link file
// from the document's, three levels further out), is refused naming the connector's part to blame
// and the bound: the file stays as it was and the editing tool is not run on it.
TEST_F(RunUpdateTest, ASchemaNestedPastTheReadersBoundIsRefusedAndTheFileKept) {
  const std::string path = dir.file("app/db.zqm");
  // In the link file the root is level 1, definition 2, the stored value 3, the schema answer's
  // root 4: a field's type is level 9, each wrapper one more.
  auto object_type = [](int wrappers) {
    return R"({"scalar_types":{},"object_types":{"Deep":{"fields":{"x":{"type":)" + NestedType(wrappers) +
           R"(}}}},"collections":[],"functions":[],"procedures":[]})";
  };
  // A function's result type is level 7.
  auto function = [](int wrappers) {
    return R"({"scalar_types":{},"object_types":{},"collections":[],"functions":[{"name":"deep_fn","arguments":{},)"
           R"("result_type":)" +
           NestedType(wrappers) + R"(}],"procedures":[]})";
  };
  // A capability's content starts at level 7.
  auto capabilities = [](int levels) {
    return R"({"version":"0.1.0","capabilities":{"query":{"aggregates":)" + NestedObject(levels) +
           R"(},"mutation":{}}})";
  };
  // The message cuts a long path after twelve keys. Here these are the eight from definition to
  // type and four of the wrappers; for the capability below, six keys down to aggregates and six
  // times "a".
  const std::string deep_field = "the connector's object type \"Deep\" (field \"x\") is nested too deep to be stored: "
                                 "yaml: definition.schema.schema.object_types.Deep.fields.x.type.underlying_type."
                                 "underlying_type.underlying_type.underlying_type... is nested ";
  struct Case {
    std::string name;
    std::string schema, capabilities;
    std::string want;  // empty: stored
  };
  // The innermost mapping of a field's type is at 9 + wrappers: 991 give 1000, which is stored,
  // and 992 give 1001, which is refused. The JSON reader sees the same type at level 6, so 994
  // wrappers still pass it (6 + 994 = 1000) and fail only at 1003 in the link file, while 995 are
  // stopped during parsing. A capability of n levels ends at 6 + n, so 994 is its limit.
  const std::vector<Case> cases = {
      {"a field's type just inside", object_type(kMaxDepth - 9), fakes::DataConnector::kCapabilities, ""},
      {"a field's type just past", object_type(kMaxDepth - 8), fakes::DataConnector::kCapabilities,
       "Error writing zqm config for " + path + ": " + deep_field +
           "1001 levels deep, past the reader's bound of 1000 levels"},
      {"a field's type at the JSON reader's bound", object_type(kMaxDepth - 6), fakes::DataConnector::kCapabilities,
       deep_field + "1003 levels deep, past the reader's bound of 1000 levels"},
      {"a field's type past the JSON reader's bound", object_type(kMaxDepth - 5), fakes::DataConnector::kCapabilities,
       "Error parsing fetched schema: json: nesting deeper than 1000"},
      {"a function's result type just inside", function(kMaxDepth - 7), fakes::DataConnector::kCapabilities, ""},
      {"a function's result type just past", function(kMaxDepth - 6), fakes::DataConnector::kCapabilities,
       "the connector's function \"deep_fn\" (result type) is nested too deep to be stored: yaml: "
       "definition.schema.schema.functions[0].result_type.underlying_type"},
      {"a capability just inside", fakes::DataConnector::kSchema, capabilities(kMaxDepth - 6), ""},
      {"a capability just past", fakes::DataConnector::kSchema, capabilities(kMaxDepth - 5),
       "the connector's capability \"query.aggregates\" is nested too deep to be stored: yaml: "
       "definition.schema.capabilities.capabilities.query.aggregates.a.a.a.a.a.a... is nested 1001 levels deep, "
       "past the reader's bound of 1000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cases that succeed rewrite the file, so each one starts from the original text again. Both
    // answers are set every time as well, because a case that varies only one of them must not
    // inherit the other from the case before.
    WriteFile(path, kLinkFile);
    connector.SetSchema(fakes::Reply{200, c.schema});
    connector.SetCapabilities(fakes::Reply{200, c.capabilities});
    tool_calls.clear();
    Error e = RunUpdate(Options());
    if (!c.want.empty()) {
      ASSERT_NE(e, nullptr);
      EXPECT_THAT(common::TextOf(e), HasSubstr(c.want));
      EXPECT_EQ(ReadFile(path), kLinkFile);
      EXPECT_TRUE(tool_calls.empty());
      continue;
    }
    ASSERT_EQ(e, nullptr) << common::TextOf(e);
    EXPECT_EQ(tool_calls.size(), 1u);
    // What was stored loads again, whole.
    const std::string stored = ReadFile(path);
    EXPECT_NE(stored, kLinkFile);
    // Forces a real load from disk, so the stored text passes through the YAML reader with its
    // depth limit. Without this the lookup could answer from a manifest loaded before the write.
    ec->SourceMappedSupergraphManifest.store(nullptr);
    auto loaded = pkg::metadata::entrypoint::GetDataConnectorLinkByName(*ec, "db", "app");
    ASSERT_TRUE(loaded.ok()) << common::TextOf(loaded.error());
    common::metadata::SchemaResponse schema;
    // Parses the connector's answer into the same types the loaded link uses and compares values.
    // The text can't be compared, since the answer is JSON and the stored form is YAML.
    ASSERT_EQ(pkg::types::FromJSON(c.schema, schema), nullptr);
    EXPECT_EQ(loaded->Link.Definition.Val.Schema.Val.Schema.Val, schema);
    common::metadata::CapabilitiesResponse caps;
    ASSERT_EQ(pkg::types::FromJSON(c.capabilities, caps), nullptr);
    EXPECT_EQ(loaded->Link.Definition.Val.Schema.Val.Capabilities.Val, caps);
  }
}

}  // namespace
}  // namespace vyx::commands::resource::connectorlink
