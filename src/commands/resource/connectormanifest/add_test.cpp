/*
 * Tests adding a connector manifest at three levels. AddConnectorManifestTest runs
 * ExecuteAddConnectorManifest on a real project in a temporary directory and compares the files
 * byte for byte; it also covers SetEnvVars and the command's pre-run. ValidateAddOptsTest checks
 * the flag combinations as a table. RunAddTest puts fakes in place of the control plane, the
 * project and the package store to follow version resolution and the wrapping of errors.
 */
#include "commands/resource/connectormanifest/add.h"

#include <gmock/gmock.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <sstream>

#include "common/interror/interror.h"
#include "pkg/context/context.h"
#include "pkg/metadata/entrypoint/loader.h"
#include "pkg/metadata/project.h"
#include "pkg/yaml/yaml.h"
#include "platform/fs/transaction.h"
#include "testutil/command_fixture.h"
#include "testutil/fake_project.h"
#include "testutil/testutil.h"

namespace vyx::commands::resource::connectormanifest {
namespace {

namespace stdfs = std::filesystem;
using testing::HasSubstr;
using testutil::ReadFile;
using testutil::TempDir;
using testutil::WriteFile;

// Holds a project with one subgraph and a package cache, both under one temporary directory. The
// streams are declared before `ec`, which is built on them, so they are destroyed after it.
class AddConnectorManifestTest : public ::testing::Test {
 protected:
  // Lays out the project and the cache on disk, then sets the context's fields directly where a
  // real command would have its pre-run prepare them.
  void SetUp() override {
    WriteFile(dir.file("project/zorvin.yaml"),
              "version: v1\nproject: p\nsubgraphs:\n  app:\n    path: ./app\ndefaultSupergraphManifest: base\n");
    WriteFile(dir.file("project/base.supergraph.zqm"),
              "kind: SupergraphManifest\nversion: v1\ndefinition:\n  name: base\n");
    // A connector that is already there, for the test of a name in use.
    WriteFile(dir.file("project/app/existing/connector/existing.build.zqm"),
              "kind: ConnectorManifest\nversion: v1\ndefinition:\n  name: existing\n  type: endpoints\n"
              "  deployments:\n    - endpoint:\n        value: http://x\n");
    // The path follows the cache layout of `zorvin/postgres:v2.1.0`, so the cloud tests find the
    // package there and need no download.
    const std::string pkg = dir.file("home/hub-connectors/zorvin/postgres/v2.1.0/");
    // One entry for each path through SetEnvVars: a name without a value, a name with one, an
    // empty name, no name at all, and a repeated POOL whose later value should win.
    WriteFile(pkg + ".zorvin-connector/connector-metadata.yaml",
              "packagingDefinition: {type: PrebuiltDockerImage}\nsupportedEnvironmentVariables:\n"
              "  - name: CONNECTION_URI\n    description: where the database is\n"
              "  - name: POOL\n    value: \"5\"\n  - name: \"\"\n  - description: no name\n"
              "  - name: POOL\n    value: \"10\"\n");
    // Lies beside the metadata file so that a test can see the whole `.zorvin-connector` directory
    // being left out.
    WriteFile(pkg + ".zorvin-connector/.dockerignore", "*.log\n");
    WriteFile(pkg + "Dockerfile", "FROM scratch\n");
    WriteFile(pkg + "config/app.json", "{}\n");
    ec = pkg::context::ExecutionContext::New({"vyx"}, out, err, in);
    auto cfg = pkg::metadata::ParseProjectConfig(ReadFile(dir.file("project/zorvin.yaml")));
    // Needed before the dereference that follows: ASSERT leaves SetUp at once, and a config that
    // failed to parse has no value.
    ASSERT_TRUE(cfg.ok());
    ec->ZorvinProjectConfig = *cfg;
    ec->ActualProjectDirPath = dir.file("project");
    ec->GlobalConfigDir = dir.file("home");
  }

  // Values as they stand after the pre-run, always for subgraph `app` and without `--clean`; a
  // test that wants to clean sets the flag itself.
  ConnectorAddOpts Opts(std::string name, std::string type, std::string ref = "") {
    return ConnectorAddOpts{.SubgraphName = "app",
                            .ConnectorManifestName = std::move(name),
                            .ConnectorType = std::move(type),
                            .ConnectorRef = std::move(ref),
                            .Clean = false};
  }

  TempDir dir;
  std::ostringstream out, err;
  std::istringstream in;
  std::unique_ptr<pkg::context::ExecutionContext> ec;
};

// The link as first written, before any schema has been fetched. The tests compare against the
// full text, so a change in key order or in how empty collections are printed shows up here.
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

// Covers the endpoints path: no package, an empty endpoint value for the user to fill in, and a
// hint that names the manifest.
TEST_F(AddConnectorManifestTest, EndpointWritesTheManifestAndTheLink) {
  ASSERT_EQ(ExecuteAddConnectorManifest(Opts("mydb", "endpoints"), AddServicesOf(*ec)), nullptr) << err.str();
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
  // The path in the hint is relative to the project directory, not to the temporary directory's
  // full path.
  EXPECT_THAT(out.str(), HasSubstr("Next, add your self-deployed connector's URI as the value for the endpoint field "
                                   "in app/mydb/connector/mydb.build.zqm file and run `vyx dev`"));
}

// The link directory is put in place while no other writer of the subgraph is at work.
TEST_F(AddConnectorManifestTest, TheLinkDirectoryLandsOnlyOnceTheSubgraphsWriterLetsGo) {
  // Declared outside the block because the result is collected after the lock has gone.
  std::future<Error> added;
  {
    // Taken on the same project and subgraph directories that AddLinkDirectory passes, so that the
    // two contend for one lock.
    auto held = platform::fs::TreeLock::Acquire(dir.file("project"), dir.file("project/app"));
    ASSERT_TRUE(held.ok()) << held.error();
    added = std::async(std::launch::async,
                       [&] { return ExecuteAddConnectorManifest(Opts("mydb", "endpoints"), AddServicesOf(*ec)); });
    // A timeout is the passing result. The run gets 300 ms, in which it could have finished had it
    // not been waiting.
    EXPECT_EQ(added.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
        << "the link directory did not wait for the project's lock";
    // While the run waits its files are at most in the staging directory, so the final path must
    // not exist yet.
    EXPECT_FALSE(stdfs::exists(dir.file("project/app/mydb")));
  }
  // The block's end has released the lock, which lets the background run finish; calling get()
  // inside the block would have waited on a lock held by this very thread.
  ASSERT_EQ(added.get(), nullptr) << err.str();
  EXPECT_EQ(ReadFile(dir.file("project/app/mydb/mydb.zqm")), kEmptyLink);
}

// Another kind of writer comes after a killed run of the editing tool, in a project below a
// directory whose name is not UTF-8: it finishes the killed write first, says so, then adds.
TEST_F(AddConnectorManifestTest, AKilledWriteOfTheSubgraphIsFinishedFirstWhateverBytesItsPathHolds) {
  // Neither byte forms valid UTF-8 here: 0xE9 starts a sequence that the following space breaks
  // off, and 0xFF occurs in no UTF-8 text.
  const std::string project = dir.file("caf\xe9 \xff");
  stdfs::rename(dir.file("project"), project);
  ec->ActualProjectDirPath = project;
  const std::string app = project + "/app";
  // Both files start with old text, so finishing the killed write can be told apart from leaving
  // it or undoing it.
  WriteFile(app + "/types.zqm", "# old types\n");
  WriteFile(app + "/Album.zqm", "# old album\n");
  // Killed once Album.zqm is replaced, before types.zqm is.
  ASSERT_TRUE(testutil::KillWriterBeforeRename(
      app, {{app + "/types.zqm", "# new types\n"}, {app + "/Album.zqm", "# new album\n"}}, app + "/types.zqm"));
  // Confirms the half-done state before the add: this file still has its old text, so the later
  // check proves that the add brought it forward.
  ASSERT_EQ(ReadFile(app + "/types.zqm"), "# old types\n");

  Error added = ExecuteAddConnectorManifest(Opts("mydb", "endpoints"), AddServicesOf(*ec));
  ASSERT_EQ(added, nullptr) << common::TextOf(added);
  EXPECT_EQ(ReadFile(app + "/types.zqm"), "# new types\n");
  EXPECT_EQ(ReadFile(app + "/Album.zqm"), "# new album\n");
  EXPECT_EQ(ReadFile(app + "/mydb/mydb.zqm"), kEmptyLink);
  // The notice comes from the lock's recovery and is logged as a warning, so it is looked for on
  // the error stream.
  EXPECT_THAT(err.str(), HasSubstr("finished an interrupted write to "));
  // Both files of the interrupted write are named, including Album.zqm, which had already been
  // replaced before the kill.
  EXPECT_THAT(err.str(), HasSubstr(": Album.zqm, types.zqm"));
  // A journal left behind would make the next writer go through the recovery again.
  EXPECT_FALSE(stdfs::exists(app + "/.vyx.journal"));
}

// Covers the cloud path end to end with the cached package: manifest, copied files, skipped files,
// warning and hint. In the expected text CONNECTION_URI has an empty value because its entry gives
// no default, and POOL is 10 because the second entry replaces the 5.
TEST_F(AddConnectorManifestTest, HubConnectorCopiesTheBuildContextAndItsVariables) {
  ASSERT_EQ(ExecuteAddConnectorManifest(Opts("mydb", "cloud", "zorvin/postgres:v2.1.0"), AddServicesOf(*ec)), nullptr) << err.str();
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
  // A nested file shows that the package's subdirectories are recreated below `connector`.
  EXPECT_EQ(ReadFile(dir.file("project/app/mydb/connector/config/app.json")), "{}\n");
  // The metadata was read for its variables but, like `.dockerignore` beside it, must not be
  // copied.
  EXPECT_FALSE(stdfs::exists(dir.file("project/app/mydb/connector/.zorvin-connector")));
  // Caused by the two entries without a usable name, which are warned about and skipped while the
  // add still succeeds.
  EXPECT_THAT(err.str(), HasSubstr("invalid format for supported environment variable"));
  EXPECT_THAT(out.str(), HasSubstr("Next, add your Postgres Connection URI"));
}

// Goes through the refusals in the order of the checks and, after each, looks at what was already
// on disk. The case of an empty directory marks the border, since that one is accepted.
TEST_F(AddConnectorManifestTest, RefusalsLeaveWhatWasThere) {
  // A name the subgraph already uses fails before anything is created.
  Error e = ExecuteAddConnectorManifest(Opts("existing", "endpoints"), AddServicesOf(*ec));
  EXPECT_EQ(common::TextOf(e), "ConnectorManifest \"existing\" already exists in Subgraph \"app\"");
  // The 23 characters compared are exactly the length of the expected first line.
  EXPECT_EQ(ReadFile(dir.file("project/app/existing/connector/existing.build.zqm")).substr(0, 23),
            "kind: ConnectorManifest");

  // A link directory holding anything is refused and left as it was.
  WriteFile(dir.file("project/app/busy/notes.txt"), "mine\n");
  e = ExecuteAddConnectorManifest(Opts("busy", "endpoints"), AddServicesOf(*ec));
  EXPECT_EQ(common::TextOf(e), dir.file("project/app/busy") + " is not empty");
  EXPECT_EQ(ReadFile(dir.file("project/app/busy/notes.txt")), "mine\n");

  // An empty one is reused.
  stdfs::create_directories(dir.file("project/app/empty"));
  EXPECT_EQ(ExecuteAddConnectorManifest(Opts("empty", "endpoints"), AddServicesOf(*ec)), nullptr);
  EXPECT_TRUE(stdfs::exists(dir.file("project/app/empty/empty.zqm")));

  // --clean with endpoints has no package to clean.
  auto clean = Opts("other", "endpoints");
  clean.Clean = true;
  e = ExecuteAddConnectorManifest(clean, AddServicesOf(*ec));
  // The endpoints values carry an empty reference, which cannot be parsed as a hub reference. The
  // error appears before anything is staged, so no directory is left.
  EXPECT_THAT(common::TextOf(e), testing::StartsWith("unable to clean: "));
  EXPECT_FALSE(stdfs::exists(dir.file("project/app/other")));
}

TEST_F(AddConnectorManifestTest, AFailureAfterTheChecksRemovesTheLinkDirectory) {
  // Overwrites the fixture's metadata with a file that has no variable list. The failure therefore
  // comes from SetEnvVars, once the staging directory exists and the connector directory has been
  // made in it.
  WriteFile(dir.file("home/hub-connectors/zorvin/postgres/v2.1.0/.zorvin-connector/connector-metadata.yaml"),
            "packagingDefinition: {}\n");
  Error e = ExecuteAddConnectorManifest(Opts("mydb", "cloud", "zorvin/postgres:v2.1.0"), AddServicesOf(*ec));
  EXPECT_EQ(common::TextOf(e),
            "field 'supportedEnvironmentVariables' not found in .zorvin-connector/connector-metadata.yaml");
  // The staging directory was never renamed, so nothing may appear under the final name.
  EXPECT_FALSE(stdfs::exists(dir.file("project/app/mydb")));
}

TEST_F(AddConnectorManifestTest, OnlyWhatAKilledRunStagedIsCleanedUpBesideTheLinkDirectory) {
  // A killed run's staging directory (marked, its owner gone), and directories of the user's that
  // are only named like staging directories, long unchanged.
  const std::string killed = dir.file("project/app/.old.partial-99999999-Ab12Cd");
  // The marker file is what sets a real staging directory apart from a directory that merely has a
  // similar name.
  WriteFile(killed + "/.vyx-staging", "vyx staging directory\n");
  WriteFile(killed + "/connector/half.build.zqm", "kind: Conn");
  // One name is a loose match for the staging pattern, the other differs from the killed run's in
  // its last part alone. Neither directory holds the marker file.
  const std::vector<std::string> users = {dir.file("project/app/.notes.partial-1-backup"),
                                          dir.file("project/app/.old.partial-99999999-saved1")};
  for (const auto& d : users) {
    WriteFile(d + "/notes.md", "user's");
    // Set after the file is written, since creating an entry updates the directory's modification
    // time. With an age of one hour, being old cannot be what decides on removal.
    struct timespec times[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, d.c_str(), times, 0), 0);
  }
  ASSERT_EQ(ExecuteAddConnectorManifest(Opts("mydb", "endpoints"), AddServicesOf(*ec)), nullptr) << err.str();
  EXPECT_EQ(ReadFile(dir.file("project/app/mydb/mydb.zqm")), kEmptyLink);
  EXPECT_FALSE(stdfs::exists(killed));
  for (const auto& d : users) EXPECT_EQ(ReadFile(d + "/notes.md"), "user's") << d;
  // Comparing the whole listing also shows that this run's own staging directory is gone and that
  // nothing unexpected was left beside the link directory.
  EXPECT_EQ(testutil::NamesIn(dir.file("project/app")),
            (std::vector<std::string>{".notes.partial-1-backup", ".old.partial-99999999-saved1", "existing", "mydb"}));
  // The marker file must not travel into the finished directory along with the rename.
  EXPECT_EQ(testutil::NamesIn(dir.file("project/app/mydb")), (std::vector<std::string>{"connector", "mydb.zqm"}));
}

// Each case breaks one level further in: the list itself, an element, then the name, the
// description and the value of an element. All of them are errors, unlike a missing or empty name,
// which is skipped.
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
    // A new vector for each case, because SetEnvVars appends and leaves earlier pairs in place
    // when it fails.
    std::vector<std::pair<std::string, std::string>> env;
    EXPECT_EQ(common::TextOf(SetEnvVars(c.yaml, env, ec->Logger)), c.want) << c.yaml;
  }
}

// The metadata file is read as the shared YAML decoder reads: a file without a document is the
// end-of-input error, and only the first document counts.
TEST_F(AddConnectorManifestTest, MetadataFileWithoutADocumentIsTheEndOfInputError) {
  // No bytes, blank lines and a lone comment all count as having no document, which must not be
  // confused with a document that lacks the field.
  for (const std::string yaml : {"", "\n\n", "# only a comment\n"}) {
    std::vector<std::pair<std::string, std::string>> env;
    Error e = SetEnvVars(yaml, env, ec->Logger);
    EXPECT_TRUE(common::Is(e, pkg::yaml::ErrEOF)) << common::TextOf(e);
    EXPECT_EQ(common::TextOf(e), "EOF");
  }
  std::vector<std::pair<std::string, std::string>> env;
  // The second document is malformed on purpose: success shows that reading stops at the separator
  // and does not parse what follows.
  EXPECT_EQ(SetEnvVars("supportedEnvironmentVariables: [{name: A, value: a}]\n---\n: [bad\n", env, ec->Logger), nullptr);
  EXPECT_EQ(env, (std::vector<std::pair<std::string, std::string>>{{"A", "a"}}));

  // The same error has to come through the whole add unchanged, recognizable by its sentinel and
  // with no link directory left.
  WriteFile(dir.file("home/hub-connectors/zorvin/postgres/v2.1.0/.zorvin-connector/connector-metadata.yaml"), "");
  Error e = ExecuteAddConnectorManifest(Opts("mydb", "cloud", "zorvin/postgres:v2.1.0"), AddServicesOf(*ec));
  EXPECT_TRUE(common::Is(e, pkg::yaml::ErrEOF)) << common::TextOf(e);
  EXPECT_FALSE(stdfs::exists(dir.file("project/app/mydb")));
}

// The pre-run picks the subgraph before it checks the name; the run gets the filled values.
TEST_F(AddConnectorManifestTest, PreRunChoosesTheSubgraphFirstThenChecksTheName) {
  // Collects the values of each run that got past the pre-run; a refused command line adds
  // nothing.
  std::vector<ConnectorAddOpts> ran;
  // A fresh command tree for every command line, as every process has.
  auto execute = [&](const platform::cli::ArgList& words) {
    // Built anew for each call, since parsed flag values live in the command and would otherwise
    // carry over to the next command line.
    auto root = std::make_shared<platform::cli::Command>();
    root->Use = "vyx";
    auto add = std::make_shared<platform::cli::Command>();
    add->Use = "add";
    // The replacement run records the values and succeeds, so RunAdd and its flag checks do not
    // take part here.
    add->AddCommand(AddCmd(ec.get(), [&](const AddOptions& o) {
      ran.push_back(o.Values);
      return Error();
    }));
    root->AddCommand(add);
    root->SetOut(&out);
    root->SetErr(&err);
    // TextOf gives "<nil>" for a null error, so success and failure can be compared as text alike.
    return common::TextOf(root->Execute(words));
  };

  // The one subgraph is chosen silently, and the name then fails because of its hyphen.
  EXPECT_EQ(execute({"add", "cm", "my-db", "--type", "cloud"}),
            "ConnectorManifest name must start with an alphabet and must only contain alphanumeric characters and _");
  // `--clean` with endpoints passes at this level, because it is refused later, when the package
  // would be removed.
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
  // The name starts with a digit and would fail too, so getting the subgraph message proves the
  // order of the two checks. The next command line gives the subgraph and gets the name error.
  EXPECT_EQ(execute({"add", "ConnectorManifest", "1db", "--type", "cloud"}), "Specify subgraph with --subgraph");
  EXPECT_EQ(execute({"add", "cm", "1db", "-s", "b", "--type", "cloud"}),
            "ConnectorManifest name must start with an alphabet and must only contain alphanumeric characters and _");
  // The pre-run does not check that a given subgraph exists, so the unknown name reaches the run
  // as it was typed.
  ASSERT_EQ(execute({"add", "cm", "db", "-s", "nowhere", "--type", "cloud"}), "<nil>");
  EXPECT_EQ(ran.back().SubgraphName, "nowhere");
}

// Covers both accepted combinations and each refusal. The type has to match in case, and an empty
// type gets the same message as an unknown one.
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
    const ConnectorAddOpts v{
        .SubgraphName = "app", .ConnectorManifestName = "db", .ConnectorType = c.type, .ConnectorRef = c.ref, .Clean = false};
    EXPECT_EQ(common::TextOf(ValidateAddOpts(v)), c.want) << c.type << " " << c.ref;
  }
}

// RunAdd on a record of fakes: the control-plane fake for the hub's versions, a project of one
// subgraph in a temporary directory (no connector manifest yet), a package store that hands out a
// package directory.
class RunAddTest : public testutil::CommandFixture {
 protected:
  // The package store's directory is laid out by hand, with one variable and one file to copy. The
  // fake project is then given its manifest name and a directory that ExecuteAddConnectorManifest
  // will create below.
  void SetUp() override {
    CommandFixture::SetUp();
    WriteFile(dir_.file("pkg/.zorvin-connector/connector-metadata.yaml"),
              "supportedEnvironmentVariables:\n  - name: CONNECTION_URI\n");
    WriteFile(dir_.file("pkg/Dockerfile"), "FROM scratch\n");
    project_->Manifest = testutil::NamedManifest("base");
    project_->Dir = dir_.file("project");
  }

  // Options for a cloud connector named `db`, with the reference left to the test. The package
  // store's closure uses the fixture, so the options must not outlive it.
  AddOptions Options(std::string ref) {
    return AddOptions{
        .Op = "op",
        .Values = {.SubgraphName = "app",
                   .ConnectorManifestName = "db",
                   .ConnectorType = "cloud",
                   .ConnectorRef = std::move(ref),
                   .Clean = false},
        .API = API(),
        .Add =
            {
                .Project = project_,
                .InstallPackage = [this](const std::string& reference) -> Result<pkg::connector::InstalledPackage> {
                  // Records the reference as it arrives, which lets a test see the version after
                  // resolution and also that no install was attempted.
                  installed_.push_back(reference);
                  return pkg::connector::InstalledPackage{.Dir = dir_.file("pkg"), .MetadataPath = ""};
                },
                .RemovePackage = [](const std::string&) -> Error { return common::New("not asked to clean"); },
                .Out = &out,
                .Log = log,
            },
    };
  }

  TempDir dir_;
  std::shared_ptr<testutil::FakeProject> project_ = std::make_shared<testutil::FakeProject>();
  std::vector<std::string> installed_;
};

// The reply mixes three versions of the wanted connector with one of another. For `:2` the major
// version rules out v3.0.0, the name rules out v2.9.0, and v2.3.1 is the higher of the two that
// remain.
TEST_F(RunAddTest, ResolvesTheHubReferenceAmongItsOwnVersionsAndAddsTheFiles) {
  cp.EnqueueData("GetAllAvailableConnectors",
                 {{"connector_hub_registry_connector_version",
                   nlohmann::json::array({nlohmann::json{{"name", "postgres"}, {"namespace", "zorvin"}, {"version", "v2.1.0"}},
                                          nlohmann::json{{"name", "postgres"}, {"namespace", "zorvin"}, {"version", "v2.3.1"}},
                                          nlohmann::json{{"name", "other"}, {"namespace", "zorvin"}, {"version", "v2.9.0"}},
                                          nlohmann::json{{"name", "postgres"}, {"namespace", "zorvin"}, {"version", "v3.0.0"}}})}});
  ASSERT_EQ(RunAdd(Options("zorvin/postgres:2")), nullptr) << log_out.str();
  // A single request has to do for the whole resolution.
  EXPECT_EQ(cp.Calls("GetAllAvailableConnectors").size(), 1u);
  // The store is asked for the full resolved version and not for the `2` that was typed.
  EXPECT_EQ(installed_, std::vector<std::string>{"zorvin/postgres:v2.3.1"});
  EXPECT_EQ(ReadFile(dir_.file("project/app/db/connector/Dockerfile")), "FROM scratch\n");
  // The manifest records the resolved version as well, so a later build uses the package whose
  // files were copied.
  EXPECT_THAT(ReadFile(dir_.file("project/app/db/connector/db.build.zqm")), HasSubstr("zorvin/postgres:v2.3.1"));
  EXPECT_THAT(ReadFile(dir_.file("project/app/db/connector/db.build.zqm")), HasSubstr("CONNECTION_URI"));
  EXPECT_TRUE(stdfs::exists(dir_.file("project/app/db/db.zqm")));
  EXPECT_THAT(out.str(), HasSubstr("app/db/connector/db.build.zqm"));  // the hint, relative to the project
}

// Each case stops before the files are written, and its error must come back without an op. The
// last part contrasts this with a failure of the add itself, which does carry the op.
TEST_F(RunAddTest, ResolutionFailures) {
  struct Case {
    std::string ref;
    std::function<void()> script;
    std::string want;  // the start of the error's text
  };
  // The first two cases queue no reply. `../..:1` fails while the reference is parsed, before any
  // request; version 4 fails against the fake's default list, from which a plain `zorvin/pg` does
  // resolve further down.
  const std::vector<Case> cases = {
      {"zorvin/pg:4", [] {}, "unable to find version 4: "},
      {"../..:1", [] {}, "unable to parse --hub-connector: "},
      {"zorvin/pg", [this] { cp.EnqueueErrors("GetAllAvailableConnectors", {{{"message", "down"}}}); },
       "unable to fetch connector versions: error fetching connector list: "},
      {"zorvin/pg", [this] { RefuseToken("GetAllAvailableConnectors"); },
       std::string("unable to fetch connector versions: ") + testutil::kInvalidSession},
  };
  for (const auto& c : cases) {
    // Queues the reply just before the run that uses it, so that one case's reply does not reach
    // another.
    c.script();
    Error err = RunAdd(Options(c.ref));
    EXPECT_THAT(common::TextOf(err), testing::StartsWith(c.want)) << c.ref;
    EXPECT_TRUE(common::interror::Ops(err).empty()) << c.ref;  // returned as they are
  }
  // A refused token is told by its sentinel.
  RefuseToken("GetAllAvailableConnectors");
  // Beyond the text, the sentinel has to survive the wrapping so that callers can recognize a
  // refused session.
  EXPECT_TRUE(common::Is(RunAdd(Options("zorvin/pg")), util::ErrInvalidSession));
  // Checked after all the resolution failures: none of them may get as far as the package store or
  // the project directory.
  EXPECT_TRUE(installed_.empty());
  EXPECT_FALSE(stdfs::exists(dir_.file("project/app/db")));

  // A failure of the work comes back under the op.
  AddOptions o = Options("zorvin/pg");
  // Replaces the store after the options are built, so resolution succeeds and the failure falls
  // inside ExecuteAddConnectorManifest.
  o.Add.InstallPackage = [](const std::string&) -> Result<pkg::connector::InstalledPackage> {
    return common::New("store down");
  };
  Error err = RunAdd(o);
  EXPECT_EQ(common::TextOf(err), "store down");
  // Exactly one op, added by RunAdd around the add, while the text stays that of the store's
  // error.
  EXPECT_EQ(common::interror::Ops(err), std::vector<std::string>{"op"});
  // By then the staging directory had been created, so this checks that a failure in the middle of
  // the work leaves nothing at the final path.
  EXPECT_FALSE(stdfs::exists(dir_.file("project/app/db")));
}

}  // namespace
}  // namespace vyx::commands::resource::connectormanifest
