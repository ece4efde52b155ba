/*
 * Runs RunCreate on a real project directory in a temporary folder, with canned control plane
 * answers, and then checks what was asked of the platform, what the project file and directories
 * hold, and what was printed. The fixture writes one project text to disk and parses the same text
 * into the record, so both start out in agreement. The failure cases are told apart by how far the
 * run got: no request sent, an answer refused, or a subgraph created that the file could not take.
 * The last test executes the command with a replaced run and inspects the options handed to it.
 */
#include "commands/resource/subgraph/create.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <sstream>

#include "common/interror/interror.h"
#include "pkg/context/context.h"
#include "pkg/metadata/project.h"
#include "platform/fs/lock.h"
#include "testutil/command_fixture.h"
#include "testutil/testutil.h"

namespace vyx::commands::resource::subgraph {
namespace {

// A project directory with a project file of one subgraph, read as the preparation reads it.
class SubgraphCreate : public testutil::CommandFixture {
 protected:
  // The base fixture is set up first, then the file and the record are filled from the same text.
  // The assertion keeps a text that does not parse from being dereferenced on the next line.
  void SetUp() override {
    CommandFixture::SetUp();
    testutil::WriteFile(tmp.file("zorvin.yaml"), kProjectFile);
    auto cfg = pkg::metadata::ParseProjectConfig(kProjectFile);
    ASSERT_TRUE(cfg.ok());
    project = *cfg;
  }
  // Every run built here points at the fixture's one `project`, so a test can look at the record
  // afterwards, and a second run in the same test starts from what the first one added. LockWait
  // is left at its default; a test that needs a short wait sets it on the returned value.
  CreateOptions Options(std::string name, std::string format = "table") {
    return CreateOptions{.Op = "op",
                         .Name = std::move(name),
                         .Out = Printer(std::move(format)),
                         .API = API(),
                         .LoggedIn = true,
                         .ProjectName = "p",
                         .ProjectDir = ".",
                         .Project = &project,
                         .ProjectDirPath = tmp.path()};
  }
  std::string ProjectFile() const { return testutil::ReadFile(tmp.file("zorvin.yaml")); }

  // The trailing comment on `project` and the key after `subgraphs` are there to be preserved: a
  // run that rewrote the file from parsed values could lose the comment. The existing entry
  // `globals` sorts after `app`, which shows where a new entry is placed.
  static constexpr char kProjectFile[] =
      "version: v1\n"
      "project: p  # mine\n"
      "subgraphs:\n"
      "  globals:\n"
      "    path: ./globals\n"
      "defaultSupergraphManifest: base\n";
  testutil::TempDir tmp;
  pkg::metadata::VYXProjectConfig project;
};

// Two runs share one file and one record. The first is compared in full, the second only for what
// it adds.
TEST_F(SubgraphCreate, AddsTheAnsweredNameToTheProjectAndPrintsIt) {
  CreateOptions o = Options("app", "json");
  ASSERT_EQ(RunCreate(o), nullptr);
  EXPECT_EQ(out.str(), "{\n \"name\": \"app\"\n}\n");
  // The description is sent as an explicit null, not left out of the variables.
  EXPECT_EQ(cp.Calls("CreateSubgraph").at(0).Variables().dump(),
            R"({"name":"app","project_name":"p","description":null})");
  // The whole file is compared: `app` comes before `globals`, its path is the name below the
  // project directory, and the comment and the last key are unchanged.
  EXPECT_EQ(ProjectFile(),
            "version: v1\n"
            "project: p  # mine\n"
            "subgraphs:\n"
            "  app:\n"
            "    path: ./app\n"
            "  globals:\n"
            "    path: ./globals\n"
            "defaultSupergraphManifest: base\n");
  EXPECT_TRUE(std::filesystem::is_directory(tmp.file("app")));
  ASSERT_TRUE(project.Subgraphs.Val.has_value());
  EXPECT_EQ(project.Subgraphs.Val->count("app"), 1u);  // the record learns the entry too

  // The name the control plane answered is the one added; an unknown format prints the table
  // without a log line.
  out.str("");
  // The request still asks for `app` while the queued answer says `app-2`, so the printed table
  // and the new entry can only have come from the answer.
  cp.EnqueueData("CreateSubgraph", {{"vyxCreateSubgraph", {{"name", "app-2"}}}});
  ASSERT_EQ(RunCreate(Options("app", "xml")), nullptr);
  EXPECT_EQ(out.str(),
            "+------+-------+\n"
            "| Name | app-2 |\n"
            "+------+-------+\n");
  EXPECT_EQ(log_out.str(), "");
  // A search is enough here, because the file also holds the `app` entry of the first run.
  EXPECT_NE(ProjectFile().find("  app-2:\n    path: ./app-2\n"), std::string::npos) << ProjectFile();
}

// Goes through the refusals in the order of the run: the project file, the login and the argument
// stop it before a request; after that come a bad name in the answer, an empty name and a refused
// token. The checks at the end cover all of these runs together.
TEST_F(SubgraphCreate, Refusals) {
  CreateOptions no_project = Options("app");
  no_project.ProjectDir = "there";
  no_project.Project = nullptr;
  EXPECT_EQ(common::TextOf(RunCreate(no_project)),
            "The directory \"there\" is not a valid Zorvin directory. Specify using `--dir`.");
  CreateOptions logged_out = Options("app");
  logged_out.LoggedIn = false;
  EXPECT_EQ(common::TextOf(RunCreate(logged_out)), "Not logged in. Run `vyx login` to log in to Zorvin VYX");
  EXPECT_EQ(common::TextOf(RunCreate(Options("../x"))), "invalid Subgraph name \"../x\": it must be a single path element");
  // None of the three runs so far sent a request, so a name such as `../x` never reaches the
  // platform.
  EXPECT_TRUE(cp.Calls().empty());
  // The answer's name is checked as well before the project is touched.
  cp.EnqueueData("CreateSubgraph", {{"vyxCreateSubgraph", {{"name", "a/b"}}}});
  EXPECT_EQ(common::TextOf(RunCreate(Options("app"))), "invalid Subgraph name \"a/b\": it must be a single path element");
  // An empty name in the answer has its own message, distinct from the one for a name that is not
  // a single path element.
  cp.EnqueueData("CreateSubgraph", {{"vyxCreateSubgraph", {{"name", ""}}}});
  EXPECT_EQ(common::TextOf(RunCreate(Options("app"))), "Invalid Subgraph creation response");
  RefuseToken("CreateSubgraph");
  // The error is matched by identity instead of text, so it must still be found beneath whatever
  // the run wrapped around it.
  EXPECT_TRUE(common::Is(RunCreate(Options("app")), util::ErrInvalidSession));
  EXPECT_EQ(ProjectFile(), kProjectFile);
  // `a` is the directory that the answer `a/b` would have begun with, had it been used as a path.
  EXPECT_FALSE(std::filesystem::exists(tmp.file("a")));
  EXPECT_FALSE(std::filesystem::exists(tmp.file("app")));
  EXPECT_EQ(out.str(), "");
}

// Only the file on disk is removed; the record in memory still describes the project, so the run
// passes its opening checks and fails once the subgraph exists.
TEST_F(SubgraphCreate, AProjectFileThatCannotTakeTheEntryFailsAfterTheCreation) {
  std::filesystem::remove(tmp.file("zorvin.yaml"));
  Error e = RunCreate(Options("app"));
  ASSERT_NE(e, nullptr);
  // The outermost op has to be the run's own, also for an error that arose in the file handling.
  EXPECT_EQ(common::interror::Ops(e).front(), "op");
  EXPECT_EQ(cp.Calls("CreateSubgraph").size(), 1u);  // the subgraph stays on the platform
  // The failed run must not bring the missing file back, which would leave a project file with
  // nothing but the new entry.
  EXPECT_FALSE(std::filesystem::exists(tmp.file("zorvin.yaml")));
  EXPECT_EQ(out.str(), "");
}

TEST_F(SubgraphCreate, ALockThatCannotBeHadFailsBeforeTheSubgraphIsCreated) {
  // Another writer holds the project file's lock for longer than the run waits.
  auto held = platform::fs::FileLock::Acquire(tmp.file("zorvin.yaml"));
  ASSERT_TRUE(held.ok()) << common::TextOf(held.error());
  CreateOptions o = Options("app");
  // A short wait keeps the test quick; the holder does not let go while the run is waiting.
  o.LockWait = std::chrono::milliseconds(50);
  Error e = RunCreate(o);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(common::interror::Ops(e).front(), "op");
  // Only the beginning is compared, since the process id that follows differs from one test run to
  // the next.
  EXPECT_THAT(common::TextOf(e), testing::StartsWith("error opening zorvin.yaml: lock " + tmp.file("zorvin.yaml") +
                                                     ": held by process "));
  EXPECT_TRUE(cp.Calls("CreateSubgraph").empty());  // nothing was asked of the platform
  EXPECT_EQ(ProjectFile(), kProjectFile);
  EXPECT_FALSE(std::filesystem::exists(tmp.file("app")));
  EXPECT_EQ(out.str(), "");

  // Once the holder is done, the same run goes through and leaves no lock behind.
  held->Release();
  ASSERT_EQ(RunCreate(o), nullptr);
  // One call in total: it belongs to the second run, as the first one stopped at the lock.
  EXPECT_EQ(cp.Calls("CreateSubgraph").size(), 1u);
  EXPECT_NE(ProjectFile().find("  app:\n    path: ./app\n"), std::string::npos) << ProjectFile();
  EXPECT_FALSE(std::filesystem::exists(platform::fs::LockPathOf(tmp.file("zorvin.yaml"))));
}

// Executes the command twice on one context, first without and then with a project config, to show
// that the options are filled at each execution and not when the command is built.
TEST(NewCreateCmd, FillsTheOptions) {
  std::ostringstream out, err;
  std::istringstream in;
  auto ec = pkg::context::ExecutionContext::New({"vyx"}, out, err, in);
  ec->ProjectName = "p";
  std::optional<CreateOptions> seen;
  auto cmd = NewCreateCmd(ec.get(), [&](const CreateOptions& o) {
    // The options are copied out because the reference is not to be relied on after the run
    // returns.
    seen = o;
    return nullptr;
  });
  ASSERT_EQ(cmd->Execute({"app"}), nullptr);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->Name, "app");
  EXPECT_EQ(seen->ProjectName, "p");
  EXPECT_EQ(seen->Project, nullptr);  // no project file was found

  ec->ZorvinProjectConfig.emplace();
  ec->ActualProjectDirPath = "/projects/p";
  ASSERT_EQ(cmd->Execute({"app"}), nullptr);
  // The addresses are compared: the run has to receive the context's own record, since an entry
  // added to a copy would not show up in the context.
  EXPECT_EQ(seen->Project, &*ec->ZorvinProjectConfig);
  EXPECT_EQ(seen->ProjectDirPath, "/projects/p");
  // With no argument the command fails on the argument count, so `args.at(0)` is never reached.
  EXPECT_EQ(common::TextOf(cmd->Execute({})), "accepts 1 arg(s), received 0");
}

}  // namespace
}  // namespace vyx::commands::resource::subgraph
