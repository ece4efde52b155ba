#include "platform/fs/transaction.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <map>
#include <optional>
#include <string>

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
  auto rec = [](std::initializer_list<std::string> items) {
    std::string line = "[";
    for (const auto& i : items) line += (line.size() > 1 ? "," : "") + ("\"" + i + "\"");
    return line + "]\n";
  };
  const std::string target = dir.file("app/metadata/a.zqm");
  testutil::WriteFile(journal, rec({"temp", made, target}) + rec({"temp", users, target}) + rec({"taken", users}) +
                                   "[\"commit");  // cut short: not a commit
  ASSERT_EQ(RecoverTransaction(journal), nullptr);
  EXPECT_FALSE(stdfs::exists(made));
  EXPECT_EQ(testutil::ReadFile(users), "the user's");
  EXPECT_EQ(testutil::ReadFile(target), "old a\n");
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

}  // namespace
}  // namespace vyx::platform::fs
