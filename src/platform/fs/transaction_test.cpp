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
// put, "rename N" just before the N-th rename (N from 0).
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

// Why the files of PutAll's write in `app` are not of one write; empty when they are: all as
// before it, all as it wrote them, or, where the user changed some of them since (`users`), the
// others as before it.
std::string mixed_write(const std::string& app, const std::set<std::string>& users) {
  const std::map<std::string, std::pair<std::string, std::string>> files = {
      {"metadata/a.zqm", {"old a\n", "new a\n"}},
      {"metadata/n.zqm", {"", "new n\n"}},
      {"metadata/types/t.zqm", {"old t\n", "new t\n"}}};
  std::set<std::string> olds, news;
  for (const auto& [rel, contents] : files) {
    if (users.count(rel)) continue;
    const std::string path = app + "/" + rel;
    const std::string text = stdfs::exists(path) ? testutil::ReadFile(path) : "";
    if (text == contents.first) {
      olds.insert(rel);
    } else if (text == contents.second) {
      news.insert(rel);
    } else {
      return rel + " holds what neither the write nor the user wrote";
    }
  }
  if (news.empty() || (olds.empty() && users.empty())) return "";
  std::string out = "the write's new content in";
  for (const auto& n : news) out += " " + n;
  return out + (users.empty() ? ", beside old files" : ", beside files the user changed");
}

// A killed writer's transaction, and what happens before the next comer settles it. The writer
// puts types/t.zqm, a.zqm and the new n.zqm (PutAll) and is killed before its commit ("put") or
// before its N-th rename ("rename N"; renames run in path order: a.zqm, n.zqm, types/t.zqm). A
// write is settled whole: finished when nothing changed since, else undone, the user's changes kept
// and the killed run's versions left beside their files; the subgraph is of one write in every row.
TEST_F(TransactionTest, TheNextComerSettlesAKilledWriteByWhatItFindsKeepingWhatTheUserChanged) {
  const std::string kNew = "new", kOld = "old", kRefused = "refused";
  struct Case {
    std::string name;
    std::string killed_at;
    std::function<void(const std::string& root)> meanwhile;  // before the next comer
    std::string settled;                                      // kNew, kOld: the outcome; kRefused: nothing changes
    std::map<std::string, std::string> changes;               // to the outcome's files ("" = absent)
    std::vector<std::string> said;                            // in the note or the error ("<root>" is replaced)
    std::set<std::string> users = {};                         // the files the user changed
    std::map<std::string, mode_t> modes = {};                 // of files after the settling
    std::string app = "app";                                  // where the next comer finds the subgraph
    bool reader = false;                                      // the next comer is a reader
  };
  auto rm = [](const std::string& dir, const std::string& prefix) {
    return [=](const std::string& root) { ASSERT_EQ(unlink(entry_starting(root + "/" + dir, prefix).c_str()), 0); };
  };
  auto write = [](const std::string& rel, const std::string& text) {
    return [=](const std::string& root) { testutil::WriteFile(root + "/" + rel, text); };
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
  const std::string undone = "undid an interrupted write to <root>/app: metadata/a.zqm, metadata/n.zqm, "
                             "metadata/types/t.zqm";
  const std::string beside_a = "metadata/a.zqm.interrupted-XXXXXX", beside_n = "metadata/n.zqm.interrupted-XXXXXX",
                    beside_t = "metadata/types/t.zqm.interrupted-XXXXXX";
  // The killed run's versions, all left beside their files.
  const std::map<std::string, std::string> all_beside = {
      {"app/" + beside_a, "new a\n"}, {"app/" + beside_n, "new n\n"}, {"app/" + beside_t, "new t\n"}};
  auto with = [](std::map<std::string, std::string> m, const std::map<std::string, std::string>& more) {
    for (const auto& [k, v] : more) m[k] = v;
    return m;
  };
  const std::string left_beside = "; left beside: metadata/a.zqm.interrupted-";
  const std::string cannot = "nothing was changed; its journal is <root>/app/.vyx.journal, its side files in "
                             "<root>/app are ";
  const std::string way_on = "To go on, put each file of the write as it should be (the side files hold its earlier "
                             "and its new versions), then remove the journal and the side files";
  const std::vector<Case> cases = {
      {"nothing happens", "rename 1", nullptr, kNew, {}, {finished}},
      {"killed before the first rename", "rename 0", nullptr, kNew, {}, {finished}},
      {"killed before the commit", "put", nullptr, kOld, {}, {}},
      {"the user edits a file not yet replaced", "rename 1", write("app/metadata/types/t.zqm", "user t\n"), kOld,
       with(all_beside, {{"app/metadata/types/t.zqm", "user t\n"}}),
       {"undid an interrupted write to <root>/app: metadata/a.zqm, metadata/n.zqm; kept metadata/types/t.zqm as "
        "changed since" + left_beside,
        "metadata/n.zqm.interrupted-", "(the interrupted write's metadata/n.zqm)", "metadata/types/t.zqm.interrupted-"},
       {"metadata/types/t.zqm"}},
      {"the user removes a file not yet replaced", "rename 1",
       [](const std::string& root) { stdfs::remove(root + "/app/metadata/types/t.zqm"); }, kOld,
       with(all_beside, {{"app/metadata/types/t.zqm", ""}}), {"kept metadata/types/t.zqm as changed since"},
       {"metadata/types/t.zqm"}},
      {"the user writes a file the run was making", "rename 1", write("app/metadata/n.zqm", "user n\n"), kOld,
       with(all_beside, {{"app/metadata/n.zqm", "user n\n"}}),
       {"undid an interrupted write to <root>/app: metadata/a.zqm, metadata/types/t.zqm; kept metadata/n.zqm as "
        "changed since"},
       {"metadata/n.zqm"}},
      {"the user edits a file already replaced", "rename 1", write("app/metadata/a.zqm", "user a\n"), kOld,
       {{"app/metadata/a.zqm", "user a\n"},
        {"app/" + beside_a, "old a\n"},
        {"app/" + beside_n, "new n\n"},
        {"app/" + beside_t, "new t\n"}},
       {"kept metadata/a.zqm as changed since", "(the earlier metadata/a.zqm)"},
       {"metadata/a.zqm"}},
      {"the user makes a file not yet replaced read-only", "rename 1", mode("app/metadata/types/t.zqm", 0400), kOld,
       all_beside, {"kept metadata/types/t.zqm as changed since"}, {"metadata/types/t.zqm"},
       {{"app/metadata/types/t.zqm", 0400}, {"app/metadata/a.zqm", 0600}}},
      {"the user changes the mode of a file already replaced", "rename 1", mode("app/metadata/a.zqm", 0640), kOld,
       {{"app/metadata/a.zqm", "new a\n"}, {"app/" + beside_n, "new n\n"}, {"app/" + beside_t, "new t\n"},
        {"app/" + beside_a, "old a\n"}},
       {"kept metadata/a.zqm as changed since"}, {"metadata/a.zqm"}, {{"app/metadata/a.zqm", 0640}}},
      {"a prepared file is gone", "rename 1", rm("app/metadata/types", ".t.zqm.tmp-"), kOld, {}, {undone}},
      {"a prepared file is gone and the user edits a file already replaced", "rename 1",
       both(rm("app/metadata/types", ".t.zqm.tmp-"), write("app/metadata/a.zqm", "user a\n")), kOld,
       {{"app/metadata/a.zqm", "user a\n"}, {"app/" + beside_a, "old a\n"}, {"app/" + beside_n, "new n\n"}},
       {"kept metadata/a.zqm as changed since; left beside: metadata/a.zqm.interrupted-"}, {"metadata/a.zqm"}},
      {"a prepared file and an old one are gone", "rename 1",
       both(rm("app/metadata/types", ".t.zqm.tmp-"), rm("app/metadata", ".a.zqm.bak-")), kRefused, {},
       {"an interrupted write to <root>/app cannot be settled: it can be neither finished nor undone: the new "
        "metadata/types/t.zqm (metadata/types/.t.zqm.tmp-",
        "the old metadata/a.zqm (metadata/.a.zqm.bak-", cannot, "(a new version of metadata/n.zqm)", way_on}},
      {"a recovery is killed after it moved a version beside", "rename 1",
       both(write("app/metadata/types/t.zqm", "user t\n"), killed_recovery(2)), kOld,
       with(all_beside, {{"app/metadata/types/t.zqm", "user t\n"}}),
       {"kept metadata/types/t.zqm as changed since", "metadata/a.zqm.interrupted-",
        "(the interrupted write's metadata/a.zqm)", "metadata/n.zqm.interrupted-", "metadata/types/t.zqm.interrupted-"},
       {"metadata/types/t.zqm"}},
      {"the project moves", "rename 1",
       [](const std::string& root) { stdfs::rename(root + "/app", root + "/moved"); }, kNew, {},
       {"finished an interrupted write to <root>/moved: metadata/a.zqm, metadata/n.zqm, metadata/types/t.zqm"}, {}, {},
       "moved"},
      {"the project is copied", "rename 1",
       [](const std::string& root) {
         stdfs::copy(root + "/app", root + "/copy", stdfs::copy_options::recursive);
       },
       kNew,
       // the original stays as the killed run left it
       {{"app/metadata/a.zqm", "new a\n"}, {"app/metadata/types/t.zqm", "old t\n"}},
       {"finished an interrupted write to <root>/copy"}, {}, {}, "copy"},
      {"the journal is damaged", "rename 1",
       [](const std::string& root) {
         std::ofstream(root + "/app/.vyx.journal", std::ios::app) << "ready %zz\n";
       },
       kRefused, {},
       {"an interrupted write to <root>/app cannot be settled: its journal <root>/app/.vyx.journal is damaged (line ",
        ": not a record); " + cannot, "metadata/.a.zqm.bak-", "(the earlier version of metadata/a.zqm)", way_on}},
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
       kRefused, {}, {"is damaged (line 1: not a temp record of a file of the tree)", way_on}},
      {"the journal names absolute paths (an earlier format)", "rename 1",
       [](const std::string& root) {
         testutil::WriteFile(root + "/app/.vyx.journal", "[\"temp\",\"" + root + "/outside.txt.tmp\",\"" + root +
                                                             "/outside.txt\"]\n[\"commit\"]\n");
       },
       kRefused, {}, {"is damaged (line 1: not a record of a transaction)", "metadata/.a.zqm.bak-", way_on}},
      {"a reader comes first", "rename 1", nullptr, kNew, {}, {finished}, {}, {}, "app", true},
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
    EXPECT_EQ(mixed_write(root.file(c.app), c.users), "");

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
    for (const auto& [rel, m] : c.modes) {
      struct stat st {};
      ASSERT_EQ(stat(root.file(rel).c_str(), &st), 0) << rel;
      EXPECT_EQ(st.st_mode & 07777, m) << rel;
    }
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
    Seam seam;
    auto lock = TreeLock::Acquire(dir.file("app"), FileLock::kDefaultWait, nullptr, &seam);
    ASSERT_TRUE(lock.ok()) << lock.error();
    auto tx = lock->Begin();
    ASSERT_TRUE(tx.ok());
    ASSERT_EQ(PutAll(*tx), nullptr);
    const std::string n = dir.file("app/metadata/n.zqm");
    seam.CommitFault = [&](const std::string& target) -> Error {
      return target == n ? common::New("No space left on device") : nullptr;
    };
    seam.AfterCommitFault = [](std::string_view step, const std::string&) -> Error {
      return step == "restore" ? common::New("injected") : nullptr;
    };
    Error err = tx->Commit();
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
  EXPECT_THAT(lock->recovered(), testing::StartsWith("undid an interrupted write to " + dir.file("app") +
                                                     ": metadata/a.zqm, metadata/types/t.zqm; kept metadata/n.zqm as "
                                                     "changed since; left beside: metadata/a.zqm.interrupted-"));
  const std::string beside = entry_starting(dir.file("app/metadata"), "a.zqm.interrupted-");
  ASSERT_NE(beside, "");
  auto want = before;
  want["app/metadata/n.zqm"] = "user n\n";
  want["app/metadata/" + BaseOf(beside)] = "new a\n";
  want["app/.vyx.lock"] = testutil::ReadFile(lock->lock_path());
  EXPECT_EQ(tree_of(dir.path()), want);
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

// A file whose name is as long as a name may be: the version a recovery leaves beside it gets a
// name that fits, and the write is settled.
TEST_F(TransactionTest, AVersionLeftBesideAFileWithALongNameGetsANameThatFits) {
  const std::string name = std::string(250, 'x') + ".zqm";
  const std::string file = dir.file("app/metadata/" + name);
  testutil::WriteFile(file, "old x\n");
  // Killed once a.zqm is replaced; the user then edits the file with the long name.
  ASSERT_TRUE(testutil::KillWriterBeforeRename(dir.file("app"),
                                               {{file, "new x\n"}, {dir.file("app/metadata/a.zqm"), "new a\n"}}, file));
  testutil::WriteFile(file, "user x\n");
  auto lock = TreeLock::Acquire(dir.file("app"));
  ASSERT_TRUE(lock.ok()) << lock.error();
  EXPECT_THAT(lock->recovered(), testing::HasSubstr("kept metadata/" + name + " as changed since"));
  EXPECT_EQ(testutil::ReadFile(file), "user x\n");
  EXPECT_EQ(testutil::ReadFile(dir.file("app/metadata/a.zqm")), "old a\n");
  const std::string beside = entry_starting(dir.file("app/metadata"), name.substr(0, 150));
  ASSERT_NE(beside, "");
  EXPECT_NE(BaseOf(beside), name);
  EXPECT_LE(BaseOf(beside).size(), 255u);
  EXPECT_THAT(BaseOf(beside), testing::HasSubstr(".interrupted-"));
  EXPECT_EQ(testutil::ReadFile(beside), "new x\n");
  EXPECT_THAT(lock->recovered(), testing::HasSubstr(BaseOf(beside)));
  EXPECT_FALSE(stdfs::exists(dir.file("app/.vyx.journal")));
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
