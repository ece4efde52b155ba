// Black-box tests of `add model`, `add command`, `update model` and `update command`: the built vyx
// writes out the metadata-editing tool it carries and runs it on a copy of the tool's fixture
// project (one subgraph "app" whose link "mypg" has a stored schema). No stored token is needed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "e2e/vyx_runner.h"

namespace vyx::e2e {
namespace {

using ::testing::HasSubstr;
namespace stdfs = std::filesystem;

class EntityCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    stdfs::copy(std::string(VYX_SOURCE_DIR) + "/src/iterationcli/testdata/project", project.path(),
              stdfs::copy_options::recursive);
    stdfs::create_directories(tmp);
    sb_.env["TMPDIR"] = tmp;
    sb_.workdir = project.path();
  }

  // What is left in the temporary directory: the tool's private directory is kept, empty.
  std::vector<std::string> TempEntries() const {
    const std::string own = "vyx-" + std::to_string(geteuid());
    std::vector<std::string> names;
    for (const auto& e : stdfs::directory_iterator(tmp)) {
      if (e.path().filename() != own) names.push_back(e.path().filename().string());
    }
    for (const auto& e : stdfs::directory_iterator(tmp + "/" + own)) names.push_back(e.path().filename().string());
    return names;
  }

  testutil::TempDir project, scratch;
  std::string tmp = scratch.file("tmp");
  Sandbox sb_;
};

TEST_F(EntityCommands, AddAndUpdateRunTheEmbeddedTool) {
  auto add = sb_.Run({"add", "model", "--data-connector-link", "mypg", "--name", "Album", "ignored"});
  ASSERT_EQ(add.exit_code, 0) << add.err;
  EXPECT_EQ(add.out, "created app/metadata/Album.zqm\n");
  std::string album = testutil::ReadFile(project.file("app/metadata/Album.zqm"));
  EXPECT_THAT(album, HasSubstr("kind: Model\n"));
  EXPECT_THAT(album, HasSubstr("collection: Album\n"));

  auto cmd = sb_.Run({"add", "command", "--dir", ".", "--subgraph", "app", "--data-connector-link", "mypg", "--name",
                      "Login"});
  ASSERT_EQ(cmd.exit_code, 0) << cmd.err;
  EXPECT_EQ(cmd.out,
            "GraphQL type \"Float\" is built in: using \"MypgFloat\" for the ScalarType of connector scalar type "
            "\"Float\"\ncreated app/metadata/Login.zqm\n");

  auto update = sb_.Run({"update", "model", "Album", "--log-level", "debug"});
  ASSERT_EQ(update.exit_code, 0) << update.err;
  EXPECT_EQ(update.out, "");
  EXPECT_THAT(update.err, HasSubstr("calling iteration cli"));
  EXPECT_THAT(update.err, HasSubstr("collection_name"));
  EXPECT_EQ(testutil::ReadFile(project.file("app/metadata/Album.zqm")), album);
  auto update_cmd = sb_.Run({"update", "command", "Login"});
  EXPECT_EQ(update_cmd.exit_code, 0) << update_cmd.err;

  // The database gains a column: the update says which field it added.
  const std::string link_path = project.file("app/metadata/mypg.zqm");
  std::string link = testutil::ReadFile(link_path);
  const std::string released = "            released:\n";
  ASSERT_NE(link.find(released), std::string::npos);
  link.insert(link.find(released), "            genre:\n              type:\n                type: named\n"
                                   "                name: text\n");
  testutil::WriteFile(link_path, link);
  auto grown = sb_.Run({"update", "model", "Album"});
  ASSERT_EQ(grown.exit_code, 0) << grown.err;
  EXPECT_EQ(grown.out, "added field \"genre\" to ObjectType \"Album\"\nupdated app/metadata/Album.zqm\n");
  EXPECT_THAT(testutil::ReadFile(project.file("app/metadata/Album.zqm")), HasSubstr("    - name: genre\n"));
  EXPECT_TRUE(TempEntries().empty());
}

TEST_F(EntityCommands, FailuresOfTheToolAndOfTheChecksBeforeIt) {
  auto missing = sb_.Run({"add", "model", "--data-connector-link", "mypg", "--name", "Missing"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_THAT(missing.err, HasSubstr("error: collection \"Missing\" not found"));
  EXPECT_THAT(missing.err, HasSubstr("error adding model: exit status 1"));
  auto update = sb_.Run({"update", "command", "Nope"});
  EXPECT_EQ(update.exit_code, 1);
  EXPECT_THAT(update.err, HasSubstr("error updating command: exit status 1"));
  EXPECT_TRUE(TempEntries().empty());

  auto no_name = sb_.Run({"update", "command"});
  EXPECT_EQ(no_name.exit_code, 1);
  EXPECT_THAT(no_name.err, HasSubstr("accepts 1 arg(s), received 0"));
  auto no_flags = sb_.Run({"add", "command"});
  EXPECT_EQ(no_flags.exit_code, 1);
  EXPECT_THAT(no_flags.err, HasSubstr("required flag(s) \\\"data-connector-link\\\", \\\"name\\\" not set"));
  EXPECT_EQ(no_flags.out, "");

  sb_.workdir = scratch.path();
  auto no_project = sb_.Run({"update", "model", "Album"});
  EXPECT_EQ(no_project.exit_code, 1);
  EXPECT_THAT(no_project.err, HasSubstr("Project directory/zorvin.yaml not found. Please provide the path to the "
                                        "Zorvin local project via --dir flag"));
}

}  // namespace
}  // namespace vyx::e2e
