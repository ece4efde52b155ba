/*
 * Tests the create command in two steps: that the flags and the context reach CreateOptions, and
 * that RunCreate follows them. The RunCreate tests use a fake control plane that records calls and
 * gives queued or default answers, and temporary directories whose files are checked afterwards.
 * Output, standard error and log are separate streams, so each text can be tied to its place.
 */
#include "commands/resource/project/create.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <sstream>

#include "pkg/context/context.h"
#include "pkg/create/create.h"
#include "testutil/command_fixture.h"
#include "testutil/testutil.h"

namespace vyx::commands::resource::project {
namespace {

// The replaced run just stores its options, so no project is created. Stream and logger addresses
// are compared because the options must point to the context's own objects.
TEST(ProjectCreateCmd, FillsTheOptionsFromTheFlagsAndTheContext) {
  std::ostringstream out, err;
  std::istringstream in;
  auto ec = pkg::context::ExecutionContext::New({"vyx"}, out, err, in);
  std::optional<CreateOptions> seen;
  auto cmd = ProjectCreateCmd(ec.get(), [&](const CreateOptions& o) {
    seen = o;
    return nullptr;
  });
  ASSERT_EQ(cmd->Execute({"--dir", "d", "--vyx-id", "11111111-2222-3333-4444-555555555555"}), nullptr);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->Op, "command: project.RunE");
  EXPECT_EQ(seen->Dir, "d");
  EXPECT_FALSE(seen->NoDir);
  ASSERT_TRUE(seen->VyxID->Value.has_value());
  EXPECT_EQ(seen->VyxID->Value->String(), "11111111-2222-3333-4444-555555555555");
  EXPECT_EQ(seen->Out.Out, &out);
  EXPECT_EQ(seen->Telemetry, ec->TelemetryEvent);
  EXPECT_EQ(seen->Err, &err);
  EXPECT_EQ(seen->Log, &ec->Logger);
}

class CreateProject : public testutil::CommandFixture {
 protected:
  // VyxID is left at its default, a new empty flag for each options value, so one test's Set
  // cannot reach another's options.
  CreateOptions Options(std::string dir, bool no_dir) {
    return CreateOptions{.Op = "op",
                         .Dir = std::move(dir),
                         .NoDir = no_dir,
                         .Out = Printer("json"),
                         .API = API(),
                         .ConsoleHost = "https://console",
                         .Err = &err,
                         .Log = &log};
  }
  // What the fake's project prints as.
  static constexpr char kCreatedJSON[] =
      "{\n"
      "  \"name\": \"proj-1\",\n"
      "  \"project_id\": \"5a0c3c1e-8d1f-4f0a-9b7e-2f6d1c9e4a10\",\n"
      "  \"console_url\": \"https://console/project/proj-1\"\n"
      "}\n";
  testutil::TempDir tmp;
  std::ostringstream err;
};

// Neither and both are refused alike. This check comes before the emptiness check, which would
// make a missing directory, so "x" must not exist afterwards.
TEST_F(CreateProject, ExactlyOneOfDirAndNoDir) {
  const std::string need =
      "Specify the VYX Project directory path with the --dir flag, or use --no-dir to create a Project on Zorvin VYX "
      "without initializing a local directory.";
  EXPECT_EQ(common::TextOf(RunCreate(Options("", false))), need);
  EXPECT_EQ(common::TextOf(RunCreate(Options(tmp.file("x"), true))), need);
  EXPECT_FALSE(std::filesystem::exists(tmp.file("x")));
  EXPECT_TRUE(cp.Calls().empty());
}

// The parent "new" is missing too, so the whole path has to be made. Standard output must equal
// the JSON exactly, while progress goes to standard error and the outcome line to the log.
TEST_F(CreateProject, WithDirectoryCreatesTheProjectAndLaysItOut) {
  CreateOptions o = Options(tmp.file("new/p"), false);
  o.Telemetry = event;
  ASSERT_EQ(o.VyxID->Set("11111111-2222-3333-4444-555555555555"), nullptr);
  ASSERT_EQ(RunCreate(o), nullptr) << err.str();
  EXPECT_EQ(cp.Calls("CreateProject").at(0).Variables().dump(), R"({"vyxId":"11111111-2222-3333-4444-555555555555"})");
  EXPECT_EQ(Recorded("project_name"), "proj-1");
  EXPECT_EQ(out.str(), kCreatedJSON);
  EXPECT_EQ(testutil::ReadFile(tmp.file("new/p/zorvin.yaml")), pkg::create::ZorvinYAMLText("proj-1"));
  for (const char* made : {"base.supergraph.zqm", "base.env.yaml", "app", "supergraph/auth-config.zqm",
                           ".vscode/tasks.json", ".devcontainer/devcontainer.json"}) {
    EXPECT_TRUE(std::filesystem::exists(tmp.file("new/p/") + made)) << made;
  }
  EXPECT_NE(err.str().find("Creating zorvin.yaml...\n"), std::string::npos) << err.str();
  EXPECT_NE(log_out.str().find("Project proj-1 is created at " + tmp.file("new/p")), std::string::npos)
      << log_out.str();
}

// A hidden file alone counts as content, and a plain file in place of a directory is an error too.
// Both are found before the platform is called, so no project is created there.
TEST_F(CreateProject, WithDirectoryTheDirectoryMustBeEmpty) {
  testutil::WriteFile(tmp.file("full/.keep"), "mine");
  EXPECT_EQ(common::TextOf(RunCreate(Options(tmp.file("full"), false))),
            "The specified path for creating the VYX local Project must be an empty directory. Choose an empty "
            "directory or provide a new path to create the VYX local Project.");
  EXPECT_EQ(testutil::ReadFile(tmp.file("full/.keep")), "mine");
  EXPECT_TRUE(cp.Calls().empty());

  testutil::WriteFile(tmp.file("file"), "x");
  EXPECT_NE(RunCreate(Options(tmp.file("file"), false)), nullptr);
  EXPECT_TRUE(cp.Calls().empty());
}

TEST_F(CreateProject, WithDirectoryAFailedCreationLeavesNothingBehind) {
  // A directory the run made goes away whole; one that was there stays, empty.
  std::filesystem::create_directories(tmp.file("was-there"));
  for (const std::string& dir : {tmp.file("made"), tmp.file("was-there")}) {
    // Two failures in a row for each directory: a refused token, then an answer with a null
    // project. The second error text also proves that the first run cleaned up, as leftover files
    // would give the not-empty error.
    RefuseToken("CreateProject");
    EXPECT_TRUE(common::Is(RunCreate(Options(dir, false)), util::ErrInvalidSession)) << dir;
    cp.EnqueueData("CreateProject", {{"vyxCreateProject", nullptr}});
    EXPECT_EQ(common::TextOf(RunCreate(Options(dir, false))), "Failed fetching project details") << dir;
  }
  EXPECT_FALSE(std::filesystem::exists(tmp.file("made")));
  EXPECT_TRUE(std::filesystem::is_empty(tmp.file("was-there")));
  EXPECT_EQ(out.str(), "");
}

// Without --vyx-id the variable is sent as null, not left out. A null project gives a different
// text here than with a directory, because RunCreate checks this answer itself.
TEST_F(CreateProject, WithoutDirectoryPrintsAndRecordsTheProject) {
  CreateOptions o = Options("", true);
  o.Telemetry = event;
  ASSERT_EQ(RunCreate(o), nullptr);
  EXPECT_EQ(Recorded("project_name"), "proj-1");
  EXPECT_EQ(out.str(), kCreatedJSON);
  EXPECT_EQ(cp.Calls("CreateProject").at(0).Variables().dump(), R"({"vyxId":null})");

  RefuseToken("CreateProject");
  EXPECT_TRUE(common::Is(RunCreate(Options("", true)), util::ErrInvalidSession));
  cp.EnqueueData("CreateProject", {{"vyxCreateProject", nullptr}});
  EXPECT_EQ(common::TextOf(RunCreate(Options("", true))), "Invalid Project creation response");
}

}  // namespace
}  // namespace vyx::commands::resource::project
