#include "pkg/metadata/entrypoint/loader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include "common/interror/interror.h"
#include "platform/fs/fs.h"
#include "platform/fs/side_record.h"
#include "platform/fs/transaction.h"
#include "platform/fs/walk.h"
#include "testutil/testutil.h"

namespace vyx::pkg::metadata::entrypoint {
namespace {

using testing::HasSubstr;
using testutil::TempDir;
using testutil::WriteFile;

// A small project: two subgraphs (app, sales), manifests base and staging at the top, one in
// app2 (beside app, so not inside it), links and connector manifests in app.
class LoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(dir.file("zorvin.yaml"),
              "version: v1\nproject: p\nsubgraphs:\n  app:\n    path: ./app\n  sales:\n    path: ./sales\n"
              "defaultSupergraphManifest: base\n");
    WriteFile(dir.file("base.supergraph.zqm"),
              "kind: SupergraphManifest\nversion: v1\ndefinition:\n  name: base\n  envfile: base.env.yaml\n---\n"
              "kind: AuthConfig\nversion: v1\ndefinition:\n  mode:\n    webhook:\n      url: http://h # hook\n"
              "      method: Post\n");
    WriteFile(dir.file("staging.supergraph.zqm"),
              "kind: SupergraphManifest\nversion: v1\ndefinition:\n  name: staging\n  envfile: missing.env.yaml\n");
    WriteFile(dir.file("base.env.yaml"), "supergraph:\n  A: 1\nsubgraphs:\n  app:\n    DB_URL: postgres://x\n");
    WriteFile(dir.file("supergraph/graphql-config.zqm"), "kind: GraphqlConfig\nversion: v1\n");
    WriteFile(dir.file("ignored.ZQM"), "kind: Model\n");
    WriteFile(dir.file("dir.zqm/inner.txt"), "not metadata\n");
    WriteFile(dir.file("app2/extra.zqm"),
              "kind: SupergraphManifest\ndefinition:\n  name: extra\n");
    WriteFile(dir.file("app/models.zqm"),
              "kind: Model\nversion: v1\ndefinition:\n  name: Users # the model\n---\nkind: ObjectType\n"
              "version: v1\ndefinition:\n  typeName: User\n");
    WriteFile(dir.file("app/db.zqm"),
              "kind: DataConnectorLink\nversion: v1\ndefinition:\n  name: db\n  url:\n    Fn::ManifestRef: db\n");
    WriteFile(dir.file("app/connector/db/db.build.zqm"),
              "kind: ConnectorManifest\nversion: v1\nspec:\n  supergraphManifests: [base]\ndefinition:\n  name: db\n"
              "  type: cloud\n  deployments:\n    - context: .\n    - context: ignored\n");
    WriteFile(dir.file("app/connector/st.zqm"),
              "kind: ConnectorManifest\nspec:\n  supergraphManifests: [staging]\ndefinition:\n  name: st\n"
              "  type: cloud\n  deployments:\n    - context: ctx\n");
    WriteFile(dir.file("app/connector/ep.zqm"),
              "kind: ConnectorManifest\ndefinition:\n  name: ep\n  type: endpoints\n  deployments:\n"
              "    - endpoint:\n        value: http://ep\n");
    std::filesystem::create_directories(dir.file("sales"));
    ctx = context::ExecutionContext::New({"vyx"}, out, err, in);
    LoadProjectFile();
  }

  void LoadProjectFile() {
    auto cfg = ParseProjectConfig(testutil::ReadFile(dir.file("zorvin.yaml")));
    ASSERT_TRUE(cfg.ok()) << TextOf(cfg.error());
    ctx->ZorvinProjectConfig = *cfg;
    ctx->ActualProjectDirPath = dir.path();
  }

  TempDir dir;
  std::ostringstream out, err;
  std::istringstream in;
  std::unique_ptr<context::ExecutionContext> ctx;
};

TEST_F(LoaderTest, SupergraphPassChoosesTheManifestAndCollectsDocuments) {
  auto m = RefreshSourceMappedSupergraphManifest(*ctx);
  ASSERT_TRUE(m.ok()) << TextOf(m.error());
  EXPECT_EQ((*m)->SupergraphManifest.Definition.Val.Name.Val, "base");
  EXPECT_EQ((*m)->AbsPath, dir.file("base.supergraph.zqm"));
  EXPECT_EQ(ctx->SourceMappedSupergraphManifest.load(), *m);
  const auto& objs = *(*m)->Metadata()->SupergraphObjs;
  ASSERT_EQ(objs.size(), 2u);
  EXPECT_EQ(objs[0].Object.Kind.Val, "AuthConfig");
  EXPECT_EQ(objs[0].AbsFilePath, dir.file("base.supergraph.zqm"));
  EXPECT_EQ(objs[1].Object.Kind.Val, "GraphqlConfig");
  EXPECT_EQ(objs[0].Object.Definition->Val.Mode->Val.Webhook->Val.URL.LineComment(), "# hook");
  EXPECT_TRUE((*m)->Metadata()->Subgraphs()->empty());

  // A directory beside a subgraph directory whose name starts the same is walked.
  ctx->SupergraphManifest = "extra";
  auto extra = RefreshSourceMappedSupergraphManifest(*ctx);
  ASSERT_TRUE(extra.ok()) << TextOf(extra.error());
  EXPECT_EQ((*extra)->AbsPath, dir.file("app2/extra.zqm"));

  // An unknown name is a plain error, and the context keeps its manifest.
  ctx->SupergraphManifest = "nope";
  auto missing = RefreshSourceMappedSupergraphManifest(*ctx);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error()->Text(), "SupergraphManifest \"nope\" not found");
  EXPECT_EQ(common::As<common::interror::Error>(missing.error()), nullptr);
  EXPECT_EQ(ctx->SourceMappedSupergraphManifest.load(), *extra);
}

TEST_F(LoaderTest, SupergraphPassFailures) {
  struct Case {
    const char* file;
    const char* content;
    std::string want;
  } cases[] = {
      {"bad.zqm", "kind: Model\n", "invalid kind \"Model\" specified in \"" + dir.file("bad.zqm") + "\""},
      {"bad.zqm", "version: v1\n", "invalid Metadata Object. No kind present in file " + dir.file("bad.zqm")},
      {"bad.zqm", "kind: 123\n", "invalid Metadata Object. 'kind' field is of invalid type in \"" + dir.file("bad.zqm") + "\""},
      {"bad.zqm", "kind: [a]\n", "'kind' field is of invalid type"},
      {"bad.zqm", "kind: AuthConfig\n---\n", "No kind present in file"},
      {"bad.zqm", "kind: AuthConfig\ndefinition:\n  mode: [1]\n", "error decoding file " + dir.file("bad.zqm") + ": "},
      // Documents are read one after another: a fault in an earlier one is met before a broken
      // later one, and a broken earlier one before anything after it.
      {"bad.zqm", "kind: Model\n---\nkind: [\n", "invalid kind \"Model\""},
      {"bad.zqm", "kind: AuthConfig\n---\nkind: [\n---\nkind: Model\n", "error decoding file " + dir.file("bad.zqm") + ": yaml: line 4"},
  };
  for (const auto& c : cases) {
    WriteFile(dir.file(c.file), c.content);
    auto m = RefreshSourceMappedSupergraphManifest(*ctx);
    ASSERT_FALSE(m.ok()) << c.content;
    EXPECT_THAT(m.error()->Text(), HasSubstr("error walking file tree: ")) << c.content;
    EXPECT_THAT(m.error()->Text(), HasSubstr(c.want)) << c.content;
    EXPECT_EQ(common::interror::Ops(m.error()),
              std::vector<std::string>{"cli.context.ReadSourceMappedSupergraphManifest"});
    std::filesystem::remove(dir.file(c.file));
  }

  // A subgraph at the project root hides everything from the supergraph pass.
  WriteFile(dir.file("zorvin.yaml"),
            "version: v1\nproject: p\nsubgraphs:\n  all:\n    path: .\ndefaultSupergraphManifest: base\n");
  LoadProjectFile();
  auto m = RefreshSourceMappedSupergraphManifest(*ctx);
  ASSERT_FALSE(m.ok());
  EXPECT_EQ(m.error()->Text(), "SupergraphManifest \"base\" not found");

  ctx->ZorvinProjectConfig.reset();
  auto none = RefreshSourceMappedSupergraphManifest(*ctx);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error()->Text(), "Project directory/zorvin.yaml not found");
}

TEST_F(LoaderTest, SubgraphPassAndPayload) {
  auto meta = GetSourceMappedMetadata(*ctx);
  ASSERT_TRUE(meta.ok()) << TextOf(meta.error());
  auto subgraphs = (*meta)->Subgraphs();
  ASSERT_EQ(subgraphs->size(), 2u);
  const auto& app = subgraphs->at("app");
  ASSERT_EQ(app.ConnectorManifests.size(), 2u);  // db (spec names base) and ep (no spec); not st
  // Walk order: the directory "db" sorts before the file "ep.zqm".
  EXPECT_EQ(app.ConnectorManifests[0].Object.Definition.Val.Name->Val, "db");
  EXPECT_EQ(app.ConnectorManifests[1].Object.Definition.Val.Name->Val, "ep");
  ASSERT_EQ(app.Models.size(), 1u);
  EXPECT_EQ(app.Models[0].AbsFilePath, dir.file("app/models.zqm"));
  EXPECT_EQ(app.Models[0].Object.Definition.Val.Name->Line, 4);
  EXPECT_TRUE(subgraphs->at("sales").Models.empty());

  // The same metadata is reused until a supergraph pass installs a new manifest.
  auto again = GetSourceMappedMetadata(*ctx);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *meta);

  auto payload = GetMbsMetadata(*ctx);
  ASSERT_TRUE(payload.ok()) << TextOf(payload.error());
  auto json = types::ToJSON(*payload);
  ASSERT_TRUE(json.ok());
  EXPECT_EQ(*json,
            R"({"version":"v1","supergraph":{"objects":[{"kind":"AuthConfig","version":"v1","definition":{"mode":)"
            R"({"webhook":{"url":"http://h","method":"Post"}}}},{"kind":"GraphqlConfig","version":"v1"}]},)"
            R"("subgraphs":[{"name":"app","objects":[{"kind":"DataConnectorLink","version":"v1","definition":)"
            R"({"name":"db","url":{"Fn::ManifestRef":"db"}}},{"kind":"Model","version":"v1","definition":)"
            R"({"name":"Users"}},{"kind":"ObjectType","version":"v1","definition":{"typeName":"User"}}]},)"
            R"({"name":"sales","objects":[]}]})");
  // The payload shares the loaded documents (no copy) and keeps their positions; a change
  // replaces its pointer, so the loaded model stays as it was.
  auto& link = payload->Subgraphs->Val[0].Objects[0];
  EXPECT_EQ(link.get(), &subgraphs->at("app").DataConnectorLinks[0]);
  EXPECT_EQ(link->AbsFilePath, dir.file("app/db.zqm"));
  auto changed = std::make_shared<sourcemap::SourceMappedSubgraphObj>(*link);
  changed->Object.Definition.Val.Name->Val = "changed";
  link = changed;
  EXPECT_EQ(subgraphs->at("app").DataConnectorLinks[0].Object.Definition.Val.Name->Val, "db");
  types::PathStep path[] = {std::string("subgraphs"), int64_t{0}, std::string("objects"), int64_t{1},
                            std::string("definition"), std::string("name")};
  auto pos = types::WalkPosition(*payload, path);
  ASSERT_TRUE(pos.ok()) << TextOf(pos.error());
  EXPECT_EQ(pos->Line, 4);
  EXPECT_EQ(pos->Column, 9);
}

TEST_F(LoaderTest, FollowsALinkedProjectRootAndLinkedSubgraphDirectories) {
  // The project is reached through a link, the subgraph "sales" is a link to a directory outside
  // it, and a link met inside the walk (sales/hidden) stays unfollowed.
  TempDir other;
  WriteFile(other.file("sales/orders.zqm"), "kind: Model\nversion: v1\ndefinition:\n  name: Orders\n");
  WriteFile(other.file("hidden/x.zqm"), "kind: Model\nversion: v1\ndefinition:\n  name: Hidden\n");
  std::filesystem::create_directory_symlink(other.file("hidden"), other.file("sales/hidden"));
  std::filesystem::remove(dir.file("sales"));
  std::filesystem::create_directory_symlink(other.file("sales"), dir.file("sales"));
  std::filesystem::create_directory_symlink(dir.path(), other.file("project"));
  ctx->ActualProjectDirPath = other.file("project");

  auto meta = GetSourceMappedMetadata(*ctx);
  ASSERT_TRUE(meta.ok()) << TextOf(meta.error());
  EXPECT_EQ(ctx->SourceMappedSupergraphManifest.load()->AbsPath, other.file("project/base.supergraph.zqm"));
  auto subgraphs = (*meta)->Subgraphs();
  ASSERT_EQ(subgraphs->at("app").Models.size(), 1u);
  const auto& sales = subgraphs->at("sales").Models;
  ASSERT_EQ(sales.size(), 1u);
  EXPECT_EQ(sales[0].Object.Definition.Val.Name->Val, "Orders");
  EXPECT_EQ(sales[0].AbsFilePath, other.file("project/sales/orders.zqm"));
}

TEST_F(LoaderTest, FilesOfWritersAtWorkNeitherFailNorJoinTheWalk) {
  // Lock files, temporaries and swap files of writers at work, all gone by the time the walk reads
  // their status (right after the listing of the directory holding them, as a writer's lock file
  // or temporary, or an editor's swap file, may go); a metadata file's directory gone as well.
  const std::vector<std::string> vanishing = {
      dir.file(".zorvin.yaml.lock"),          dir.file(".base.supergraph.zqm.tmp-Ab12Cd"),
      dir.file(".base.supergraph.zqm.swp"),   dir.file("app/.models.zqm.lock"),
      dir.file("app/.models.zqm.tmp-Zz99Yy"), dir.file("app/.models.zqm.swp"),
      dir.file("app/connector/.ep.zqm.swx"),  dir.file("app/gone")};
  for (const auto& p : vanishing) WriteFile(p == dir.file("app/gone") ? p + "/bad.zqm" : p, "kind: [\n");
  // Those that stay meanwhile are passed over too, as is a directory being built under a staging name.
  WriteFile(dir.file("app/.db.zqm.lock"), "1 host\n");
  WriteFile(dir.file("app/.db.zqm.tmp-Qq11Ww"), "kind: [\n");
  WriteFile(dir.file("app/.mydb.partial-1-Ab12Cd/mydb.zqm"), "kind: [\n");
  const platform::fs::Seam seam{.Listed = [&](const std::string& listed) {
    for (const auto& p : vanishing) {
      if (platform::fs::DirOf(p) == listed) std::filesystem::remove_all(p);
    }
  }};
  ctx->FsSeam = &seam;
  auto meta = GetSourceMappedMetadata(*ctx);
  ctx->FsSeam = nullptr;
  ASSERT_TRUE(meta.ok()) << TextOf(meta.error());
  EXPECT_EQ((*meta)->SupergraphObjs->size(), 2u);
  const auto& app = (*meta)->Subgraphs()->at("app");
  EXPECT_EQ(app.Models.size(), 1u);
  EXPECT_EQ(app.DataConnectorLinks.size(), 1u);
  EXPECT_EQ(app.ConnectorManifests.size(), 2u);
  for (const auto& p : vanishing) EXPECT_FALSE(std::filesystem::exists(p)) << p;
}

// A writer of the subgraph killed half way through its commit: the reader completes the write
// under the project's lock before it reads, and says so; a journal it cannot apply stops the load.
TEST_F(LoaderTest, AWriteKilledHalfWayIsCompletedBeforeTheSubgraphIsRead) {
  // Killed once db.zqm is replaced, before models.zqm is.
  ASSERT_TRUE(testutil::KillWriterBeforeRename(
      dir.file("app"),
      {{dir.file("app/db.zqm"), "kind: DataConnectorLink\nversion: v1\ndefinition:\n  name: db2\n"},
       {dir.file("app/models.zqm"), "kind: Model\nversion: v1\ndefinition:\n  name: Users2\n"}},
      dir.file("app/models.zqm")));
  ASSERT_THAT(testutil::ReadFile(dir.file("app/db.zqm")), HasSubstr("db2"));
  ASSERT_THAT(testutil::ReadFile(dir.file("app/models.zqm")), HasSubstr("Users #"));

  auto meta = RefreshSourceMappedSubgraphMetadata(*ctx);
  ASSERT_TRUE(meta.ok()) << TextOf(meta.error());
  const auto& app = (*meta)->Subgraphs()->at("app");
  ASSERT_EQ(app.Models.size(), 1u);
  EXPECT_EQ(app.Models[0].Object.Definition.Val.Name->Val, "Users2");
  ASSERT_EQ(app.DataConnectorLinks.size(), 1u);
  EXPECT_EQ(app.DataConnectorLinks[0].Object.Definition.Val.Name->Val, "db2");
  EXPECT_THAT(err.str(), HasSubstr("finished an interrupted write to " + dir.file("app") + ": db.zqm, models.zqm"));
  EXPECT_FALSE(std::filesystem::exists(dir.file("app/.vyx.journal")));

  WriteFile(dir.file("app/.vyx.journal"), "commit\n");
  auto refused = RefreshSourceMappedSubgraphMetadata(*ctx);
  ASSERT_FALSE(refused.ok());
  EXPECT_THAT(TextOf(refused.error()), HasSubstr("an interrupted write to " + dir.file("app") +
                                                 " cannot be settled: its journal " + dir.file("app/.vyx.journal") +
                                                 " is damaged (line 1: commit of no prepared file)"));
  // A journal of a write whose files are not yet replaced needs no lock: the files read as before.
  WriteFile(dir.file("app/.vyx.journal"), platform::fs::EncodeRecord("temp", {".db.zqm.tmp-Ab12Cd", "db.zqm"}));
  EXPECT_TRUE(RefreshSourceMappedSubgraphMetadata(*ctx).ok());
}

// A writer of a subgraph and a reader of it, each at work while the other comes, the reading made
// slow at the worst moment (between the two files one write changes): the reader loads the files
// of one write, never a mix, and a reader that waits for the writer says so.
TEST_F(LoaderTest, AReaderRacingAWriterLoadsOneWriteOrTheOtherNeverAMix) {
  const std::string app = dir.file("app");
  // The write: both files at once.
  auto write = [&](platform::fs::TreeLock& lock) -> Error {
    auto tx = lock.Begin();
    if (!tx.ok()) return tx.error();
    if (Error e = tx->Put(dir.file("app/db.zqm"), "kind: DataConnectorLink\nversion: v1\ndefinition:\n  name: db2\n")) {
      return e;
    }
    if (Error e = tx->Put(dir.file("app/models.zqm"), "kind: Model\nversion: v1\ndefinition:\n  name: Users2\n")) {
      return e;
    }
    return tx->Commit();
  };
  struct Case {
    const char* name;
    bool writer_first;  // the writer holds the lock when the reader comes; else it comes while the reader reads
    std::string link, model;  // what the reader loads
  };
  const Case cases[] = {
      {"a writer comes while the reader reads", false, "db", "Users"},
      {"the reader comes while a writer writes", true, "db2", "Users2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(dir.file("app/db.zqm"), "kind: DataConnectorLink\nversion: v1\ndefinition:\n  name: db\n");
    WriteFile(dir.file("app/models.zqm"), "kind: Model\nversion: v1\ndefinition:\n  name: Users\n");
    testutil::LockedBuf log;
    std::ostream log_stream(&log);
    auto reader = context::ExecutionContext::New({"vyx"}, out, log_stream, in);
    reader->ZorvinProjectConfig = ctx->ZorvinProjectConfig;
    reader->ActualProjectDirPath = ctx->ActualProjectDirPath;
    std::future<Error> writer;
    std::promise<void> writer_waits;
    auto waits = writer_waits.get_future();
    platform::fs::Seam seam;
    if (!c.writer_first) {
      // Once db.zqm is read and before models.zqm is, the writer comes, and the reading goes on
      // only when the writer has written or waits for the reader.
      seam.BeforeRead = [&](const std::string& file) {
        if (file != dir.file("app/models.zqm") || writer.valid()) return;
        writer = std::async(std::launch::async, [&]() -> Error {
          auto lock = platform::fs::TreeLock::Acquire(dir.path(), app, std::chrono::seconds(30),
                                                      [&](const std::string&) { writer_waits.set_value(); });
          return lock.ok() ? write(*lock) : lock.error();
        });
        testutil::Eventually([&] {
          return waits.wait_for(std::chrono::seconds(0)) == std::future_status::ready ||
                 writer.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        });
      };
    } else {
      // The writer holds the lock and writes only once the reader says it waits.
      std::promise<void> held;
      auto is_held = held.get_future();
      writer = std::async(std::launch::async, [&]() -> Error {
        auto lock = platform::fs::TreeLock::Acquire(dir.path(), app, std::chrono::seconds(30));
        held.set_value();
        if (!lock.ok()) return lock.error();
        if (!testutil::Eventually([&] { return log.text().find("waiting for the lock of " + dir.path()) != std::string::npos; })) {
          return common::New("the reader never said it waits");
        }
        return write(*lock);
      });
      is_held.wait();
    }
    reader->FsSeam = &seam;
    auto meta = RefreshSourceMappedSubgraphMetadata(*reader);
    ASSERT_TRUE(writer.valid());
    EXPECT_EQ(writer.get(), nullptr);
    ASSERT_TRUE(meta.ok()) << TextOf(meta.error());
    const auto& loaded = (*meta)->Subgraphs()->at("app");
    ASSERT_EQ(loaded.DataConnectorLinks.size(), 1u);
    ASSERT_EQ(loaded.Models.size(), 1u);
    EXPECT_EQ(loaded.DataConnectorLinks[0].Object.Definition.Val.Name->Val + " " +
                  loaded.Models[0].Object.Definition.Val.Name->Val,
              c.link + " " + c.model);
    if (c.writer_first) {
      EXPECT_THAT(log.text(), HasSubstr(fmt::format("waiting for the lock of {}, held by process {}", dir.path(), getpid())));
      EXPECT_THAT(log.text(), HasSubstr("for up to 60 s"));
    } else {
      EXPECT_EQ(waits.wait_for(std::chrono::seconds(0)), std::future_status::ready) << "the writer did not wait";
    }
  }
}

// Two writers of two subgraphs of one project, each as the editing tool works (the writer's lock
// taken, then the whole project loaded under it), started together: each held just after it takes
// its lock, then both let go at once. Neither waits on the other in a circle: the second waits for
// the first, which loads and writes, and then goes on.
TEST_F(LoaderTest, TwoWritersOfTwoSubgraphsNeverWaitOnEachOther) {
  WriteFile(dir.file("sales/orders.zqm"), "kind: Model\nversion: v1\ndefinition:\n  name: Orders\n");
  struct Writer {
    std::string subgraph;
    std::promise<void> locked, waits;
    std::future<std::string> done;
  };
  Writer writers[2];
  writers[0].subgraph = "app";
  writers[1].subgraph = "sales";
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  for (Writer& w : writers) {
    w.done = std::async(std::launch::async, [&, released]() -> std::string {
      std::ostringstream wout, werr;
      std::istringstream win;
      auto wctx = context::ExecutionContext::New({"vyx-iteration"}, wout, werr, win);
      wctx->ZorvinProjectConfig = ctx->ZorvinProjectConfig;
      wctx->ActualProjectDirPath = ctx->ActualProjectDirPath;
      const platform::fs::Seam seam{.Locked = [&, released](const std::string&, std::string_view) {
        w.locked.set_value();
        released.wait();
      }};
      bool told = false;
      auto lock = platform::fs::TreeLock::Acquire(
          dir.path(), dir.file(w.subgraph), std::chrono::seconds(30),
          [&](const std::string&) {
            if (!told) w.waits.set_value();
            told = true;
          },
          &seam);
      if (!lock.ok()) return TextOf(lock.error());
      auto meta = RefreshSourceMappedSubgraphMetadata(*wctx);
      if (!meta.ok()) return TextOf(meta.error());
      auto tx = lock->Begin();
      if (!tx.ok()) return TextOf(tx.error());
      if (Error e = tx->Put(dir.file(w.subgraph + "/written.zqm"),
                            "kind: Model\nversion: v1\ndefinition:\n  name: By" + w.subgraph + "\n")) {
        return TextOf(e);
      }
      if (Error e = tx->Commit()) return TextOf(e);
      return fmt::format("{} subgraphs loaded", (*meta)->Subgraphs()->size());
    });
  }
  // Both at the point just after taking a lock, or one there and the other waiting for it.
  auto ready = [](std::promise<void>& p) { return p.get_future(); };
  std::future<void> locked[2] = {ready(writers[0].locked), ready(writers[1].locked)};
  std::future<void> waiting[2] = {ready(writers[0].waits), ready(writers[1].waits)};
  auto is = [](std::future<void>& f) { return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
  ASSERT_TRUE(testutil::Eventually([&] {
    return (is(locked[0]) || is(waiting[0])) && (is(locked[1]) || is(waiting[1])) && (is(locked[0]) || is(locked[1]));
  }));
  release.set_value();
  for (Writer& w : writers) EXPECT_EQ(w.done.get(), "2 subgraphs loaded") << w.subgraph;
  EXPECT_TRUE(std::filesystem::exists(dir.file("app/written.zqm")));
  EXPECT_TRUE(std::filesystem::exists(dir.file("sales/written.zqm")));
}

// Where the file system gives no lock at all, the load says so, and a write that comes while it
// reads (here between two files of the subgraph) makes it read again: it loads one write, never
// a mix.
TEST_F(LoaderTest, ALoadWithoutAnyLockReadsAgainAfterAWriteThatCameMeanwhile) {
  const std::string app = dir.file("app");
  WriteFile(dir.file("app/db.zqm"), "kind: DataConnectorLink\nversion: v1\ndefinition:\n  name: db\n");
  WriteFile(dir.file("app/models.zqm"), "kind: Model\nversion: v1\ndefinition:\n  name: Users\n");
  testutil::LockedBuf log;
  std::ostream log_stream(&log);
  auto reader = context::ExecutionContext::New({"vyx"}, out, log_stream, in);
  reader->ZorvinProjectConfig = ctx->ZorvinProjectConfig;
  reader->ActualProjectDirPath = ctx->ActualProjectDirPath;
  platform::fs::Seam seam;
  seam.DirFlockFault = [](const std::string&) { return ENOLCK; };
  std::once_flag once;
  Error written;
  seam.BeforeRead = [&](const std::string& file) {
    if (file != dir.file("app/models.zqm")) return;
    std::call_once(once, [&] {
      written = std::async(std::launch::async, [&]() -> Error {
                  auto lock = platform::fs::TreeLock::Acquire(dir.path(), app, std::chrono::seconds(30), nullptr, &seam);
                  if (!lock.ok()) return lock.error();
                  auto tx = lock->Begin();
                  if (!tx.ok()) return tx.error();
                  if (Error e = tx->Put(dir.file("app/db.zqm"),
                                        "kind: DataConnectorLink\nversion: v1\ndefinition:\n  name: db2\n")) {
                    return e;
                  }
                  if (Error e = tx->Put(dir.file("app/models.zqm"),
                                        "kind: Model\nversion: v1\ndefinition:\n  name: Users2\n")) {
                    return e;
                  }
                  return tx->Commit();
                }).get();
    });
  };
  reader->FsSeam = &seam;
  auto meta = RefreshSourceMappedSubgraphMetadata(*reader);
  EXPECT_EQ(written, nullptr);
  ASSERT_TRUE(meta.ok()) << TextOf(meta.error());
  const auto& loaded = (*meta)->Subgraphs()->at("app");
  ASSERT_EQ(loaded.DataConnectorLinks.size(), 1u);
  ASSERT_EQ(loaded.Models.size(), 1u);
  EXPECT_EQ(loaded.DataConnectorLinks[0].Object.Definition.Val.Name->Val + " " +
                loaded.Models[0].Object.Definition.Val.Name->Val,
            "db2 Users2");
  EXPECT_THAT(log.text(), HasSubstr("the metadata of " + dir.path() + " is read without a lock"));
}

// A reader holds the lock only while it reads: once a load is done (development mode keeps
// loading for its whole run), a writer takes the lock at once.
TEST_F(LoaderTest, ALoadHoldsTheLockOnlyWhileItReads) {
  ASSERT_TRUE(RefreshSourceMappedSubgraphMetadata(*ctx).ok());
  auto writer = std::async(std::launch::async, [&] {
                  return platform::fs::TreeLock::Acquire(dir.path(), dir.file("app"), std::chrono::milliseconds(0));
                }).get();
  EXPECT_TRUE(writer.ok()) << TextOf(writer.error());
}

TEST_F(LoaderTest, SubgraphPassFailuresKeepTheFormerMap) {
  ASSERT_TRUE(GetSourceMappedMetadata(*ctx).ok());
  auto before = ctx->SourceMappedSupergraphManifest.load()->Metadata()->Subgraphs();
  WriteFile(dir.file("app/bad.zqm"), "kind: model\n");
  auto r = RefreshSourceMappedSubgraphMetadata(*ctx);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error()->Text(),
            "unknown subgraph object kind \"model\" found at \"" + dir.file("app/bad.zqm") + "\"");
  EXPECT_EQ(common::interror::Ops(r.error()), std::vector<std::string>{"cli.metadata.RefreshMetadata"});
  EXPECT_EQ(ctx->SourceMappedSupergraphManifest.load()->Metadata()->Subgraphs(), before);

  // The wrong kind in the first document is met before the broken second one.
  WriteFile(dir.file("app/bad.zqm"), "kind: model\n---\nkind: [\n");
  auto first = RefreshSourceMappedSubgraphMetadata(*ctx);
  ASSERT_FALSE(first.ok());
  EXPECT_THAT(first.error()->Text(), HasSubstr("unknown subgraph object kind \"model\""));

  std::filesystem::remove(dir.file("app/bad.zqm"));
  std::filesystem::remove_all(dir.file("sales"));
  auto gone = RefreshSourceMappedSubgraphMetadata(*ctx);
  ASSERT_FALSE(gone.ok());
  EXPECT_THAT(gone.error()->Text(), HasSubstr("sales"));
}

// A subgraph of many files is read several files at a time; the model and the first failure are
// still those of reading file by file in walk order.
TEST_F(LoaderTest, ManyFilesKeepWalkOrderAndTheFirstFailure) {
  constexpr int kFiles = 40;
  auto name = [](int i) { return fmt::format("f{:02}", i); };
  for (int i = 0; i < kFiles; ++i) {
    WriteFile(dir.file("sales/" + name(i) + ".zqm"),
              fmt::format("kind: Model\ndefinition:\n  name: m{0}a\n---\nkind: Model\ndefinition:\n  name: m{0}b\n", i));
  }
  auto meta = GetSourceMappedMetadata(*ctx);
  ASSERT_TRUE(meta.ok()) << TextOf(meta.error());
  const auto& models = (*meta)->Subgraphs()->at("sales").Models;
  ASSERT_EQ(models.size(), 2u * kFiles);
  for (int i = 0; i < kFiles; ++i) {
    EXPECT_EQ(models[2 * i].Object.Definition.Val.Name->Val, fmt::format("m{}a", i));
    EXPECT_EQ(models[2 * i + 1].Object.Definition.Val.Name->Val, fmt::format("m{}b", i));
    EXPECT_EQ(models[2 * i].AbsFilePath, dir.file("sales/" + name(i) + ".zqm"));
  }

  // Broken files late in the walk, one with a wrong kind earlier: the earlier one is reported,
  // and a failure in subgraph app (walked first) comes before both.
  WriteFile(dir.file("sales/" + name(30) + ".zqm"), "kind: [\n");
  WriteFile(dir.file("sales/" + name(35) + ".zqm"), "kind: [\n");
  WriteFile(dir.file("sales/" + name(12) + ".zqm"), "kind: Model\n---\nkind: Nope\n---\nkind: [\n");
  auto r = RefreshSourceMappedSubgraphMetadata(*ctx);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error()->Text(),
            "unknown subgraph object kind \"Nope\" found at \"" + dir.file("sales/" + name(12) + ".zqm") + "\"");
  WriteFile(dir.file("app/zz.zqm"), "kind: [\n");
  r = RefreshSourceMappedSubgraphMetadata(*ctx);
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(r.error()->Text(), HasSubstr("error decoding file " + dir.file("app/zz.zqm")));
  EXPECT_EQ((*meta)->Subgraphs()->at("sales").Models.size(), 2u * kFiles);  // the former model stays
}

// More files than are read at once: the files are read a window at a time and filed before the
// next window is read; the model, the positions and the first failure are those of reading file by
// file, whichever window the files fall in.
TEST_F(LoaderTest, FilesBeyondOneReadingWindowKeepWalkOrderAndTheFirstFailure) {
  constexpr int kFiles = 700;  // three windows
  auto name = [](int i) { return fmt::format("f{:03}", i); };
  for (int i = 0; i < kFiles; ++i) {
    WriteFile(dir.file("sales/" + name(i) + ".zqm"),
              fmt::format("kind: Model\ndefinition:\n  name: m{0}\n---\n"
                          "kind: ScalarType\ndefinition:\n  name: s{0}\n",
                          i));
  }
  auto meta = GetSourceMappedMetadata(*ctx);
  ASSERT_TRUE(meta.ok()) << TextOf(meta.error());
  const auto& sales = (*meta)->Subgraphs()->at("sales");
  ASSERT_EQ(sales.Models.size(), size_t{kFiles});
  ASSERT_EQ(sales.ScalarTypes.size(), size_t{kFiles});
  for (int i = 0; i < kFiles; ++i) {
    EXPECT_EQ(sales.Models[i].Object.Definition.Val.Name->Val, fmt::format("m{}", i));
    EXPECT_EQ(sales.ScalarTypes[i].Object.Definition.Val.Name->Val, fmt::format("s{}", i));
    EXPECT_EQ(sales.ScalarTypes[i].Object.Definition.Val.Name->Line, 7);
    EXPECT_EQ(sales.ScalarTypes[i].AbsFilePath, dir.file("sales/" + name(i) + ".zqm"));
  }
  EXPECT_EQ((*meta)->Subgraphs()->at("app").Models.size(), 1u);  // app's files share the first window

  WriteFile(dir.file("sales/" + name(650) + ".zqm"), "kind: Nope\n");
  WriteFile(dir.file("sales/" + name(400) + ".zqm"), "kind: [\n");
  auto r = RefreshSourceMappedSubgraphMetadata(*ctx);
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(r.error()->Text(), HasSubstr("error decoding file " + dir.file("sales/" + name(400) + ".zqm")));
}

// A file of a megabyte or more (a link holding a large schema) is read before the others are shared
// out, beside none but the other large ones: its tree never stands beside the rest. What is filed,
// and the first failure, are still those of reading file by file in walk order.
TEST_F(LoaderTest, LargeFilesAreReadFirstYetFiledInWalkOrder) {
  constexpr int kFiles = 40;
  auto name = [](int i) { return fmt::format("f{:02}", i); };
  for (int i = 0; i < kFiles; ++i) {
    WriteFile(dir.file("sales/" + name(i) + ".zqm"), fmt::format("kind: Model\ndefinition:\n  name: m{}\n", i));
  }
  const std::string large = dir.file("sales/" + name(20) + ".zqm");
  std::string text;
  for (int i = 0; text.size() < (size_t{1} << 20); ++i) {
    text += fmt::format("kind: ScalarType\ndefinition:\n  name: s{}\n  description: {}\n---\n", i, std::string(200, 'd'));
  }
  text += "kind: Model\ndefinition:\n  name: m20\n";
  WriteFile(large, text);
  const std::string other_large = dir.file("sales/" + name(33) + ".zqm");
  WriteFile(other_large, std::string(size_t{1} << 20, '#') + "\nkind: Model\ndefinition:\n  name: m33\n");

  std::mutex mu;
  std::vector<std::pair<std::string, std::thread::id>> reads;
  platform::fs::Seam seam;
  seam.BeforeRead = [&](const std::string& file) {
    std::lock_guard lock(mu);
    reads.emplace_back(file, std::this_thread::get_id());
  };
  ctx->FsSeam = &seam;
  auto meta = GetSourceMappedMetadata(*ctx);
  ASSERT_TRUE(meta.ok()) << TextOf(meta.error());
  ASSERT_GE(reads.size(), 2u);
  EXPECT_EQ(reads[0].first, large);
  EXPECT_EQ(reads[1].first, other_large);
  EXPECT_EQ(reads[0].second, std::this_thread::get_id());  // two files: no other thread is started
  const auto& sales = (*meta)->Subgraphs()->at("sales");
  ASSERT_EQ(sales.Models.size(), size_t{kFiles});
  for (int i = 0; i < kFiles; ++i) {
    EXPECT_EQ(sales.Models[i].Object.Definition.Val.Name->Val, fmt::format("m{}", i));
    EXPECT_EQ(sales.Models[i].AbsFilePath, dir.file("sales/" + name(i) + ".zqm"));
  }
  ASSERT_GT(sales.ScalarTypes.size(), 1000u);
  EXPECT_EQ(sales.ScalarTypes[0].Object.Definition.Val.Name->Val, "s0");
  EXPECT_EQ(sales.ScalarTypes.back().AbsFilePath, large);

  // A failure in the large file and in small files before and after it: the first in walk order
  // is reported, though the large file was read first.
  WriteFile(large, text + "---\nkind: [\n");
  WriteFile(dir.file("sales/" + name(30) + ".zqm"), "kind: Nope\n");
  auto r = RefreshSourceMappedSubgraphMetadata(*ctx);
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(r.error()->Text(), HasSubstr("error decoding file " + large));
  WriteFile(dir.file("sales/" + name(5) + ".zqm"), "kind: [\n");
  r = RefreshSourceMappedSubgraphMetadata(*ctx);
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(r.error()->Text(), HasSubstr("error decoding file " + dir.file("sales/" + name(5) + ".zqm")));
  ctx->FsSeam = nullptr;
}

TEST_F(LoaderTest, Lookups) {
  auto db = GetConnectorManifestByName(*ctx, "db", "app");
  ASSERT_TRUE(db.ok()) << TextOf(db.error());
  EXPECT_EQ(db->ManifestAbsPath, dir.file("app/connector/db/db.build.zqm"));
  EXPECT_EQ(db->ConnectorBuildContextPath, dir.file("app/connector/db"));
  EXPECT_FALSE(db->ConnectorManifest.Definition.Val.Name.Line.has_value());
  auto ep = GetConnectorManifestByName(*ctx, "ep", "app");
  ASSERT_TRUE(ep.ok());
  EXPECT_EQ(ep->ConnectorBuildContextPath, "");

  auto st = GetConnectorManifestByName(*ctx, "st", "app");
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(common::Is(st.error(), ErrConnectorManifestNotFound));

  struct Case {
    std::function<Error()> call;
    std::string want;
  } cases[] = {
      {[&] { return GetConnectorManifestByName(*ctx, "db", "nope").error(); },
       "Subgraph \"nope\" is not defined in zorvin.yaml"},
      {[&] { return GetDataConnectorLinkByName(*ctx, "x", "app").error(); },
       "DataConnectorLink \"x\" not found in Subgraph \"app\"."},
      {[&] { return GetIfOneSubgraph(*ctx).error(); },
       "unable to determine subgraph. Please specify using '--subgraph' flag"},
  };
  for (auto& c : cases) {
    Error e = c.call();
    ASSERT_NE(e, nullptr) << c.want;
    EXPECT_EQ(e->Text(), c.want);
  }

  auto link = GetDataConnectorLinkByName(*ctx, "db", "app");
  ASSERT_TRUE(link.ok()) << TextOf(link.error());
  EXPECT_EQ(link->AbsFilePath, dir.file("app/db.zqm"));
  EXPECT_EQ(link->Link.Definition.Val.URL.Val.FnManifestRef->Val, "db");

  // Duplicates.
  WriteFile(dir.file("app/dup.zqm"),
            "kind: DataConnectorLink\ndefinition:\n  name: db\n---\nkind: ConnectorManifest\ndefinition:\n"
            "  name: ep\n  type: endpoints\n");
  ASSERT_TRUE(RefreshSourceMappedSubgraphMetadata(*ctx).ok());
  EXPECT_EQ(GetDataConnectorLinkByName(*ctx, "db", "app").error()->Text(),
            "Multiple DataConnectorLink \"db\" found in Subgraph \"app\".");
  EXPECT_EQ(GetConnectorManifestByName(*ctx, "ep", "app").error()->Text(),
            "unable to uniquely get ConnectorManifest of name \"ep\". Expected 1, Found 2");

  auto path = GetSubgraphAbsolutePath(*ctx, "sales");
  ASSERT_TRUE(path.ok());
  EXPECT_EQ(*path, dir.file("sales"));
}

// The loader of a run's record answers on the context: the supergraph manifest is loaded on the
// first question and kept, the lookups are the ones above.
TEST_F(LoaderTest, LoaderOfTheContext) {
  auto loader = LoaderOf(*ctx);
  ASSERT_EQ(ctx->SourceMappedSupergraphManifest.load(), nullptr);
  auto manifest = loader->SupergraphManifest();
  ASSERT_TRUE(manifest.ok()) << TextOf(manifest.error());
  EXPECT_EQ((*manifest)->SupergraphManifest.Definition.Val.Name.Val, "base");
  EXPECT_EQ(ctx->SourceMappedSupergraphManifest.load(), *manifest);
  EXPECT_EQ(*loader->SupergraphManifest(), *manifest);  // not read again

  auto db = loader->ConnectorManifestByName("db", "app");
  ASSERT_TRUE(db.ok()) << TextOf(db.error());
  EXPECT_EQ(db->ManifestAbsPath, dir.file("app/connector/db/db.build.zqm"));
  EXPECT_TRUE(common::Is(loader->ConnectorManifestByName("st", "app").error(), ErrConnectorManifestNotFound));

  auto env = loader->EnvVars();
  ASSERT_TRUE(env.ok()) << TextOf(env.error());
  EXPECT_EQ(env->Subgraphs->at("app")->at("DB_URL"), "postgres://x");

  EXPECT_EQ(*loader->SubgraphDir("sales"), dir.file("sales"));
  EXPECT_EQ(loader->SubgraphDir("nope").error()->Text(), "Subgraph \"nope\" is not defined in zorvin.yaml");
  EXPECT_EQ(loader->ProjectDir(), dir.path());

  // The loaded documents are kept until the loader forgets them; the next question reads them again.
  WriteFile(dir.file("app/late.zqm"), "kind: ConnectorManifest\ndefinition:\n  name: late\n  type: endpoints\n");
  EXPECT_TRUE(common::Is(loader->ConnectorManifestByName("late", "app").error(), ErrConnectorManifestNotFound));
  loader->ForgetSubgraphs();
  auto meta = (*manifest)->Metadata();
  ASSERT_NE(meta, nullptr);
  EXPECT_TRUE(meta->Subgraphs()->empty());
  EXPECT_FALSE(common::Is(loader->ConnectorManifestByName("late", "app").error(), ErrConnectorManifestNotFound));
  EXPECT_TRUE(loader->ConnectorManifestByName("db", "app").ok());
}

TEST_F(LoaderTest, ConnectorManifestDetailsChecks) {
  WriteFile(dir.file("app/more.zqm"),
            "kind: ConnectorManifest\ndefinition:\n  name: nodep\n  type: cloud\n---\n"
            "kind: ConnectorManifest\ndefinition:\n  name: noctx\n  type: other\n  deployments:\n    - region: x\n");
  EXPECT_EQ(GetConnectorManifestByName(*ctx, "nodep", "app").error()->Text(),
            "ConnectorManifest \"nodep\" does not have any deployments");
  EXPECT_EQ(GetConnectorManifestByName(*ctx, "noctx", "app").error()->Text(),
            "ConnectorManifest \"noctx\" deployment does not have a context");
}

TEST_F(LoaderTest, EnvVars) {
  auto vars = GetEnvVars(*ctx);
  ASSERT_TRUE(vars.ok()) << TextOf(vars.error());
  EXPECT_EQ(vars->Supergraph->at("A"), "1");
  EXPECT_EQ(vars->Subgraphs->at("app")->at("DB_URL"), "postgres://x");

  ctx->SupergraphManifest = "staging";
  ASSERT_TRUE(RefreshSourceMappedSupergraphManifest(*ctx).ok());
  auto missing = GetEnvVars(*ctx);
  ASSERT_FALSE(missing.ok());
  EXPECT_THAT(missing.error()->Text(), testing::StartsWith("error reading env file missing.env.yaml: "));
  EXPECT_EQ(common::interror::Ops(missing.error()), std::vector<std::string>{"cli.cli_manifest.GetEnvVars"});

  WriteFile(dir.file("missing.env.yaml"), "");
  auto empty = GetEnvVars(*ctx);
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error()->Text(), "error parsing env file missing.env.yaml: EOF");

  ctx->SupergraphManifest = "extra";  // names no env file
  ASSERT_TRUE(RefreshSourceMappedSupergraphManifest(*ctx).ok());
  auto none = GetEnvVars(*ctx);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->Supergraph->empty());
  EXPECT_TRUE(none->Subgraphs->empty());
}

TEST_F(LoaderTest, ReloadWhileAnotherTaskReads) {
  ASSERT_TRUE(GetSourceMappedMetadata(*ctx).ok());
  std::atomic<bool> stop{false};
  std::atomic<int> reads{0};
  std::thread reader([&] {
    while (!stop) {
      auto p = GetMbsMetadata(*ctx);
      if (p.ok()) {
        EXPECT_EQ(p->Subgraphs->Val.size(), 2u);
        ++reads;
      }
      auto link = GetDataConnectorLinkByName(*ctx, "db", "app");
      EXPECT_TRUE(link.ok());
    }
  });
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(RefreshSourceMappedSupergraphManifest(*ctx).ok());
    ASSERT_TRUE(RefreshSourceMappedSubgraphMetadata(*ctx).ok());
  }
  while (reads.load() == 0) std::this_thread::yield();
  stop = true;
  reader.join();
}

}  // namespace
}  // namespace vyx::pkg::metadata::entrypoint
