// Black-box tests of `vyx update connector-manifest`: the connector's update command runs through
// the shell with the connector environment, and an interrupt leaves no process it started behind.
#include <signal.h>

#include <filesystem>

#include "e2e/vyx_runner.h"
#include "fakes/package_store.h"

namespace vyx::e2e {
namespace {

using testing::HasSubstr;
using testing::Not;

constexpr const char* kToken = "e2e-token-90210";

class ConnectorUpdateE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    project = sb.home.file("proj");
    record = sb.home.file("record.txt");
    testutil::WriteFile(project + "/zorvin.yaml",
                        "version: v1\nproject: p\nsubgraphs:\n  app:\n    path: ./app\ndefaultSupergraphManifest: base\n");
    testutil::WriteFile(project + "/base.supergraph.zqm",
                        "kind: SupergraphManifest\nversion: v1\ndefinition:\n  name: base\n");
    testutil::WriteFile(project + "/app/connector/mydb/connector.zqm",
                        "kind: ConnectorManifest\nversion: v1\ndefinition:\n  name: mydb\n  type: cloud\n"
                        "  connector:\n    type: hub\n    name: acme/pg:v1.0.0\n  deployments:\n    - context: .\n"
                        "      env:\n        RECORD:\n          value: " + record + "\n");
    ASSERT_GT(store.Start(), 0);
    sb.env["ZORVIN_VYX_PAT"] = kToken;
    sb.env["ZORVIN_VYX_ENABLE_TELEMETRY"] = "false";
    sb.env["ZORVIN_VYX_CONNECTOR_DEFINITION_BUCKET"] = store.bucket();
    sb.env["ZORVIN_VYX_INTERNAL_CONNECTOR_PACKAGE_STORE_URL"] = store.URL();
  }

  void Package(const std::string& metadata) {
    store.Put("acme", "pg", "v1.0.0", {{".zorvin-connector/connector-metadata.yaml", metadata}});
  }

  Sandbox sb;
  fakes::PackageStore store;
  std::string project, record;
};

TEST_F(ConnectorUpdateE2E, TheUpdateCommandGetsTheConnectorEnvironment) {
  Package("commands:\n  update: env > \"$RECORD\"; echo done\n");
  auto r = sb.Run({"update", "connector-manifest", "mydb", "--dir", project, "--log-level", "DEBUG"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "done\n");
  std::string env = testutil::ReadFile(record);
  EXPECT_THAT(env, HasSubstr(std::string("ZORVIN_PLUGIN_VYX_PAT=") + kToken + "\n"));
  EXPECT_THAT(env, HasSubstr("ZORVIN_PLUGIN_DISABLE_TELEMETRY=true\n"));
  EXPECT_THAT(env, HasSubstr("ZORVIN_PLUGIN_LOG_LEVEL=DEBUG\n"));
  EXPECT_THAT(env, HasSubstr("ZORVIN_PLUGIN_CONNECTOR_CONTEXT_PATH=" + project + "/app/connector/mydb\n"));
  EXPECT_TRUE(Logged(r.err, "info", "Updating ConnectorManifest \"mydb\" in Subgraph \"app\"")) << r.err;
  EXPECT_TRUE(Logged(r.err, "info", "ConnectorManifest \"mydb\" updated successfully")) << r.err;
  EXPECT_THAT(r.err, Not(HasSubstr(kToken)));

  Package("commands:\n  update: exit 3\n");
  std::filesystem::remove_all(sb.home.file(".vyx/hub-connectors"));  // fetched again
  r = sb.Run({"update", "cm", "mydb", "--dir", project, "--log-level", "DEBUG"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(FinalError(r.err), "\"update\" failed with error: exit status 3") << r.err;
  EXPECT_THAT(r.err, Not(HasSubstr(kToken)));
}

TEST_F(ConnectorUpdateE2E, ABackgroundJobOfTheCommandEndsWithIt) {
  Package("commands:\n  update: sleep 1002 & echo $! > \"$RECORD.tmp\"; mv \"$RECORD.tmp\" \"$RECORD\"; exit 0\n");
  auto r = sb.Run({"update", "connector-manifest", "mydb", "--dir", project});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  pid_t background = std::stoi(testutil::ReadFile(record));
  EXPECT_TRUE(testutil::WaitProcessGone(background)) << background;
  ::kill(background, SIGKILL);  // should the check fail, leave nothing behind
}

TEST_F(ConnectorUpdateE2E, AnInterruptLeavesNoProcessOfTheCommandBehind) {
  Package("commands:\n  update: sleep 60 & echo $! > \"$RECORD.tmp\"; mv \"$RECORD.tmp\" \"$RECORD\"; wait\n");
  auto child = platform::proc::Start(sb.Spec({"update", "connector-manifest", "mydb", "--dir", project}));
  ASSERT_TRUE(child.ok()) << child.error();
  // The grandchild's id appears once the command runs.
  ASSERT_TRUE(testutil::WaitFileExists(record));
  pid_t grandchild = std::stoi(testutil::ReadFile(record));
  child->Signal(SIGINT);
  auto st = child->Wait();
  ASSERT_TRUE(st.ok()) << st.error();
  EXPECT_EQ(st->exit_code, 1) << st->err;
  EXPECT_TRUE(testutil::WaitProcessGone(grandchild)) << grandchild;
}

}  // namespace
}  // namespace vyx::e2e
