/*
 * Tests the emptiness check, the generated project file and the clean-up after a failed creation,
 * on real temporary directories. The platform is replaced by CannedClient, which returns one fixed
 * project, and Fixture collects output, progress and log in string streams. The failure is
 * provoked by a directory placed where a file has to be written, so the run gets past the request
 * and the printing before it breaks.
 */
#include "pkg/create/create.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "gql/client.h"
#include "pkg/metadata/project.h"
#include "testutil/testutil.h"

namespace vyx::pkg::create {
namespace {

namespace stdfs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Answers every request with `data`, counting the requests.
class CannedClient final : public gql::Client {
 public:
  explicit CannedClient(nlohmann::json data) : data_(std::move(data)) {}
  Error MakeRequest(const gql::Ctx&, const gql::Request&, gql::Response& resp) override {
    ++calls;
    return resp.data(data_);
  }
  int calls = 0;

 private:
  nlohmann::json data_;
};

// Services() hands out pointers to the members, so the fixture must outlive the services made from
// it. The log and the spinner are built on log_out and err, which therefore have to be declared
// before them.
struct Fixture {
  Fixture() {
    client = std::make_shared<CannedClient>(
        nlohmann::json{{"vyxCreateProject", {{"id", "5a0c3c1e-8d1f-4f0a-9b7e-2f6d1c9e4a10"}, {"name", "pet-lion-2649"}}}});
  }
  ProjectServices Services() {
    return ProjectServices{.API = {platform::runctx::Background(), client, spinner},
                           .Out = util::Printer{&out, "table", &log},
                           .Err = &err,
                           .Log = &log};
  }
  std::ostringstream out, err, log_out;
  common::Logger log{log_out, common::Logger::Format::Json};
  std::shared_ptr<platform::term::Spinner> spinner = std::make_shared<platform::term::Spinner>(err);
  std::shared_ptr<CannedClient> client;
};

TEST(IsEmpty, CreatesMissingDirectoriesAndCountsEveryEntry) {
  testutil::TempDir tmp;
  bool created = false;
  auto r = IsEmpty(tmp.path() + "/a/b", &created);
  ASSERT_TRUE(r.ok()) << common::TextOf(r.error());
  EXPECT_TRUE(*r);
  EXPECT_TRUE(created);
  EXPECT_TRUE(stdfs::is_directory(tmp.path() + "/a/b"));

  // The directory now holds "b", so it is neither empty nor newly made, and created must go back
  // from true to false.
  r = IsEmpty(tmp.path() + "/a", &created);
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(*r);
  EXPECT_FALSE(created);

  testutil::WriteFile(tmp.path() + "/a/b/.hidden", "");
  EXPECT_FALSE(*IsEmpty(tmp.path() + "/a/b"));

  testutil::WriteFile(tmp.path() + "/file", "x");
  r = IsEmpty(tmp.path() + "/file");
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(common::TextOf(r.error()), StartsWith("error creating directory " + tmp.path() + "/file: "));
}

TEST(NewProject, TheProjectFileReadsBackAndNamesAreQuotedWhenNeeded) {
  // Left bare, "true" and "12" would change type, "#c" would become a comment, and the name with a
  // line break would add a second subgraphs key. Each must come back as the same text with "app"
  // still the only subgraph.
  for (const std::string name : {"pet-lion-2649", "x\nsubgraphs: {}", "true", "a: b", "#c", "12"}) {
    auto cfg = metadata::ParseProjectConfig(ZorvinYAMLText(name));
    ASSERT_TRUE(cfg.ok()) << name << ": " << common::TextOf(cfg.error());
    EXPECT_EQ(cfg->Project.Val, name);
    EXPECT_EQ(cfg->Validate(), nullptr) << name;
    ASSERT_TRUE(cfg->Subgraphs.Val.has_value());
    EXPECT_EQ(cfg->Subgraphs.Val->size(), 1u) << name;
    EXPECT_EQ(cfg->Subgraphs.Val->at("app").Path.Val, "./app");
  }
  EXPECT_THAT(ZorvinYAMLText("pet-lion-2649"), HasSubstr("\nproject: pet-lion-2649\n"));
}

TEST(NewProject, ALateFailureRemovesWhatTheRunMadeAndKeepsThePrintedDetails) {
  testutil::TempDir tmp;
  Fixture f;
  const std::string dir = tmp.path() + "/p";
  // A directory where the auth configuration file goes makes its creation fail.
  stdfs::create_directories(dir + "/supergraph/auth-config.zqm");
  // IsEmpty is not called here: dir_created is simply claimed, so the whole directory has to go,
  // including what the test put there.
  Error err = NewProject(dir, f.Services(), std::nullopt, /*dir_created=*/true);
  ASSERT_NE(err, nullptr);
  EXPECT_THAT(common::TextOf(err), StartsWith("Error creating auth-config.zqm : Error creating file auth-config.zqm: "));
  EXPECT_FALSE(stdfs::exists(dir));
  EXPECT_EQ(f.client->calls, 1);
  // The details were printed before the failing step, so they remain in the output although the
  // files are gone.
  EXPECT_THAT(f.out.str(), HasSubstr("| Name        | pet-lion-2649 "));

  // The same failure in a directory that existed before: it stays, emptied.
  stdfs::create_directories(dir + "/supergraph/auth-config.zqm");
  err = NewProject(dir, f.Services(), std::nullopt, /*dir_created=*/false);
  ASSERT_NE(err, nullptr);
  EXPECT_TRUE(stdfs::is_directory(dir));
  // Even the supergraph directory made by the test is removed, since the clean-up goes by what is
  // in the directory and not by who wrote it.
  EXPECT_TRUE(stdfs::is_empty(dir));
}

}  // namespace
}  // namespace vyx::pkg::create
