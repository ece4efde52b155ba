#include "commands/resource/project/create.h"

#include <gtest/gtest.h>

#include "testutil/command_fixture.h"

namespace vyx::commands::resource::project {
namespace {

class CreateProject : public testutil::CommandFixture {
 protected:
  CreateOptions Options(std::string dir, bool no_dir) {
    return CreateOptions{
        .Op = "op",
        .Dir = std::move(dir),
        .NoDir = no_dir,
        .Out = Printer("json"),
        .API = API(),
        .ConsoleHost = "https://console",
        .IsEmptyDir = [this](const std::string& d, bool* created) -> Result<bool> {
          asked_dir = d;
          *created = true;
          return dir_empty;
        },
        .CreateWithDir =
            [this](const std::string& d, const std::optional<platform::uuid::UUID>& id, bool created) {
              made.push_back(d + (id ? " " + id->String() : "") + (created ? " created" : ""));
              return nullptr;
            }};
  }
  bool dir_empty = true;
  std::string asked_dir;
  std::vector<std::string> made;
};

TEST_F(CreateProject, ExactlyOneOfDirAndNoDir) {
  const std::string need =
      "Specify the VYX Project directory path with the --dir flag, or use --no-dir to create a Project on Zorvin VYX "
      "without initializing a local directory.";
  EXPECT_EQ(common::TextOf(RunCreate(Options("", false))), need);
  EXPECT_EQ(common::TextOf(RunCreate(Options("x", true))), need);
  EXPECT_EQ(asked_dir, "");
  EXPECT_TRUE(cp.Calls().empty());
}

TEST_F(CreateProject, WithDirectoryHandsOverToTheScaffolding) {
  CreateOptions o = Options("new", false);
  ASSERT_EQ(o.VyxID->Set("11111111-2222-3333-4444-555555555555"), nullptr);
  ASSERT_EQ(RunCreate(o), nullptr);
  EXPECT_EQ(made, (std::vector<std::string>{"new 11111111-2222-3333-4444-555555555555 created"}));

  dir_empty = false;
  EXPECT_EQ(common::TextOf(RunCreate(Options("full", false))),
            "The specified path for creating the VYX local Project must be an empty directory. Choose an empty "
            "directory or provide a new path to create the VYX local Project.");
  EXPECT_EQ(made.size(), 1u);
  EXPECT_TRUE(cp.Calls().empty());
}

TEST_F(CreateProject, WithoutDirectoryPrintsAndRecordsTheProject) {
  CreateOptions o = Options("", true);
  o.Telemetry = event;
  ASSERT_EQ(RunCreate(o), nullptr);
  EXPECT_EQ(Recorded("project_name"), "proj-1");
  EXPECT_EQ(out.str(),
            "{\n"
            "  \"name\": \"proj-1\",\n"
            "  \"project_id\": \"5a0c3c1e-8d1f-4f0a-9b7e-2f6d1c9e4a10\",\n"
            "  \"console_url\": \"https://console/project/proj-1\"\n"
            "}\n");
  EXPECT_EQ(cp.Calls("CreateProject").at(0).Variables().dump(), R"({"vyxId":null})");
  EXPECT_TRUE(made.empty());

  RefuseToken("CreateProject");
  EXPECT_TRUE(common::Is(RunCreate(Options("", true)), util::ErrInvalidSession));
  cp.EnqueueData("CreateProject", {{"vyxCreateProject", nullptr}});
  EXPECT_EQ(common::TextOf(RunCreate(Options("", true))), "Invalid Project creation response");
}

}  // namespace
}  // namespace vyx::commands::resource::project
