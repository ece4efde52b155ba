/*
 * Runs the tool's command lines against throwaway copies of a fixture project and judges them by
 * exit status, printed text and the files left on disk. The first group works on the fixture's own
 * stored schema and compares results with golden files or exact text. The second group builds a
 * connector schema as text, puts it in place of the link's file, and after its runs compares the
 * subgraph's problems with those found before the first run. Both groups copy the project anew for
 * each test or case, because what a run writes depends on the documents already there. Snapshots
 * taken before and after a run show that a refused or idle run leaves the files as they were.
 */
#include "iterationcli/cli.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <sstream>

#include "pkg/context/context.h"
#include "pkg/metadata/entrypoint/loader.h"
#include "iterationcli/check.h"
#include "iterationcli/fixture_test.h"
#include "pkg/types/types.h"
#include "platform/fs/transaction.h"
#include "platform/yaml/reader.h"
#include "testutil/testutil.h"

namespace vyx::iterationcli {
namespace {

namespace stdfs = std::filesystem;
using testing::HasSubstr;
using testutil::ReadFile;
using testutil::TempDir;
using testutil::WriteFile;

// The source directory comes from a macro that the build defines, so the tests do not depend on
// the directory they are started from. The golden files and the fixture project both lie below it.
const std::string kTestdata = std::string(VYX_TEST_SRCDIR) + "/testdata";

// The text of the golden file `name`; with VYX_UPDATE_GOLDEN set, the file is rewritten first.
void ExpectGolden(const std::string& name, const std::string& actual) {
  std::string path = kTestdata + "/golden/" + name;
  // In update mode the file is written just before it is read back, so the comparison below holds
  // by construction. A run without the variable is what tests the tool.
  if (std::getenv("VYX_UPDATE_GOLDEN")) {
    stdfs::create_directories(stdfs::path(path).parent_path());
    WriteFile(path, actual);
  }
  EXPECT_EQ(ReadFile(path), actual) << "golden file " << name;
}

using tool_testing::RunResult;

// A copy of the fixture project: one subgraph "app" whose link "mypg" has stored a schema with
// collections, a function and a procedure.
class IterationCliTest : public ::testing::Test {
 protected:
  // Each test gets its own copy, so that runs and hand edits stay out of the source tree and out
  // of the other tests.
  void SetUp() override {
    stdfs::copy(kTestdata + "/project", dir.path(), stdfs::copy_options::recursive);
  }

  // Goes through the shared helper, which gives back status, standard output and standard error
  // together. The subgraph is a parameter so that a test can name one the project does not have.
  RunResult RunLine(const std::vector<std::string>& op, const std::string& subgraph = "app") {
    return tool_testing::RunTool(dir.path(), op, subgraph);
  }

  // Every file of the subgraph but the link's, by path under the metadata directory.
  std::map<std::string, std::string> Written() const {
    // An ordered map keyed by relative path lets two states of the directory be compared with a
    // plain ==, which covers added, removed and changed files alike.
    std::map<std::string, std::string> files;
    std::string meta = dir.file("app/metadata");
    for (const auto& e : stdfs::recursive_directory_iterator(meta)) {
      // The match is by file name at any depth, so a file called mypg.zqm in a subdirectory is
      // left out too.
      if (!e.is_regular_file() || e.path().filename() == "mypg.zqm") continue;
      files[stdfs::relative(e.path(), meta).string()] = ReadFile(e.path().string());
    }
    return files;
  }

  // Adds the link's file to the others, so that equality before and after a run also shows the
  // stored schema untouched. It covers app/metadata; files elsewhere in the subgraph are not part
  // of it.
  std::map<std::string, std::string> Snapshot() const {
    auto files = Written();
    files["mypg.zqm"] = ReadFile(dir.file("app/metadata/mypg.zqm"));
    return files;
  }

  // Declared in the fixture class, so it lives for one test and every helper above resolves its
  // paths against it.
  TempDir dir;
};

// Covers the two add forms and add-all. Each case starts from an untouched project, since
// documents made by one case would change what the next has to create.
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
    // A second temporary project is used here instead of the fixture's `dir`, which is shared by
    // the whole loop.
    TempDir fresh;
    stdfs::copy(kTestdata + "/project", fresh.path(), stdfs::copy_options::recursive);
    std::vector<std::string> args = {"internal", "--projectDir", fresh.path(), "--subgraph", "app", "--sm", "base"};
    args.insert(args.end(), c.op.begin(), c.op.end());
    std::ostringstream out, err;
    // The namespace is spelled out because the test body is a member of a class derived from
    // testing::Test, which has a Run of its own that an unqualified call would find first.
    ASSERT_EQ(iterationcli::Run(args, out, err), 0) << err.str();
    EXPECT_EQ(err.str(), "");
    // Standard output has its own golden file, which pins the printed lines and their order as
    // well as the documents.
    ExpectGolden(c.name + "/stdout.txt", out.str());
    std::string meta = fresh.file("app/metadata");
    for (const auto& e : stdfs::directory_iterator(meta)) {
      std::string name = e.path().filename().string();
      // The link's file is an input, so it has no golden copy for each case; it is compared with
      // the fixture's original after the loop.
      if (name == "mypg.zqm") continue;
      ExpectGolden(c.name + "/" + name, ReadFile(e.path().string()));
    }
    // Byte equality with the source fixture shows that creating documents from a link does not
    // reformat or touch the link itself.
    EXPECT_EQ(ReadFile(meta + "/mypg.zqm"), ReadFile(kTestdata + "/project/app/metadata/mypg.zqm"));
  }
}

// The two operations treat an entity that is already tracked differently: add-all passes over it
// with status 0 and no output, while a single add fails with status 1. Neither may change a file.
TEST_F(IterationCliTest, TrackingTwiceAddsNothingAndAddingATrackedEntityIsRefused) {
  ASSERT_EQ(RunLine({"update", "dataconnectorlink", "mypg"}).status, 0);
  // Taken after the first tracking run, so the comparisons below measure the repeated runs and not
  // the documents they build on.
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
  // The Model message above is checked in full; here it is enough that the message names both the
  // Command and the procedure it came from.
  EXPECT_THAT(add_cmd.err, HasSubstr("Command \"Login\" for \"Login\""));
  EXPECT_EQ(Snapshot(), before);
}

TEST_F(IterationCliTest, TrackingKeepsWhatTheSubgraphHasAndAddsTheRest) {
  // A hand-written Model of the collection under another name, and a file that takes the name a
  // new file would get.
  WriteFile(dir.file("app/metadata/own.zqm"),
            "kind: Model\nversion: v1\ndefinition:\n  name: Records\n  objectType: Album\n  source:\n"
            "    dataConnectorName: mypg\n    collection: Album\n");
  // This file holds a comment and no document, so nothing named Login exists in the metadata, yet
  // the file name is in use. The new Command must go to Login-2.zqm and leave these notes alone.
  WriteFile(dir.file("app/metadata/Login.zqm"), "# notes, not metadata\n");
  auto r = RunLine({"update", "dataconnectorlink", "mypg"});
  ASSERT_EQ(r.status, 0) << r.err;
  // No line mentions Album: the Model "Records" already has collection Album of mypg as its
  // source, and tracking goes by source and not by Model name. The note about the renamed type
  // comes before the files.
  EXPECT_EQ(r.out,
            "GraphQL type \"Float\" is built in: using \"MypgFloat\" for the ScalarType of connector scalar type "
            "\"Float\"\ncreated app/metadata/ArtistsByCountry.zqm\ncreated app/metadata/AlbumTitles.zqm\n"
            "created app/metadata/Login-2.zqm\n");
  EXPECT_EQ(ReadFile(dir.file("app/metadata/Login.zqm")), "# notes, not metadata\n");
  // A file Album.zqm would mean that the collection had been given a second Model beside
  // "Records".
  EXPECT_FALSE(stdfs::exists(dir.file("app/metadata/Album.zqm")));
}

TEST_F(IterationCliTest, RefusesWhatItCannotResolve) {
  // Two links of one name make a lookup by name ambiguous. They sit in app/other, outside the
  // metadata directory, and the expected message shows that they are found there as well.
  WriteFile(dir.file("app/other/twice.zqm"),
            "kind: DataConnectorLink\nversion: v1\ndefinition:\n  name: twice\n  url:\n    singleUrl:\n"
            "      value: http://x\n---\nkind: DataConnectorLink\nversion: v1\ndefinition:\n  name: twice\n"
            "  url:\n    singleUrl:\n      value: http://y\n");
  // The message is stored without the "error: " prefix and the final newline, which the loop adds
  // for each case.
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
  // One snapshot serves all the cases, since none of them may write. The update cases rely on that
  // too: Model "Album" and Command "Login" are not found because no earlier case created them.
  auto before = Snapshot();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // The case that asks for a Command named Album shows that the lookups are separate: Album
    // exists in the link, but as a collection, so it is not accepted as a function or procedure.
    auto r = RunLine(c.op, c.subgraph);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "error: " + c.message + "\n");
  }
  EXPECT_EQ(Snapshot(), before);

  // An empty directory has no project file to find. The temporary path may vary, so the check
  // below is for a part of the message.
  TempDir elsewhere;
  std::ostringstream out, err;
  EXPECT_EQ(iterationcli::Run({"internal", "--projectDir", elsewhere.path(), "--subgraph", "app", "--sm", "base", "update",
                 "model", "Album"},
                out, err),
            1);
  EXPECT_THAT(err.str(), HasSubstr("zorvin.yaml not found"));
}

TEST_F(IterationCliTest, PrintsTheUsageForAnyOtherCommandLine) {
  // The grammar is strict about order as well as words: --name before --cl and --subgraph before
  // --projectDir are refused. So are an empty link name, a missing operand, an unknown kind and a
  // trailing extra argument.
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
    // Status 2 keeps a malformed command line apart from a well-formed one that fails with 1. The
    // usage text goes to the error stream, so a caller reading standard output gets nothing.
    EXPECT_EQ(iterationcli::Run(line, out, err), 2);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err.str(), kUsage);
  }
}

// Goes through one life of generated documents: an update with nothing to do, edits by the user
// and by the connector at once, an update that merges the two, and a last update that finds
// nothing left.
TEST_F(IterationCliTest, UpdateRefreshesOnlyTheDerivedKeys) {
  ASSERT_EQ(RunLine({"add", "model", "--cl", "mypg", "--name", "Album"}).status, 0);
  ASSERT_EQ(RunLine({"add", "command", "--cl", "mypg", "--name", "Login"}).status, 0);
  // Nothing changed in the schema: nothing is rewritten.
  auto unchanged = RunLine({"update", "model", "Album"});
  // Empty output stands for "no file rewritten", as a rewritten file is reported with an "updated"
  // line.
  EXPECT_EQ(unchanged.status, 0) << unchanged.err;
  EXPECT_EQ(unchanged.out, "");

  // The user comments the Model, renames its list root field and grants a second role; the
  // connector drops "released", adds "genre" (of a new scalar type) and the procedure gains an
  // argument.
  std::string album = ReadFile(dir.file("app/metadata/Album.zqm"));
  // Replaces the first occurrence in place. The lambda returns void because ASSERT_NE needs that,
  // and a failed assertion leaves the lambda alone, not the test around it.
  auto replace = [](std::string& s, const std::string& from, const std::string& to) {
    size_t at = s.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    s.replace(at, from.size(), to);
  };
  // The edits of the Model cover what an update could lose: a comment above the document, a
  // changed value with a comment behind it, and a list item the tool did not make.
  replace(album, "kind: Model\n", "# Albums, hand-tuned\nkind: Model\n");
  replace(album, "queryRootField: album\n", "queryRootField: records # renamed\n");
  // The guest role is put ahead of the admin role and allows just one field, so an update that
  // went by position, or that treated all roles alike, would show in the golden file.
  replace(album, "  permissions:\n    - role: admin\n      output:",
          "  permissions:\n    - role: guest\n      output:\n        allowedFields:\n          - title\n"
          "    - role: admin\n      output:");
  WriteFile(dir.file("app/metadata/Album.zqm"), album);
  std::string link = ReadFile(dir.file("app/metadata/mypg.zqm"));
  // One replacement stands for two schema changes: the nullable column "released" goes and the
  // non-null column "genre" takes its place in the connector's object type.
  replace(link,
          "            released:\n              type:\n                type: nullable\n                underlying_type:\n"
          "                  type: named\n                  name: timestamptz\n",
          "            genre:\n              type:\n                type: named\n                name: genre_enum\n");
  // The type of "genre" must be declared among the scalar types too. It is given no
  // representation, so the update meets a scalar type it has not seen before.
  replace(link, "        Float:\n",
          "        genre_enum:\n          aggregate_functions: {}\n          comparison_operators: {}\n        Float:\n");
  // The new argument is put before "user", so the refreshed Command has to take in an argument
  // that does not come last.
  replace(link, "          arguments:\n            user:\n",
          "          arguments:\n            remember:\n              type:\n                type: named\n"
          "                name: int4\n            user:\n");
  WriteFile(dir.file("app/metadata/mypg.zqm"), link);

  auto model = RunLine({"update", "model", "Album"});
  ASSERT_EQ(model.status, 0) << model.err;
  // Removals are listed before additions, and the file line comes last. The removal names its
  // reason, the missing column, while the addition needs none.
  EXPECT_EQ(model.out,
            "removed field \"released\" from ObjectType \"Album\": DataConnectorLink \"mypg\" has no column \"released\" in connector object type \"album\"\n"
            "added field \"genre\" to ObjectType \"Album\"\nupdated app/metadata/Album.zqm\n");
  ExpectGolden("update_model/Album.zqm", ReadFile(dir.file("app/metadata/Album.zqm")));

  auto command = RunLine({"update", "command", "Login"});
  ASSERT_EQ(command.status, 0) << command.err;
  // A new argument gets no line of its own; the golden file below shows what changed in the
  // Command.
  EXPECT_EQ(command.out, "updated app/metadata/Login.zqm\n");
  ExpectGolden("update_command/Login.zqm", ReadFile(dir.file("app/metadata/Login.zqm")));

  // The merged result must be stable: deriving from the same schema again finds every key as the
  // previous update left it.
  auto again = RunLine({"update", "model", "Album"});
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.out, "");
}

// Shows that an update takes the lock before it reads. If it read first and locked only to write,
// it would put back a text without the other writer's comment line.
TEST_F(IterationCliTest, AnUpdateReadsAndRewritesItsFilesUnderTheSubgraphsLock) {
  ASSERT_EQ(RunLine({"add", "model", "--cl", "mypg", "--name", "Album"}).status, 0);
  const std::string album_path = dir.file("app/metadata/Album.zqm");
  // The connector drops "released": the update rewrites Album.zqm.
  std::string link = ReadFile(dir.file("app/metadata/mypg.zqm"));
  const std::string released =
      "            released:\n              type:\n                type: nullable\n                underlying_type:\n"
      "                  type: named\n                  name: timestamptz\n";
  ASSERT_NE(link.find(released), std::string::npos);
  link.erase(link.find(released), released.size());
  WriteFile(dir.file("app/metadata/mypg.zqm"), link);

  // Another writer holds the subgraph while the update starts; what it writes before it lets go is
  // what the update reads and edits.
  RunResult r;
  {
    // Takes the lock from within the test, as another process would, on the same project root and
    // subgraph directory that the update works on.
    auto held = platform::fs::TreeLock::Acquire(dir.path(), dir.file("app"));
    ASSERT_TRUE(held.ok()) << held.error();
    // The launch policy makes the update start on a thread of its own. With the default policy it
    // could be put off until get(), and wait_for would then report deferred instead of timeout.
    auto update = std::async(std::launch::async, [&] { return RunLine({"update", "model", "Album"}); });
    // The timeout is the wanted outcome: after 300 ms the update must still be waiting, since the
    // lock is held here.
    EXPECT_EQ(update.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
        << "the update did not wait for the project's lock";
    auto tx = held->Begin();
    ASSERT_TRUE(tx.ok());
    // The new text is the current file with one comment line in front, so the update's own change,
    // dropping "released", can still be told apart from this one.
    ASSERT_EQ(tx->Put(album_path, "# kept by the other writer\n" + ReadFile(album_path)), nullptr);
    ASSERT_EQ(tx->Commit(), nullptr);
    // Assigning an error replaces the lock held in the result and thereby lets it go. This has to
    // come before get(), which would otherwise wait for an update that is itself waiting for the
    // lock.
    held = common::New("released");
    r = update.get();
  }
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "removed field \"released\" from ObjectType \"Album\": DataConnectorLink \"mypg\" has no column \"released\" in connector object type \"album\"\nupdated app/metadata/Album.zqm\n");
  const std::string after = ReadFile(album_path);
  // The first line proves that the update read the file after the other writer's commit; the
  // absence of "released" proves that it then did its own work on that text.
  EXPECT_THAT(after, testing::StartsWith("# kept by the other writer\n"));
  EXPECT_THAT(after, testing::Not(HasSubstr("released")));
}

// Feeds the written files to the project loader, so the documents are tested as `vyx` would load
// them and not just as text.
TEST_F(IterationCliTest, TheWrittenProjectLoadsAndItsPayloadHoldsTheNewDocuments) {
  ASSERT_EQ(RunLine({"update", "dataconnectorlink", "mypg"}).status, 0);
  std::ostringstream out, err;
  std::istringstream in;
  auto ctx = pkg::context::ExecutionContext::New({"vyx"}, out, err, in);
  ctx->ProjectDir = dir.path();
  // The project directory is set first, because the configuration is looked up from it.
  ASSERT_EQ(ctx->SetProjectConfig(), nullptr);
  auto payload = pkg::metadata::entrypoint::GetMbsMetadata(*ctx);
  ASSERT_TRUE(payload.ok()) << common::TextOf(payload.error());
  std::map<std::string, int> kinds;
  std::set<std::string> names;
  for (const auto& obj : payload->Subgraphs->Val[0].Objects) {
    kinds[obj->Object.Kind.Val]++;
    // A document without a name, as permissions are, counts towards its kind but adds nothing to
    // the names.
    if (obj->Object.Definition.Val.Name) names.insert(obj->Object.Definition.Val.Name->Val);
  }
  // The numbers fit the names below: two Models, two Commands, three ObjectTypes and two
  // ScalarTypes are nine documents but eight names, because the Model and the ObjectType of the
  // album table are both called Album.
  EXPECT_EQ(kinds, (std::map<std::string, int>{{"Command", 2},
                                               {"CommandPermissions", 2},
                                               {"DataConnectorLink", 1},
                                               {"DataConnectorScalarRepresentation", 4},
                                               {"Model", 2},
                                               {"ModelPermissions", 2},
                                               {"ObjectBooleanExpressionType", 2},
                                               {"ObjectType", 3},
                                               {"ScalarType", 2},
                                               {"TypePermissions", 3}}));
  for (const char* n : {"Album", "ArtistsByCountry", "AlbumTitles", "Login", "Artist", "LoginResult", "Timestamptz", "MypgFloat"}) {
    EXPECT_TRUE(names.count(n)) << n;
  }
  auto json = pkg::types::ToJSON(*payload);
  ASSERT_TRUE(json.ok());
  EXPECT_THAT(*json, HasSubstr("\"queryRootField\":\"albumByAlbumId\""));
  // The procedure Login is what yields a Mutation root field; collections and functions are read
  // through Query fields.
  EXPECT_THAT(*json, HasSubstr("\"rootFieldKind\":\"Mutation\""));
}

// ---------------------------------------------------------------------------------------------
// Connector schemas run through add, add-all and update, each run followed by the consistency
// check of the whole subgraph.

namespace consistency {

// Flow style keeps a type on one line, so it can be put inside another type or a column without
// counting indentation. Nullable("int4") gives {type: nullable, underlying_type: {type: named,
// name: int4}}.
std::string Named(const std::string& n) { return "{type: named, name: " + n + "}"; }
std::string Nullable(const std::string& n) { return "{type: nullable, underlying_type: " + Named(n) + "}"; }

struct Column {
  std::string name, type;  // type: a connector type in flow YAML
};
// The columns are written to the link in the order given here, and a test may pick one by its
// index.
struct ObjectDef {
  std::string name;
  std::vector<Column> columns;
};
// The type is the name of an ObjectDef, not a type in flow YAML. An empty key means that the
// collection has no uniqueness constraint, and so no unique lookup.
struct CollectionDef {
  std::string name, type;
  std::vector<std::string> key;  // the columns of its one uniqueness constraint, if any
};
// Stands for a function or a procedure without arguments. The result is a connector type in flow
// YAML, so it can be an array or a nullable type as well as a named one.
struct FunctionDef {
  std::string name, result;
};
// A small model of a stored schema that LinkFile turns into text. A scalar that a column uses,
// other than int4 and text, has to be listed among the extra ones, or the link would refer to an
// undeclared type.
struct Schema {
  std::vector<std::string> extra_scalars;  // connector scalar types besides int4 and text
  std::vector<ObjectDef> objects;
  std::vector<CollectionDef> collections;
  std::vector<FunctionDef> functions, procedures;
};

// The link "mypg" with `s` as its stored schema.
std::string LinkFile(const Schema& s) {
  // The text is built by hand with fixed indentation, so each piece added below must start at the
  // depth its parent expects. The two scalars declared here are the ones with a stated
  // representation.
  std::string t =
      "kind: DataConnectorLink\nversion: v1\ndefinition:\n  name: mypg\n  url:\n    singleUrl:\n"
      "      value: http://127.0.0.1:8080\n  schema:\n    version: v0.1\n    schema:\n      scalar_types:\n"
      "        int4: {representation: {type: int32}, aggregate_functions: {}, comparison_operators: {}}\n"
      "        text: {representation: {type: string}, aggregate_functions: {}, comparison_operators: {}}\n";
  for (const auto& x : s.extra_scalars) t += "        " + x + ": {aggregate_functions: {}, comparison_operators: {}}\n";
  t += "      object_types:\n";
  for (const auto& o : s.objects) {
    t += "        " + o.name + ":\n          fields:\n";
    for (const auto& c : o.columns) t += "            " + c.name + ": {type: " + c.type + "}\n";
  }
  t += "      collections:\n";
  for (const auto& c : s.collections) {
    std::string key;
    // Joins the key columns with commas: {"a", "b"} becomes "a, b", and a single column stays as
    // it is.
    for (const auto& k : c.key) key += (key.empty() ? "" : ", ") + k;
    // For {"Album", "album", {"album_id"}} the constraint part reads {Album_pkey: {unique_columns:
    // [album_id]}}; with an empty key it is {}, an empty map and not a missing entry.
    t += "        - {name: " + c.name + ", arguments: {}, type: " + c.type + ", uniqueness_constraints: {" +
         (c.key.empty() ? "" : c.name + "_pkey: {unique_columns: [" + key + "]}") + "}, foreign_keys: {}}\n";
  }
  auto functions = [&](const char* what, const std::vector<FunctionDef>& list) {
    // An empty list is written as [] on the key's own line. A bare key with nothing below it would
    // be null in YAML, not a list.
    t += std::string("      ") + what + ":" + (list.empty() ? " []\n" : "\n");
    for (const auto& f : list) t += "        - {name: " + f.name + ", arguments: {}, result_type: " + f.result + "}\n";
  };
  functions("functions", s.functions);
  functions("procedures", s.procedures);
  t += "    capabilities:\n      version: 0.1.0\n      capabilities: {query: {}, mutation: {}}\n";
  return t;
}

// The fixture's album table.
ObjectDef AlbumTable() {
  // The order matters: the test that renames the key changes the first column and expects it to be
  // album_id.
  return {"album",
          {{"album_id", Named("int4")},
           {"artist_id", Nullable("int4")},
           {"released", Nullable("timestamptz")},
           {"title", Named("text")}}};
}

// The base schema for most cases: one table, one collection with a key, no functions. Tests copy
// it and change the copy to act as a connector whose schema has moved on.
Schema AlbumSchema() {
  Schema s;
  s.extra_scalars = {"timestamptz"};
  s.objects = {AlbumTable()};
  s.collections = {{"Album", "album", {"album_id"}}};
  return s;
}

// An ObjectType whose field names equal the column names, so it carries no field mapping. It has
// no field for "released", which gives an update something to add.
const char kSnakeAlbum[] =
    "kind: ObjectType\nversion: v1\ndefinition:\n  name: Album\n  fields:\n"
    "    - {name: album_id, type: Int!}\n    - {name: artist_id, type: Int}\n    - {name: title, type: String!}\n"
    "  dataConnectorTypeMapping:\n    - dataConnectorName: mypg\n      dataConnectorObjectType: album\n"
    "  graphql: {typeName: Album, inputTypeName: AlbumInput}\n";

// Documents that take every name the tool would derive for the album table and its Model.
const char kEveryNameTaken[] =
    "kind: ScalarType\nversion: v1\ndefinition: {name: Album, graphql: {typeName: Album}}\n"
    "---\nkind: ScalarType\nversion: v1\ndefinition: {name: MypgAlbum, graphql: {typeName: AlbumInput}}\n"
    "---\nkind: ScalarType\nversion: v1\ndefinition: {name: AlbumBoolExp, graphql: {typeName: MypgAlbumBoolExp}}\n"
    "---\nkind: ScalarType\nversion: v1\ndefinition: {name: Timestamptz, graphql: {typeName: AlbumOrderBy}}\n"
    "---\nkind: ScalarType\nversion: v1\ndefinition: {name: MypgTimestamptz, graphql: {typeName: "
    "MypgTimestamptzComparisonExp}}\n"
    "---\nkind: ScalarType\nversion: v1\ndefinition: {name: Other, graphql: {typeName: MypgInt4ComparisonExp}}\n"
    "---\nkind: ScalarType\nversion: v1\ndefinition: {name: Other2, graphql: {typeName: MypgTextComparisonExp}}\n"
    "---\nkind: Model\nversion: v1\ndefinition:\n  name: Album\n  objectType: Other\n"
    "  source: {dataConnectorName: elsewhere, collection: x}\n"
    "  graphql: {selectMany: {queryRootField: album}, selectUniques: [{queryRootField: albumByAlbumId, "
    "uniqueIdentifier: []}, {queryRootField: mypgAlbum, uniqueIdentifier: []}]}\n"
    "---\nkind: Command\nversion: v1\ndefinition:\n  name: Titles\n  outputType: String\n"
    "  graphql: {rootFieldName: titles, rootFieldKind: Query}\n";

// Describes one project to build. The add line is used by the loop over all cases; tests that run
// their own command lines leave it empty.
struct Case {
  std::string name;
  Schema schema;
  std::map<std::string, std::string> files;  // more files of the subgraph, by path under app/metadata
  std::vector<std::string> add;              // one add command line
};

// Some tests pick a case by its position, 1 for type_names and 2 for root_fields, so a new case
// belongs at the end.
std::vector<Case> Cases() {
  std::vector<Case> cases;
  cases.push_back({"album", AlbumSchema(), {}, {"add", "model", "--cl", "mypg", "--name", "Album"}});
  {
    // Object types User and UserInput, and a scalar that takes the name of an object type.
    Schema s;
    // Scalar type "Album" and object type "album" both lead to the type name Album, so one of them
    // has to give way.
    s.extra_scalars = {"Album"};
    // The input type derived for User would be called UserInput, which is also the name wanted by
    // the second object type.
    s.objects = {{"User", {{"id", Named("int4")}}},
                 {"UserInput", {{"name", Named("text")}}},
                 {"album", {{"id", Named("int4")}, {"kind", Named("Album")}}}};
    s.collections = {{"users", "User", {"id"}}, {"albums", "album", {}}};
    s.functions = {{"user_input", Named("UserInput")}};
    cases.push_back({"type_names", s, {}, {"add", "command", "--cl", "mypg", "--name", "user_input"}});
  }
  {
    // Root fields: collection albums and function Albums; function albums_by_album_id and the
    // unique lookup of albums.
    Schema s;
    s.objects = {{"album", {{"album_id", Named("int4")}, {"title", Named("text")}}}};
    s.collections = {{"albums", "album", {"album_id"}}};
    // Function "Albums" would get the root field albums, which the collection already uses.
    // "albums_by_album_id" would get albumsByAlbumId, the name of the collection's lookup by its
    // key.
    s.functions = {{"Albums", "{type: array, element_type: " + Named("album") + "}"},
                   {"albums_by_album_id", Named("album")}};
    // The procedure clashes on another name: its Command would be called Albums, like that of the
    // function.
    s.procedures = {{"albums", Named("int4")}};
    cases.push_back({"root_fields", s, {}, {"add", "model", "--cl", "mypg", "--name", "albums"}});
  }
  cases.push_back({"every_name_taken", AlbumSchema(), {{"taken.zqm", kEveryNameTaken}},
                   {"add", "model", "--cl", "mypg", "--name", "Album"}});
  cases.push_back({"camel_case_type", AlbumSchema(), {{"album_type.zqm", tool_testing::kOwnAlbumType}},
                   {"add", "model", "--cl", "mypg", "--name", "Album"}});
  cases.push_back({"snake_case_type", AlbumSchema(), {{"album_type.zqm", kSnakeAlbum}},
                   {"add", "model", "--cl", "mypg", "--name", "Album"}});
  return cases;
}

}  // namespace consistency

// A copy of the fixture project with the link's schema and the files of a case.
class Project {
 public:
  explicit Project(const consistency::Case& c) {
    stdfs::copy(kTestdata + "/project", dir.path(), stdfs::copy_options::recursive);
    WriteFile(dir.file("app/metadata/mypg.zqm"), consistency::LinkFile(c.schema));
    for (const auto& [path, text] : c.files) WriteFile(dir.file("app/metadata/" + path), text);
    // Recorded last, when the link and the case's files are in place and before any run, so that
    // problems which the files bring along are not blamed on the tool.
    before_ = Keys(Problems());
  }

  RunResult Run(const std::vector<std::string>& op) { return tool_testing::RunTool(dir.path(), op); }

  // Every document of the subgraph, read from its files.
  std::vector<md::SubgraphObject> Documents() const { return tool_testing::DocumentsIn(dir.file("app")); }

  std::vector<Problem> Problems() const {
    auto docs = Documents();
    std::vector<const md::SubgraphObject*> ptrs;
    // The pointers refer to elements of `docs`, so they are taken by reference, after the vector
    // is complete, and used before it goes out of scope.
    for (const auto& d : docs) ptrs.push_back(&d);
    // The qualified name calls the checker in the namespace; inside the class, the plain name
    // would find this method.
    return iterationcli::Problems(ptrs);
  }

  // The consistency check: the subgraph has no problem that it did not have before the runs.
  void ExpectConsistent(const std::string& when) const {
    for (const auto& p : Problems()) {
      // A problem is accepted if it was there before with at least the same count. One that was
      // counted 2 times may stay at 2 or fall to 1, but a rise to 3 fails, as does a new key.
      auto it = before_.find(p.key);
      EXPECT_TRUE(it != before_.end() && it->second >= p.count) << when << ": " << p.text;
    }
  }

  // Every file of the subgraph by path.
  std::map<std::string, std::string> Snapshot() const {
    // Covers the whole subgraph directory, the link's file included. The keys are full paths below
    // the temporary directory, so snapshots are comparable within one Project but not between two.
    std::map<std::string, std::string> files;
    for (const auto& e : stdfs::recursive_directory_iterator(dir.file("app"))) {
      if (e.is_regular_file()) files[e.path().string()] = ReadFile(e.path().string());
    }
    return files;
  }

  std::string Read(const std::string& rel) const { return ReadFile(dir.file("app/metadata/" + rel)); }
  void Write(const std::string& rel, const std::string& text) const { WriteFile(dir.file("app/metadata/" + rel), text); }

  TempDir dir;

 private:
  static std::map<std::string, int> Keys(const std::vector<Problem>& problems) {
    std::map<std::string, int> keys;
    // One count is kept for each key; the text is left out because the later comparison goes by
    // key and count.
    for (const auto& p : problems) keys[p.key] = p.count;
    return keys;
  }

  std::map<std::string, int> before_;
};

// The Models and Commands of the subgraph, as update command lines.
std::vector<std::vector<std::string>> Updates(const Project& p) {
  std::vector<std::vector<std::string>> lines;
  for (const auto& d : p.Documents()) {
    if (d.Kind.Val != "Model" && d.Kind.Val != "Command") continue;
    // Passes over Models and Commands that do not come from mypg. In the every_name_taken case
    // these are the Model with a source elsewhere and the Command without a source, which an
    // update from this link has nothing to derive for.
    if (!d.Definition.Val.Source || !d.Definition.Val.Source->Val.Source ||
        d.Definition.Val.Source->Val.Source->DataConnectorName.Val != "mypg") {
      continue;
    }
    lines.push_back({"update", d.Kind.Val == "Model" ? "model" : "command", d.Definition.Val.Name->Val});
  }
  return lines;
}

// For each case, add and add-all run in separate projects, so the second starts from the same
// documents as the first instead of finding its work partly done.
TEST(ConsistencyTest, AddAddAllAndUpdateLeaveAConsistentSubgraph) {
  for (const auto& c : consistency::Cases()) {
    SCOPED_TRACE(c.name);
    Project added(c);
    auto add = added.Run(c.add);
    ASSERT_EQ(add.status, 0) << add.err;
    added.ExpectConsistent("add");

    Project all(c);
    auto track = all.Run({"update", "dataconnectorlink", "mypg"});
    ASSERT_EQ(track.status, 0) << track.err;
    // An entity that add-all has to skip is reported on the error stream, so an empty stream means
    // that all of them were tracked.
    EXPECT_EQ(track.err, "");
    all.ExpectConsistent("add-all");

    // An update with the schema unchanged changes no byte. (A type the user wrote takes the
    // columns it lacks on the first update.)
    if (c.name == "snake_case_type" || c.name == "camel_case_type") {
      // The list of updates is made once, before the loop runs, so these command lines come from
      // the documents as add-all left them.
      for (const auto& line : Updates(all)) ASSERT_EQ(all.Run(line).status, 0);
      all.ExpectConsistent("first update");
    }
    // Taken after the first updates where these are needed, so that every update from here on must
    // leave all files byte for byte the same.
    auto before = all.Snapshot();
    for (const auto& line : Updates(all)) {
      auto update = all.Run(line);
      EXPECT_EQ(update.status, 0) << line[2] << ": " << update.err;
      // Looks for an "updated" line after each single update, which tells which one wrote; the
      // snapshot comparison after the loop confirms it for the files.
      EXPECT_EQ(update.out.find("updated"), std::string::npos) << line[2] << ": " << update.out;
      all.ExpectConsistent("update " + line[2]);
    }
    EXPECT_EQ(all.Snapshot(), before);
  }
}

// Works on a copy and returns it, so calls can be nested to build an expected text. The check is
// an EXPECT because ASSERT macros need a void function; when the text is not found, the test fails
// and the input comes back unchanged.
std::string Replaced(std::string s, const std::string& from, const std::string& to) {
  size_t at = s.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

TEST(ConsistencyTest, UpdateKeepsWhatTheUserAddedToGeneratedItems) {
  consistency::Case c{"album", consistency::AlbumSchema(), {}, {}};
  Project p(c);
  ASSERT_EQ(p.Run({"add", "model", "--cl", "mypg", "--name", "Album"}).status, 0);
  std::string album = p.Read("Album.zqm");
  // These edits go inside items that the tool generated: extra keys on a field, and choices
  // narrowed from enableAll to a specific list. A refresh that rebuilt whole items would lose
  // them.
  album = Replaced(album, "    - name: album_id\n      type: Int!\n",
                   "    - name: album_id\n      type: Int!\n      description: Primary key\n"
                   "      deprecated:\n        reason: use id\n");
  album = Replaced(album, "    - fieldName: title\n      orderByDirections:\n        enableAll: true\n",
                   "    - fieldName: title\n      orderByDirections:\n        enableSpecific: [Asc]\n");
  album = Replaced(album, "    - fieldName: title\n      operators:\n        enableAll: true\n",
                   "    - fieldName: title # only equality\n      operators:\n        enableSpecific:\n"
                   "          - _eq\n");
  p.Write("Album.zqm", album);
  auto before = p.Snapshot();
  auto update = p.Run({"update", "model", "Album"});
  EXPECT_EQ(update.status, 0) << update.err;
  // The narrowed lists do not count as out of date, so the update finds nothing to write even
  // though the file no longer equals what the tool would generate.
  EXPECT_EQ(update.out, "");
  EXPECT_EQ(p.Snapshot(), before);
  p.ExpectConsistent("update");

  // A column added to the table is added beside the user's edits, which stay as they are.
  consistency::Schema more = c.schema;
  // Only the link changes here. The new column goes after the existing ones, in the object type
  // that the Model reads.
  more.objects[0].columns.push_back({"genre", consistency::Named("text")});
  p.Write("mypg.zqm", consistency::LinkFile(more));
  auto grown = p.Run({"update", "model", "Album"});
  ASSERT_EQ(grown.status, 0) << grown.err;
  EXPECT_EQ(grown.out, "added field \"genre\" to ObjectType \"Album\"\nupdated app/metadata/Album.zqm\n");
  std::string after = p.Read("Album.zqm");
  for (const char* kept : {"      description: Primary key\n      deprecated:\n        reason: use id\n",
                           "        enableSpecific: [Asc]\n", "    - fieldName: title # only equality\n"}) {
    EXPECT_NE(after.find(kept), std::string::npos) << kept;
  }
  EXPECT_NE(after.find("    - name: genre\n      type: String!\n"), std::string::npos) << after;
  // The new field gets the default enableAll, although the user narrowed the entry for title: a
  // choice made for one field is not carried over to others.
  EXPECT_NE(after.find("    - fieldName: genre\n      orderByDirections:\n        enableAll: true\n"),
            std::string::npos);
  p.ExpectConsistent("update with a new column");
}

// When the subgraph already has a type mapped to the connector's object type, the Model follows
// that type's field names. An add leaves the type as it is, while an update completes it.
TEST(ConsistencyTest, AHandWrittenTypeDecidesTheFieldNamesAndGetsAFieldForEveryColumn) {
  consistency::Case c{"camel", consistency::AlbumSchema(), {{"album_type.zqm", tool_testing::kOwnAlbumType}}, {}};
  Project p(c);
  auto add = p.Run({"add", "model", "--cl", "mypg", "--name", "Album"});
  ASSERT_EQ(add.status, 0) << add.err;
  // A single line of output: no type document is announced, as the user's type serves the new
  // Model.
  EXPECT_EQ(add.out, "created app/metadata/Album.zqm\n");
  p.ExpectConsistent("add");
  std::string album = p.Read("Album.zqm");
  // The first two are column names, which the type maps to albumId and artistId. "released" is
  // absent because the type has no field for it yet, and a Model cannot offer a field that its
  // type lacks.
  for (const char* absent : {"album_id", "artist_id", "released", "kind: ObjectType\n"}) {
    EXPECT_EQ(album.find(absent), std::string::npos) << absent;
  }
  EXPECT_NE(album.find("      - queryRootField: albumByAlbumId\n        uniqueIdentifier:\n          - albumId\n"),
            std::string::npos)
      << album;
  EXPECT_NE(album.find("        allowedFields:\n          - albumId\n          - artistId\n          - title\n"),
            std::string::npos);
  EXPECT_NE(album.find("    - fieldName: artistId\n      operators:\n"), std::string::npos);

  auto before = p.Snapshot();
  auto update = p.Run({"update", "model", "Album"});
  EXPECT_EQ(update.status, 0) << update.err;
  // One missing column leads to two rewritten files: the type gains the field, and the Model's
  // file follows with the new field in its lists.
  EXPECT_EQ(update.out,
            "added field \"released\" to ObjectType \"Album\"\nupdated app/metadata/Album.zqm\n"
            "updated app/metadata/album_type.zqm\n");
  // The user's names and comment stay; the column the type lacked is a field now.
  EXPECT_EQ(p.Read("album_type.zqm"),
            Replaced(Replaced(tool_testing::kOwnAlbumType, "      type: String!\n  dataConnectorTypeMapping:",
                              "      type: String!\n    - name: released\n      type: Timestamptz\n"
                              "  dataConnectorTypeMapping:"),
                     "            name: title\n  graphql:",
                     "            name: title\n        released:\n          column:\n            name: released\n"
                     "  graphql:"));
  // Type and Model are written in separate files, so the check makes sure that the two still
  // agree.
  p.ExpectConsistent("update");
  auto again = p.Run({"update", "model", "Album"});
  EXPECT_EQ(again.out, "");
  // Makes sure that the first update really wrote something; the empty second output alone would
  // also fit a tool that did nothing.
  EXPECT_NE(p.Snapshot(), before);
}

TEST(ConsistencyTest, ATypeWhoseFieldsCarryTheDerivedNamesGetsNewColumns) {
  consistency::Case c{"snake", consistency::AlbumSchema(), {{"album_type.zqm", consistency::kSnakeAlbum}}, {}};
  Project p(c);
  ASSERT_EQ(p.Run({"add", "model", "--cl", "mypg", "--name", "Album"}).status, 0);
  // The add leaves the column out of the Model's file because the user's type has no such field.
  EXPECT_EQ(p.Read("Album.zqm").find("released"), std::string::npos);
  auto update = p.Run({"update", "model", "Album"});
  ASSERT_EQ(update.status, 0) << update.err;
  EXPECT_EQ(update.out,
            "added field \"released\" to ObjectType \"Album\"\nupdated app/metadata/Album.zqm\n"
            "updated app/metadata/album_type.zqm\n");
  std::string type = p.Read("album_type.zqm");
  // The type had no fieldMapping, so the update creates one that holds just the new field; the
  // older fields go on without an entry. The new field is written in flow style like the items
  // beside it.
  EXPECT_EQ(type, Replaced(Replaced(consistency::kSnakeAlbum, "    - {name: title, type: String!}\n",
                                    "    - {name: title, type: String!}\n    - {name: released, type: Timestamptz}\n"),
                           "      dataConnectorObjectType: album\n",
                           "      dataConnectorObjectType: album\n      fieldMapping:\n        released:\n"
                           "          column:\n            name: released\n"));
  EXPECT_NE(p.Read("Album.zqm").find("    - fieldName: released\n"), std::string::npos);
  p.ExpectConsistent("update");
}

TEST(ConsistencyTest, AUniqueLookupFollowsARenamedKey) {
  consistency::Case c{"album", consistency::AlbumSchema(), {}, {}};
  Project p(c);
  ASSERT_EQ(p.Run({"add", "model", "--cl", "mypg", "--name", "Album"}).status, 0);
  consistency::Schema renamed = c.schema;
  // The connector renames the key column, so the column and the uniqueness constraint have to
  // change together; otherwise the key would name a column that does not exist.
  renamed.objects[0].columns[0].name = "id";
  renamed.collections[0].key = {"id"};
  p.Write("mypg.zqm", consistency::LinkFile(renamed));
  auto update = p.Run({"update", "model", "Album"});
  ASSERT_EQ(update.status, 0) << update.err;
  // A rename cannot be told from a drop and an addition, so it is reported as one field removed
  // and another added.
  EXPECT_EQ(update.out,
            "removed field \"album_id\" from ObjectType \"Album\": DataConnectorLink \"mypg\" has no column "
            "\"album_id\" in connector object type \"album\"\nadded field \"id\" to ObjectType \"Album\"\n"
            "updated app/metadata/Album.zqm\n");
  std::string album = p.Read("Album.zqm");
  EXPECT_EQ(album.find("album_id"), std::string::npos) << album;
  // The old name survives in two spellings, as album_id in fields and as AlbumId inside the root
  // field name, so both are searched for.
  EXPECT_EQ(album.find("AlbumId"), std::string::npos) << album;
  // The root field is derived from the key: album_id gave albumByAlbumId and id gives albumById,
  // and the identifier list follows.
  EXPECT_NE(album.find("      - queryRootField: albumById\n        uniqueIdentifier:\n          - id\n"),
            std::string::npos)
      << album;
  p.ExpectConsistent("update");
  // The same schema again: nothing to do.
  auto again = p.Run({"update", "model", "Album"});
  EXPECT_EQ(again.out, "");
}

TEST(ConsistencyTest, ClashingNamesGetFreeNamesThatTheOutputNames) {
  auto cases = consistency::Cases();
  Project p(cases[2]);  // root_fields
  auto track = p.Run({"update", "dataconnectorlink", "mypg"});
  ASSERT_EQ(track.status, 0) << track.err;
  // The collection's Model keeps the plain name and the function's Command gives way, taking the
  // link's name as a prefix: albums becomes mypgAlbums.
  EXPECT_THAT(track.out, HasSubstr("Query root field \"albums\" is taken: using \"mypgAlbums\" for the root field of "
                                   "Command \"Albums\"\n"));
  EXPECT_THAT(track.out, HasSubstr("Query root field \"albumsByAlbumId\" is taken: using \"mypgAlbumsByAlbumId\" "
                                   "for the root field of Command \"AlbumsByAlbumId\"\n"));
  // Here the Command name itself is taken, by the function "Albums", so the procedure's Command
  // becomes MypgAlbums.
  EXPECT_THAT(track.out, HasSubstr("Command \"Albums\" is taken: using \"MypgAlbums\" for procedure \"albums\"\n"));
  p.ExpectConsistent("add-all");

  Project types(cases[1]);  // type_names
  auto add = types.Run({"update", "dataconnectorlink", "mypg"});
  ASSERT_EQ(add.status, 0) << add.err;
  // Each message states the wanted name, the name used instead and the connector item concerned,
  // so a user can find the document under its changed name.
  EXPECT_THAT(add.out, HasSubstr("GraphQL type \"UserInput\" is taken: using \"MypgUserInput\" for the ObjectType of "
                                 "connector object type \"UserInput\"\n"));
  EXPECT_THAT(add.out, HasSubstr("type \"Album\" is taken: using \"MypgAlbum\" for the ScalarType of connector "
                                 "scalar type \"Album\"\n"));
  types.ExpectConsistent("add-all");
}

TEST(ConsistencyTest, AFailedCheckWritesNothingButClashesTheUserHadAreNotRefused) {
  // The link's int4 is represented by "Missing", a name the tool must keep; an ObjectType of the
  // user's already uses it as a GraphQL type name.
  const char clash[] =
      "kind: DataConnectorScalarRepresentation\nversion: v1\ndefinition:\n  dataConnectorName: mypg\n"
      "  dataConnectorScalarType: int4\n  representation: Missing\n"
      "---\nkind: ObjectType\nversion: v1\ndefinition:\n  name: Other\n  fields: [{name: x, type: String}]\n"
      "  graphql: {typeName: Other, inputTypeName: Missing}\n";
  // Before the run, the name Missing is a GraphQL type once, as the input type of Other. Adding
  // the Model brings in the ScalarType for int4, which must be called Missing, and so defines it a
  // second time.
  Project p({"clash", consistency::AlbumSchema(), {{"user.zqm", clash}}, {}});
  auto before = p.Snapshot();
  auto add = p.Run({"add", "model", "--cl", "mypg", "--name", "Album"});
  EXPECT_EQ(add.status, 1);
  EXPECT_EQ(add.out, "");
  EXPECT_EQ(add.err,
            "error: nothing was written: the metadata to write is not consistent:\n"
            "  GraphQL type \"Missing\" is defined 2 times: the input type of ObjectType \"Other\", the GraphQL type "
            "of ScalarType \"Missing\"\n");
  // The check runs on the metadata to be written, before any file is touched, so a refusal leaves
  // no part of the Model behind.
  EXPECT_EQ(p.Snapshot(), before);
  auto track = p.Run({"update", "dataconnectorlink", "mypg"});
  EXPECT_EQ(track.status, 1);
  // Add-all reports the same conflict as a skipped collection instead of a plain error, and still
  // ends with status 1.
  EXPECT_THAT(track.err, HasSubstr("skipped collection \"Album\": nothing was written"));
  EXPECT_EQ(p.Snapshot(), before);

  // Two documents of the user's that define one GraphQL type: not the tool's to refuse.
  const char own[] =
      "kind: ScalarType\nversion: v1\ndefinition: {name: A, graphql: {typeName: Dup}}\n"
      "---\nkind: ScalarType\nversion: v1\ndefinition: {name: B, graphql: {typeName: Dup}}\n";
  // The doubled type Dup is there before the run and its count does not rise, so the add succeeds;
  // otherwise an old clash would block all work on the subgraph.
  Project q({"own", consistency::AlbumSchema(), {{"user.zqm", own}}, {}});
  auto fine = q.Run({"add", "model", "--cl", "mypg", "--name", "Album"});
  EXPECT_EQ(fine.status, 0) << fine.err;
  q.ExpectConsistent("add");
}

TEST(ConsistencyTest, TrackingManyEntitiesStillRefusesAConflictWithAnExistingDocument) {
  // Forty tables; the user's permissions of the type and of the Model that two of them would get
  // name a field those will not have.
  consistency::Schema s;
  // Each table tN has the nullable text column "name" and the key "id", and leads to a Model and a
  // type called TN. None has a column "secret" or "owner".
  for (int i = 0; i < 40; ++i) {
    std::string t = "t" + std::to_string(i);
    s.objects.push_back({t, {{"id", consistency::Named("int4")}, {"name", consistency::Nullable("text")}}});
    s.collections.push_back({t, t, {"id"}});
  }
  const char own[] =
      "kind: TypePermissions\nversion: v1\ndefinition:\n  typeName: T7\n  permissions:\n"
      "    - {role: admin, output: {allowedFields: [id, secret]}}\n"
      "---\nkind: ModelPermissions\nversion: v1\ndefinition:\n  modelName: T31\n  permissions:\n"
      "    - role: user\n      select:\n        filter: {fieldIsNull: {field: owner}}\n";
  Project p({"many", s, {{"own.zqm", own}}, {}});
  auto track = p.Run({"update", "dataconnectorlink", "mypg"});
  // The status is 1 because two tables are skipped, although the other thirty-eight are written in
  // the same run.
  EXPECT_EQ(track.status, 1);
  EXPECT_THAT(track.err, HasSubstr("skipped collection \"t7\": nothing was written: the metadata to write is not "
                                   "consistent:\n  TypePermissions of \"T7\": role \"admin\" allows \"secret\" is not "
                                   "a field of ObjectType \"T7\""));
  // The two conflicts are of different kinds, one in an output list of a type and one inside a row
  // filter, and each must be blamed on its own table out of the forty.
  EXPECT_THAT(track.err, HasSubstr("skipped collection \"t31\": nothing was written: the metadata to write is not "
                                   "consistent:\n  ModelPermissions of \"T31\": the filter of role \"user\" compares "
                                   "\"owner\", which is not a field of ObjectType \"T31\""));
  // Every other table is tracked, and the subgraph is as consistent as it was.
  for (int i = 0; i < 40; ++i) {
    bool skipped = i == 7 || i == 31;
    // Tables 7 and 31 must have no file and the others must have one, so a conflict neither stops
    // the run nor leaves a half-written entity.
    EXPECT_EQ(stdfs::exists(p.dir.file("app/metadata/T" + std::to_string(i) + ".zqm")), !skipped) << i;
  }
  EXPECT_EQ(p.Read("own.zqm"), own);
  p.ExpectConsistent("add-all");
}

}  // namespace
}  // namespace vyx::iterationcli
