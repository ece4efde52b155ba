/*
 * Checks the connector build from three sides: RunBuild with faked services, the builder made by
 * ConnectorBuilderOf, and the command itself on a project written to disk. RunBuildTest queues
 * control-plane replies before a run, then looks at the recorded calls, the upload and the printed
 * text. BuildCmdTest needs Prepare before Execute, because Prepare creates the context that the
 * command works on. A test that concerns only the choice of options passes its own run function,
 * which stores them in place of building.
 */
#include "commands/resource/connectormanifest/build.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <sstream>

#include "common/interror/interror.h"
#include "pkg/context/context.h"
#include "pkg/tarutil/tarutil.h"
#include "testutil/command_fixture.h"
#include "testutil/fake_project.h"
#include "testutil/testutil.h"

namespace vyx::commands::resource::connectormanifest {
namespace {

using ::testing::HasSubstr;

// RunBuild on a record of fakes: the control-plane fake, a project of two connector manifests
// ("db" built on the platform, "ep" an endpoint), a package whose ignore file leaves out *.log and
// an upload that keeps what it was sent.
class RunBuildTest : public testutil::CommandFixture {
 protected:
  // Of the two files in the build context, trace.log matches the ignore pattern "*.log" and
  // main.go does not, so a correct archive holds one file. The "ep" manifest names the variable
  // EP_URL instead of a literal address, which makes its result depend on the merged environment.
  void SetUp() override {
    CommandFixture::SetUp();
    testutil::WriteFile(ctx_.file("main.go"), "package main\n");
    testutil::WriteFile(ctx_.file("trace.log"), "noise\n");
    db_.ConnectorManifest.Kind.Val = "ConnectorManifest";
    auto& def = db_.ConnectorManifest.Definition.Val;
    def.Name.Val = "db";
    def.Type.Val = "cloud";
    def.Connector.emplace().Val.Name.Set("acme/pg:v1.0.0");
    db_.ConnectorBuildContextPath = ctx_.path();
    auto& ep = ep_.ConnectorManifest.Definition.Val;
    ep.Name.Val = "ep";
    ep.Type.Val = "endpoints";
    ep.Deployments.Val.emplace().emplace_back().Endpoint.emplace().Val.ValueFromEnv.Set("EP_URL");
  }

  // The project: a supergraph manifest, the two connector manifests in subgraph "app" and an env
  // file with values for "app". Made anew for each record (project_ is the last one).
  std::shared_ptr<testutil::FakeProject> Project() {
    // The test and the options share this one object, so the reads recorded during a run can be
    // inspected afterwards through project_.
    auto project = project_ = std::make_shared<testutil::FakeProject>();
    project->Manifest = testutil::NamedManifest("base");
    project->ConnectorManifests[{"db", "app"}] = db_;
    project->ConnectorManifests[{"ep", "app"}] = ep_;
    project->Env.Subgraphs.emplace()["app"] =
        common::metadata::cli_manifest::SubgraphEnv{{"DB_URL", "from-file"}, {"EP_URL", "http://ep"}};
    return project;
  }

  BuildOptions Options(const std::string& name, const std::string& format) {
    // Each call makes a new project, so the recorded reads start empty for every run. The one
    // entry in Envs, A=1, has no counterpart in the env file and must appear beside the file's
    // values.
    return BuildOptions{
        .Op = "op",
        .ConnectorManifestName = name,
        .SubgraphName = "app",
        .Envs = {"A=1"},
        .Build =
            {
                .API = API(),
                .ProjectName = "p",
                .Project = Project(),
                .BuildIgnore = [](const std::string& reference) -> Result<std::string> {
                  // Answers for the connector name that SetUp gives "db" and fails for any other,
                  // so a wrong reference shows up as a build error.
                  if (reference != "acme/pg:v1.0.0") return common::New("unknown package " + reference);
                  return std::string("*.log\n");
                },
                .Upload = [this](const std::string& url, const std::string& body) -> Error {
                  uploads_.push_back({url, body});
                  // The state is noted at the moment of the upload, since the spinner has stopped
                  // again by the time the run returns.
                  spinning_at_upload_ = spinner_->Active();
                  return nullptr;
                },
                .PollInterval = std::chrono::milliseconds(1),
                .Log = log,
            },
        .Out = Printer(format),
        .Spinner = spinner_,
    };
  }

  testutil::TempDir ctx_;
  common::metadata::sourcemap::ConnectorManifestDetails db_, ep_;
  std::shared_ptr<testutil::FakeProject> project_;
  std::vector<std::pair<std::string, std::string>> uploads_;
  std::ostringstream term_;
  // The spinner is built on term_, so it stands after it: members are initialised in the order of
  // declaration and destroyed in reverse.
  std::shared_ptr<platform::term::Spinner> spinner_ = std::make_shared<platform::term::Spinner>(term_);
  bool spinning_at_upload_ = false;
};

TEST_F(RunBuildTest, CloudBuildReachesTheControlPlaneAndPrintsLogsThenResult) {
  // The first status reply is already final, so the wait ends after one request. It carries "urls"
  // and a null "url", which leads to separate read and write addresses.
  cp.EnqueueData("GetConnectorDeployment",
                 {{"connector_deployment_by_pk",
                   {{"id", fakes::ControlPlane::kDefaultUUID}, {"created_at", fakes::ControlPlane::kDefaultTime},
                    {"schema", nullptr}, {"urls", {{"read", "https://r"}, {"write", "https://w"}}}, {"url", nullptr},
                    {"status", "deploy_success"}, {"message", nullptr}}}});
  // One entry with a plain text payload. Written as JSON it keeps its quotation marks, which is
  // why the expected output has "built" in quotes.
  cp.EnqueueData("GetBuildLogs",
                 {{"connector_buildLogs", {{"entries", nlohmann::json::array({nlohmann::json{
                                                           {"timestamp", "T1"}, {"payload", "built"}}})},
                                           {"page_token", ""}}}});
  ASSERT_EQ(RunBuild(Options("db", "json")), nullptr) << log_out.str();

  EXPECT_EQ(project_->ConnectorManifestReads(), std::vector<std::string>{"db@app"});
  // The archive went to the address the control plane gave, without what the package ignores.
  ASSERT_EQ(uploads_.size(), 1u);
  EXPECT_EQ(uploads_[0].first, cp.URL() + "/upload/" + fakes::ControlPlane::kDefaultUUID);
  // Unpacking the body that was sent proves the ignore rule on the archive itself: main.go is
  // there and trace.log is not.
  auto files = pkg::tarutil::Unpack(uploads_[0].second);
  ASSERT_TRUE(files.ok()) << common::TextOf(files.error());
  ASSERT_EQ(files->size(), 1u);
  EXPECT_EQ((*files)[0].Path, "main.go");
  // The spinner must be turning during the upload and be stopped when the run is over.
  EXPECT_TRUE(spinning_at_upload_);
  EXPECT_FALSE(spinner_->Active());

  auto deploys = cp.Calls("DeployConnector");
  ASSERT_EQ(deploys.size(), 1u);
  const auto& v = deploys[0].Variables();
  EXPECT_EQ(v["project_name"], "p");
  EXPECT_EQ(v["subgraph_name"], "app");
  // A comes from the options and the other two from the env file. Dumping and parsing again gives
  // a plain nlohmann::json on both sides, so the order of the keys does not matter.
  EXPECT_EQ(nlohmann::json::parse(v["environment_variables"].dump()),
            (nlohmann::json{{"A", "1"}, {"DB_URL", "from-file"}, {"EP_URL", "http://ep"}}));
  EXPECT_EQ(v["connector_manifest"]["definition"]["name"], "db");
  EXPECT_EQ(cp.Calls("GetConnectorDeployment").size(), 1u);
  ASSERT_EQ(cp.Calls("GetBuildLogs").size(), 1u);
  // The log is asked for from the creation time of the deployment, taken from the status reply,
  // not from the time the test started.
  EXPECT_EQ(cp.Calls("GetBuildLogs")[0].Variables()["start_time"], fakes::ControlPlane::kDefaultTime);

  // The log page first, then the result.
  const std::string id = fakes::ControlPlane::kDefaultUUID;
  EXPECT_EQ(out.str(), "T1:\t\"built\"\n{\n  \"build_id\": \"" + id +
                           "\",\n  \"build_url\": {\n    \"readWriteUrls\": {\n      \"read\": {\n"
                           "        \"value\": \"https://r\"\n      },\n      \"write\": {\n"
                           "        \"value\": \"https://w\"\n      }\n    }\n  }\n}\n");
}

TEST_F(RunBuildTest, EndpointBuildPrintsItsTableWithoutARequest) {
  ASSERT_EQ(RunBuild(Options("ep", "xml")), nullptr);
  EXPECT_TRUE(cp.Calls().empty());
  EXPECT_TRUE(uploads_.empty());
  EXPECT_EQ(out.str(), "+--------------------+-----------+\n| ConnectorBuild URL | http://ep |\n"
                       "+--------------------+-----------+\n");
  // The connector build's own fallback line: a warning, without a period.
  EXPECT_THAT(log_out.str(), HasSubstr("\"level\":\"warn\""));
  EXPECT_THAT(log_out.str(), HasSubstr("\"message\":\"Invalid output format, defaulting to table\"}"));
  EXPECT_FALSE(spinner_->Active());
}

// The supergraph build's connector builder builds on the services it was given, with the overrides
// laid over the env file's values.
TEST_F(RunBuildTest, ConnectorBuilderOfBuildsOnItsServices) {
  // Only the Build part of the options is used here, so the manifest name given to Options has no
  // effect.
  pkg::build::ConnectorBuilder build = ConnectorBuilderOf(Options("unused", "json").Build);
  auto [result, err] = build("ep", "app", {"EP_URL=http://override"});
  ASSERT_EQ(err, nullptr) << common::TextOf(err);
  ASSERT_TRUE(result.BuildURL && result.BuildURL->SingleURL);
  EXPECT_EQ(result.BuildURL->SingleURL->Val.Value->Val, "http://override");
  EXPECT_EQ(project_->ConnectorManifestReads(), std::vector<std::string>{"ep@app"});
  EXPECT_TRUE(cp.Calls().empty());

  // The lookup error arrives inside the outcome together with an empty result, and the wrapper
  // adds the closing period.
  auto [none, missing] = build("nope", "app", {});
  EXPECT_EQ(common::TextOf(missing), "Failed to read associated ConnectorManifest : connector manifest not found.");
  EXPECT_FALSE(none.BuildURL);
}

TEST_F(RunBuildTest, FailuresComeBackUnderTheOp) {
  // The refusal comes at the deploy request, after the archive has been uploaded. The session
  // error must still be recognisable by common::Is and keep its own text, with just the op added.
  RefuseToken("DeployConnector");
  Error err = RunBuild(Options("db", "json"));
  EXPECT_EQ(common::interror::Ops(err), std::vector<std::string>{"op"});
  EXPECT_TRUE(common::Is(err, util::ErrInvalidSession));
  EXPECT_EQ(common::TextOf(err), testutil::kInvalidSession);
  EXPECT_EQ(out.str(), "");  // no deployment, no log page, no result

  // An unknown name fails while the manifest is read, before any request, so the refusal set up
  // above plays no part.
  err = RunBuild(Options("nope", "json"));
  EXPECT_EQ(common::interror::Ops(err), std::vector<std::string>{"op"});
  EXPECT_EQ(common::TextOf(err), "Failed to read associated ConnectorManifest : connector manifest not found.");
  EXPECT_FALSE(spinner_->Active());
}

// The command on a prepared context in a project whose subgraph "app" has endpoint manifests: an
// endpoints build needs no request, so the whole road runs here.
class BuildCmdTest : public ::testing::Test {
 protected:
  // The text in subgraphs is pasted below the "subgraphs:" key, so its lines must be indented by
  // two spaces or more and end with a newline.
  void Prepare(const std::string& subgraphs) {
    testutil::WriteFile(proj_.file("zorvin.yaml"),
                        "version: v1\nproject: p\nsubgraphs:\n" + subgraphs + "defaultSupergraphManifest: base\n");
    testutil::WriteFile(proj_.file("base.supergraph.zqm"),
                        "kind: SupergraphManifest\nversion: v1\ndefinition:\n  name: base\n  envfile: base.env.yaml\n");
    testutil::WriteFile(proj_.file("base.env.yaml"), "subgraphs:\n  app:\n    EP_URL: http://from-file\n");
    testutil::WriteFile(proj_.file("app/connector/ep.zqm"),
                        "kind: ConnectorManifest\ndefinition:\n  name: ep\n  type: endpoints\n  deployments:\n"
                        "    - endpoint:\n        valueFromEnv: EP_URL\n");
    // The variables are set before the context is made and prepared, so that it sees the temporary
    // home directory and not the one of the person running the tests.
    env_.emplace_back("HOME", home_.path());
    env_.emplace_back("ZORVIN_VYX_CONTROL_PLANE_HOST", "http://127.0.0.1:9");
    ec_ = pkg::context::ExecutionContext::New({"vyx"}, out_, err_, in_);
    ec_->ProjectDir = proj_.path();
    // ASSERT_EQ needs a function that returns void. On failure it leaves Prepare, not the test
    // that called it.
    ASSERT_EQ(ec_->Prepare(), nullptr);
  }
  // A fresh command each time: flag values stay in the command's record between executions.
  Error Execute(const std::vector<std::string>& words, std::function<Error(const BuildOptions&)> run = nullptr) {
    // Without a run function the command does its real build; with one, the options go to that
    // function instead.
    return BuildCmd(ec_.get(), std::move(run))->Execute(words);
  }

  testutil::TempDir home_, proj_;
  // A deque grows at its end without moving the elements it already holds, so ScopedEnv need not
  // be movable. The overrides last as long as the fixture.
  std::deque<testutil::ScopedEnv> env_;
  // The streams are declared before ec_ because the context keeps using them; in reverse
  // destruction the context goes first.
  std::ostringstream out_, err_;
  std::istringstream in_;
  std::unique_ptr<pkg::context::ExecutionContext> ec_;
};

// With one subgraph in the project no flag is needed to choose it. The printed JSON has no
// "build_id" key because an endpoints build creates no deployment.
TEST_F(BuildCmdTest, BuildsTheManifestOfTheOnlySubgraph) {
  Prepare("  app:\n    path: ./app\n");
  ec_->OutPutFormat = "json";
  ASSERT_EQ(Execute({"ep"}), nullptr);
  EXPECT_EQ(out_.str(), "{\n  \"build_url\": {\n    \"singleUrl\": {\n      \"value\": \"http://from-file\"\n    }\n  }\n}\n");

  // The op in this error ends in RunE: a well-formed name passes the checks before the run and
  // fails when the manifest is looked up.
  Error err = Execute({"nope"});
  EXPECT_EQ(common::interror::Ops(err), std::vector<std::string>{"command: connector-manifest.RunE"});
  EXPECT_THAT(common::TextOf(err), HasSubstr("Failed to read associated ConnectorManifest : "));
}

// Two subgraphs make the choice ambiguous, so the command must ask for the flag before it runs
// anything.
TEST_F(BuildCmdTest, PreRunChoosesTheSubgraphAndChecksTheName) {
  Prepare("  app:\n    path: ./app\n  web:\n    path: ./web\n");
  std::optional<BuildOptions> ran;
  // Stands in for the build and keeps a copy of the options. As long as ran is empty, the command
  // has not reached its run step.
  auto keep = [&ran](const BuildOptions& o) {
    ran = o;
    return nullptr;
  };
  Error err = Execute({"ep"}, keep);
  EXPECT_EQ(common::interror::Ops(err), std::vector<std::string>{"command: connector-manifest.PreRunE"});
  EXPECT_EQ(common::TextOf(err), "Specify subgraph with --subgraph");
  // The name's own error comes back unwrapped.
  err = Execute({"1db", "-s", "app"}, keep);
  EXPECT_TRUE(common::interror::Ops(err).empty());
  EXPECT_EQ(common::TextOf(err),
            "ConnectorManifest name must start with an alphabet and must only contain alphanumeric characters and _");
  EXPECT_THAT(common::TextOf(Execute({}, keep)), HasSubstr("accepts 1 arg(s), received 0"));
  // None of the three refused calls above may have got as far as the run function.
  EXPECT_FALSE(ran.has_value());

  // "web" has no connector manifest on disk. That does no harm here, because keep replaces the
  // step that would read it.
  ASSERT_EQ(Execute({"ep", "--subgraph", "web"}, keep), nullptr);
  ASSERT_TRUE(ran.has_value());
  EXPECT_EQ(ran->Op, "command: connector-manifest.RunE");
  EXPECT_EQ(ran->ConnectorManifestName, "ep");
  EXPECT_EQ(ran->SubgraphName, "web");
  EXPECT_TRUE(ran->Envs.empty());
  EXPECT_EQ(ran->Spinner, ec_->Spinner);
  EXPECT_EQ(ran->Out.Out, &out_);
  EXPECT_EQ(ran->Build.ProjectName, "p");
  EXPECT_EQ(ran->Build.API.Spinner, nullptr);  // shown by the run for the whole build
  EXPECT_EQ(ran->Build.PollInterval, kPollInterval);
}

}  // namespace
}  // namespace vyx::commands::resource::connectormanifest
