// Runs of the editing tool that meet: two at once on one subgraph, a write that fails half way, a
// run killed while it writes; and entities whose names are too long for a file name.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "iterationcli/check.h"
#include "iterationcli/cli.h"
#include "iterationcli/edit.h"
#include "iterationcli/fixture_test.h"
#include "pkg/types/types.h"
#include "platform/fs/fs.h"
#include "platform/fs/transaction.h"
#include "platform/yaml/reader.h"
#include "testutil/testutil.h"

namespace vyx::iterationcli {
namespace writers_test {

namespace stdfs = std::filesystem;
using testing::HasSubstr;
using testutil::ReadFile;
using testutil::TempDir;
using testutil::WriteFile;

using tool_testing::RunResult;

// The link "album" type's new column "genre".
const std::string kGenreColumn =
    "            genre:\n              type:\n                type: named\n                name: text\n";
const std::string kAfterReleased =
    "                  name: timestamptz\n        artist:\n";

class WritersTest : public ::testing::Test {
 protected:
  void SetUp() override { Fresh(); }

  // A new copy of the fixture project: one subgraph "app" whose link "mypg" has a stored schema.
  void Fresh() {
    project_.emplace();
    stdfs::copy(std::string(VYX_TEST_SRCDIR) + "/testdata/project", dir().path(), stdfs::copy_options::recursive);
  }
  const TempDir& dir() const { return *project_; }

  std::string Meta(const std::string& rel = "") const { return dir().file("app/metadata/" + rel); }

  // Runs `update model Album` in a child killed once Album.zqm is replaced, before types.zqm is.
  void UpdateAlbumKilledBeforeTypes() {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const platform::fs::Seam seam{.CommitFault = [&](const std::string& target) -> Error {
        if (target == Meta("types.zqm")) raise(SIGKILL);
        return nullptr;
      }};
      Run({"update", "model", "Album"}, &seam);
      _exit(3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
  }

  RunResult Run(const std::vector<std::string>& op, const platform::fs::Seam* seam = nullptr) const {
    return tool_testing::RunTool(dir().path(), op, "app", seam);
  }

  // Runs `a` and `b` at once, both started while another writer holds the subgraph, which lets go
  // only once both wait for it.
  std::pair<RunResult, RunResult> RunTogether(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    auto held = platform::fs::TreeLock::Acquire(dir().path(), dir().file("app"));
    EXPECT_TRUE(held.ok());
    auto first = std::async(std::launch::async, [&] { return Run(a); });
    auto second = std::async(std::launch::async, [&] { return Run(b); });
    EXPECT_EQ(first.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout) << "did not wait";
    EXPECT_EQ(second.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout) << "did not wait";
    { auto release = std::move(*held); }
    return {first.get(), second.get()};
  }

  void AddGenreColumn() {
    std::string link = ReadFile(Meta("mypg.zqm"));
    size_t at = link.find(kAfterReleased);
    ASSERT_NE(at, std::string::npos);
    link.insert(at + std::string("                  name: timestamptz\n").size(), kGenreColumn);
    WriteFile(Meta("mypg.zqm"), link);
  }

  // Moves every ObjectType of the tool's files to types.zqm and their other documents to
  // entities.zqm: updates of different entities then edit the same two files.
  void Regroup() {
    std::string types, entities;
    for (const auto& e : stdfs::directory_iterator(Meta())) {
      std::string name = e.path().filename().string();
      if (name == "mypg.zqm" || e.path().extension() != ".zqm") continue;
      std::string text = ReadFile(e.path().string());
      size_t start = 0;
      while (start < text.size()) {
        size_t end = text.find("\n---\n", start);
        std::string doc = text.substr(start, end == std::string::npos ? std::string::npos : end + 1 - start);
        start = end == std::string::npos ? text.size() : end + 5;
        std::string& to = doc.rfind("kind: ObjectType\n", 0) == 0 ? types : entities;
        to += (to.empty() ? "" : "---\n") + doc;
      }
      stdfs::remove(e.path());
    }
    WriteFile(Meta("types.zqm"), types);
    WriteFile(Meta("entities.zqm"), entities);
  }

  std::vector<md::SubgraphObject> Documents() const { return tool_testing::DocumentsIn(dir().file("app")); }

  // The subgraph passes the tool's check: nothing defined twice, no list naming an item twice,
  // every reference defined.
  void ExpectConsistent(const std::string& when) const {
    auto docs = Documents();
    std::vector<const md::SubgraphObject*> ptrs;
    for (const auto& d : docs) ptrs.push_back(&d);
    for (const auto& p : Problems(ptrs)) ADD_FAILURE() << when << ": " << p.text;
  }

  // Every file below the project (the lock and journal beside the subgraph included), by name.
  std::map<std::string, std::string> Snapshot() const {
    std::map<std::string, std::string> files;
    for (const auto& e : stdfs::recursive_directory_iterator(dir().path())) {
      if (e.is_regular_file()) files[stdfs::relative(e.path(), dir().path()).string()] = ReadFile(e.path().string());
    }
    return files;
  }

  int Count(const std::string& text, const std::string& what) const {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  std::optional<TempDir> project_;
};

TEST_F(WritersTest, TwoRunsAtOnceDefineEveryDocumentOnce) {
  struct Case {
    std::string name;
    std::vector<std::string> setup;  // run first, alone
    bool add_column;                 // then the link's type gains a column
    std::vector<std::string> a, b;
    std::set<std::vector<int>> statuses;  // of a and b, in either order, sorted
    bool regroup = false;  // after the setup, every ObjectType moves to types.zqm, the rest to entities.zqm
  } cases[] = {
      {"the same model twice", {}, false, {"add", "model", "--cl", "mypg", "--name", "Album"},
       {"add", "model", "--cl", "mypg", "--name", "Album"}, {{0, 1}}},
      {"two models sharing scalars", {}, false, {"add", "model", "--cl", "mypg", "--name", "Album"},
       {"add", "model", "--cl", "mypg", "--name", "artists_by_country"}, {{0, 0}}},
      {"a model and a command sharing a scalar", {}, false, {"add", "model", "--cl", "mypg", "--name", "Album"},
       {"add", "command", "--cl", "mypg", "--name", "album_titles"}, {{0, 0}}},
      {"a model and tracking the whole link", {}, false, {"add", "model", "--cl", "mypg", "--name", "Album"},
       {"update", "dataconnectorlink", "mypg"}, {{0, 0}, {0, 1}}},  // the add finds the Model tracked, or not
      {"tracking the link twice", {}, false, {"update", "dataconnectorlink", "mypg"},
       {"update", "dataconnectorlink", "mypg"}, {{0, 0}}},
      {"the same update twice after a column was added", {"update", "dataconnectorlink", "mypg"}, true,
       {"update", "model", "Album"}, {"update", "model", "Album"}, {{0, 0}}},
      {"a model update and a command update", {"update", "dataconnectorlink", "mypg"}, true,
       {"update", "model", "Album"}, {"update", "command", "Login"}, {{0, 0}}},
      {"a model update and a command update on files they share", {"update", "dataconnectorlink", "mypg"}, true,
       {"update", "model", "Album"}, {"update", "command", "Login"}, {{0, 0}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    if (!c.setup.empty()) {
      ASSERT_EQ(Run(c.setup).status, 0);
    }
    if (c.add_column) AddGenreColumn();
    if (c.regroup) Regroup();
    auto [a, b] = RunTogether(c.a, c.b);
    std::vector<int> statuses = {a.status, b.status};
    std::sort(statuses.begin(), statuses.end());
    EXPECT_TRUE(c.statuses.count(statuses)) << a.err << b.err;
    if (statuses[1] == 1) {
      EXPECT_THAT(a.err + b.err, HasSubstr("already exists"));
    }
    ExpectConsistent(c.name);
    EXPECT_FALSE(stdfs::exists(Meta("Album-2.zqm")));
    if (c.add_column) {
      std::string album = ReadFile(Meta(c.regroup ? "types.zqm" : "Album.zqm")) +
                          (c.regroup ? ReadFile(Meta("entities.zqm")) : "");
      EXPECT_EQ(Count(album, "- name: genre\n"), 1) << album;
      EXPECT_EQ(Count(album, "fieldName: genre\n"), 2) << "orderable and comparable, once each";
      if (!c.regroup) {
        EXPECT_EQ(Count(a.out + b.out, "updated app/metadata/Album.zqm\n"), 1) << "the second finds it done";
      }
    }
    // Anything tracked after both is already there.
    auto again = Run({"update", "dataconnectorlink", "mypg"});
    EXPECT_EQ(again.status, 0) << again.err;
    ExpectConsistent(c.name + ", then tracking the link");
  }
}

// Album's Model and permissions stay in Album.zqm; its ObjectType moves to types.zqm.
void move_type_out(const std::string& meta) {
  std::string album = ReadFile(meta + "/Album.zqm");
  const std::string start = "kind: ObjectType\n";
  size_t at = album.find(start);
  ASSERT_NE(at, std::string::npos);
  size_t end = album.find("\n---\n", at);
  ASSERT_NE(end, std::string::npos);
  std::string type = album.substr(at, end + 1 - at);
  album.erase(at, end + 5 - at);
  WriteFile(meta + "/types.zqm", type);
  WriteFile(meta + "/Album.zqm", album);
}

TEST_F(WritersTest, AWriteThatFailsHalfWayChangesNoFileAndTheRetryWritesEachItemOnce) {
  ASSERT_EQ(Run({"add", "model", "--cl", "mypg", "--name", "Album"}).status, 0);
  move_type_out(Meta());
  AddGenreColumn();
  auto before = Snapshot();

  // Album.zqm is replaced first, then types.zqm fails.
  const std::string types = Meta("types.zqm");
  const platform::fs::Seam seam{.CommitFault = [&](const std::string& target) -> Error {
    return target == types ? common::New("Operation not permitted") : nullptr;
  }};
  auto failed = Run({"update", "model", "Album"}, &seam);
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.out, "") << "nothing was left changed";
  EXPECT_THAT(failed.err, HasSubstr(types));
  EXPECT_THAT(failed.err, HasSubstr("Operation not permitted"));
  EXPECT_EQ(Snapshot(), before);

  auto retry = Run({"update", "model", "Album"});
  ASSERT_EQ(retry.status, 0) << retry.err;
  EXPECT_EQ(retry.out,
            "added field \"genre\" to ObjectType \"Album\"\nupdated app/metadata/Album.zqm\n"
            "updated app/metadata/types.zqm\n");
  EXPECT_EQ(Count(ReadFile(Meta("types.zqm")), "- name: genre\n"), 1);
  EXPECT_EQ(Count(ReadFile(Meta("Album.zqm")), "fieldName: genre\n"), 2);
  ExpectConsistent("retry");
}

TEST_F(WritersTest, ARunKilledWhileItWritesLeavesTheSubgraphWholeForTheNext) {
  ASSERT_EQ(Run({"add", "model", "--cl", "mypg", "--name", "Album"}).status, 0);
  move_type_out(Meta());
  AddGenreColumn();
  const std::string album_before = ReadFile(Meta("Album.zqm"));

  ASSERT_NO_FATAL_FAILURE(UpdateAlbumKilledBeforeTypes());
  EXPECT_NE(ReadFile(Meta("Album.zqm")), album_before) << "killed half way";
  EXPECT_EQ(Count(ReadFile(Meta("types.zqm")), "genre"), 0);

  // The next run finishes the killed run's write first, says so, then has nothing left to do.
  auto next = Run({"update", "model", "Album"});
  ASSERT_EQ(next.status, 0) << next.err;
  EXPECT_EQ(next.out, "");
  EXPECT_THAT(next.err, HasSubstr("finished an interrupted write to " + dir().file("app") +
                                  ": metadata/Album.zqm, metadata/types.zqm\n"));
  EXPECT_EQ(Count(ReadFile(Meta("types.zqm")), "- name: genre\n"), 1);
  EXPECT_EQ(Count(ReadFile(Meta("Album.zqm")), "fieldName: genre\n"), 2);
  ExpectConsistent("after the killed run");
  for (const auto& [name, text] : Snapshot()) {
    EXPECT_THAT(name, testing::Not(HasSubstr(".tmp-")));
    EXPECT_THAT(name, testing::Not(HasSubstr(".bak-")));
    EXPECT_THAT(name, testing::Not(HasSubstr(".journal")));
  }
}

// A run of `update model Album` (Album.zqm, then types.zqm) killed before its rename of types.zqm
// or once both files are in place, before its clean-up; then the user touches a file of the write
// or the directory they lie in. The next run finishes the write only when nothing touched it.
// Else it stops, changes nothing, and names every file of the write and every side file; each way
// on it gives that can be taken leaves a whole subgraph. No row ends in exit 0 with the Model
// ordering by a field its type lacks.
TEST_F(WritersTest, AKilledRunIsSettledOnlyWhenNothingTouchedItElseTheNextRunStopsNamingEveryFile) {
  const std::string kBefore = "bring back the files as before the write", kAfter = "bring the files to the write's version";
  struct Case {
    std::string name;
    bool cleaning;                                     // killed once both files are in place
    std::function<void(const std::string& meta)> meanwhile;
    std::set<std::string> ways;                        // the ways on taken (none: the write is finished)
    std::string where = "metadata";                    // where the files of the write lie then
  };
  auto append = [](const std::string& name) {
    return [=](const std::string& meta) { WriteFile(meta + "/" + name, ReadFile(meta + "/" + name) + "# mine\n"); };
  };
  auto chmod_to = [](const std::string& name, mode_t m) {
    return [=](const std::string& meta) { ASSERT_EQ(chmod((meta + "/" + name).c_str(), m), 0); };
  };
  const std::vector<Case> cases = {
      {"nothing happens", false, nullptr, {}},
      {"nothing happens before the clean-up", true, nullptr, {}},
      {"the user changes the mode of the file already replaced", false, chmod_to("Album.zqm", 0600), {kBefore, kAfter}},
      {"the user edits the file already replaced", false, append("Album.zqm"), {kBefore}},
      {"the user edits the file not yet replaced", false, append("types.zqm"), {kAfter}},
      {"the user edits both files", false,
       [&](const std::string& meta) {
         append("Album.zqm")(meta);
         append("types.zqm")(meta);
       },
       {}},
      {"the user changes a mode before the clean-up", true, chmod_to("Album.zqm", 0600), {kBefore, kAfter}},
      {"the user edits a file before the clean-up", true, append("Album.zqm"), {kBefore}},
      {"the user renames the directory of the files", false,
       [](const std::string& meta) { stdfs::rename(meta, meta + "2"); }, {kBefore, kAfter}, "metadata2"},
      {"the user replaces the directory by a link inside the subgraph", false,
       [](const std::string& meta) {
         stdfs::rename(meta, meta + "2");
         stdfs::create_directory_symlink("metadata2", meta);
       },
       {kBefore, kAfter}},
      {"the user replaces the directory by a link outside the subgraph", false,
       [](const std::string& meta) {
         stdfs::rename(meta, stdfs::path(meta).parent_path().parent_path() / "elsewhere");
         stdfs::create_directory_symlink("../elsewhere", meta);
       },
       {kBefore, kAfter}},
  };
  for (const auto& c : cases) {
    for (const std::string& way : {std::string(), kBefore, kAfter}) {
      if (!way.empty() && !c.ways.count(way)) continue;
      SCOPED_TRACE(c.name + (way.empty() ? "" : ", then the way on: " + way));
      Fresh();
      ASSERT_EQ(Run({"add", "model", "--cl", "mypg", "--name", "Album"}).status, 0);
      move_type_out(Meta());
      AddGenreColumn();
      const std::string album_before = ReadFile(Meta("Album.zqm"));
      pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        const platform::fs::Seam seam{
            .CommitFault = [&](const std::string& target) -> Error {
              if (!c.cleaning && target == Meta("types.zqm")) raise(SIGKILL);
              return nullptr;
            },
            .AfterCommitFault = [&](std::string_view step, const std::string&) -> Error {
              if (c.cleaning && step == "remove backup") raise(SIGKILL);
              return nullptr;
            }};
        Run({"update", "model", "Album"}, &seam);
        _exit(3);
      }
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      ASSERT_TRUE(WIFSIGNALED(status)) << status;
      ASSERT_NE(ReadFile(Meta("Album.zqm")), album_before) << "the run was killed once Album.zqm was replaced";
      if (c.meanwhile) c.meanwhile(dir().file("app/metadata"));
      // The files as the run and the user left them (the lock file aside: each run takes it and
      // lets it go).
      auto files_now = [&] {
        auto files = Snapshot();
        files.erase(".vyx.lock");
        files.erase("app/.vyx.lock");
        return files;
      };
      const auto killed = files_now();

      auto next = Run({"update", "model", "Album"});
      if (c.ways.empty() && !c.meanwhile) {
        ASSERT_EQ(next.status, 0) << next.err;
        if (!c.cleaning) {  // once both files are in place, the clean-up is finished in silence
          EXPECT_THAT(next.err, HasSubstr("finished an interrupted write to " + dir().file("app") +
                                          ": metadata/Album.zqm, metadata/types.zqm\n"));
        }
        EXPECT_EQ(Count(ReadFile(Meta("types.zqm")), "- name: genre\n"), 1);
        ExpectConsistent(c.name);
        EXPECT_EQ(testutil::WriteFilesBelow(dir().path()), std::vector<std::string>{});
        continue;
      }
      ASSERT_NE(next.status, 0) << "the write was settled: " << next.err;
      EXPECT_THAT(next.err, HasSubstr("an interrupted write to " + dir().file("app") + " cannot be settled: "));
      EXPECT_THAT(next.err, HasSubstr("\n  metadata/Album.zqm"));
      EXPECT_THAT(next.err, HasSubstr("\n  metadata/types.zqm"));
      const auto sides = testutil::WriteFilesBelow(dir().path());
      EXPECT_EQ(sides.size(), c.cleaning ? 3u : 4u) << "two backups and the journal, and a temporary if one is left";
      for (const auto& f : sides) EXPECT_THAT(next.err, HasSubstr(platform::fs::BaseOf(f)));
      EXPECT_TRUE(files_now() == killed) << "nothing changes";
      if (way.empty()) continue;

      const std::string command = testutil::WayOnIn(next.err, way);
      ASSERT_NE(command, "") << next.err;
      ASSERT_EQ(testutil::RunShell(command), 0) << command;
      EXPECT_EQ(testutil::WriteFilesBelow(dir().path()), std::vector<std::string>{}) << command;
      const std::string meta = dir().file("app/" + c.where);
      EXPECT_EQ(Count(ReadFile(meta + "/types.zqm"), "- name: genre\n"), way == kAfter ? 1 : 0);
      EXPECT_EQ(Count(ReadFile(meta + "/Album.zqm"), "fieldName: genre\n"), way == kAfter ? 2 : 0);
      if (c.where == "metadata" && !stdfs::is_symlink(dir().file("app/metadata"))) {
        auto again = Run({"update", "model", "Album"});
        EXPECT_EQ(again.status, 0) << again.err;
        ExpectConsistent(c.name + ", then the way on");
      }
    }
  }
}

// Paths are bytes: the tool writes a project below a directory whose name is not UTF-8.
TEST_F(WritersTest, AProjectBelowADirectoryNamedInAnyBytesIsWritten) {
  TempDir top;
  const std::string project = top.file("caf\xe9 \xff");
  stdfs::copy(dir().path(), project, stdfs::copy_options::recursive);
  const std::vector<std::vector<std::string>> ops = {
      {"add", "model", "--cl", "mypg", "--name", "Album"}, {"update", "model", "Album"},
      {"update", "dataconnectorlink", "mypg"}};
  for (const auto& op : ops) {
    auto run = tool_testing::RunTool(project, op);
    EXPECT_EQ(run.status, 0) << op[0] << " " << op[1] << ": " << run.err;
  }
  EXPECT_THAT(ReadFile(project + "/app/metadata/Album.zqm"), HasSubstr("name: Album"));
}

TEST_F(WritersTest, EntitiesWithNamesTooLongForAFileAreWrittenUnderShortenedFileNames) {
  const std::string c250(250, 'a'), c255 = "b" + std::string(254, 'x'), f240(240, 'f');
  std::string link = ReadFile(Meta("mypg.zqm"));
  for (auto [from, to] : {std::pair{"- name: Album\n", c250}, std::pair{"- name: artists_by_country\n", c255},
                          std::pair{"- name: album_titles\n", f240}}) {
    size_t at = link.find(from);
    ASSERT_NE(at, std::string::npos);
    link.replace(at, std::string(from).size(), "- name: " + to + "\n");
  }
  WriteFile(Meta("mypg.zqm"), link);

  auto track = Run({"update", "dataconnectorlink", "mypg"});
  ASSERT_EQ(track.status, 0) << track.err;
  EXPECT_EQ(Count(track.out, "created "), 4) << track.out;
  for (const auto& e : stdfs::directory_iterator(Meta())) {
    EXPECT_LE(e.path().filename().string().size(), 200u) << e.path();
  }
  std::set<std::string> sources;
  for (const auto& d : Documents()) {
    if (d.Kind.Val != "Model" && d.Kind.Val != "Command") continue;
    const auto& src = d.Definition.Val.Source->Val.Source;
    if (src->Collection) sources.insert(src->Collection->Val);
    if (src->DataConnectorCommand && src->DataConnectorCommand->Val.Function) {
      sources.insert(src->DataConnectorCommand->Val.Function->Val);
    }
  }
  EXPECT_TRUE(sources.count(c250) && sources.count(c255) && sources.count(f240));
  ExpectConsistent("long names");
  auto again = Run({"update", "dataconnectorlink", "mypg"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, "");
  for (const auto& d : Documents()) {
    if (d.Kind.Val != "Model" && d.Kind.Val != "Command") continue;
    auto update = Run({"update", d.Kind.Val == "Model" ? "model" : "command", d.Definition.Val.Name->Val});
    EXPECT_EQ(update.status, 0) << update.err;
    EXPECT_EQ(update.out, "");
  }
}

// A file that reads within the reader's bounds but would not once edited is not written.
TEST(FilesTest, AnEditedFileThatWouldNotReadBackIsNotPut) {
  TempDir dir;
  const std::string path = dir.file("deep.zqm");
  std::string deep;
  for (int i = 0; i < platform::yaml::kMaxDepth - 1; ++i) deep += "{a: ";
  deep += "x";
  for (int i = 0; i < platform::yaml::kMaxDepth - 1; ++i) deep += "}";
  WriteFile(path, deep + "\n");
  Files files;
  auto ed = files.Load(path);
  ASSERT_TRUE(ed.ok()) << ed.error();
  platform::yaml::NodePtr inner = (*ed)->documents()[0];
  while (platform::yaml::NodePtr next = platform::yaml::MappingValue(*inner, "a")) {
    if (next->kind != platform::yaml::Kind::Mapping) break;
    inner = next;
  }
  auto two = platform::yaml::NewMapping();
  platform::yaml::SetMappingValue(*two, "b", platform::yaml::NewMapping());
  platform::yaml::SetMappingValue(*platform::yaml::MappingValue(*two, "b"), "c", platform::yaml::NewScalar("y"));
  ASSERT_EQ((*ed)->Replace(platform::yaml::MappingValue(*inner, "a"), two), nullptr);
  files.MarkChanged(path);

  auto lock = platform::fs::TreeLock::Acquire(dir.path());
  ASSERT_TRUE(lock.ok());
  auto tx = lock->Begin();
  ASSERT_TRUE(tx.ok());
  Error err = files.Put(*tx);
  ASSERT_NE(err, nullptr);
  EXPECT_THAT(common::TextOf(err), HasSubstr("error writing " + path));
  EXPECT_THAT(common::TextOf(err), HasSubstr("past the reader's bound of 1000 levels"));
  EXPECT_TRUE(tx->Paths().empty());
  EXPECT_EQ(ReadFile(path), deep + "\n");
}

}  // namespace writers_test
}  // namespace vyx::iterationcli
