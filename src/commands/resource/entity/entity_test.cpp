/*
 * Tests the entity commands at two levels. The first fixture runs whole command lines through a
 * small tree against a project file on disk, with recorders in place of the runs, to check the
 * hook order and the options built. The second calls RunAdd and RunUpdate directly with a fake
 * project and a recording tool, to check the tool's arguments, the log and the errors. Neither
 * starts the real editing tool.
 */
#include "commands/resource/entity/entity.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "commands/resource/command/add.h"
#include "commands/resource/command/update.h"
#include "commands/resource/model/add.h"
#include "commands/resource/model/update.h"
#include "pkg/context/context.h"
#include "testutil/fake_project.h"
#include "testutil/testutil.h"

namespace vyx::commands::resource::entity {
namespace {

using platform::cli::ArgList;
using platform::cli::Command;
using testutil::TempDir;
using testutil::WriteFile;

// The four commands under "add" and "update" of a small tree whose root pre-run only records that
// it ran; the runs are replaced by recorders of their options.
class EntityCommandsTest : public ::testing::Test {
 protected:
  // Sets up the project, the context and then the tree, since the commands take the context's raw
  // pointer and --dir writes into its ProjectDir. The project has one subgraph, so the commands
  // can run without --subgraph.
  void SetUp() override {
    WriteFile(project.file("zorvin.yaml"), "version: v1\nproject: p\nsubgraphs:\n  app:\n    path: ./app\n"
                                           "defaultSupergraphManifest: base\n");
    ec = pkg::context::ExecutionContext::New({"vyx"}, out, err, in);
    ec->ProjectDir = project.path();
    ec->GlobalConfigDir = home.file(".vyx");
    root = std::make_shared<Command>();
    root->Use = "vyx";
    root->PersistentFlags().StringVar(&ec->ProjectDir, "dir", "", project.path(), "project directory");
    // Handed to each command rather than set on the root, so root_ran turns true only if the
    // command's own persistent pre-run calls it.
    auto root_pre_run = [this](Command&, const ArgList&) -> Error {
      root_ran = true;
      return nullptr;
    };
    auto add = std::make_shared<Command>();
    add->Use = "add";
    auto update = std::make_shared<Command>();
    update->Use = "update";
    auto record_add = [this](const AddOptions& o) {
      added.push_back(o);
      return nullptr;
    };
    auto record_update = [this](const UpdateOptions& o) {
      updated.push_back(o);
      return nullptr;
    };
    add->AddCommand(model::AddCmd(ec.get(), root_pre_run, record_add));
    add->AddCommand(command::AddCmd(ec.get(), root_pre_run, record_add));
    update->AddCommand(model::UpdateCmd(ec.get(), root_pre_run, record_update));
    update->AddCommand(command::UpdateCmd(ec.get(), root_pre_run, record_update));
    root->AddCommand(add);
    root->AddCommand(update);
    root->SetOut(&out);
    root->SetErr(&err);
  }

  // Success is the text "<nil>", which TextOf gives for a null error, so one string comparison
  // covers success and failure.
  std::string Execute(const ArgList& words) { return common::TextOf(root->Execute(words)); }

  // No stored token: these commands do not need one.
  testutil::ScopedEnv pat{"ZORVIN_VYX_PAT", std::nullopt};
  TempDir project, home;
  // Declared before the context, which is given these streams, and so destroyed after it; the tree
  // comes after the context, whose pointer its commands hold.
  std::ostringstream out, err;
  std::istringstream in;
  std::unique_ptr<pkg::context::ExecutionContext> ec;
  std::shared_ptr<Command> root;
  bool root_ran = false;
  std::vector<AddOptions> added;
  std::vector<UpdateOptions> updated;
};

// One run of each command. "extra" shows that add takes surplus arguments; the runs without
// --subgraph must get "app", and the given "other" and "x y" must arrive unchanged though the
// project has neither.
TEST_F(EntityCommandsTest, PassTheirInputsAndTheOnlySubgraph) {
  ASSERT_EQ(Execute({"add", "model", "--data-connector-link", "mypg", "--name", "Album", "extra"}), "<nil>");
  ASSERT_EQ(Execute({"add", "command", "--data-connector-link", "actions", "--name", "Login", "--subgraph", "other"}),
            "<nil>");
  ASSERT_EQ(Execute({"update", "model", "Album"}), "<nil>");
  ASSERT_EQ(Execute({"update", "command", "Login", "--subgraph", "x y"}), "<nil>");
  EXPECT_TRUE(root_ran);

  ASSERT_EQ(added.size(), 2u);
  EXPECT_EQ(added[0].Op, "command: vyx add model.RunE");
  EXPECT_EQ(added[0].ProjectDir, project.path());
  EXPECT_EQ(added[0].SubgraphName, "app");
  EXPECT_EQ(added[0].ConnectorLink, "mypg");
  EXPECT_EQ(added[0].Name, "Album");
  EXPECT_EQ(added[0].Kind, "collection");
  EXPECT_EQ(added[0].NameField, "collection_name");
  EXPECT_EQ(added[1].SubgraphName, "other");  // not checked against the project
  EXPECT_EQ(added[1].Kind, "functionOrProcedure");
  EXPECT_EQ(added[1].NameField, "procedure_name");

  // The recorders do not use these, but the real runs dereference the loader and call the tool, so
  // both must be set.
  for (const auto& o : added) EXPECT_TRUE(o.Project && o.Tool);
  ASSERT_EQ(updated.size(), 2u);
  for (const auto& o : updated) EXPECT_TRUE(o.Project && o.Tool);
  EXPECT_EQ(updated[0].Name, "Album");
  EXPECT_EQ(updated[0].SubgraphName, "app");
  EXPECT_EQ(updated[0].Kind, "collection");
  EXPECT_EQ(updated[1].Name, "Login");
  EXPECT_EQ(updated[1].SubgraphName, "x y");
  EXPECT_EQ(updated[1].Kind, "functionOrProcedure");
}

// The error text tells which check stopped each command line, so the expectations fix the order of
// the hooks.
TEST_F(EntityCommandsTest, ChecksComeInTheParsersOrder) {
  // The argument rule before any pre-run.
  EXPECT_EQ(Execute({"update", "command"}), "accepts 1 arg(s), received 0");
  EXPECT_FALSE(root_ran);

  // Two subgraphs and no --subgraph: the subgraph choice fails before the required flags.
  WriteFile(project.file("zorvin.yaml"), "version: v1\nproject: p\nsubgraphs:\n  app:\n    path: ./app\n  b:\n"
                                         "    path: ./b\ndefaultSupergraphManifest: base\n");
  // --name is missing here as well; the error names the subgraph because the pre-run comes before
  // the check of the required flags.
  EXPECT_EQ(Execute({"add", "command", "--data-connector-link", "l"}), "flag \"--subgraph\" not set");
  EXPECT_EQ(Execute({"update", "model", "Album"}), "flag \"--subgraph\" not set");
  EXPECT_EQ(Execute({"add", "command", "--subgraph", "b", "--data-connector-link", "l"}),
            "required flag(s) \"name\" not set");
  EXPECT_EQ(Execute({"add", "model", "--subgraph", "b"}), "required flag(s) \"data-connector-link\", \"name\" not set");
  EXPECT_EQ(out.str(), "");  // no help printed

  // An empty directory has no project file. The persistent pre-run reports that before the
  // subgraph choice could fail, and it prepares the context anew on each run, so the new --dir
  // counts.
  TempDir elsewhere;
  EXPECT_EQ(Execute({"update", "model", "Album", "--dir", elsewhere.path()}),
            "Project directory/zorvin.yaml not found. Please provide the path to the Zorvin local project via --dir "
            "flag");
  EXPECT_TRUE(added.empty());
  EXPECT_TRUE(updated.empty());
}

// The run on a fake project and a recorder as the editing tool.
class EntityRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A preparation earlier in the process may have raised the process-wide threshold.
    saved_level = common::GlobalLevel();
    // Both the logger's own level and the global one are set to debug, as the debug line is part
    // of what is checked.
    common::SetGlobalLevel(common::Level::Debug);
    log.SetLevel(common::Level::Debug);
    // With a manifest already set, the loader has nothing to load, which the refresh count of 0
    // later confirms.
    project->Manifest = testutil::NamedManifest("base");
  }
  void TearDown() override { common::SetGlobalLevel(saved_level); }

  // Records each argument list and answers with `answer`.
  pkg::iteration::Runner Tool() {
    // Captures the fixture, so `answer` is read at each call and may be changed after the tool is
    // made.
    return [this](const std::vector<std::string>& args) {
      calls.push_back(args);
      return answer;
    };
  }

  // `add model --cl mypg --name Album` in subgraph "app" of the project in ".".
  AddOptions AddAlbum() {
    return {.Op = "op",
            .ProjectDir = ".",
            .SubgraphName = "app",
            .ConnectorLink = "mypg",
            .Name = "Album",
            .Kind = "collection",
            .NameField = "collection_name",
            .Log = log,
            .Project = project,
            .Tool = Tool()};
  }

  common::Level saved_level{};
  std::ostringstream log_out;
  // Writes into log_out, so log_out has to be declared first; the copies of the logger in the
  // options write there too.
  common::Logger log{log_out, common::Logger::Format::Json};
  std::shared_ptr<testutil::FakeProject> project = std::make_shared<testutil::FakeProject>();
  std::vector<std::vector<std::string>> calls;
  Error answer;
};

// Kind picks the word the tool gets: "collection" becomes "model" and "functionOrProcedure"
// becomes "command". Both runs pass the project directory as given, and the manifest's name after
// --sm.
TEST_F(EntityRunTest, RunsTheToolWithTheManifestsNameAndLogs) {
  answer = common::New("exit status 1");
  AddOptions add = AddAlbum();
  // The run wraps the error in the op "op", yet the text does not show it.
  EXPECT_EQ(common::TextOf(RunAdd(add)), "error adding model: exit status 1");
  answer = nullptr;
  UpdateOptions update{.Op = "op",
                       .ProjectDir = "dir",
                       .SubgraphName = "app",
                       .Name = "Login",
                       .Kind = "functionOrProcedure",
                       .NameField = "procedure_name",
                       .Log = log,
                       .Project = project,
                       .Tool = Tool()};
  EXPECT_EQ(RunUpdate(update), nullptr);
  using Args = std::vector<std::string>;
  EXPECT_EQ(calls, (std::vector<Args>{
                       Args{"internal", "--projectDir", ".", "--subgraph", "app", "--sm", "base", "add", "model", "--cl",
                            "mypg", "--name", "Album"},
                       Args{"internal", "--projectDir", "dir", "--subgraph", "app", "--sm", "base", "update", "command",
                            "Login"},
                   }));
  // The loaded manifest was used as it was.
  EXPECT_EQ(project->ManifestRefreshes(), 0);
  std::string logged = log_out.str();
  EXPECT_THAT(logged, testing::HasSubstr("\"message\":\"calling iteration cli\""));
  EXPECT_THAT(logged, testing::HasSubstr("\"connector_link\":\"mypg\""));
  EXPECT_THAT(logged, testing::HasSubstr("\"collection_name\":\"Album\""));
  EXPECT_THAT(logged, testing::HasSubstr("\"procedure_name\":\"Login\""));
  EXPECT_THAT(logged, testing::HasSubstr("\"subgraph_name\":\"app\""));
}

// Without a manifest the fake loader fails with "no project". Both runs must return that and leave
// the tool uncalled, since there is no manifest name to give it.
TEST_F(EntityRunTest, AProjectThatCannotBeLoadedRunsNothing) {
  project->Manifest = nullptr;
  AddOptions add = AddAlbum();
  EXPECT_EQ(common::TextOf(RunAdd(add)), "no project");
  UpdateOptions update{.Op = "op",
                       .ProjectDir = ".",
                       .SubgraphName = "app",
                       .Name = "Album",
                       .Kind = "collection",
                       .NameField = "collection_name",
                       .Log = log,
                       .Project = project,
                       .Tool = Tool()};
  EXPECT_EQ(common::TextOf(RunUpdate(update)), "no project");
  EXPECT_TRUE(calls.empty());
}

}  // namespace
}  // namespace vyx::commands::resource::entity
