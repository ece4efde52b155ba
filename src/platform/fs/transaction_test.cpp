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
#include <set>
#include <string>
#include <thread>

#include "common/base/hex.h"
#include "platform/fs/side_record.h"
#include "platform/fs/walk.h"
#include "platform/hash/hash.h"
#include "platform/proc/exit.h"
#include "platform/signals/signals.h"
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

// As tree_of, the journal left out (a sparse one of gigabytes is never read).
std::map<std::string, std::string> tree_of_without_journal(const std::string& root) {
  std::map<std::string, std::string> files;
  for (const auto& e : stdfs::recursive_directory_iterator(root)) {
    if (e.is_regular_file() && e.path().filename() != ".vyx.journal" && e.path().filename() != ".vyx.lock") {
      files[stdfs::relative(e.path(), root).string()] = testutil::ReadFile(e.path().string());
    }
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
      Seam seam;
      auto lock = TreeLock::Acquire(dir.file("app"), FileLock::kDefaultWait, nullptr, &seam);
      ASSERT_TRUE(lock.ok()) << lock.error();
      auto tx = lock->Begin();
      ASSERT_TRUE(tx.ok());
      ASSERT_EQ(PutAll(*tx), nullptr);
      if (c.failing.empty()) return;
      const std::string failing = dir.file(c.failing);
      seam.CommitFault = [&](const std::string& target) -> Error {
        return target == failing ? common::New("Read-only file system") : nullptr;
      };
      Error err = tx->Commit();
      ASSERT_NE(err, nullptr);
      EXPECT_EQ(common::TextOf(err), "write " + failing + ": Read-only file system");
    }();
    EXPECT_EQ(tree_of(dir.path()), before);
  }
}

// A child that commits the transaction of PutAll and is killed at `at`: "put" after the files are
// put, "rename N" just before the N-th rename (N from 0), "clean-up N" once every file is in place,
// just before it removes its N-th backup.
void commit_and_die(TransactionTest& t, const std::string& root, const std::string& at) {
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    Seam seam;
    auto lock = TreeLock::Acquire(root + "/app", FileLock::kDefaultWait, nullptr, &seam);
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
    seam.CommitFault = [&](const std::string&) -> Error {
      if (at == "rename " + std::to_string(n++)) raise(SIGKILL);
      return nullptr;
    };
    int removed = 0;
    seam.AfterCommitFault = [&](std::string_view step, const std::string&) -> Error {
      if (step == "remove backup" && at == "clean-up " + std::to_string(removed++)) raise(SIGKILL);
      return nullptr;
    };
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
// name: a name it found taken is the user's. A journal whose last line was cut short cannot be
// read to its end: it is refused, naming it and the side files, and nothing is removed.
TEST_F(TransactionTest, RecoveryRemovesOnlyWhatTheJournalSaysTheWriterMade) {
  for (const std::string tail : {"", "commit"}) {
    SCOPED_TRACE(tail);
    TempDir root;
    stdfs::copy(dir.path(), root.path(), stdfs::copy_options::recursive);
    const std::string made = root.file("app/metadata/.a.zqm.tmp-AAAAAA");
    const std::string users = root.file("app/metadata/.a.zqm.tmp-BBBBBB");
    testutil::WriteFile(made, "half");
    testutil::WriteFile(users, "the user's");
    const std::string journal = JournalPathOf(root.file("app"));
    const std::string target = "metadata/a.zqm";
    testutil::WriteFile(journal, EncodeRecord("temp", {"metadata/.a.zqm.tmp-AAAAAA", target}) +
                                     EncodeRecord("temp", {"metadata/.a.zqm.tmp-BBBBBB", target}) +
                                     EncodeRecord("taken", {"metadata/.a.zqm.tmp-BBBBBB"}) + tail);
    auto note = RecoverTransaction(journal);
    EXPECT_EQ(testutil::ReadFile(users), "the user's");
    EXPECT_EQ(testutil::ReadFile(root.file("app/metadata/a.zqm")), "old a\n");
    if (tail.empty()) {
      ASSERT_TRUE(note.ok()) << note.error();
      EXPECT_EQ(*note, "") << "no file of the tree changed";
      EXPECT_FALSE(stdfs::exists(made));
      EXPECT_FALSE(stdfs::exists(journal));
    } else {
      ASSERT_FALSE(note.ok());
      EXPECT_THAT(common::TextOf(note.error()),
                  testing::HasSubstr("its journal " + journal + " is cut short (its last line has no end)"));
      EXPECT_THAT(common::TextOf(note.error()),
                  testing::HasSubstr("metadata/.a.zqm.tmp-AAAAAA (a new version of metadata/a.zqm)"));
      EXPECT_TRUE(stdfs::exists(made));
      EXPECT_TRUE(stdfs::exists(journal));
    }
  }
}

// A journal that records a prepared file more than once (the same facts again): the file is
// settled once and the line names it once.
TEST_F(TransactionTest, AFileRecordedAgainIsNamedOnce) {
  const std::string journal = JournalPathOf(dir.file("app"));
  const std::string temp = "metadata/.a.zqm.tmp-AAAAAA", backup = "metadata/.a.zqm.bak-BBBBBB";
  testutil::WriteFile(dir.file("app/" + temp), "new a\n");
  ASSERT_EQ(link(dir.file("app/metadata/a.zqm").c_str(), dir.file("app/" + backup).c_str()), 0);
  auto digest = [](std::string_view text) { return common::HexEncode(hash::Sha256(text)); };
  const std::string ready = EncodeRecord("ready", {"metadata/a.zqm", temp, backup, digest("new a\n"), digest("old a\n")});
  std::string text = EncodeRecord("temp", {temp, "metadata/a.zqm"}) + EncodeRecord("backup", {backup, "metadata/a.zqm"});
  for (int i = 0; i < 3; ++i) text += ready;
  testutil::WriteFile(journal, text + EncodeRecord("commit", {}));
  auto note = RecoverTransaction(journal);
  ASSERT_TRUE(note.ok()) << note.error();
  EXPECT_EQ(*note, "finished an interrupted write to " + dir.file("app") + ": metadata/a.zqm");
  EXPECT_EQ(testutil::ReadFile(dir.file("app/metadata/a.zqm")), "new a\n");
  EXPECT_FALSE(stdfs::exists(dir.file("app/" + backup)));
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

// The files of `root` a user sees (the tool's passing files left out), by relative path.
std::map<std::string, std::string> visible_of(const std::string& root) {
  std::map<std::string, std::string> out;
  for (const auto& [rel, text] : tree_of(root)) {
    if (!IsPassingName(BaseOf(rel))) out[rel] = text;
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

// A killed writer's transaction, and what happens before the next comer comes. The writer puts
// types/t.zqm, a.zqm (mode 0600) and the new n.zqm (PutAll) and is killed before its commit
// ("put"), before its N-th rename ("rename N"; renames run in path order: a.zqm, n.zqm,
// types/t.zqm), or once every file is in place, before it removes its N-th backup ("clean-up N":
// a.zqm's, then types/t.zqm's). A write that nothing touched since is settled: finished once it
// recorded its commit, else undone. Anything else changes nothing: every comer, reader or writer,
// stops with a message that names each file of the write and each side file with what it holds,
// and the ways on, each a command that leaves one whole write (or says why it cannot). No row
// ends in a mix.
TEST_F(TransactionTest, TheNextComerSettlesOnlyAKilledWriteThatNothingTouched) {
  const std::string kNew = "new", kOld = "old", kRefused = "refused";
  const std::string kKeep = "keep the files as they are now", kBefore = "bring back the files as before the write",
                    kAfter = "bring the files to the write's version";
  struct Case {
    std::string name;
    std::string killed_at;
    std::function<void(const std::string& root)> meanwhile;  // before the next comer
    std::string settled;                                      // kNew, kOld: the outcome; kRefused: a stop
    std::vector<std::string> said;                            // in the note or the stop ("<root>" is replaced)
    std::set<std::string> ways = {};                          // a stop's ways on that can be taken (kKeep always)
    std::string app = "app";                                  // where the next comer finds the subgraph
    std::string where = "metadata";                           // where the write's files lie then, in it
    bool reader = false;                                      // the next comer is a reader
  };
  auto rm = [](const std::string& rel) {
    return [=](const std::string& root) { ASSERT_EQ(unlink((root + "/" + rel).c_str()), 0) << rel; };
  };
  auto rm_side = [](const std::string& dir, const std::string& prefix) {
    return [=](const std::string& root) { ASSERT_EQ(unlink(entry_starting(root + "/" + dir, prefix).c_str()), 0); };
  };
  // An edit in place (the file keeps its inode) and one by a new file renamed over it (as editors save).
  auto edit = [](const std::string& rel, const std::string& text) {
    return [=](const std::string& root) { testutil::WriteFile(root + "/" + rel, text); };
  };
  auto replace = [](const std::string& rel, const std::string& text) {
    return [=](const std::string& root) {
      testutil::WriteFile(root + "/" + rel + ".new", text);
      ASSERT_EQ(rename((root + "/" + rel + ".new").c_str(), (root + "/" + rel).c_str()), 0);
    };
  };
  auto mode = [](const std::string& rel, mode_t m) {
    return [=](const std::string& root) { ASSERT_EQ(chmod((root + "/" + rel).c_str(), m), 0); };
  };
  auto both = [](std::function<void(const std::string&)> a, std::function<void(const std::string&)> b) {
    return [=](const std::string& root) {
      a(root);
      b(root);
    };
  };
  // A recovery killed before its step `at` (from 0).
  auto killed_recovery = [](int at) {
    return [=](const std::string& root) {
      pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        int n = 0;
        const Seam seam{.AfterCommitFault = [&](std::string_view step, const std::string&) -> Error {
          if (step == "settle" && n++ == at) raise(SIGKILL);
          return nullptr;
        }};
        (void)TreeLock::Acquire(root + "/app", FileLock::kDefaultWait, nullptr, &seam);
        _exit(3);
      }
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
    };
  };
  const std::string finished = "finished an interrupted write to <root>/app: metadata/a.zqm, metadata/n.zqm, "
                               "metadata/types/t.zqm";
  const std::string stopped = "an interrupted write to <root>/app cannot be settled: ";
  const std::string way_on = "To go on, put each file of the write as it should be (the side files hold its earlier "
                             "and its new versions), then remove the journal and the side files";
  const std::string a_changed = "metadata/a.zqm: changed since", t_changed = "metadata/types/t.zqm: changed since";
  const std::vector<Case> cases = {
      {"nothing happens", "rename 1", nullptr, kNew, {finished}},
      {"killed before the first rename", "rename 0", nullptr, kNew, {finished}},
      {"killed before the commit", "put", nullptr, kOld, {}},
      // Every file is in place: the clean-up is finished, in silence.
      {"killed before its clean-up", "clean-up 0", nullptr, kNew, {}},
      {"killed half way through its clean-up", "clean-up 1", nullptr, kNew, {}},
      {"a reader comes first", "rename 1", nullptr, kNew, {finished}, {}, "app", "metadata", true},
      {"the project moves", "rename 1",
       [](const std::string& root) { stdfs::rename(root + "/app", root + "/moved"); }, kNew,
       {"finished an interrupted write to <root>/moved: metadata/a.zqm, metadata/n.zqm, metadata/types/t.zqm"}, {},
       "moved"},
      {"a recovery is killed half way", "rename 1", killed_recovery(1), kNew, {finished}},

      {"the user edits a file already replaced", "rename 1", edit("app/metadata/a.zqm", "user a\n"), kRefused,
       {stopped, a_changed, "metadata/n.zqm: as before the write", "metadata/types/t.zqm: as before the write",
        "the write's version of metadata/a.zqm is gone"},
       {kBefore}},
      {"the user edits a file already replaced; a reader comes", "rename 1", edit("app/metadata/a.zqm", "user a\n"),
       kRefused, {stopped, a_changed}, {kBefore}, "app", "metadata", true},
      {"the user changes the mode of a file already replaced", "rename 1", mode("app/metadata/a.zqm", 0640), kRefused,
       {stopped, "metadata/a.zqm: changed since (its mode is 0640", "chmod 0600 -- 'metadata/a.zqm'"},
       {kBefore, kAfter}},
      {"the user removes a file already replaced", "rename 1", rm("app/metadata/a.zqm"), kRefused,
       {stopped, "metadata/a.zqm: changed since (removed)"}, {kBefore}},
      {"the user edits a file not yet replaced", "rename 1", edit("app/metadata/types/t.zqm", "user t\n"), kRefused,
       // edited in place: its backup is a second name of it, so its earlier version is gone too
       {stopped, t_changed, "metadata/a.zqm: as the write left it", "the version before the write of "
        "metadata/types/t.zqm is gone"},
       {kAfter}},
      {"the user replaces a file not yet replaced", "rename 1", replace("app/metadata/types/t.zqm", "user t\n"),
       kRefused, {stopped, t_changed}, {kBefore, kAfter}},
      {"the user changes the mode of a file not yet replaced", "rename 1", mode("app/metadata/types/t.zqm", 0400),
       kRefused, {stopped, "metadata/types/t.zqm: changed since (its mode is 0400"}, {kBefore, kAfter}},
      {"the user removes a file not yet replaced", "rename 1", rm("app/metadata/types/t.zqm"), kRefused,
       {stopped, "metadata/types/t.zqm: changed since (removed)"}, {kBefore, kAfter}},
      {"the user writes a file the run was making", "rename 1", edit("app/metadata/n.zqm", "user n\n"), kRefused,
       {stopped, "metadata/n.zqm: changed since"}, {kBefore, kAfter}},
      {"the user changes files replaced and not yet replaced", "rename 1",
       both(replace("app/metadata/a.zqm", "user a\n"), replace("app/metadata/types/t.zqm", "user t\n")), kRefused,
       {stopped, a_changed, t_changed}, {kBefore}},
      {"the user edits a file once every file is in place", "clean-up 0", edit("app/metadata/a.zqm", "user a\n"),
       kRefused, {stopped, a_changed, "metadata/types/t.zqm: as the write left it"}, {kBefore}},
      {"the user edits a file half way through the clean-up", "clean-up 1", edit("app/metadata/a.zqm", "user a\n"),
       kRefused, {stopped, a_changed, "the version before the write of metadata/a.zqm is gone"}, {}},
      {"the user changes a mode once every file is in place", "clean-up 0", mode("app/metadata/types/t.zqm", 0600),
       kRefused, {stopped, t_changed}, {kBefore, kAfter}},
      {"a prepared file is gone", "rename 1", rm_side("app/metadata/types", ".t.zqm.tmp-"), kRefused,
       {stopped, ".t.zqm.tmp-", ": gone", "the write's version of metadata/types/t.zqm is gone"}, {kBefore}},
      {"a prepared file and an old one are gone", "rename 1",
       both(rm_side("app/metadata/types", ".t.zqm.tmp-"), rm_side("app/metadata", ".a.zqm.bak-")), kRefused,
       {stopped, "the version before the write of metadata/a.zqm is gone"}, {}},
      {"the user renames the directory of the files", "rename 1",
       [](const std::string& root) { stdfs::rename(root + "/app/metadata", root + "/app/metadata2"); }, kRefused,
       {stopped, "the directory metadata was moved to metadata2", "metadata2/.a.zqm.bak-", "metadata2/a.zqm"},
       {kBefore, kAfter}, "app", "metadata2"},
      {"the user renames the directory and makes another of its name", "rename 1",
       [](const std::string& root) {
         stdfs::rename(root + "/app/metadata", root + "/app/metadata2");
         stdfs::create_directories(root + "/app/metadata/types");
       },
       kRefused, {stopped, "the directory metadata was moved to metadata2"}, {kBefore, kAfter}, "app", "metadata2"},
      {"the user replaces the directory by a link inside the subgraph", "rename 1",
       [](const std::string& root) {
         stdfs::rename(root + "/app/metadata", root + "/app/metadata2");
         stdfs::create_directory_symlink("metadata2", root + "/app/metadata");
       },
       kRefused, {stopped, "the directory metadata is a symbolic link now (to metadata2)"}, {kBefore, kAfter}},
      {"the user replaces the directory by a link outside the subgraph", "rename 1",
       [](const std::string& root) {
         stdfs::rename(root + "/app/metadata", root + "/elsewhere");
         stdfs::create_directory_symlink("../elsewhere", root + "/app/metadata");
       },
       kRefused, {stopped, "the directory metadata is a symbolic link now (to ../elsewhere)"}, {kBefore, kAfter}},
      {"the project is copied", "rename 1",
       [](const std::string& root) {
         stdfs::copy(root + "/app", root + "/copy", stdfs::copy_options::recursive);
       },
       kRefused,
       {"an interrupted write to <root>/copy cannot be settled: ",
        "the directory metadata is another directory than the write's"},
       {kBefore, kAfter}, "copy"},
      {"the journal is damaged", "rename 1",
       [](const std::string& root) {
         std::ofstream(root + "/app/.vyx.journal", std::ios::app) << "ready %zz\n";
       },
       kRefused,
       {stopped + "its journal <root>/app/.vyx.journal is damaged (line ", "metadata/.a.zqm.bak-",
        "(the earlier version of metadata/a.zqm)", way_on}},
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
       kRefused, {"is damaged (line 1: not a temp record of a file of the tree)", way_on}},
      {"the journal names absolute paths (an earlier format)", "rename 1",
       [](const std::string& root) {
         testutil::WriteFile(root + "/app/.vyx.journal", "[\"temp\",\"" + root + "/outside.txt.tmp\",\"" + root +
                                                             "/outside.txt\"]\n[\"commit\"]\n");
       },
       kRefused, {"is damaged (line 1: not a record of a transaction)", "metadata/.a.zqm.bak-", way_on}},
  };
  // The scenario of `c` in `root`: the killed writer and what comes after it.
  auto stage = [&](const Case& c, const std::string& root) {
    stdfs::copy(dir.path(), root, stdfs::copy_options::recursive);
    commit_and_die(*this, root, c.killed_at);
    if (c.meanwhile) c.meanwhile(root);
  };
  auto come = [&](const Case& c, const std::string& root) -> Result<std::string> {
    if (c.reader) {
      auto read = TreeReadLock::Acquire(root + "/" + c.app, std::chrono::seconds(5));
      return read.ok() ? Result<std::string>(read->recovered()) : Result<std::string>(read.error());
    }
    auto lock = TreeLock::Acquire(root + "/" + c.app, std::chrono::seconds(5));
    return lock.ok() ? Result<std::string>(lock->recovered()) : Result<std::string>(lock.error());
  };
  // The write's files in `root` as a side of it leaves them.
  auto expect_side = [&](const Case& c, const std::string& root, bool after) {
    const std::string meta = root + "/" + c.app + "/" + c.where;
    EXPECT_EQ(testutil::ReadFile(meta + "/a.zqm"), after ? "new a\n" : "old a\n");
    EXPECT_EQ(testutil::ReadFile(meta + "/types/t.zqm"), after ? "new t\n" : "old t\n");
    if (after) {
      EXPECT_EQ(testutil::ReadFile(meta + "/n.zqm"), "new n\n");
    } else {
      EXPECT_FALSE(stdfs::exists(meta + "/n.zqm"));
    }
    for (const auto& [rel, m] : std::map<std::string, mode_t>{{"a.zqm", 0600}, {"types/t.zqm", 0644}}) {
      struct stat st {};
      ASSERT_EQ(stat((meta + "/" + rel).c_str(), &st), 0) << rel;
      EXPECT_EQ(st.st_mode & 07777, m) << rel;
    }
  };
  // What the tool's writes left in the subgraph and in the directory a link led out to.
  auto leftovers = [](const Case& c, const std::string& root) {
    auto files = testutil::WriteFilesBelow(root + "/" + c.app);
    if (stdfs::exists(root + "/elsewhere")) {
      for (const auto& f : testutil::WriteFilesBelow(root + "/elsewhere")) files.push_back(f);
    }
    return files;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    stage(c, root.path());
    auto killed = tree_of(root.path());
    killed.erase("app/.vyx.lock");  // the killed writer's, taken over and let go by the next comer
    killed.erase(c.app + "/.vyx.lock");
    auto said = [&](const std::string& r, std::string text) {
      for (size_t at; (at = text.find("<root>")) != std::string::npos;) text.replace(at, 6, r);
      return text;
    };
    Result<std::string> note = come(c, root.path());
    if (c.settled == kRefused) {
      ASSERT_FALSE(note.ok()) << *note;
      const std::string stop = common::TextOf(note.error());
      for (const auto& part : c.said) EXPECT_THAT(stop, testing::HasSubstr(said(root.path(), part))) << stop;
      auto now = tree_of(root.path());
      now.erase("app/.vyx.lock");
      now.erase(c.app + "/.vyx.lock");
      EXPECT_EQ(now, killed) << "nothing changes";
      // Every file of the write, every side file and the journal is named.
      for (const std::string target : {"metadata/a.zqm", "metadata/n.zqm", "metadata/types/t.zqm"}) {
        EXPECT_THAT(stop, testing::HasSubstr(target));
      }
      for (const auto& tool : testutil::WriteFilesBelow(root.path())) {
        if (!tool.starts_with(c.app + "/") && !tool.starts_with("elsewhere/")) continue;  // the original of a copy
        EXPECT_THAT(stop, testing::HasSubstr(BaseOf(tool))) << stop;
      }
      if (c.said.back() == way_on) continue;  // a journal that cannot be read: the earlier message
      // Each way on leaves one whole write and nothing of the tool's; one that cannot be taken says why.
      for (const std::string& way : {kKeep, kBefore, kAfter}) {
        SCOPED_TRACE(way);
        if (way != kKeep && !c.ways.count(way)) {
          EXPECT_THAT(stop, testing::HasSubstr("\nTo " + way + ": not possible, ")) << stop;
          EXPECT_EQ(testutil::WayOnIn(stop, way), "");
          continue;
        }
        TempDir again;
        stage(c, again.path());
        auto kept = visible_of(again.path());
        auto stop_again = come(c, again.path());
        ASSERT_FALSE(stop_again.ok());
        const std::string command = testutil::WayOnIn(common::TextOf(stop_again.error()), way);
        ASSERT_NE(command, "") << common::TextOf(stop_again.error());
        ASSERT_EQ(testutil::RunShell(command), 0) << command;
        auto next = TreeLock::Acquire(again.file(c.app), std::chrono::seconds(5));
        ASSERT_TRUE(next.ok()) << next.error();
        EXPECT_EQ(next->recovered(), "");
        EXPECT_EQ(leftovers(c, again.path()), std::vector<std::string>{}) << command;
        if (way == kKeep) {
          auto now = visible_of(again.path());
          now.erase(c.app + "/.vyx.lock");
          EXPECT_EQ(now, kept) << command;
        } else {
          expect_side(c, again.path(), way == kAfter);
        }
      }
      continue;
    }
    ASSERT_TRUE(note.ok()) << note.error();
    if (c.said.empty()) {
      EXPECT_EQ(*note, "");
    }
    for (const auto& part : c.said) EXPECT_THAT(*note, testing::HasSubstr(said(root.path(), part)));
    expect_side(c, root.path(), c.settled == kNew);
    EXPECT_EQ(testutil::WriteFilesBelow(root.path()), std::vector<std::string>{});
    auto want = visible_of(dir.path());
    if (c.app != "app") {
      want.clear();
      for (const auto& [rel, text] : visible_of(dir.path())) want[c.app + rel.substr(3)] = text;
    }
    if (c.settled == kNew) {
      for (const auto& [rel, text] : After()) {
        if (!IsPassingName(BaseOf(rel))) want[c.app + rel.substr(3)] = text;
      }
    }
    auto now = visible_of(root.path());
    EXPECT_EQ(now, want);
  }
}

// A rename that fails, then a restore that fails too: the journal stays, and the next writer
// completes the undo from what it records. Had the user written a file of the write since, it
// changes nothing and stops, naming that file as changed since.
TEST_F(TransactionTest, AFailedRestoreIsCompletedByTheNextWriterUnlessTheUserWroteSince) {
  for (const bool user : {false, true}) {
    SCOPED_TRACE(user ? "the user writes a file of the write" : "nothing happens");
    TempDir root;
    stdfs::copy(dir.path(), root.path(), stdfs::copy_options::recursive);
    {
      Seam seam;
      auto lock = TreeLock::Acquire(root.file("app"), FileLock::kDefaultWait, nullptr, &seam);
      ASSERT_TRUE(lock.ok()) << lock.error();
      auto tx = lock->Begin();
      ASSERT_TRUE(tx.ok());
      ASSERT_EQ(tx->Put(root.file("app/metadata/types/t.zqm"), "new t\n"), nullptr);
      ASSERT_EQ(tx->Put(root.file("app/metadata/a.zqm"), "new a\n"), nullptr);
      ASSERT_EQ(tx->Put(root.file("app/metadata/n.zqm"), "new n\n"), nullptr);
      const std::string n = root.file("app/metadata/n.zqm");
      seam.CommitFault = [&](const std::string& target) -> Error {
        return target == n ? common::New("No space left on device") : nullptr;
      };
      seam.AfterCommitFault = [](std::string_view step, const std::string&) -> Error {
        return step == "restore" ? common::New("injected") : nullptr;
      };
      Error err = tx->Commit();
      ASSERT_NE(err, nullptr);
      EXPECT_THAT(common::TextOf(err), testing::HasSubstr("write " + n + ": No space left on device"));
      EXPECT_THAT(common::TextOf(err), testing::HasSubstr("restore " + root.file("app/metadata/a.zqm")));
    }
    EXPECT_EQ(testutil::ReadFile(root.file("app/metadata/a.zqm")), "new a\n") << "the restore failed";
    EXPECT_TRUE(stdfs::exists(root.file("app/.vyx.journal")));
    if (user) testutil::WriteFile(root.file("app/metadata/n.zqm"), "user n\n");
    auto killed = tree_of(root.path());

    auto lock = TreeLock::Acquire(root.file("app"));
    if (user) {
      ASSERT_FALSE(lock.ok());
      const std::string said = common::TextOf(lock.error());
      EXPECT_THAT(said, testing::HasSubstr("an interrupted write to " + root.file("app") + " cannot be settled: "));
      EXPECT_THAT(said, testing::HasSubstr("metadata/n.zqm: changed since"));
      EXPECT_THAT(said, testing::HasSubstr("metadata/a.zqm: as the write left it"));
      for (const auto& f : testutil::WriteFilesBelow(root.path())) EXPECT_THAT(said, testing::HasSubstr(BaseOf(f)));
      auto now = tree_of(root.path());
      now.erase("app/.vyx.lock");
      killed.erase("app/.vyx.lock");
      EXPECT_EQ(now, killed) << "nothing changes";
      continue;
    }
    ASSERT_TRUE(lock.ok()) << lock.error();
    EXPECT_EQ(lock->recovered(), "undid an interrupted write to " + root.file("app") +
                                     ": metadata/a.zqm, metadata/n.zqm, metadata/types/t.zqm");
    auto want = before;
    want["app/.vyx.lock"] = testutil::ReadFile(lock->lock_path());
    EXPECT_EQ(tree_of(root.path()), want);
  }
}

// A backup that cannot be removed after a successful commit is reported, and the next writer
// removes it.
TEST_F(TransactionTest, ABackupThatCannotBeRemovedIsReportedAndRemovedByTheNextWriter) {
  {
    Seam seam;
    auto lock = TreeLock::Acquire(dir.file("app"), FileLock::kDefaultWait, nullptr, &seam);
    ASSERT_TRUE(lock.ok()) << lock.error();
    auto tx = lock->Begin();
    ASSERT_TRUE(tx.ok());
    ASSERT_EQ(PutAll(*tx), nullptr);
    seam.AfterCommitFault = [&](std::string_view step, const std::string& target) -> Error {
      return step == "remove backup" && target == dir.file("app/metadata/a.zqm") ? common::New("injected") : nullptr;
    };
    ASSERT_EQ(tx->Commit(), nullptr);
    EXPECT_THAT(tx->warning(), testing::HasSubstr("could not remove the backup " + dir.file("app/metadata/.a.zqm.bak-")));
    EXPECT_THAT(tx->warning(), testing::HasSubstr("the next writer of " + dir.file("app") + " removes it"));
  }
  EXPECT_NE(entry_starting(dir.file("app/metadata"), ".a.zqm.bak-"), "");
  {
    auto lock = TreeLock::Acquire(dir.file("app"));
    ASSERT_TRUE(lock.ok()) << lock.error();
    EXPECT_EQ(lock->recovered(), "") << "nothing was interrupted";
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
                                  "user root (uid 0) and cannot be read (Permission denied); nothing was changed: "
                                  "run the command again as that user to settle it",
                                  root.file("app")));
      EXPECT_EQ(testutil::ReadFile(root.file("app/metadata/types/t.zqm")), "old t\n");
    }
  }
}

// A journal cut short after the fact, at the end of a record or inside one, of a write that has
// already replaced a file: never read as a write that did not begin. Every cut stops the next
// writer and a reader with a message naming the journal and the side files, and changes nothing.
TEST_F(TransactionTest, AJournalCutShortAfterAFileWasReplacedStopsTheNextComer) {
  TempDir base;
  stdfs::copy(dir.path(), base.path(), stdfs::copy_options::recursive);
  commit_and_die(*this, base.path(), "rename 1");
  ASSERT_EQ(testutil::ReadFile(base.file("app/metadata/a.zqm")), "new a\n") << "a file is replaced";
  const std::string text = testutil::ReadFile(base.file("app/.vyx.journal"));
  std::vector<size_t> cuts = {0};  // nothing left of it
  for (size_t start = 0, nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    cuts.push_back((start + nl) / 2);  // inside the record
    if (nl + 1 < text.size()) cuts.push_back(nl + 1);  // at its end
  }
  for (size_t cut : cuts) {
    for (const bool reader : {false, true}) {
      SCOPED_TRACE(fmt::format("cut at {} of {}{}", cut, text.size(), reader ? ", a reader" : ""));
      TempDir root;
      stdfs::copy(base.path(), root.path(), stdfs::copy_options::recursive);
      testutil::WriteFile(root.file("app/.vyx.journal"), text.substr(0, cut));
      auto killed = tree_of(root.path());
      killed.erase("app/.vyx.lock");
      Result<std::string> note = std::string();
      if (reader) {
        auto read = TreeReadLock::Acquire(root.file("app"), std::chrono::seconds(5));
        note = read.ok() ? Result<std::string>(read->recovered()) : Result<std::string>(read.error());
      } else {
        auto lock = TreeLock::Acquire(root.file("app"), std::chrono::seconds(5));
        note = lock.ok() ? Result<std::string>(lock->recovered()) : Result<std::string>(lock.error());
      }
      ASSERT_FALSE(note.ok()) << *note;
      const std::string said = common::TextOf(note.error());
      EXPECT_THAT(said, testing::HasSubstr("an interrupted write to " + root.file("app") + " cannot be settled: "));
      EXPECT_THAT(said, testing::HasSubstr("its journal is " + root.file("app/.vyx.journal") + ", its side files in " +
                                           root.file("app") + " are "));
      EXPECT_THAT(said, testing::HasSubstr("(the earlier version of metadata/a.zqm)"));
      auto after = tree_of(root.path());
      after.erase("app/.vyx.lock");
      EXPECT_EQ(after, killed) << "nothing changes";
    }
  }
}

// A journal with no record (its writer killed between making it and writing its first record) is
// a write that never began: the next comer removes it and goes on, the files as they were.
TEST_F(TransactionTest, AnEmptyJournalWithNoSideFilesIsAWriteThatNeverBegan) {
  const auto before = tree_of(dir.path());
  testutil::WriteFile(dir.file("app/.vyx.journal"), "");
  auto lock = TreeLock::Acquire(dir.file("app"), std::chrono::seconds(5));
  ASSERT_TRUE(lock.ok()) << lock.error();
  EXPECT_FALSE(stdfs::exists(dir.file("app/.vyx.journal")));
  auto after = tree_of(dir.path());
  after.erase("app/.vyx.lock");
  EXPECT_EQ(after, before);
}

// A file whose name is as long as a name may be: its side files get names cut to fit, and a stop
// at its write names them; its way on removes them.
TEST_F(TransactionTest, TheSideFilesOfAFileWithALongNameAreNamedInAStop) {
  const std::string name = std::string(250, 'x') + ".zqm";
  const std::string file = dir.file("app/metadata/" + name);
  testutil::WriteFile(file, "old x\n");
  // Killed once a.zqm is replaced; the user then edits the file with the long name.
  ASSERT_TRUE(testutil::KillWriterBeforeRename(dir.file("app"),
                                               {{file, "new x\n"}, {dir.file("app/metadata/a.zqm"), "new a\n"}}, file));
  testutil::WriteFile(file, "user x\n");
  auto lock = TreeLock::Acquire(dir.file("app"));
  ASSERT_FALSE(lock.ok());
  const std::string said = common::TextOf(lock.error());
  EXPECT_THAT(said, testing::HasSubstr("metadata/" + name + ": changed since"));
  const auto sides = testutil::WriteFilesBelow(dir.file("app"));
  ASSERT_EQ(sides.size(), 4u) << "a's backup, the long name's temporary and backup, the journal";
  for (const auto& f : sides) {
    EXPECT_LE(BaseOf(f).size(), 255u);
    EXPECT_THAT(said, testing::HasSubstr(BaseOf(f)));
  }
  const std::string keep = testutil::WayOnIn(said, "keep the files as they are now");
  ASSERT_EQ(testutil::RunShell(keep), 0) << keep;
  EXPECT_EQ(testutil::WriteFilesBelow(dir.file("app")), std::vector<std::string>{});
  auto next = TreeLock::Acquire(dir.file("app"));
  ASSERT_TRUE(next.ok()) << next.error();
  EXPECT_EQ(testutil::ReadFile(file), "user x\n");
  EXPECT_EQ(testutil::ReadFile(dir.file("app/metadata/a.zqm")), "new a\n");
}

// The bytes this process has read so far (read(2) and its kin), as the kernel counts them.
uint64_t bytes_read() {
  std::ifstream io("/proc/self/io");
  std::string key;
  uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  ADD_FAILURE() << "no rchar in /proc/self/io";
  return 0;
}

// A journal larger than any write of the tool records (2 GiB, sparse) is refused from its size,
// naming it, by a writer and by a reader; it is not read, and nothing changes.
TEST_F(TransactionTest, AJournalLargerThanAnyWriteRecordsIsRefusedUnread) {
  const std::string journal = dir.file("app/.vyx.journal");
  {
    std::ofstream make(journal);
  }
  ASSERT_EQ(truncate(journal.c_str(), off_t{2} << 30), 0);
  const auto killed = tree_of_without_journal(dir.path());
  for (const bool reader : {false, true}) {
    SCOPED_TRACE(reader ? "a reader" : "a writer");
    const uint64_t start = bytes_read();
    std::string said;
    if (reader) {
      auto read = TreeReadLock::Acquire(dir.file("app"), std::chrono::seconds(5));
      ASSERT_FALSE(read.ok());
      said = common::TextOf(read.error());
    } else {
      auto lock = TreeLock::Acquire(dir.file("app"), std::chrono::seconds(5));
      ASSERT_FALSE(lock.ok());
      said = common::TextOf(lock.error());
    }
    const uint64_t read = bytes_read() - start;
    EXPECT_THAT(said, testing::HasSubstr(fmt::format("{} holds more than {} bytes ({})", journal,
                                                     Transaction::kMaxJournalBytes, uint64_t{2} << 30)));
    EXPECT_THAT(said, testing::HasSubstr("an interrupted write to " + dir.file("app") + " cannot be settled"));
    EXPECT_LT(read, uint64_t{1} << 20) << "the journal was read";
    EXPECT_EQ(tree_of_without_journal(dir.path()), killed);
    struct stat st {};
    ASSERT_EQ(stat(journal.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, off_t{2} << 30) << "the journal is kept";
  }
}

// The writer keeps its journal within the bound its readers read: a write whose records would
// pass it (here a file with a name as long as a path may be, put again and again) fails before
// anything is replaced, and nothing of it is left.
TEST_F(TransactionTest, AWriteWhoseRecordsWouldPassTheJournalsBoundFailsAndLeavesNothing) {
  std::string deep = dir.file("app");
  while (deep.size() < 3600) deep += "/" + std::string(240, 'd');
  stdfs::create_directories(deep);
  const std::string file = deep + "/" + std::string(200, 'f');
  const auto before = tree_of(dir.path());
  {
    auto lock = TreeLock::Acquire(dir.file("app"));
    ASSERT_TRUE(lock.ok()) << lock.error();
    auto tx = lock->Begin();
    ASSERT_TRUE(tx.ok()) << tx.error();
    Error err;
    size_t puts = 0;
    for (; puts < 100000 && !err; ++puts) err = tx->Put(file, "x");
    ASSERT_NE(err, nullptr) << "no bound after " << puts << " puts";
    EXPECT_THAT(common::TextOf(err), testing::HasSubstr(fmt::format(
                                         "more than its journal {} may hold ({} bytes)", lock->journal_path(),
                                         Transaction::kMaxJournalBytes)));
    struct stat st {};
    ASSERT_EQ(stat(lock->journal_path().c_str(), &st), 0);
    EXPECT_LE(static_cast<size_t>(st.st_size), Transaction::kMaxJournalBytes);
    EXPECT_NE(tx->Commit(), nullptr) << "a transaction that failed to record commits nothing";
  }
  auto after = tree_of(dir.path());
  after.erase("app/.vyx.lock");
  EXPECT_EQ(after, before);
}

// A journal an earlier run of the tool wrote (no record of the directories, no permission bits)
// is still settled from what it records.
TEST_F(TransactionTest, AJournalOfAnEarlierRunIsSettled) {
  commit_and_die(*this, dir.path(), "rename 1");
  const std::string journal = dir.file("app/.vyx.journal");
  std::string text = testutil::ReadFile(journal), earlier;
  ASSERT_NE(text.find("\ndir "), std::string::npos) << text;
  for (size_t start = 0, nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    std::string line = text.substr(start, nl - start);
    if (line.starts_with("dir ")) continue;
    if (line.starts_with("ready ")) {  // the last two fields, the permission bits, were not recorded
      line = line.substr(0, line.rfind(' '));
      line = line.substr(0, line.rfind(' '));
    }
    earlier += line + "\n";
  }
  testutil::WriteFile(journal, earlier);
  auto lock = TreeLock::Acquire(dir.file("app"));
  ASSERT_TRUE(lock.ok()) << lock.error();
  EXPECT_EQ(lock->recovered(), "finished an interrupted write to " + dir.file("app") +
                                   ": metadata/a.zqm, metadata/n.zqm, metadata/types/t.zqm");
  auto want = After();
  want["app/.vyx.lock"] = testutil::ReadFile(lock->lock_path());
  EXPECT_EQ(tree_of(dir.path()), want);
}

// A signal that ends the process while a transaction is being prepared (its files put, its commit
// not recorded): the exit path removes its temporaries and its journal, and no file changes.
TEST(TransactionDeathTest, ASignalBeforeTheCommitLeavesNothingOfTheWrite) {
  for (const bool putting : {false, true}) {
    SCOPED_TRACE(putting ? "while files are put" : "once the files are put");
    TempDir d;
    stdfs::create_directories(d.file("app/metadata"));
    testutil::WriteFile(d.file("app/metadata/a.zqm"), "old a\n");
    const auto before = tree_of(d.path());
    EXPECT_EXIT(
        {
          signals::Install(signals::Interrupts::kEnd);
          auto lock = TreeLock::Acquire(d.file("app"));
          if (!lock.ok()) std::_Exit(3);
          auto tx = lock->Begin();
          if (!tx.ok()) std::_Exit(3);
          if (putting) {
            // Files keep being put while the signal comes: once it has, none is made.
            std::atomic<int> put{0};
            std::thread([&] {
              for (int i = 0;; ++i) {
                if (tx->Put(d.file("app/metadata/f" + std::to_string(i % 50) + ".zqm"), "new\n")) return;
                put.fetch_add(1);
              }
            }).detach();
            if (!testutil::Eventually([&] { return put.load() > 20; })) std::_Exit(3);
          } else if (tx->Put(d.file("app/metadata/a.zqm"), "new a\n") || tx->Put(d.file("app/metadata/n.zqm"), "n\n")) {
            std::_Exit(3);
          }
          testutil::SendFromOutside(SIGTERM);
          std::this_thread::sleep_for(std::chrono::minutes(1));
          std::_Exit(4);
        },
        ::testing::KilledBySignal(SIGTERM), "");
    EXPECT_EQ(tree_of(d.path()), before);
  }
}

}  // namespace
}  // namespace vyx::platform::fs
