/*
 * Tests RunBuild on a fake project and a fake control plane, and BuildCmd with callbacks that
 * capture what would be run. The RunBuild tests follow one pattern: queue an answer, adjust the
 * record from Options, run, then inspect the output, the log, the telemetry event and the requests
 * sent. The BuildCmd tests execute the command with real flag text to check how the flags, the
 * pre-run and the run fit together. Each test gets its own fixture, so changes to the project do
 * not carry over.
 */
#include "commands/resource/supergraphmanifest/build.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pkg/context/context.h"
#include "testutil/command_fixture.h"
#include "testutil/fake_project.h"
#include "testutil/testutil.h"

namespace vyx::commands::resource::supergraphmanifest {
namespace {

using common::TextOf;
using testing::HasSubstr;

// Gives every test a project with a manifest named "base" and one supergraph variable, JWT, whose
// value "file-jwt" lets a test see whether a flag replaced it.
class BuildSupergraph : public testutil::CommandFixture {
 protected:
  void SetUp() override {
    CommandFixture::SetUp();
    project->Manifest = testutil::NamedManifest("base");
    project->Env.Supergraph = common::metadata::cli_manifest::SubgraphEnv{{"JWT", "file-jwt"}};
  }
  // The record of a run on the control-plane fake and the fake project.
  BuildOptions Options(std::string format) {
    return BuildOptions{.Op = "op",
                        .Params = {},
                        .Out = Printer(std::move(format)),
                        .Spinner = nullptr,
                        .Telemetry = event,
                        .Build = {.API = API(),
                                  .ProjectName = "p",
                                  .ConsoleHost = "https://console",
                                  .Log = &log,
                                  .Project = project,
                                  .Alert = nullptr}};
  }
  // The control plane's answer to the next CreateBuild.
  void Answer() {
    // The description "<d>" is chosen for its angle brackets, which JSON output must escape and
    // YAML and table output must leave alone.
    cp.EnqueueData("CreateBuild",
                   {{"vyxCreateBuild",
                     {{"build_id", "id"},
                      {"build_version", "v7"},
                      {"graphql_api_endpoint", "https://api"},
                      {"metadata", nullptr},
                      {"build",
                       {{"project", {{"id", fakes::ControlPlane::kDefaultUUID}, {"name", "p"}}},
                        {"fqdn", "p.fqdn"},
                        {"environment", {{"name", "default"}}},
                        {"description", "<d>"}}}}}});
  }
  // Options copies this pointer into the record, so a test that wants no project must reset it
  // before calling Options. Changes to the fake's fields are seen by records already built.
  std::shared_ptr<testutil::FakeProject> project = std::make_shared<testutil::FakeProject>();
};

TEST_F(BuildSupergraph, PrintsTheResultByOutputFormatAndRecordsItsVersion) {
  // The address joins the console host, project "p", environment "default" and build version "v7",
  // the last three taken from the queued answer or the options.
  const std::string kConsole = "https://console/project/p/environment/default/build/v7/graphql";
  struct Case {
    const char* format;
    std::string out;
    bool fallback_logged;
  } cases[] = {
      {"JSON",
       "{\n  \"build_version\": \"v7\",\n  \"build_id\": \"id\",\n  \"build_url\": \"https://api\",\n"
       "  \"project_id\": \"" + std::string(fakes::ControlPlane::kDefaultUUID) + "\",\n  \"project_name\": \"p\",\n"
       "  \"console_url\": \"" + kConsole + "\",\n"
       "  \"fqdn\": \"p.fqdn\",\n  \"environment\": \"default\",\n  \"description\": \"\\u003cd\\u003e\"\n}\n",
       false},
      {"yaml",
       "build_version: v7\nbuild_id: id\nbuild_url: https://api\nproject_id: \"" +
           std::string(fakes::ControlPlane::kDefaultUUID) + "\"\nproject_name: p\n"
           "console_url: " + kConsole + "\nfqdn: p.fqdn\nenvironment: default\ndescription: <d>\n\n",
       false},
      {"table",
       "+---------------+----------------------------------------------------------------+\n"
       "| Build Version | v7                                                             |\n"
       "+---------------+----------------------------------------------------------------+\n"
       "| API URL       | https://api                                                    |\n"
       "+---------------+----------------------------------------------------------------+\n"
       "| Console URL   | https://console/project/p/environment/default/build/v7/graphql |\n"
       "+---------------+----------------------------------------------------------------+\n"
       "| Project Name  | p                                                              |\n"
       "+---------------+----------------------------------------------------------------+\n"
       "| Description   | <d>                                                            |\n"
       "+---------------+----------------------------------------------------------------+\n",
       false},
      {"xml", "", true},
  };
  // The upper-case "JSON" shows that the format name is matched without regard to case. For "xml"
  // the expected text is left empty, because that case is checked by substring for the logged
  // fallback and the table it leads to.
  for (const auto& c : cases) {
    // Both buffers are emptied so that each format is compared with its own output and log only,
    // and one answer is queued for the one request of the round.
    out.str("");
    log_out.str("");
    Answer();
    ASSERT_EQ(RunBuild(Options(c.format)), nullptr) << c.format;
    if (c.fallback_logged) {
      EXPECT_THAT(log_out.str(), HasSubstr(R"("level":"error","message":"Invalid output format, defaulting to table.")"));
      EXPECT_THAT(out.str(), HasSubstr("| Build Version | v7"));
    } else {
      EXPECT_EQ(out.str(), c.out) << c.format;
      EXPECT_THAT(log_out.str(), Not(HasSubstr("\"level\":\"error\""))) << c.format;
    }
    EXPECT_EQ(Recorded("build_version"), "v7");
  }
}

TEST_F(BuildSupergraph, SendsTheProjectPayloadWithItsEnvValues) {
  Answer();
  BuildOptions o = Options("json");
  o.Params.Description = "mine";
  // JWT is set both by the project and by this flag, and the flag must win. The part before the
  // first dot picks the target: "supergraph" for the supergraph's own variables, "app" for the
  // subgraph of that name.
  o.Params.Envs = {"supergraph.JWT=flag-jwt", "app.DB=x"};
  ASSERT_EQ(RunBuild(o), nullptr);
  auto calls = cp.Calls("CreateBuild");
  ASSERT_EQ(calls.size(), 1u);
  const auto& vars = calls[0].Variables();
  EXPECT_EQ(vars["projectName"], "p");
  EXPECT_EQ(vars["description"], "mine");
  // The payload travels as a string holding JSON, not as a nested object, so it is compared with
  // the serialized record.
  EXPECT_EQ(vars["metadataJson"].get<std::string>(), *pkg::types::ToJSON(project->PayloadRecord));
  EXPECT_EQ(vars["envVars"]["supergraph_environment_variables"], nlohmann::ordered_json({{"JWT", "flag-jwt"}}));
  EXPECT_EQ(vars["envVars"]["subgraph_environment_variables"][0]["subgraph"], "app");
  EXPECT_THAT(log_out.str(), HasSubstr("Building SupergraphManifest \\\"base\\\"..."));
  // Values given by flag may be secrets, so they must not show up in the log.
  EXPECT_THAT(log_out.str(), Not(HasSubstr("flag-jwt")));
}

TEST_F(BuildSupergraph, DryRunPrintsThePayloadSendsAndRecordsNothing) {
  // Asks for YAML on purpose: the expected text is still JSON indented by two spaces, because a
  // dry run ignores the output format.
  BuildOptions o = Options("yaml");
  o.Params.DryRun = true;
  // BuildCmd sets this for real runs; a record built by hand has to set it itself to have RunBuild
  // write the payload.
  o.Params.DryRunTextLater = true;
  ASSERT_EQ(RunBuild(o), nullptr);
  EXPECT_EQ(out.str(), *pkg::types::ToJSON(project->PayloadRecord, 2) + "\n");
  EXPECT_TRUE(cp.Calls("CreateBuild").empty());
  EXPECT_TRUE(Recorded("build_version").is_null());
}

TEST_F(BuildSupergraph, FailuresCarryTheRunOperation) {
  RefuseToken("CreateBuild");
  Error refused = RunBuild(Options("table"));
  EXPECT_TRUE(common::Is(refused, util::ErrInvalidSession)) << TextOf(refused);
  EXPECT_EQ(TextOf(refused), testutil::kInvalidSession);
  // The ops read from the outside in: first the one RunBuild adds, then the one of the create
  // request. The refused token keeps its plain text even so.
  EXPECT_EQ(common::interror::Ops(refused), (std::vector<std::string>{"op", "commands.build.create.run"}));

  cp.EnqueueErrors("CreateBuild", {{{"message", "no capacity"}}});
  Error failed = RunBuild(Options("table"));
  EXPECT_THAT(TextOf(failed), testing::StartsWith("SupergraphBuild failed: "));
  EXPECT_THAT(TextOf(failed), HasSubstr("no capacity"));
  EXPECT_EQ(common::interror::Ops(failed), (std::vector<std::string>{"op", "commands.build.create.run"}));

  // Without a manifest the fake project fails to load, and the build must stop before it sends
  // anything.
  project->Manifest = nullptr;
  Error unloaded = RunBuild(Options("table"));
  EXPECT_EQ(TextOf(unloaded), "no project");
  // The count covers the refused call and the failed one above; the unloaded project added none.
  EXPECT_EQ(cp.Calls("CreateBuild").size(), 2u);
  EXPECT_EQ(out.str(), "");
  EXPECT_TRUE(Recorded("build_version").is_null());
}

TEST_F(BuildSupergraph, TheMetadataFileFormSendsTheFileWithoutTheProject) {
  testutil::TempDir dir;
  testutil::WriteFile(dir.file("m.json"), R"({"version":"v2"})");
  // Reset before Options is called, so the record has no project at all and the build can draw
  // only on the file.
  project = nullptr;
  Answer();
  BuildOptions o = Options("json");
  o.Params.MetadataFromFile = dir.file("m.json");
  o.Params.Envs = {"supergraph.A=1"};
  ASSERT_EQ(RunBuild(o), nullptr);
  auto calls = cp.Calls("CreateBuild");
  ASSERT_EQ(calls.size(), 1u);
  // The file's text is sent exactly as it was written, and variables from flags still go along
  // with it.
  EXPECT_EQ(calls[0].Variables()["metadataJson"], R"({"version":"v2"})");
  EXPECT_EQ(calls[0].Variables()["envVars"]["supergraph_environment_variables"], nlohmann::ordered_json({{"A", "1"}}));
  EXPECT_EQ(Recorded("build_version"), "v7");
}

TEST_F(BuildSupergraph, FlagsFillTheBuildParameters) {
  std::ostringstream o, e;
  std::istringstream i;
  auto ec = pkg::context::ExecutionContext::New({"vyx"}, o, e, i);
  BuildOptions got;
  // The options are copied out, since the referenced record lives only as long as the command's
  // run.
  auto cmd = BuildCmd(ec.get(), [&](const BuildOptions& opts) {
    got = opts;
    return nullptr;
  });
  EXPECT_EQ(cmd->Aliases, (std::vector<std::string>{"sm", "SupergraphManifest"}));
  EXPECT_TRUE(cmd->Flags().Lookup("metadata-from-file")->Dirname);
  // One -e value can hold several variables, split at commas unless quoted. Here the value gives
  // "supergraph.A=1" and "app.B=x,y", and the later --env adds "app.C=2" to the list instead of
  // replacing it. The word "ignored" shows that a positional argument does no harm.
  ASSERT_EQ(cmd->Execute({"ignored", "-d", "desc", "--dry-run", "-e", "supergraph.A=1,\"app.B=x,y\"", "--env",
                          "app.C=2", "--metadata-from-file", "m.json"}),
            nullptr);
  EXPECT_EQ(got.Op, "command: supergraph-manifest.RunE");
  EXPECT_EQ(got.Params.Description, "desc");
  EXPECT_TRUE(got.Params.DryRun);
  EXPECT_EQ(got.Params.MetadataFromFile, "m.json");
  EXPECT_EQ(got.Params.Envs, (std::vector<std::string>{"supergraph.A=1", "app.B=x,y", "app.C=2"}));
  EXPECT_FALSE(got.Params.ManifestRefReplacer);
  EXPECT_TRUE(got.Params.DryRunTextLater);
  EXPECT_TRUE(got.Params.BuildConnector);
  EXPECT_TRUE(got.Build.Project);
  // RunBuild shows the spinner itself, so the control plane handed to the build must not bring
  // another.
  EXPECT_FALSE(got.Build.API.Spinner);
  EXPECT_EQ(got.Build.Log, &ec->Logger);
}

TEST_F(BuildSupergraph, PreRunValidatesTheProjectFileWhenThereIsOne) {
  std::ostringstream o, e;
  std::istringstream i;
  auto ec = pkg::context::ExecutionContext::New({"vyx"}, o, e, i);
  int runs = 0;
  auto cmd = BuildCmd(ec.get(), [&](const BuildOptions&) {
    ++runs;
    return nullptr;
  });
  // With no project file the pre-run only logs at debug level and lets the run go ahead, which
  // makes the first count.
  ASSERT_EQ(cmd->Execute({}), nullptr);
  EXPECT_THAT(e.str(), HasSubstr("Project directory/zorvin.yaml not found"));
  // An emplaced config stands for a file that was found and read; version "v2" makes its
  // validation fail.
  ec->ZorvinProjectConfig.emplace();
  ec->ZorvinProjectConfig->Version.Val = "v2";
  Error err = cmd->Execute({});
  EXPECT_EQ(TextOf(err), "zorvin.yaml version is unsupported, only \"v1\" is supported");
  EXPECT_EQ(common::interror::Ops(err), std::vector<std::string>{"command: supergraph-manifest.PreRunE"});
  // Still one: the failed pre-run kept the second execution from reaching the run.
  EXPECT_EQ(runs, 1);
}

// A build from a metadata file runs below a project file that cannot be used, found invalid when it
// was read or when the pre-run checks it; the build of the project stops on it with its reason.
TEST_F(BuildSupergraph, TheMetadataFileFormRunsBelowAProjectFileThatCannotBeUsed) {
  const std::string kReason = "zorvin.yaml version is unsupported, only \"v1\" is supported";
  for (bool read_as_invalid : {true, false}) {
    SCOPED_TRACE(read_as_invalid);
    std::ostringstream o, e;
    std::istringstream i;
    auto ec = pkg::context::ExecutionContext::New({"vyx"}, o, e, i);
    // The two ways to the same reason: an error kept from reading the file, with no config
    // present, or a config that is present and fails when the pre-run validates it.
    if (read_as_invalid) {
      ec->ProjectConfigErr = common::New(kReason);
    } else {
      ec->ZorvinProjectConfig.emplace();
      ec->ZorvinProjectConfig->Version.Val = "v2";
    }
    std::vector<std::string> files;
    auto cmd = BuildCmd(ec.get(), [&](const BuildOptions& opts) {
      files.push_back(opts.Params.MetadataFromFile);
      return nullptr;
    });
    EXPECT_EQ(cmd->Execute({"--metadata-from-file", "m.json"}), nullptr);
    // The same command is executed again, so the flag is given an explicit empty value to select
    // the build of the project, whatever the first execution left in the flag record.
    Error err = cmd->Execute({"--metadata-from-file", ""});
    EXPECT_EQ(TextOf(err), kReason);
    EXPECT_EQ(common::interror::Ops(err), std::vector<std::string>{"command: supergraph-manifest.PreRunE"});
    // Only the execution with a metadata file reached the run; the other stopped in the pre-run.
    EXPECT_EQ(files, std::vector<std::string>{"m.json"});
  }
}

}  // namespace
}  // namespace vyx::commands::resource::supergraphmanifest
