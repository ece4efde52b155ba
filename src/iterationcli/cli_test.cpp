#include "iterationcli/cli.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>

#include "pkg/context/context.h"
#include "pkg/metadata/entrypoint/loader.h"
#include "pkg/types/types.h"
#include "testutil/testutil.h"

namespace vyx::iterationcli {
namespace {

namespace sfs = std::filesystem;
using testing::HasSubstr;
using testutil::ReadFile;
using testutil::TempDir;
using testutil::WriteFile;

const std::string kTestdata = std::string(VYX_TEST_SRCDIR) + "/testdata";

// The text of the golden file `name`; with VYX_UPDATE_GOLDEN set, the file is rewritten first.
void ExpectGolden(const std::string& name, const std::string& actual) {
  std::string path = kTestdata + "/golden/" + name;
  if (std::getenv("VYX_UPDATE_GOLDEN")) {
    sfs::create_directories(sfs::path(path).parent_path());
    WriteFile(path, actual);
  }
  EXPECT_EQ(ReadFile(path), actual) << "golden file " << name;
}

struct RunResult {
  int status;
  std::string out, err;
};

// A copy of the fixture project: one subgraph "app" whose link "mypg" has stored a schema with
// collections, a function and a procedure.
class IterationCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sfs::copy(kTestdata + "/project", dir.path(), sfs::copy_options::recursive);
  }

  RunResult RunLine(std::vector<std::string> op, const std::string& subgraph = "app") {
    std::vector<std::string> args = {"internal", "--projectDir", dir.path(), "--subgraph", subgraph, "--sm", "base"};
    args.insert(args.end(), op.begin(), op.end());
    std::ostringstream out, err;
    int status = iterationcli::Run(args, out, err);
    return {status, out.str(), err.str()};
  }

  // Every file of the subgraph but the link's, by path under the metadata directory.
  std::map<std::string, std::string> Written() const {
    std::map<std::string, std::string> files;
    std::string meta = dir.file("app/metadata");
    for (const auto& e : sfs::recursive_directory_iterator(meta)) {
      if (!e.is_regular_file() || e.path().filename() == "mypg.zqm") continue;
      files[sfs::relative(e.path(), meta).string()] = ReadFile(e.path().string());
    }
    return files;
  }

  std::map<std::string, std::string> Snapshot() const {
    auto files = Written();
    files["mypg.zqm"] = ReadFile(dir.file("app/metadata/mypg.zqm"));
    return files;
  }

  TempDir dir;
};

TEST_F(IterationCliTest, WritesTheDocumentsOfEachCommandLine) {
  struct Case {
    std::string name;
    std::vector<std::string> op;
  } cases[] = {
      {"track_all", {"update", "dataconnectorlink", "mypg"}},
      {"add_model", {"add", "model", "--cl", "mypg", "--name", "Album"}},
      {"add_model_with_arguments", {"add", "model", "--cl", "mypg", "--name", "artists_by_country"}},
      {"add_command_function", {"add", "command", "--cl", "mypg", "--name", "album_titles"}},
      {"add_command_procedure", {"add", "command", "--cl", "mypg", "--name", "Login"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir fresh;
    sfs::copy(kTestdata + "/project", fresh.path(), sfs::copy_options::recursive);
    std::vector<std::string> args = {"internal", "--projectDir", fresh.path(), "--subgraph", "app", "--sm", "base"};
    args.insert(args.end(), c.op.begin(), c.op.end());
    std::ostringstream out, err;
    ASSERT_EQ(iterationcli::Run(args, out, err), 0) << err.str();
    EXPECT_EQ(err.str(), "");
    ExpectGolden(c.name + "/stdout.txt", out.str());
    std::string meta = fresh.file("app/metadata");
    for (const auto& e : sfs::directory_iterator(meta)) {
      std::string name = e.path().filename().string();
      if (name == "mypg.zqm") continue;
      ExpectGolden(c.name + "/" + name, ReadFile(e.path().string()));
    }
    EXPECT_EQ(ReadFile(meta + "/mypg.zqm"), ReadFile(kTestdata + "/project/app/metadata/mypg.zqm"));
  }
}

TEST_F(IterationCliTest, TrackingTwiceAddsNothingAndAddingATrackedEntityIsRefused) {
  ASSERT_EQ(RunLine({"update", "dataconnectorlink", "mypg"}).status, 0);
  auto before = Snapshot();

  auto again = RunLine({"update", "dataconnectorlink", "mypg"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, "");
  EXPECT_EQ(Snapshot(), before);

  auto add = RunLine({"add", "model", "--cl", "mypg", "--name", "Album"});
  EXPECT_EQ(add.status, 1);
  EXPECT_EQ(add.err, "error: Model \"Album\" for \"Album\" of DataConnectorLink \"mypg\" already exists\n");
  auto add_cmd = RunLine({"add", "command", "--cl", "mypg", "--name", "Login"});
  EXPECT_EQ(add_cmd.status, 1);
  EXPECT_THAT(add_cmd.err, HasSubstr("Command \"Login\" for \"Login\""));
  EXPECT_EQ(Snapshot(), before);
}

TEST_F(IterationCliTest, TrackingKeepsWhatTheSubgraphHasAndAddsTheRest) {
  // A hand-written Model of the collection under another name, and a file that takes the name a
  // new file would get.
  WriteFile(dir.file("app/metadata/own.zqm"),
            "kind: Model\nversion: v1\ndefinition:\n  name: Records\n  objectType: Album\n  source:\n"
            "    dataConnectorName: mypg\n    collection: Album\n");
  WriteFile(dir.file("app/metadata/Login.zqm"), "# notes, not metadata\n");
  auto r = RunLine({"update", "dataconnectorlink", "mypg"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "created app/metadata/ArtistsByCountry.zqm\ncreated app/metadata/AlbumTitles.zqm\n"
            "created app/metadata/Login-2.zqm\n");
  EXPECT_EQ(ReadFile(dir.file("app/metadata/Login.zqm")), "# notes, not metadata\n");
  EXPECT_FALSE(sfs::exists(dir.file("app/metadata/Album.zqm")));
}

TEST_F(IterationCliTest, RefusesWhatItCannotResolve) {
  WriteFile(dir.file("app/other/twice.zqm"),
            "kind: DataConnectorLink\nversion: v1\ndefinition:\n  name: twice\n  url:\n    singleUrl:\n"
            "      value: http://x\n---\nkind: DataConnectorLink\nversion: v1\ndefinition:\n  name: twice\n"
            "  url:\n    singleUrl:\n      value: http://y\n");
  struct Case {
    std::vector<std::string> op;
    std::string subgraph;
    std::string message;
  } cases[] = {
      {{"update", "dataconnectorlink", "nope"}, "app", "DataConnectorLink \"nope\" not found in Subgraph \"app\"."},
      {{"update", "dataconnectorlink", "twice"}, "app", "Multiple DataConnectorLink \"twice\" found in Subgraph \"app\"."},
      {{"update", "dataconnectorlink", "mypg"}, "shop", "Subgraph \"shop\" is not defined in zorvin.yaml"},
      {{"add", "model", "--cl", "mypg", "--name", "Missing"}, "app",
       "collection \"Missing\" not found in DataConnectorLink \"mypg\""},
      {{"add", "command", "--cl", "mypg", "--name", "Album"}, "app",
       "function or procedure \"Album\" not found in DataConnectorLink \"mypg\""},
      {{"update", "model", "Album"}, "app", "Model \"Album\" not found in Subgraph \"app\"."},
      {{"update", "command", "Login"}, "app", "Command \"Login\" not found in Subgraph \"app\"."},
  };
  auto before = Snapshot();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto r = RunLine(c.op, c.subgraph);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "error: " + c.message + "\n");
  }
  EXPECT_EQ(Snapshot(), before);

  TempDir elsewhere;
  std::ostringstream out, err;
  EXPECT_EQ(iterationcli::Run({"internal", "--projectDir", elsewhere.path(), "--subgraph", "app", "--sm", "base", "update",
                 "model", "Album"},
                out, err),
            1);
  EXPECT_THAT(err.str(), HasSubstr("zorvin.yaml not found"));
}

TEST_F(IterationCliTest, PrintsTheUsageForAnyOtherCommandLine) {
  std::vector<std::vector<std::string>> lines = {
      {},
      {"--help"},
      {"internal", "--projectDir", ".", "--subgraph", "app", "--sm", "base"},
      {"internal", "--projectDir", ".", "--subgraph", "app", "--sm", "base", "update", "dataconnectorlink"},
      {"internal", "--projectDir", ".", "--subgraph", "app", "--sm", "base", "update", "relationship", "x"},
      {"internal", "--projectDir", ".", "--subgraph", "app", "--sm", "base", "add", "model", "--name", "A", "--cl",
       "mypg"},
      {"internal", "--projectDir", ".", "--subgraph", "app", "--sm", "base", "add", "model", "--cl", "", "--name", "A"},
      {"internal", "--subgraph", "app", "--projectDir", ".", "--sm", "base", "update", "model", "A"},
      {"internal", "--projectDir", ".", "--subgraph", "app", "--sm", "base", "update", "model", "A", "extra"},
  };
  for (const auto& line : lines) {
    std::ostringstream out, err;
    EXPECT_EQ(iterationcli::Run(line, out, err), 2);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err.str(), kUsage);
  }
}

TEST_F(IterationCliTest, UpdateRefreshesOnlyTheDerivedKeys) {
  ASSERT_EQ(RunLine({"add", "model", "--cl", "mypg", "--name", "Album"}).status, 0);
  ASSERT_EQ(RunLine({"add", "command", "--cl", "mypg", "--name", "Login"}).status, 0);
  // Nothing changed in the schema: nothing is rewritten.
  auto unchanged = RunLine({"update", "model", "Album"});
  EXPECT_EQ(unchanged.status, 0) << unchanged.err;
  EXPECT_EQ(unchanged.out, "");

  // The user comments the Model, renames its list root field and grants a second role; the
  // connector drops "released", adds "genre" (of a new scalar type) and the procedure gains an
  // argument.
  std::string album = ReadFile(dir.file("app/metadata/Album.zqm"));
  auto replace = [](std::string& s, const std::string& from, const std::string& to) {
    size_t at = s.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    s.replace(at, from.size(), to);
  };
  replace(album, "kind: Model\n", "# Albums, hand-tuned\nkind: Model\n");
  replace(album, "queryRootField: album\n", "queryRootField: records # renamed\n");
  replace(album, "  permissions:\n    - role: admin\n      output:",
          "  permissions:\n    - role: guest\n      output:\n        allowedFields:\n          - title\n"
          "    - role: admin\n      output:");
  WriteFile(dir.file("app/metadata/Album.zqm"), album);
  std::string link = ReadFile(dir.file("app/metadata/mypg.zqm"));
  replace(link,
          "            released:\n              type:\n                type: nullable\n                underlying_type:\n"
          "                  type: named\n                  name: timestamptz\n",
          "            genre:\n              type:\n                type: named\n                name: genre_enum\n");
  replace(link, "        Float:\n",
          "        genre_enum:\n          aggregate_functions: {}\n          comparison_operators: {}\n        Float:\n");
  replace(link, "          arguments:\n            user:\n",
          "          arguments:\n            remember:\n              type:\n                type: named\n"
          "                name: int4\n            user:\n");
  WriteFile(dir.file("app/metadata/mypg.zqm"), link);

  auto model = RunLine({"update", "model", "Album"});
  ASSERT_EQ(model.status, 0) << model.err;
  EXPECT_EQ(model.out, "updated app/metadata/Album.zqm\n");
  ExpectGolden("update_model/Album.zqm", ReadFile(dir.file("app/metadata/Album.zqm")));

  auto command = RunLine({"update", "command", "Login"});
  ASSERT_EQ(command.status, 0) << command.err;
  EXPECT_EQ(command.out, "updated app/metadata/Login.zqm\n");
  ExpectGolden("update_command/Login.zqm", ReadFile(dir.file("app/metadata/Login.zqm")));

  auto again = RunLine({"update", "model", "Album"});
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.out, "");
}

TEST_F(IterationCliTest, TheWrittenProjectLoadsAndItsPayloadHoldsTheNewDocuments) {
  ASSERT_EQ(RunLine({"update", "dataconnectorlink", "mypg"}).status, 0);
  std::ostringstream out, err;
  std::istringstream in;
  auto ctx = pkg::context::ExecutionContext::New({"vyx"}, out, err, in);
  ctx->ProjectDir = dir.path();
  ASSERT_EQ(ctx->SetProjectConfig(), nullptr);
  auto payload = pkg::metadata::entrypoint::GetMbsMetadata(*ctx);
  ASSERT_TRUE(payload.ok()) << common::TextOf(payload.error());
  std::map<std::string, int> kinds;
  std::set<std::string> names;
  for (const auto& obj : payload->Subgraphs->Val[0].Objects) {
    kinds[obj->Object.Kind.Val]++;
    if (obj->Object.Definition.Val.Name) names.insert(obj->Object.Definition.Val.Name->Val);
  }
  EXPECT_EQ(kinds, (std::map<std::string, int>{{"Command", 2},
                                               {"CommandPermissions", 2},
                                               {"DataConnectorLink", 1},
                                               {"DataConnectorScalarRepresentation", 4},
                                               {"Model", 2},
                                               {"ModelPermissions", 2},
                                               {"ObjectBooleanExpressionType", 2},
                                               {"ObjectType", 3},
                                               {"ScalarType", 1},
                                               {"TypePermissions", 3}}));
  for (const char* n : {"Album", "ArtistsByCountry", "AlbumTitles", "Login", "Artist", "LoginResult", "Timestamptz"}) {
    EXPECT_TRUE(names.count(n)) << n;
  }
  auto json = pkg::types::ToJSON(*payload);
  ASSERT_TRUE(json.ok());
  EXPECT_THAT(*json, HasSubstr("\"queryRootField\":\"albumByAlbumId\""));
  EXPECT_THAT(*json, HasSubstr("\"rootFieldKind\":\"Mutation\""));
}

}  // namespace
}  // namespace vyx::iterationcli
