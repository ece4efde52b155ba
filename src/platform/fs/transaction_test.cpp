#include "platform/fs/transaction.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <string>

#include "platform/fs/side_record.h"
#include "platform/fs/walk.h"
#include "testutil/testutil.h"

namespace vyx::platform::fs {
namespace {

using testutil::TempDir;
namespace stdfs = std::filesystem;

// Every file below `root` (hidden ones included), by relative path, with its content.
std::map<std::string, std::string> tree_of(const std::string& root) {
  std::map<std::string, std::string> files;
  for (const auto& e : stdfs::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) files[stdfs::relative(e.path(), root).string()] = testutil::ReadFile(e.path().string());
  }
  return files;
}

// A project directory with a subgraph "app" of three files (one in a directory of its own) and a
// file of the user's whose name looks like one of the tool's temporaries.
class TransactionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    stdfs::create_directories(dir.file("app/metadata/types"));
    testutil::WriteFile(dir.file("app/metadata/a.zqm"), "old a\n");
    testutil::WriteFile(dir.file("app/metadata/types/t.zqm"), "old t\n");
    testutil::WriteFile(dir.file("app/metadata/.a.zqm.tmp-backup"), "the user's\n");
    chmod(dir.file("app/metadata/a.zqm").c_str(), 0600);
    before = tree_of(dir.path());
  }
  void TearDown() override { SetCommitFaultForTesting(nullptr); }

  // Puts new content into a.zqm and types/t.zqm and a new file n.zqm.
  Error PutAll(Transaction& tx) {
    if (Error err = tx.Put(dir.file("app/metadata/types/t.zqm"), "new t\n")) return err;
    if (Error err = tx.Put(dir.file("app/metadata/a.zqm"), "new a\n")) return err;
    return tx.Put(dir.file("app/metadata/n.zqm"), "new n\n");
  }

  std::map<std::string, std::string> After() const {
    auto files = before;
    files["app/metadata/a.zqm"] = "new a\n";
    files["app/metadata/types/t.zqm"] = "new t\n";
    files["app/metadata/n.zqm"] = "new n\n";
    return files;
  }

  TempDir dir;
  std::map<std::string, std::string> before;
};

TEST_F(TransactionTest, ACommitReplacesAndCreatesEveryFileAndLeavesNothingElse) {
  {
    auto lock = TreeLock::Acquire(dir.file("app"));
    ASSERT_TRUE(lock.ok()) << lock.error();
    EXPECT_EQ(lock->lock_path(), dir.file("app/.vyx.lock"));
    EXPECT_EQ(lock->journal_path(), dir.file("app/.vyx.journal"));
    auto tx = lock->Begin();
    ASSERT_TRUE(tx.ok()) << tx.error();
    ASSERT_EQ(PutAll(*tx), nullptr);
    // Put again: the last content counts.
    ASSERT_EQ(tx->Put(dir.file("app/metadata/n.zqm"), "new n\n"), nullptr);
    EXPECT_EQ(tree_of(dir.path()).count("app/metadata/n.zqm"), 0u) << "nothing lands before the commit";
    EXPECT_EQ(tx->Paths(), (std::vector<std::string>{dir.file("app/metadata/a.zqm"), dir.file("app/metadata/n.zqm"),
                                                     dir.file("app/metadata/types/t.zqm")}));
    ASSERT_EQ(tx->Commit(), nullptr);
  }
  EXPECT_EQ(tree_of(dir.path()), After());
  struct stat st {};
  ASSERT_EQ(stat(dir.file("app/metadata/a.zqm").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u) << "an existing file keeps its mode";
  ASSERT_EQ(stat(dir.file("app/metadata/n.zqm").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

// A few files are flushed one by one, many by flushing the file system once: either way every file
// lands with its content and mode, an existing read-only file included, a file put again after many
// others holds its last content, and a writer killed half way through is finished by the next comer.
TEST_F(TransactionTest, FewOrManyFilesLandWithTheirContentAndMode) {
  for (int count : {3, 40}) {
    SCOPED_TRACE(count);
    TempDir root;
    stdfs::create_directories(root.file("app/sub"));
    testutil::WriteFile(root.file("app/read-only.zqm"), "old\n");
    ASSERT_EQ(chmod(root.file("app/read-only.zqm").c_str(), 0400), 0);
    std::map<std::string, std::string> want;
    {
      auto lock = TreeLock::Acquire(root.file("app"));
      ASSERT_TRUE(lock.ok()) << lock.error();
      auto tx = lock->Begin();
      ASSERT_TRUE(tx.ok()) << tx.error();
      auto put = [&](const std::string& rel, const std::string& text) {
        ASSERT_EQ(tx->Put(root.file("app/" + rel), text), nullptr);
        want["app/" + rel] = text;
      };
      put("read-only.zqm", "new r\n");
      for (int i = 0; i + 2 < count; ++i) put((i % 2 ? "sub/" : "") + std::to_string(i) + ".zqm", "n" + std::to_string(i));
      put("sub/last.zqm", "last\n");
      put("read-only.zqm", "newer r\n");
      ASSERT_EQ(tx->Commit(), nullptr);
    }
    EXPECT_EQ(tree_of(root.path()), want);
    struct stat st {};
    ASSERT_EQ(stat(root.file("app/read-only.zqm").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0400u);
    ASSERT_EQ(stat(root.file("app/0.zqm").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);

    // A writer of as many files killed half way through its renames: the next comer finishes it.
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& [rel, text] : want) files.emplace_back(root.file(rel), "again " + text);
    ASSERT_TRUE(testutil::KillWriterBeforeRename(root.file("app"), files, files[files.size() / 2].first));
    auto lock = TreeLock::Acquire(root.file("app"));
    ASSERT_TRUE(lock.ok()) << lock.error();
    EXPECT_THAT(lock->recovered(), testing::StartsWith("finished an interrupted write to " + root.file("app")));
    for (auto& [rel, text] : want) text = "again " + text;
    EXPECT_EQ(tree_of(root.path()).size(), want.size() + 1) << "the lock file, while it is held";
    for (const auto& [rel, text] : want) EXPECT_EQ(testutil::ReadFile(root.file(rel)), text) << rel;
  }
}

TEST_F(TransactionTest, AFailureHalfWayOrAnAbandonedTransactionChangesNoFile) {
  struct Case {
    std::string name;
    std::string failing;  // the file whose rename fails; empty: the transaction is dropped
  } cases[] = {
      {"first file", "app/metadata/a.zqm"},
      {"second file", "app/metadata/n.zqm"},
      {"last file", "app/metadata/types/t.zqm"},
      {"dropped", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    [&] {
      auto lock = TreeLock::Acquire(dir.file("app"));
      ASSERT_TRUE(lock.ok()) << lock.error();
      auto tx = lock->Begin();
      ASSERT_TRUE(tx.ok());
      ASSERT_EQ(PutAll(*tx), nullptr);
      if (c.failing.empty()) return;
      const std::string failing = dir.file(c.failing);
      SetCommitFaultForTesting([&](const std::string& target) -> Error {
        return target == failing ? common::New("Read-only file system") : nullptr;
      });
      Error err = tx->Commit();
      SetCommitFaultForTesting(nullptr);
      ASSERT_NE(err, nullptr);
      EXPECT_EQ(common::TextOf(err), "write " + failing + ": Read-only file system");
    }();
    EXPECT_EQ(tree_of(dir.path()), before);
  }
}

// A child that commits the transaction of PutAll and is killed at `at`: "put" after the files are
// put, "rename N" just before the N-th rename (N from 0).
void commit_and_die(TransactionTest& t, const std::string& root, const std::string& at) {
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    auto lock = TreeLock::Acquire(root + "/app");
    if (!lock.ok()) _exit(2);
    auto tx = lock->Begin();
    if (!tx.ok()) _exit(2);
    (void)t;
    if (tx->Put(root + "/app/metadata/types/t.zqm", "new t\n") || tx->Put(root + "/app/metadata/a.zqm", "new a\n") ||
        tx->Put(root + "/app/metadata/n.zqm", "new n\n")) {
      _exit(2);
    }
    if (at == "put") raise(SIGKILL);
    int n = 0;
    SetCommitFaultForTesting([&](const std::string&) -> Error {
      if (at == "rename " + std::to_string(n++)) raise(SIGKILL);
      return nullptr;
    });
    (void)tx->Commit();
    _exit(3);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
}

TEST_F(TransactionTest, TheNextWriterFinishesOrUndoesTheCommitOfAKilledWriter) {
  struct Case {
    std::string at;
    bool lands;
  } cases[] = {{"put", false}, {"rename 0", true}, {"rename 1", true}, {"rename 2", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.at);
    TempDir root;
    stdfs::copy(dir.path(), root.path(), stdfs::copy_options::recursive);
    commit_and_die(*this, root.path(), c.at);
    EXPECT_TRUE(stdfs::exists(root.file("app/.vyx.journal")));
    auto files = tree_of(root.path());
    if (c.at == "rename 1") {
      EXPECT_EQ(files["app/metadata/a.zqm"], "new a\n") << "killed half way: the first file is replaced";
      EXPECT_EQ(files.count("app/metadata/n.zqm"), 0u);
    }
    auto lock = TreeLock::Acquire(root.file("app"), std::chrono::seconds(5));
    ASSERT_TRUE(lock.ok()) << lock.error();
    auto settled = tree_of(root.path());
    auto want = c.lands ? After() : before;
    want["app/.vyx.lock"] = settled["app/.vyx.lock"];  // the lock we hold
    EXPECT_EQ(settled, want);
  }
}

// What a killed writer left is removed by what its journal says it made, never by the shape of a
// name: a name it found taken is the user's, and a record cut short by the kill is none.
TEST_F(TransactionTest, RecoveryRemovesOnlyWhatTheJournalSaysTheWriterMade) {
  const std::string made = dir.file("app/metadata/.a.zqm.tmp-AAAAAA");
  const std::string users = dir.file("app/metadata/.a.zqm.tmp-BBBBBB");
  testutil::WriteFile(made, "half");
  testutil::WriteFile(users, "the user's");
  const std::string journal = JournalPathOf(dir.file("app"));
  const std::string target = "metadata/a.zqm";
  testutil::WriteFile(journal, EncodeRecord("temp", {"metadata/.a.zqm.tmp-AAAAAA", target}) +
                                   EncodeRecord("temp", {"metadata/.a.zqm.tmp-BBBBBB", target}) +
                                   EncodeRecord("taken", {"metadata/.a.zqm.tmp-BBBBBB"}) +
                                   "commit");  // cut short: not a commit
  auto note = RecoverTransaction(journal);
  ASSERT_TRUE(note.ok()) << note.error();
  EXPECT_EQ(*note, "") << "no file of the tree changed";
  EXPECT_FALSE(stdfs::exists(made));
  EXPECT_EQ(testutil::ReadFile(users), "the user's");
  EXPECT_EQ(testutil::ReadFile(dir.file("app/metadata/a.zqm")), "old a\n");
  EXPECT_FALSE(stdfs::exists(journal));
}

TEST_F(TransactionTest, WritersOfOneTreeTakeTurnsAndEachDecidesFromWhatTheOtherWrote) {
  std::optional<TreeLock> held;
  {
    auto lock = TreeLock::Acquire(dir.file("app"));
    ASSERT_TRUE(lock.ok());
    held.emplace(std::move(*lock));
  }
  auto append = [&](const std::string& line) -> Error {
    auto lock = TreeLock::Acquire(dir.file("app"));
    if (!lock.ok()) return lock.error();
    auto text = ReadFile(dir.file("app/metadata/a.zqm"));
    if (!text.ok()) return text.error();
    auto tx = lock->Begin();
    if (!tx.ok()) return tx.error();
    if (Error err = tx->Put(dir.file("app/metadata/a.zqm"), *text + line)) return err;
    return tx->Commit();
  };
  auto first = std::async(std::launch::async, append, "one\n");
  auto second = std::async(std::launch::async, append, "two\n");
  EXPECT_EQ(first.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  held.reset();
  EXPECT_EQ(first.get(), nullptr);
  EXPECT_EQ(second.get(), nullptr);
  std::string a = testutil::ReadFile(dir.file("app/metadata/a.zqm"));
  EXPECT_TRUE(a == "old a\none\ntwo\n" || a == "old a\ntwo\none\n") << a;
}

// The files of `root` a user sees (the tool's passing files left out), by relative path; the
// random part of the name of a version a recovery left beside its target reads "XXXXXX".
std::map<std::string, std::string> visible_of(const std::string& root) {
  std::map<std::string, std::string> out;
  for (const auto& [rel, text] : tree_of(root)) {
    if (IsPassingName(BaseOf(rel))) continue;
    std::string name = rel;
    if (auto at = name.find(".interrupted-"); at != std::string::npos) name = name.substr(0, at) + ".interrupted-XXXXXX";
    out[name] = text;
  }
  return out;
}

// The path of the entry of `dir` whose name starts with `prefix`; empty when none.
std::string entry_starting(const std::string& dir, const std::string& prefix) {
  for (const auto& n : testutil::NamesIn(dir)) {
    if (n.starts_with(prefix)) return dir + "/" + n;
  }
  return "";
}

// A killed writer's transaction, and what happens before the next comer settles it. The writer
// puts types/t.zqm, a.zqm and the new n.zqm (PutAll) and is killed before its commit ("put") or
// before its N-th rename ("rename N"; renames run in path order: a.zqm, n.zqm, types/t.zqm).
TEST_F(TransactionTest, TheNextComerSettlesAKilledWriteByWhatItFindsKeepingWhatTheUserChanged) {
  const std::string kNew = "new", kOld = "old", kRefused = "refused";
  struct Case {
    std::string name;
    std::string killed_at;
    std::function<void(const std::string& root)> meanwhile;  // before the next comer
    std::string settled;                                      // kNew, kOld: the outcome; kRefused: nothing changes
    std::map<std::string, std::string> changes;               // to the outcome's files ("" = absent)
    std::vector<std::string> said;                            // in the note or the error ("<root>" is replaced)
    std::string app = "app";                                  // where the next comer finds the subgraph
    bool reader = false;                                      // the next comer is a reader
  };
  auto rm = [](const std::string& dir, const std::string& prefix) {
    return [=](const std::string& root) { ASSERT_EQ(unlink(entry_starting(root + "/" + dir, prefix).c_str()), 0); };
  };
  auto write = [](const std::string& rel, const std::string& text) {
    return [=](const std::string& root) { testutil::WriteFile(root + "/" + rel, text); };
  };
  auto both = [](std::function<void(const std::string&)> a, std::function<void(const std::string&)> b) {
    return [=](const std::string& root) {
      a(root);
      b(root);
    };
  };
  const std::string finished = "finished an interrupted write to <root>/app: metadata/a.zqm, metadata/n.zqm, "
                               "metadata/types/t.zqm";
  const std::string undone = "undid an interrupted write to <root>/app: metadata/a.zqm, metadata/n.zqm, "
                             "metadata/types/t.zqm";
  const std::string cannot = "nothing was changed: once the files of <root>/app are checked, remove "
                             "<root>/app/.vyx.journal to go on";
  const std::vector<Case> cases = {
      {"nothing happens", "rename 1", nullptr, kNew, {}, {finished}},
      {"killed before the first rename", "rename 0", nullptr, kNew, {}, {finished}},
      {"killed before the commit", "put", nullptr, kOld, {}, {}},
      {"the user edits a file not yet replaced", "rename 1", write("app/metadata/types/t.zqm", "user t\n"), kNew,
       {{"app/metadata/types/t.zqm", "user t\n"}, {"app/metadata/types/t.zqm.interrupted-XXXXXX", "new t\n"}},
       {finished + "; kept metadata/types/t.zqm as changed since, the interrupted write's version is "
                   "metadata/types/t.zqm.interrupted-"}},
      {"the user removes a file not yet replaced", "rename 1",
       [](const std::string& root) { stdfs::remove(root + "/app/metadata/types/t.zqm"); }, kNew,
       {{"app/metadata/types/t.zqm", ""}, {"app/metadata/types/t.zqm.interrupted-XXXXXX", "new t\n"}},
       {"kept metadata/types/t.zqm as changed since"}},
      {"the user writes a file the run was making", "rename 1", write("app/metadata/n.zqm", "user n\n"), kNew,
       {{"app/metadata/n.zqm", "user n\n"}, {"app/metadata/n.zqm.interrupted-XXXXXX", "new n\n"}},
       {"kept metadata/n.zqm as changed since, the interrupted write's version is metadata/n.zqm.interrupted-"}},
      {"the user edits a file already replaced", "rename 1", write("app/metadata/a.zqm", "user a\n"), kNew,
       {{"app/metadata/a.zqm", "user a\n"}}, {finished}},
      {"a prepared file is gone", "rename 1", rm("app/metadata/types", ".t.zqm.tmp-"), kOld, {}, {undone}},
      {"a prepared file is gone and the user edits a file already replaced", "rename 1",
       both(rm("app/metadata/types", ".t.zqm.tmp-"), write("app/metadata/a.zqm", "user a\n")), kOld,
       {{"app/metadata/a.zqm", "user a\n"}, {"app/metadata/a.zqm.interrupted-XXXXXX", "old a\n"}},
       {undone + "; kept metadata/a.zqm as changed since, the earlier version is metadata/a.zqm.interrupted-"}},
      {"a prepared file and an old one are gone", "rename 1",
       both(rm("app/metadata/types", ".t.zqm.tmp-"), rm("app/metadata", ".a.zqm.bak-")), kRefused, {},
       {"an interrupted write to <root>/app can be neither finished nor undone: the new metadata/types/t.zqm "
        "(metadata/types/.t.zqm.tmp-",
        "the old metadata/a.zqm (metadata/.a.zqm.bak-", cannot}},
      {"the project moves", "rename 1",
       [](const std::string& root) { stdfs::rename(root + "/app", root + "/moved"); }, kNew, {},
       {"finished an interrupted write to <root>/moved: metadata/a.zqm, metadata/n.zqm, metadata/types/t.zqm"},
       "moved"},
      {"the project is copied", "rename 1",
       [](const std::string& root) {
         stdfs::copy(root + "/app", root + "/copy", stdfs::copy_options::recursive);
       },
       kNew,
       // the original stays as the killed run left it
       {{"app/metadata/a.zqm", "new a\n"}, {"app/metadata/types/t.zqm", "old t\n"}},
       {"finished an interrupted write to <root>/copy"}, "copy"},
      {"the journal is damaged", "rename 1",
       [](const std::string& root) {
         std::ofstream(root + "/app/.vyx.journal", std::ios::app) << "ready %zz\n";
       },
       kRefused, {}, {"the journal <root>/app/.vyx.journal of an interrupted write to <root>/app cannot be used (line ",
                      ": not a record); " + cannot}},
      {"the journal names files outside the subgraph", "rename 1",
       [](const std::string& root) {
         testutil::WriteFile(root + "/outside.txt", "outside\n");
         testutil::WriteFile(root + "/.outside.txt.tmp-AAAAAA", "project content\n");
         testutil::WriteFile(root + "/app/.vyx.journal",
                             EncodeRecord("temp", {"../.outside.txt.tmp-AAAAAA", "../outside.txt"}) +
                                 EncodeRecord("ready", {"../outside.txt", "../.outside.txt.tmp-AAAAAA", "-",
                                                        std::string(64, 'a'), "-"}) +
                                 EncodeRecord("commit", {}));
       },
       kRefused, {}, {"cannot be used (line 1: not a temp record of a file of the tree)"}},
      {"the journal names absolute paths (an earlier format)", "rename 1",
       [](const std::string& root) {
         testutil::WriteFile(root + "/app/.vyx.journal", "[\"temp\",\"" + root + "/outside.txt.tmp\",\"" + root +
                                                             "/outside.txt\"]\n[\"commit\"]\n");
       },
       kRefused, {}, {"cannot be used (line 1: not a record of a transaction)"}},
      {"a reader comes first", "rename 1", nullptr, kNew, {}, {finished}, "app", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    stdfs::copy(dir.path(), root.path(), stdfs::copy_options::recursive);
    commit_and_die(*this, root.path(), c.killed_at);
    if (c.meanwhile) c.meanwhile(root.path());
    auto killed = tree_of(root.path());
    killed.erase("app/.vyx.lock");  // the killed writer's, taken over and let go by the next comer
    auto said = [&](std::string text) {
      for (size_t at; (at = text.find("<root>")) != std::string::npos;) text.replace(at, 6, root.path());
      return text;
    };

    Result<std::string> note = std::string();
    if (c.reader) {
      auto read = TreeReadLock::Acquire(root.file(c.app), std::chrono::seconds(5));
      note = read.ok() ? Result<std::string>(read->recovered()) : Result<std::string>(read.error());
    } else {
      auto lock = TreeLock::Acquire(root.file(c.app), std::chrono::seconds(5));
      note = lock.ok() ? Result<std::string>(lock->recovered()) : Result<std::string>(lock.error());
    }
    if (c.settled == kRefused) {
      ASSERT_FALSE(note.ok());
      for (const auto& part : c.said) EXPECT_THAT(common::TextOf(note.error()), testing::HasSubstr(said(part)));
      EXPECT_EQ(tree_of(root.path()), killed) << "nothing changes";
      continue;
    }
    ASSERT_TRUE(note.ok()) << note.error();
    if (c.said.empty()) {
      EXPECT_EQ(*note, "");
    }
    for (const auto& part : c.said) EXPECT_THAT(*note, testing::HasSubstr(said(part)));

    std::map<std::string, std::string> want;
    for (const auto& [rel, text] : visible_of(dir.path())) {
      std::string name = rel.starts_with("app/") ? c.app + rel.substr(3) : rel;
      want[name] = text;
    }
    if (c.settled == kNew) {
      for (const auto& [rel, text] : After()) {
        if (!IsPassingName(BaseOf(rel))) want[c.app + rel.substr(3)] = text;
      }
    }
    for (const auto& [rel, text] : c.changes) {
      if (text.empty()) {
        want.erase(rel);
      } else {
        want[rel] = text;
      }
    }
    EXPECT_EQ(visible_of(root.path()), want);
    // Nothing of the tool's is left but the user's file shaped like one.
    for (const auto& [rel, text] : tree_of(root.file(c.app))) {
      if (IsPassingName(BaseOf(rel))) {
        EXPECT_EQ(rel, "metadata/.a.zqm.tmp-backup");
      }
    }
  }
}

// A rename that fails, then a restore that fails too: the journal stays, and the next writer
// completes the undo from what it records, keeping a file the user wrote after the failure.
TEST_F(TransactionTest, AFailedRestoreIsCompletedByTheNextWriterWhichKeepsWhatTheUserWroteSince) {
  {
    auto lock = TreeLock::Acquire(dir.file("app"));
    ASSERT_TRUE(lock.ok()) << lock.error();
    auto tx = lock->Begin();
    ASSERT_TRUE(tx.ok());
    ASSERT_EQ(PutAll(*tx), nullptr);
    const std::string n = dir.file("app/metadata/n.zqm");
    SetCommitFaultForTesting([&](const std::string& target) -> Error {
      return target == n ? common::New("No space left on device") : nullptr;
    });
    SetAfterCommitFaultForTesting([](std::string_view step, const std::string&) -> Error {
      return step == "restore" ? common::New("injected") : nullptr;
    });
    Error err = tx->Commit();
    SetCommitFaultForTesting(nullptr);
    SetAfterCommitFaultForTesting(nullptr);
    ASSERT_NE(err, nullptr);
    EXPECT_THAT(common::TextOf(err), testing::HasSubstr("write " + n + ": No space left on device"));
    EXPECT_THAT(common::TextOf(err), testing::HasSubstr("restore " + dir.file("app/metadata/a.zqm")));
  }
  EXPECT_EQ(testutil::ReadFile(dir.file("app/metadata/a.zqm")), "new a\n") << "the restore failed";
  EXPECT_TRUE(stdfs::exists(dir.file("app/.vyx.journal")));
  // The user writes the file the failed run was making.
  testutil::WriteFile(dir.file("app/metadata/n.zqm"), "user n\n");

  auto lock = TreeLock::Acquire(dir.file("app"));
  ASSERT_TRUE(lock.ok()) << lock.error();
  EXPECT_EQ(lock->recovered(), "undid an interrupted write to " + dir.file("app") +
                                   ": metadata/a.zqm, metadata/n.zqm, metadata/types/t.zqm");
  auto want = before;
  want["app/metadata/n.zqm"] = "user n\n";
  want["app/.vyx.lock"] = testutil::ReadFile(lock->lock_path());
  EXPECT_EQ(tree_of(dir.path()), want);
}

// A backup that cannot be removed after a successful commit is reported, and the next writer
// removes it.
TEST_F(TransactionTest, ABackupThatCannotBeRemovedIsReportedAndRemovedByTheNextWriter) {
  {
    auto lock = TreeLock::Acquire(dir.file("app"));
    ASSERT_TRUE(lock.ok()) << lock.error();
    auto tx = lock->Begin();
    ASSERT_TRUE(tx.ok());
    ASSERT_EQ(PutAll(*tx), nullptr);
    SetAfterCommitFaultForTesting([&](std::string_view step, const std::string& target) -> Error {
      return step == "remove backup" && target == dir.file("app/metadata/a.zqm") ? common::New("injected") : nullptr;
    });
    ASSERT_EQ(tx->Commit(), nullptr);
    SetAfterCommitFaultForTesting(nullptr);
    EXPECT_THAT(tx->warning(), testing::HasSubstr("could not remove the backup " + dir.file("app/metadata/.a.zqm.bak-")));
    EXPECT_THAT(tx->warning(), testing::HasSubstr("the next writer of " + dir.file("app") + " removes it"));
  }
  EXPECT_NE(entry_starting(dir.file("app/metadata"), ".a.zqm.bak-"), "");
  {
    auto lock = TreeLock::Acquire(dir.file("app"));
    ASSERT_TRUE(lock.ok()) << lock.error();
  }
  EXPECT_EQ(tree_of(dir.path()), After());
}

// A FIFO where the journal or the lock file should be is refused at once (never waited on).
TEST_F(TransactionTest, ARecordFileThatIsNoRegularFileIsRefusedAtOnce) {
  for (const std::string name : {".vyx.journal", ".vyx.lock"}) {
    SCOPED_TRACE(name);
    const std::string fifo = dir.file("app/" + name);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    int st = 0;
    std::string said = testutil::SaidInChild(
        [&] {
          alarm(60);  // a wait on the FIFO ends the child here
          auto lock = TreeLock::Acquire(dir.file("app"), std::chrono::seconds(1));
          return lock.ok() ? std::string("taken") : common::TextOf(lock.error());
        },
        &st);
    EXPECT_TRUE(WIFEXITED(st)) << "the child waited on the FIFO";
    EXPECT_THAT(said, testing::HasSubstr(fifo + " is not a regular file"));
    unlink(fifo.c_str());
  }
}

// The lock's messages name the directory and its real lock file.
TEST_F(TransactionTest, AHeldTreeIsNamedWithItsLockFile) {
  auto held = TreeLock::Acquire(dir.file("app"));
  ASSERT_TRUE(held.ok());
  auto second = TreeLock::Acquire(dir.file("app"), std::chrono::milliseconds(0));
  ASSERT_FALSE(second.ok());
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  EXPECT_EQ(common::TextOf(second.error()), fmt::format("lock {}: held by process {} on {} ({})", dir.file("app"),
                                                        getpid(), host, dir.file("app/.vyx.lock")));
}

// Paths are bytes: a tree below a directory whose name is not UTF-8, with files whose names are
// not either, commits, and a killed commit there is finished.
TEST_F(TransactionTest, NamesThatAreNotUtf8AreWrittenAndRecovered) {
  TempDir root;
  const std::string app = root.file("caf\xe9 \xff%20\nproject/app");
  stdfs::create_directories(app + "/metadata");
  testutil::WriteFile(app + "/metadata/\xe9t\xe9.zqm", "old\n");
  {
    auto lock = TreeLock::Acquire(app);
    ASSERT_TRUE(lock.ok()) << lock.error();
    auto tx = lock->Begin();
    ASSERT_TRUE(tx.ok()) << tx.error();
    ASSERT_EQ(tx->Put(app + "/metadata/\xe9t\xe9.zqm", "new\n"), nullptr);
    ASSERT_EQ(tx->Put(app + "/metadata/n\x80 %.zqm", "made\n"), nullptr);
    ASSERT_EQ(tx->Commit(), nullptr);
  }
  EXPECT_EQ(testutil::ReadFile(app + "/metadata/\xe9t\xe9.zqm"), "new\n");
  EXPECT_EQ(testutil::ReadFile(app + "/metadata/n\x80 %.zqm"), "made\n");

  ASSERT_TRUE(testutil::KillWriterBeforeRename(
      app, {{app + "/metadata/\xe9t\xe9.zqm", "newer\n"}, {app + "/metadata/z\xff.zqm", "z\n"}},
      app + "/metadata/z\xff.zqm"));
  auto lock = TreeLock::Acquire(app);
  ASSERT_TRUE(lock.ok()) << lock.error();
  EXPECT_EQ(lock->recovered(),
            "finished an interrupted write to " + app + ": metadata/z\xff.zqm, metadata/\xe9t\xe9.zqm");
  EXPECT_EQ(testutil::ReadFile(app + "/metadata/\xe9t\xe9.zqm"), "newer\n");
  EXPECT_EQ(testutil::ReadFile(app + "/metadata/z\xff.zqm"), "z\n");
}

// A journal another user's run left: one readable by all is settled by the owner of the
// directory; one only that user can read stops the run naming whose it is and how to go on.
TEST_F(TransactionTest, AJournalOfAnotherUsersRunIsSettledOrNamedWithWhoseItIs) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make files of another user";
  constexpr uid_t kNobody = 65534;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  for (const bool readable : {true, false}) {
    SCOPED_TRACE(readable ? "readable" : "unreadable");
    TempDir root;
    ASSERT_EQ(chmod(root.path().c_str(), 0755), 0);
    stdfs::copy(dir.path(), root.path(), stdfs::copy_options::recursive);
    commit_and_die(*this, root.path(), "rename 1");  // as root: the journal and the files made are root's
    // The project is the user's; the journal stays root's.
    for (const auto& e : stdfs::recursive_directory_iterator(root.path())) {
      if (e.path().filename() != ".vyx.journal") {
        ASSERT_EQ(lchown(e.path().c_str(), kNobody, kNobody), 0);
      }
    }
    ASSERT_EQ(chown(root.path().c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(chmod(root.file("app/.vyx.journal").c_str(), readable ? 0644 : 0600), 0);
    std::string said = testutil::SaidInChild([&] {
      if (setresgid(kNobody, kNobody, kNobody) != 0 || setresuid(kNobody, kNobody, kNobody) != 0) {
        return std::string("cannot become the user nobody");
      }
      auto lock = TreeLock::Acquire(root.file("app"), std::chrono::seconds(5));
      return lock.ok() ? lock->recovered() : common::TextOf(lock.error());
    });
    if (readable) {
      EXPECT_EQ(said, "finished an interrupted write to " + root.file("app") +
                          ": metadata/a.zqm, metadata/n.zqm, metadata/types/t.zqm");
      auto want = After();
      EXPECT_EQ(tree_of(root.path()), want);
    } else {
      EXPECT_EQ(said, fmt::format("the journal {0}/.vyx.journal of an interrupted write to {0} was left by a run of "
                                  "user root (uid 0) and cannot be read (Permission denied): run the command again "
                                  "as that user to settle it, or once the files of {0} are checked, remove "
                                  "{0}/.vyx.journal to go on",
                                  root.file("app")));
      EXPECT_EQ(testutil::ReadFile(root.file("app/metadata/types/t.zqm")), "old t\n");
    }
  }
}

}  // namespace
}  // namespace vyx::platform::fs
