#include "commands/resource/connectormanifest/add.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "pkg/context/context.h"
#include "pkg/metadata/project.h"
#include "pkg/yaml/yaml.h"
#include "testutil/testutil.h"

namespace vyx::commands::resource::connectormanifest {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testutil::ReadFile;
using testutil::TempDir;
using testutil::WriteFile;

class AddConnectorManifestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(dir.file("project/zorvin.yaml"),
              "version: v1\nproject: p\nsubgraphs:\n  app:\n    path: ./app\ndefaultSupergraphManifest: base\n");
    WriteFile(dir.file("project/base.supergraph.zqm"),
              "kind: SupergraphManifest\nversion: v1\ndefinition:\n  name: base\n");
    WriteFile(dir.file("project/app/existing/connector/existing.build.zqm"),
              "kind: ConnectorManifest\nversion: v1\ndefinition:\n  name: existing\n  type: endpoints\n"
              "  deployments:\n    - endpoint:\n        value: http://x\n");
    const std::string pkg = dir.file("home/hub-connectors/zorvin/postgres/v2.1.0/");
    WriteFile(pkg + ".zorvin-connector/connector-metadata.yaml",
              "packagingDefinition: {type: PrebuiltDockerImage}\nsupportedEnvironmentVariables:\n"
              "  - name: CONNECTION_URI\n    description: where the database is\n"
              "  - name: POOL\n    value: \"5\"\n  - name: \"\"\n  - description: no name\n"
              "  - name: POOL\n    value: \"10\"\n");
    WriteFile(pkg + ".zorvin-connector/.dockerignore", "*.log\n");
    WriteFile(pkg + "Dockerfile", "FROM scratch\n");
    WriteFile(pkg + "config/app.json", "{}\n");
    ec = pkg::context::ExecutionContext::New({"vyx"}, out, err, in);
    auto cfg = pkg::metadata::ParseProjectConfig(ReadFile(dir.file("project/zorvin.yaml")));
    ASSERT_TRUE(cfg.ok());
    ec->ZorvinProjectConfig = *cfg;
    ec->ActualProjectDirPath = dir.file("project");
    ec->GlobalConfigDir = dir.file("home");
  }

  ConnectorAddOpts Opts(std::string name, std::string type, std::string ref = "") {
    return ConnectorAddOpts{"app", std::move(name), std::move(type), std::move(ref), false};
  }

  TempDir dir;
  std::ostringstream out, err;
  std::istringstream in;
  std::unique_ptr<pkg::context::ExecutionContext> ec;
};

constexpr const char kEmptyLink[] =
    "kind: DataConnectorLink\n"
    "version: v1\n"
    "definition:\n"
    "  name: mydb\n"
    "  url:\n"
    "    Fn::ManifestRef: mydb\n"
    "  schema:\n"
    "    version: v0.1\n"
    "    schema:\n"
    "      scalar_types: {}\n"
    "      object_types: {}\n"
    "      collections: []\n"
    "      functions: []\n"
    "      procedures: []\n"
    "    capabilities:\n"
    "      version: \"\"\n"
    "      capabilities:\n"
    "        query: {}\n"
    "        mutation: {}\n";

TEST_F(AddConnectorManifestTest, EndpointWritesTheManifestAndTheLink) {
  ASSERT_EQ(ExecuteAddConnectorManifest(Opts("mydb", "endpoints"), *ec), nullptr) << err.str();
  EXPECT_EQ(ReadFile(dir.file("project/app/mydb/connector/mydb.build.zqm")),
            "kind: ConnectorManifest\n"
            "version: v1\n"
            "spec:\n"
            "  supergraphManifests:\n"
            "    - base\n"
            "definition:\n"
            "  name: mydb\n"
            "  type: endpoints\n"
            "  deployments:\n"
            "    - endpoint:\n"
            "        value: \"\"\n");
  EXPECT_EQ(ReadFile(dir.file("project/app/mydb/mydb.zqm")), kEmptyLink);
  EXPECT_THAT(out.str(), HasSubstr("Next, add your self-deployed connector's URI as the value for the endpoint field "
                                   "in app/mydb/connector/mydb.build.zqm file and run `vyx dev`"));
}

TEST_F(AddConnectorManifestTest, HubConnectorCopiesTheBuildContextAndItsVariables) {
  ASSERT_EQ(ExecuteAddConnectorManifest(Opts("mydb", "cloud", "zorvin/postgres:v2.1.0"), *ec), nullptr) << err.str();
  EXPECT_EQ(ReadFile(dir.file("project/app/mydb/connector/mydb.build.zqm")),
            "kind: ConnectorManifest\n"
            "version: v1\n"
            "spec:\n"
            "  supergraphManifests:\n"
            "    - base\n"
            "definition:\n"
            "  name: mydb\n"
            "  type: cloud\n"
            "  connector:\n"
            "    type: hub\n"
            "    name: zorvin/postgres:v2.1.0\n"
            "  deployments:\n"
            "    - context: .\n"
            "      env:\n"
            "        CONNECTION_URI:\n"
            "          value: \"\"\n"
            "        POOL:\n"
            "          value: \"10\"\n");
  EXPECT_EQ(ReadFile(dir.file("project/app/mydb/connector/Dockerfile")), "FROM scratch\n");
  EXPECT_EQ(ReadFile(dir.file("project/app/mydb/connector/config/app.json")), "{}\n");
  EXPECT_FALSE(fs::exists(dir.file("project/app/mydb/connector/.zorvin-connector")));
  EXPECT_THAT(err.str(), HasSubstr("invalid format for supported environment variable"));
  EXPECT_THAT(out.str(), HasSubstr("Next, add your Postgres Connection URI"));
}

TEST_F(AddConnectorManifestTest, RefusalsLeaveWhatWasThere) {
  // A name the subgraph already uses fails before anything is created.
  Error e = ExecuteAddConnectorManifest(Opts("existing", "endpoints"), *ec);
  EXPECT_EQ(common::TextOf(e), "ConnectorManifest \"existing\" already exists in Subgraph \"app\"");
  EXPECT_EQ(ReadFile(dir.file("project/app/existing/connector/existing.build.zqm")).substr(0, 23),
            "kind: ConnectorManifest");

  // A link directory holding anything is refused and left as it was.
  WriteFile(dir.file("project/app/busy/notes.txt"), "mine\n");
  e = ExecuteAddConnectorManifest(Opts("busy", "endpoints"), *ec);
  EXPECT_EQ(common::TextOf(e), dir.file("project/app/busy") + " is not empty");
  EXPECT_EQ(ReadFile(dir.file("project/app/busy/notes.txt")), "mine\n");

  // An empty one is reused.
  fs::create_directories(dir.file("project/app/empty"));
  EXPECT_EQ(ExecuteAddConnectorManifest(Opts("empty", "endpoints"), *ec), nullptr);
  EXPECT_TRUE(fs::exists(dir.file("project/app/empty/empty.zqm")));

  // --clean with endpoints has no package to clean.
  auto clean = Opts("other", "endpoints");
  clean.Clean = true;
  e = ExecuteAddConnectorManifest(clean, *ec);
  EXPECT_THAT(common::TextOf(e), testing::StartsWith("unable to clean: "));
  EXPECT_FALSE(fs::exists(dir.file("project/app/other")));
}

TEST_F(AddConnectorManifestTest, AFailureAfterTheChecksRemovesTheLinkDirectory) {
  WriteFile(dir.file("home/hub-connectors/zorvin/postgres/v2.1.0/.zorvin-connector/connector-metadata.yaml"),
            "packagingDefinition: {}\n");
  Error e = ExecuteAddConnectorManifest(Opts("mydb", "cloud", "zorvin/postgres:v2.1.0"), *ec);
  EXPECT_EQ(common::TextOf(e),
            "field 'supportedEnvironmentVariables' not found in .zorvin-connector/connector-metadata.yaml");
  EXPECT_FALSE(fs::exists(dir.file("project/app/mydb")));
}

TEST_F(AddConnectorManifestTest, SupportedVariablesOfWrongShape) {
  struct Case {
    std::string yaml, want;
  };
  const std::vector<Case> cases = {
      {"supportedEnvironmentVariables: 5\n", "unable to parse supported env vars"},
      {"supportedEnvironmentVariables: [5]\n", "unable to parse supported env var list element"},
      {"supportedEnvironmentVariables: [{name: [a]}]\n", "expected 'name' to be string in supported environment variables"},
      {"supportedEnvironmentVariables: [{name: a, description: {x: 1}}]\n",
       "expected 'description' to be string in supported environment variables"},
      {"supportedEnvironmentVariables: [{name: a, value: [1]}]\n",
       "expected 'value' to be string in supported environment variables"},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<std::string, std::string>> env;
    EXPECT_EQ(common::TextOf(SetEnvVars(c.yaml, env, *ec)), c.want) << c.yaml;
  }
}

// The metadata file is read as the shared YAML decoder reads: a file without a document is the
// end-of-input error, and only the first document counts.
TEST_F(AddConnectorManifestTest, MetadataFileWithoutADocumentIsTheEndOfInputError) {
  for (const std::string yaml : {"", "\n\n", "# only a comment\n"}) {
    std::vector<std::pair<std::string, std::string>> env;
    Error e = SetEnvVars(yaml, env, *ec);
    EXPECT_TRUE(common::Is(e, pkg::yaml::ErrEOF)) << common::TextOf(e);
    EXPECT_EQ(common::TextOf(e), "EOF");
  }
  std::vector<std::pair<std::string, std::string>> env;
  EXPECT_EQ(SetEnvVars("supportedEnvironmentVariables: [{name: A, value: a}]\n---\n: [bad\n", env, *ec), nullptr);
  EXPECT_EQ(env, (std::vector<std::pair<std::string, std::string>>{{"A", "a"}}));

  WriteFile(dir.file("home/hub-connectors/zorvin/postgres/v2.1.0/.zorvin-connector/connector-metadata.yaml"), "");
  Error e = ExecuteAddConnectorManifest(Opts("mydb", "cloud", "zorvin/postgres:v2.1.0"), *ec);
  EXPECT_TRUE(common::Is(e, pkg::yaml::ErrEOF)) << common::TextOf(e);
  EXPECT_FALSE(fs::exists(dir.file("project/app/mydb")));
}

// The pre-run picks the subgraph before it checks the name; the run gets the filled values.
TEST_F(AddConnectorManifestTest, PreRunChoosesTheSubgraphFirstThenChecksTheName) {
  std::vector<ConnectorAddOpts> ran;
  // A fresh command tree for every command line, as every process has.
  auto execute = [&](const platform::cli::ArgList& words) {
    auto root = std::make_shared<platform::cli::Command>();
    root->Use = "vyx";
    auto add = std::make_shared<platform::cli::Command>();
    add->Use = "add";
    add->AddCommand(NewAddCmd(ec.get(), [&](const AddOptions& o) {
      ran.push_back(o.Values);
      return Error();
    }));
    root->AddCommand(add);
    root->SetOut(&out);
    root->SetErr(&err);
    return common::TextOf(root->Execute(words));
  };

  EXPECT_EQ(execute({"add", "cm", "my-db", "--type", "cloud"}),
            "ConnectorManifest name must start with an alphabet and must only contain alphanumeric characters and _");
  ASSERT_EQ(execute({"add", "connector-manifest", "db_1", "--type", "endpoints", "--clean"}), "<nil>");
  ASSERT_EQ(ran.size(), 1u);
  EXPECT_EQ(ran[0].SubgraphName, "app");
  EXPECT_EQ(ran[0].ConnectorManifestName, "db_1");
  EXPECT_EQ(ran[0].ConnectorType, "endpoints");
  EXPECT_TRUE(ran[0].Clean);

  // Two subgraphs: without --subgraph the subgraph message comes before the name check.
  auto cfg = pkg::metadata::ParseProjectConfig(
      "version: v1\nproject: p\nsubgraphs:\n  app:\n    path: ./app\n  b:\n    path: ./b\n"
      "defaultSupergraphManifest: base\n");
  ASSERT_TRUE(cfg.ok());
  ec->ZorvinProjectConfig = *cfg;
  EXPECT_EQ(execute({"add", "ConnectorManifest", "1db", "--type", "cloud"}), "Specify subgraph with --subgraph");
  EXPECT_EQ(execute({"add", "cm", "1db", "-s", "b", "--type", "cloud"}),
            "ConnectorManifest name must start with an alphabet and must only contain alphanumeric characters and _");
  ASSERT_EQ(execute({"add", "cm", "db", "-s", "nowhere", "--type", "cloud"}), "<nil>");
  EXPECT_EQ(ran.back().SubgraphName, "nowhere");
}

TEST(ValidateAddOptsTest, Table) {
  struct Case {
    std::string type, ref, want;
  };
  const std::vector<Case> cases = {
      {"cloud", "zorvin/postgres", "<nil>"},
      {"endpoints", "", "<nil>"},
      {"Cloud", "", "ConnectorManifest type must be cloud or endpoints."},
      {"", "", "ConnectorManifest type must be cloud or endpoints."},
      {"endpoints", "zorvin/postgres", "--hub-connector cannot be used along with --type=endpoints."},
      {"cloud", "", "--hub-connector should be specified when --type is \"cloud\"."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(common::TextOf(ValidateAddOpts({"app", "db", c.type, c.ref, false})), c.want) << c.type << " " << c.ref;
  }
}

TEST(RunAddTest, ResolvesTheHubReferenceAmongItsOwnVersions) {
  AddOptions o;
  o.Op = "command: vyx add connector-manifest.RunE";
  o.Values = {"app", "db", "cloud", "zorvin/postgres:2", false};
  std::string asked;
  o.HubVersions = [&](const std::string& ns, const std::string& name) -> Result<std::vector<std::string>> {
    asked = ns + "/" + name;
    return std::vector<std::string>{"v2.1.0", "v2.3.1", "v3.0.0"};
  };
  ConnectorAddOpts done;
  o.Execute = [&](const ConnectorAddOpts& v) {
    done = v;
    return Error();
  };
  ASSERT_EQ(RunAdd(o), nullptr);
  EXPECT_EQ(asked, "zorvin/postgres");
  EXPECT_EQ(done.ConnectorRef, "zorvin/postgres:v2.3.1");

  o.Values.ConnectorRef = "zorvin/postgres:4";
  EXPECT_THAT(common::TextOf(RunAdd(o)), testing::StartsWith("unable to find version 4: "));
  o.Values.ConnectorRef = "../..:1";
  EXPECT_THAT(common::TextOf(RunAdd(o)), testing::StartsWith("unable to parse --hub-connector: "));
  o.HubVersions = [](const std::string&, const std::string&) -> Result<std::vector<std::string>> {
    return common::New("error fetching connector list: down");
  };
  o.Values.ConnectorRef = "zorvin/postgres";
  EXPECT_EQ(common::TextOf(RunAdd(o)), "unable to fetch connector versions: error fetching connector list: down");
}

}  // namespace
}  // namespace vyx::commands::resource::connectormanifest
