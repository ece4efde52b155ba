// Black-box tests of `vyx dev`: the pre-run's refusals, the first round, a metadata change leading
// to one more supergraph build, and the stop on an interrupt.
#include <signal.h>

#include "e2e/vyx_runner.h"
#include "fakes/control_plane.h"

namespace vyx::e2e {
namespace {

using std::chrono::milliseconds;
using testing::HasSubstr;

constexpr milliseconds kPatience(20000);

class DevE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    project = sb.home.file("proj");
    testutil::WriteFile(project + "/zorvin.yaml",
                        "version: v1\nproject: p\nsubgraphs:\n  app:\n    path: ./app\ndefaultSupergraphManifest: base\n");
    testutil::WriteFile(project + "/base.supergraph.zqm",
                        "kind: SupergraphManifest\nversion: v1\ndefinition:\n  name: base\n");
    testutil::WriteFile(project + "/app/model.zqm", "kind: Model\nversion: v1\ndefinition:\n  name: M\n");
    sb.env["ZORVIN_VYX_PAT"] = "TOKEN";
    cp.Start();
    sb.env["ZORVIN_VYX_CONTROL_PLANE_HOST"] = cp.URL();
  }

  // The telemetry posts of one topic so far.
  std::vector<nlohmann::json> Posts(const std::string& topic) const {
    std::vector<nlohmann::json> out;
    for (const auto& p : sb.TelemetryPosts()) {
      if (p.is_object() && p.value("topic", "") == topic) out.push_back(p);
    }
    return out;
  }

  // Waits until `n` telemetry posts have arrived.
  bool WaitForPosts(size_t n) const { return sb.telemetry.WaitForRequests(n, kPatience); }

  Sandbox sb;
  fakes::ControlPlane cp;
  std::string project;
};

TEST_F(DevE2E, ThePreRunRefusesWithoutLoginOrProject) {
  auto r = sb.Run({"dev", "--dir", project}, {{"ZORVIN_VYX_PAT", ""}});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(FinalError(r.err), "Not logged in. Run `vyx login` to log in to Zorvin VYX");

  auto none = sb.Run({"watch", "--dir", sb.home.file("empty")});
  EXPECT_EQ(none.exit_code, 1);
  EXPECT_EQ(FinalError(none.err),
            "Project directory/zorvin.yaml not found. Please provide the path to the Zorvin local project via --dir flag");
}

TEST_F(DevE2E, AMetadataChangeGivesOneMoreBuildAndAnInterruptEndsWithStatusZero) {
  auto child = platform::proc::Start(sb.Spec({"dev", "--dir", project, "extra", "args"}));
  ASSERT_TRUE(child.ok()) << child.error();
  // The first round ends with the first supergraph build's event.
  ASSERT_TRUE(WaitForPosts(1));
  auto first = Posts("cli_watch_build_test");
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0]["data"]["build_version"], "v1") << first[0].dump();
  ASSERT_EQ(cp.Calls("CreateBuild").size(), 1u);
  EXPECT_THAT(cp.Calls("CreateBuild")[0].request.body, HasSubstr("Dev build - "));

  // A change of a metadata file gives one more build. The watchers are made just after the first
  // build's event, so a change made before they exist goes unseen: change again until one counts.
  testutil::WriteFile(project + "/app/notes.txt", "not metadata");
  bool rebuilt = false;
  for (int i = 0; i < 10 && !rebuilt; i++) {
    testutil::WriteFile(project + "/app/model.zqm",
                        "kind: Model\nversion: v1\ndefinition:\n  name: N" + std::to_string(i) + "\n");
    rebuilt = sb.telemetry.WaitForRequests(2, milliseconds(5000));
  }
  ASSERT_TRUE(rebuilt);
  EXPECT_EQ(Posts("cli_watch_build_test").size(), cp.Calls("CreateBuild").size());

  child->Signal(SIGINT);
  auto st = child->Wait();
  ASSERT_TRUE(st.ok()) << st.error();
  EXPECT_EQ(st->exit_code, 0) << st->err;
  EXPECT_TRUE(Logged(st->err, "warn", "Interrupt received. Terminating VYX development mode...")) << st->err;
  EXPECT_TRUE(Logged(st->err, "info", "VYX development mode terminated.")) << st->err;
  EXPECT_TRUE(Logged(st->err, "info", "Changes detected in .zqm files.")) << st->err;
  // The build table, once per build.
  size_t tables = 0;
  for (size_t at = 0; (at = st->out.find("https://api.fake/graphql", at)) != std::string::npos; at++) tables++;
  EXPECT_EQ(tables, cp.Calls("CreateBuild").size()) << st->out;

  // The run's own event carries the development mode's keys.
  auto runs = Posts("cli_test");
  ASSERT_EQ(runs.size(), 1u);
  const auto& payload = runs[0]["data"]["payload"];
  EXPECT_TRUE(payload.contains("watch_start")) << runs[0].dump();
  EXPECT_TRUE(payload.contains("watch_end")) << runs[0].dump();
  EXPECT_TRUE(payload["watch_duration_seconds"].is_number_float()) << runs[0].dump();
}

// A link that names an endpoint connector gets that connector's URL in the first build.
TEST_F(DevE2E, TheFirstBuildUsesTheURLOfTheConnectorsItBuilt) {
  const std::string endpoint = cp.URL() + "/connector";
  testutil::WriteFile(project + "/app/db.zqm",
                      "kind: DataConnectorLink\nversion: v1\ndefinition:\n  name: db\n  url:\n"
                      "    Fn::ManifestRef: ep\n");
  testutil::WriteFile(project + "/app/connector/ep.zqm",
                      "kind: ConnectorManifest\nversion: v1\ndefinition:\n  name: ep\n  type: endpoints\n"
                      "  deployments:\n    - endpoint:\n        value: " + endpoint + "\n");
  auto child = platform::proc::Start(sb.Spec({"dev", "--dir", project}));
  ASSERT_TRUE(child.ok()) << child.error();
  ASSERT_TRUE(WaitForPosts(1));
  auto calls = cp.Calls("CreateBuild");
  ASSERT_EQ(calls.size(), 1u);
  auto payload = nlohmann::json::parse(calls[0].Variables()["metadataJson"].get<std::string>());
  nlohmann::json url;
  for (const auto& o : payload["subgraphs"][0]["objects"]) {
    if (o["kind"] == "DataConnectorLink") url = o["definition"]["url"];
  }
  EXPECT_EQ(url, (nlohmann::json{{"singleUrl", {{"value", endpoint}}}})) << payload.dump();
  child->Signal(SIGINT);
  auto st = child->Wait();
  ASSERT_TRUE(st.ok()) << st.error();
  EXPECT_EQ(st->exit_code, 0) << st->err;
  // The connector's build is printed before the supergraph build's table.
  EXPECT_THAT(st->out, HasSubstr(endpoint)) << st->out;
}

}  // namespace
}  // namespace vyx::e2e
