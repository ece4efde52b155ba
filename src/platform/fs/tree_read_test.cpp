// Readers of a directory tree against its writers: the lock taken shared (TreeReadLock) beside
// the exclusive one (TreeLock), and what a reader does with what a killed writer left.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include "platform/fs/side_record.h"
#include "platform/fs/transaction.h"
#include "testutil/testutil.h"

namespace vyx::platform::fs {
namespace {

using testing::HasSubstr;
using testutil::ReadFile;
using testutil::TempDir;
namespace stdfs = std::filesystem;

constexpr auto kWait = std::chrono::seconds(30);

// A subgraph "app" of two files that every write changes together.
class TreeReadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    stdfs::create_directories(dir.file("app/metadata"));
    testutil::WriteFile(a(), "a 0\n");
    testutil::WriteFile(b(), "b 0\n");
  }
  std::string app() const { return dir.file("app"); }
  std::string a() const { return dir.file("app/metadata/a.zqm"); }
  std::string b() const { return dir.file("app/metadata/b.zqm"); }
  std::string lock_file() const { return dir.file("app/.vyx.lock"); }
  std::string journal() const { return dir.file("app/.vyx.journal"); }

  // Both files, as one text: "a N\nb N\n" when they come from one write.
  std::string Files() const { return ReadFile(a()) + ReadFile(b()); }

  // Writes version `n` of both files through `lock`.
  static Error WriteBoth(TreeLock& lock, const std::string& a_path, const std::string& b_path, int n) {
    auto tx = lock.Begin();
    if (!tx.ok()) return tx.error();
    if (Error err = tx->Put(a_path, fmt::format("a {}\n", n))) return err;
    if (Error err = tx->Put(b_path, fmt::format("b {}\n", n))) return err;
    return tx->Commit();
  }

  TempDir dir;
};

std::string host() {
  char buf[256] = {};
  gethostname(buf, sizeof buf - 1);
  return buf;
}

// One taker of the tree's lock comes while another holds it. The comer is a thread of its own;
// it tells when it begins to wait, and the holder lets go only then (or once the comer has taken
// the lock beside it): no sleep decides the order.
TEST_F(TreeReadTest, ReadersShareTheLockAndNeverShareItWithAWriter) {
  enum class Kind { kReader, kWriter };
  struct Case {
    const char* name;
    Kind holder, comer;
    bool comer_waits;
    std::string told;  // what the comer is told it waits for
  };
  const Case cases[] = {
      {"a reader beside a reader", Kind::kReader, Kind::kReader, false, ""},
      {"a writer after a reader", Kind::kReader, Kind::kWriter, true, "runs reading it"},
      {"a reader after a writer", Kind::kWriter, Kind::kReader, true,
       fmt::format("process {} on {}", getpid(), host())},
      {"a writer after a writer", Kind::kWriter, Kind::kWriter, true,
       fmt::format("process {} on {}", getpid(), host())},
  };
  int version = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::variant<std::monostate, TreeReadLock, TreeLock> held;
    if (c.holder == Kind::kReader) {
      auto r = TreeReadLock::Acquire(app(), kWait);
      ASSERT_TRUE(r.ok()) << r.error();
      held = std::move(*r);
    } else {
      auto w = TreeLock::Acquire(app(), kWait);
      ASSERT_TRUE(w.ok()) << w.error();
      held = std::move(*w);
    }
    std::promise<std::string> waiting;
    auto waits = waiting.get_future();
    std::promise<void> taken;
    auto took = taken.get_future();
    const int next = version + 1;
    // The comer: a reader reads both files under its lock; a writer writes both.
    auto comer = std::async(std::launch::async, [&]() -> std::string {
      OnWait on_wait = [&](const std::string& holder) { waiting.set_value(holder); };
      if (c.comer == Kind::kReader) {
        auto r = TreeReadLock::Acquire(app(), kWait, on_wait);
        taken.set_value();
        return r.ok() ? Files() : common::TextOf(r.error());
      }
      auto w = TreeLock::Acquire(app(), kWait, on_wait);
      taken.set_value();
      if (!w.ok()) return common::TextOf(w.error());
      Error err = WriteBoth(*w, a(), b(), next);
      return err ? common::TextOf(err) : "written";
    });
    // Whichever comes first: the comer waits, or it has the lock.
    ASSERT_TRUE(testutil::Eventually([&] {
      return waits.wait_for(std::chrono::seconds(0)) == std::future_status::ready ||
             took.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }));
    const bool comer_waited = waits.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    EXPECT_EQ(comer_waited, c.comer_waits);
    if (comer_waited) {
      EXPECT_EQ(waits.get(), c.told);
      EXPECT_NE(took.wait_for(std::chrono::seconds(0)), std::future_status::ready) << "taken beside the holder";
    }
    // A holding writer writes now, while the comer waits: a reader that comes sees all of it.
    if (auto* w = std::get_if<TreeLock>(&held)) {
      ++version;
      ASSERT_EQ(WriteBoth(*w, a(), b(), version), nullptr);
    }
    held = std::monostate{};
    const std::string got = comer.get();
    if (c.comer == Kind::kReader) {
      EXPECT_EQ(got, fmt::format("a {0}\nb {0}\n", version));
    } else {
      EXPECT_EQ(got, "written");
      version = next;
    }
    EXPECT_EQ(Files(), fmt::format("a {0}\nb {0}\n", version));
    EXPECT_FALSE(stdfs::exists(lock_file())) << "left behind by the last holder";
  }
}

// Readers neither make nor remove the lock file, and need none: a writer that comes while one
// reader is left still waits for it, naming them.
TEST_F(TreeReadTest, ReadersMakeNoLockFileAndAWriterWaitsForTheLastOne) {
  std::optional<TreeReadLock> first, second;
  auto r1 = TreeReadLock::Acquire(app(), kWait);
  ASSERT_TRUE(r1.ok()) << r1.error();
  first.emplace(std::move(*r1));
  auto r2 = std::async(std::launch::async, [&] { return TreeReadLock::Acquire(app(), kWait); }).get();
  ASSERT_TRUE(r2.ok()) << r2.error();
  second.emplace(std::move(*r2));
  EXPECT_TRUE(first->held() && second->held());
  EXPECT_FALSE(stdfs::exists(lock_file()));

  first.reset();
  auto refused = std::async(std::launch::async, [&] {
                   return TreeLock::Acquire(app(), std::chrono::milliseconds(0));
                 }).get();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(common::TextOf(refused.error()), fmt::format("lock {}: held by runs reading it ({})", app(), lock_file()));
  EXPECT_FALSE(stdfs::exists(lock_file())) << "left by the writer that gave up";

  second.reset();
  EXPECT_TRUE(TreeLock::Acquire(app(), std::chrono::milliseconds(0)).ok());
  EXPECT_FALSE(stdfs::exists(lock_file()));
}

// A writer that waits keeps every later reader out: readers that keep coming, each while another
// reads, cannot hold it off. It waits only for those already reading, and says once whom it waits
// for and how long it will wait.
TEST_F(TreeReadTest, AWaitingWriterKeepsLaterReadersOut) {
  std::optional<TreeReadLock> reading;
  {
    auto r = TreeReadLock::Acquire(app(), kWait);
    ASSERT_TRUE(r.ok()) << r.error();
    reading.emplace(std::move(*r));
  }
  std::promise<std::string> writer_waiting;
  auto writer_waits = writer_waiting.get_future();
  std::atomic<int> writer_told{0};
  auto writer = std::async(std::launch::async, [&]() -> std::string {
    auto w = TreeLock::Acquire(app(), kWait, [&](const std::string& holder) {
      if (writer_told++ == 0) writer_waiting.set_value(WaitingNote(app(), holder, kWait));
    });
    if (!w.ok()) return common::TextOf(w.error());
    Error err = WriteBoth(*w, a(), b(), 1);
    return err ? common::TextOf(err) : "written";
  });
  ASSERT_EQ(writer_waits.wait_for(std::chrono::minutes(1)), std::future_status::ready) << "the writer never waited";
  EXPECT_EQ(writer_waits.get(), fmt::format("waiting for the lock of {}, held by runs reading it, for up to 30 s", app()));

  // The readers that come now, one after another, each while the one before it still reads.
  std::vector<std::future<std::string>> later;
  std::vector<std::shared_ptr<std::promise<std::string>>> told;
  for (int i = 0; i < 3; ++i) {
    auto waiting = std::make_shared<std::promise<std::string>>();
    auto waits = waiting->get_future();
    auto took = std::make_shared<std::promise<void>>();
    auto taken = took->get_future();
    later.push_back(std::async(std::launch::async, [&, waiting, took]() -> std::string {
      bool said = false;
      auto r = TreeReadLock::Acquire(app(), kWait, [&](const std::string& holder) {
        if (!said) waiting->set_value(holder);
        said = true;
      });
      took->set_value();
      return r.ok() ? Files() : common::TextOf(r.error());
    }));
    ASSERT_TRUE(testutil::Eventually([&] {
      return waits.wait_for(std::chrono::seconds(0)) == std::future_status::ready ||
             taken.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }));
    ASSERT_EQ(waits.wait_for(std::chrono::seconds(0)), std::future_status::ready)
        << "reader " << i << " came in beside the reader before it, ahead of the waiting writer";
    EXPECT_EQ(waits.get(), fmt::format("process {} on {}", getpid(), host()));
  }
  reading.reset();  // the last reader that came before the writer is done
  EXPECT_EQ(writer.get(), "written");
  for (auto& r : later) EXPECT_EQ(r.get(), "a 1\nb 1\n") << "a later reader read before the writer";
  EXPECT_EQ(writer_told.load(), 1) << "the writer said it waits more than once";
}

// A reader that may not write the project (another user building from the owner's checkout)
// holds the lock all the same: a writer that comes while it reads waits for it, and the reader
// reads the files of one write, never a mix.
TEST_F(TreeReadTest, AReaderWhoMayNotWriteTheProjectHoldsTheLock) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  TempDir root;
  ASSERT_EQ(chmod(root.path().c_str(), 0755), 0);
  stdfs::copy(dir.path(), root.path(), stdfs::copy_options::recursive);
  const std::string project = root.path(), app_dir = root.file("app");
  const std::string a_path = root.file("app/metadata/a.zqm"), b_path = root.file("app/metadata/b.zqm");
  int said[2], go[2];
  ASSERT_EQ(pipe(said), 0);
  ASSERT_EQ(pipe(go), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The reader, as the user nobody: a.zqm read, then b.zqm once told to go on.
    close(said[0]);
    close(go[1]);
    auto tell = [&](const std::string& s) { (void)!write(said[1], s.data(), s.size()); };
    if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) {
      tell("cannot become the user nobody");
      _exit(1);
    }
    if (access(project.c_str(), W_OK) == 0) {
      tell("the project is writable by nobody");
      _exit(1);
    }
    auto r = TreeReadLock::Acquire(project, {app_dir}, kWait);
    if (!r.ok()) {
      tell(common::TextOf(r.error()));
      _exit(1);
    }
    std::string got = ReadFile(a_path);
    tell("read a|");
    char c;
    (void)!read(go[0], &c, 1);
    got += ReadFile(b_path);
    tell(got);
    _exit(0);
  }
  close(said[1]);
  close(go[0]);
  auto hear = [&]() {
    char buf[256];
    ssize_t n = read(said[0], buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
  };
  ASSERT_EQ(hear(), "read a|");
  // The owner's writer comes while the reader is half way through.
  std::promise<std::string> waiting;
  auto waits = waiting.get_future();
  std::promise<void> done;
  auto written = done.get_future();
  auto writer = std::async(std::launch::async, [&]() -> std::string {
    bool told = false;
    auto w = TreeLock::Acquire(project, app_dir, kWait, [&](const std::string& holder) {
      if (!told) waiting.set_value(holder);
      told = true;
    });
    if (!w.ok()) {
      done.set_value();
      return common::TextOf(w.error());
    }
    Error err = WriteBoth(*w, a_path, b_path, 1);
    done.set_value();
    return err ? common::TextOf(err) : "written";
  });
  ASSERT_TRUE(testutil::Eventually([&] {
    return waits.wait_for(std::chrono::seconds(0)) == std::future_status::ready ||
           written.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  }));
  const bool writer_waited = waits.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  ASSERT_EQ(write(go[1], "g", 1), 1);
  close(go[1]);
  const std::string got = hear();
  close(said[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_EQ(writer.get(), "written");
  EXPECT_TRUE(writer_waited) << "the writer did not wait for the reader";
  EXPECT_EQ(got, "a 0\nb 0\n") << "the reader read a mix of two writes";
  EXPECT_EQ(ReadFile(a_path) + ReadFile(b_path), "a 1\nb 1\n");
}

// A kill while the lock file is made leaves it whole or not at all, never empty.
TEST_F(TreeReadTest, AKillWhileTheLockFileIsMadeLeavesNoEmptyOne) {
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    Seam seam{.MakingLockFile = [](const std::string&) { raise(SIGKILL); }};
    auto lock = TreeLock::Acquire(app(), kWait, nullptr, &seam);
    _exit(lock.ok() ? 3 : 2);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
  if (stdfs::exists(lock_file())) {
    EXPECT_EQ(ReadFile(lock_file()), fmt::format("{} {}\n", pid, host())) << "a lock file left not whole";
  }
  EXPECT_TRUE(TreeLock::Acquire(app(), std::chrono::milliseconds(0)).ok());
}

// Where the file system gives no lock at all, a reader takes none and says so (held() false): it
// waits while a writer's lock file is there, and once it has read it sees whether a write began or
// ended meanwhile, so that it never takes a mix for one write.
TEST_F(TreeReadTest, AReaderWithoutAnyLockSeesAWriteThatCameMeanwhile) {
  const Seam no_locks{.DirFlockFault = [](const std::string&) { return ENOLCK; }};
  {
    auto w = TreeLock::Acquire(app(), kWait, nullptr, &no_locks);
    ASSERT_TRUE(w.ok()) << w.error();
    auto r = std::async(std::launch::async, [&] {
               return TreeReadLock::Acquire(app(), std::chrono::milliseconds(0), nullptr, &no_locks);
             }).get();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(common::TextOf(r.error()),
              fmt::format("lock {}: held by process {} on {} ({})", app(), getpid(), host(), lock_file()));
  }
  auto r = TreeReadLock::Acquire(app(), kWait, nullptr, &no_locks);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_FALSE(r->held());
  EXPECT_EQ(Files(), "a 0\nb 0\n");
  EXPECT_TRUE(r->Unchanged());
  Error written = std::async(std::launch::async, [&]() -> Error {
                    auto w = TreeLock::Acquire(app(), kWait, nullptr, &no_locks);
                    return w.ok() ? WriteBoth(*w, a(), b(), 1) : w.error();
                  }).get();
  ASSERT_EQ(written, nullptr);
  EXPECT_FALSE(r->Unchanged()) << "a write that came while the reader read was not seen";
}

// A writer that reads the tree it holds (the editing tool loads the subgraph it writes) is lent
// its own lock: it neither waits for itself nor lets the lock go when the read ends.
TEST_F(TreeReadTest, AWriterReadingItsOwnTreeIsLentItsLock) {
  auto w = TreeLock::Acquire(app(), kWait);
  ASSERT_TRUE(w.ok()) << w.error();
  {
    auto r = TreeReadLock::Acquire(app(), std::chrono::milliseconds(0));
    ASSERT_TRUE(r.ok()) << r.error();
  }
  auto other_thread = std::async(std::launch::async, [&] {
                        return TreeReadLock::Acquire(app(), std::chrono::milliseconds(0));
                      }).get();
  EXPECT_FALSE(other_thread.ok()) << "another thread read beside the writer";
  ASSERT_EQ(WriteBoth(*w, a(), b(), 1), nullptr);
  EXPECT_EQ(Files(), "a 1\nb 1\n");
}

// A child that takes the tree's lock, puts both files and is killed: before any rename ("put")
// or after the first ("rename").
void write_and_die(const std::string& app, const std::string& a, const std::string& b, const std::string& at) {
  if (at == "rename") {
    ASSERT_TRUE(testutil::KillWriterBeforeRename(app, {{a, "a 9\n"}, {b, "b 9\n"}}, b));
    return;
  }
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    auto lock = TreeLock::Acquire(app);
    if (!lock.ok()) _exit(2);
    auto tx = lock->Begin();
    if (!tx.ok() || tx->Put(a, "a 9\n") || tx->Put(b, "b 9\n")) _exit(2);
    raise(SIGKILL);
    _exit(3);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
}

// What a reader does with what a killed writer left, as itself or as a user who may not write the
// project: a write that may have replaced files is settled before anything is read (or, when it
// cannot be, nothing is read); one that never began is cleared when the tree is free, and left
// for the next writer otherwise.
TEST_F(TreeReadTest, AReaderSettlesOrLeavesWhatAKilledWriterLeft) {
  struct Case {
    const char* name;
    std::string killed_at;  // "put", "rename" or "" (no writer)
    bool other_reader;      // another reader holds the lock meanwhile
    bool as_nobody;         // the reader may not write the project
    std::string files;      // what the reader reads, or its error
    bool journal_stays;
  };
  auto pending = [](const std::string& app) {
    return fmt::format(
        "a write to {0} is pending (the journal {0}/.vyx.journal of a run that ended) and this run cannot settle "
        "it: writing {0}: Permission denied; a run with write access to {0} settles it",
        app);
  };
  const Case cases[] = {
      {"a commit half done is finished", "rename", false, false, "a 9\nb 9\n", false},
      {"a write that never began is cleared", "put", false, false, "a 0\nb 0\n", false},
      {"one beside another reader is left", "put", true, false, "a 0\nb 0\n", true},
      {"a reader who may not write: a commit half done", "rename", false, true, "pending", true},
      {"a reader who may not write: a write that never began", "put", false, true, "a 0\nb 0\n", true},
      {"a reader who may not write: nothing pending", "", false, true, "a 0\nb 0\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    ASSERT_EQ(chmod(root.path().c_str(), 0755), 0);
    stdfs::copy(dir.path(), root.path(), stdfs::copy_options::recursive);
    const std::string app = root.file("app");
    const std::string a = root.file("app/metadata/a.zqm"), b = root.file("app/metadata/b.zqm");
    if (!c.killed_at.empty()) write_and_die(app, a, b, c.killed_at);
    const auto left = testutil::NamesIn(root.file("app/metadata"));
    // Another reader's hold, as a reader of another process has it: a shared flock on the lock
    // file (the killed writer's, still there).
    int other = -1;
    if (c.other_reader) {
      other = open(root.file("app/.vyx.lock").c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(other, 0);
      ASSERT_EQ(flock(other, LOCK_SH), 0);
    }
    auto read = [&]() -> std::string {
      auto r = TreeReadLock::Acquire(app, std::chrono::seconds(5));
      if (!r.ok()) return common::TextOf(r.error());
      return ReadFile(a) + ReadFile(b);
    };
    std::string got;
    if (c.as_nobody) {
      if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
      got = testutil::SaidInChild([&] {
        if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) {
          return std::string("cannot become the user nobody");
        }
        return read();
      });
    } else {
      got = read();
    }
    if (other >= 0) close(other);
    EXPECT_EQ(got, c.files == "pending" ? pending(app) : c.files);
    EXPECT_EQ(stdfs::exists(root.file("app/.vyx.journal")), c.journal_stays);
    if (!c.journal_stays) {
      EXPECT_EQ(testutil::NamesIn(root.file("app/metadata")), (std::vector<std::string>{"a.zqm", "b.zqm"}));
    } else {
      EXPECT_EQ(testutil::NamesIn(root.file("app/metadata")), left) << "a reader removed what it may not";
    }
  }
}

// A journal the recovery refuses stops the reader, naming it; nothing is read.
TEST_F(TreeReadTest, AJournalThatCannotBeSettledStopsTheReader) {
  testutil::WriteFile(journal(), "commit\n");
  auto r = TreeReadLock::Acquire(app(), std::chrono::seconds(5));
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(common::TextOf(r.error()), HasSubstr("its journal " + journal()));
  EXPECT_EQ(ReadFile(journal()), "commit\n");
}

// What stands where the tree's lock file should (made by hand, never by the tool) is named, for a
// reader and a writer alike, with the way on; nothing behind a link is touched.
TEST_F(TreeReadTest, WhatIsNoLockFileInItsPlaceIsNamed) {
  struct Case {
    const char* name;
    std::function<void(const std::string& lock_file, const std::string& elsewhere)> make;
    const char* what;
  };
  const Case cases[] = {
      {"a link to a file",
       [](const std::string& l, const std::string& e) {
         testutil::WriteFile(e, "someone's\n");
         ASSERT_EQ(symlink(e.c_str(), l.c_str()), 0);
       },
       "a symbolic link"},
      {"a link to nothing", [](const std::string& l, const std::string& e) { ASSERT_EQ(symlink(e.c_str(), l.c_str()), 0); },
       "a symbolic link"},
      {"a directory", [](const std::string& l, const std::string&) { ASSERT_EQ(mkdir(l.c_str(), 0755), 0); },
       "not a regular file"},
  };
  for (const Case& c : cases) {
    for (const bool reader : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (reader ? ", a reader" : ", a writer"));
      TempDir other;
      const std::string elsewhere = other.file("target");
      c.make(lock_file(), elsewhere);
      Error err = reader ? TreeReadLock::Acquire(app(), std::chrono::seconds(1)).error()
                         : TreeLock::Acquire(app(), std::chrono::seconds(1)).error();
      ASSERT_NE(err, nullptr);
      EXPECT_EQ(common::TextOf(err), fmt::format("lock {0}: the lock file {1} is {2}; if no other run is writing {0}, "
                                                 "it can be removed",
                                                 app(), lock_file(), c.what));
      if (stdfs::exists(elsewhere)) {
        EXPECT_EQ(ReadFile(elsewhere), "someone's\n");
      }
      stdfs::remove_all(lock_file());
    }
  }
}

}  // namespace
}  // namespace vyx::platform::fs
