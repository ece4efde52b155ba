#include "platform/fs/lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/proc/exit.h"
#include "testutil/testutil.h"

namespace vyx::platform::fs {
namespace {

using testutil::TempDir;
namespace stdfs = std::filesystem;

// One read-modify-write of a counter file under its lock.
void increment(const std::string& path) {
  auto lock = FileLock::Acquire(path);
  ASSERT_TRUE(lock.ok()) << lock.error();
  auto text = ReadFile(path);
  ASSERT_TRUE(text.ok()) << text.error();
  ASSERT_EQ(lock->Write(std::to_string(std::stoi(*text) + 1)), nullptr);
}

// What a Holder does under the lock before it waits.
enum class Writing { no, yes };

// A process that took the lock of `path` and holds it until its input pipe closes (or it is
// killed); with Writing::yes it is writing a new content (a temporary file made, half written).
// Its pid, once it holds the lock (and writes).
struct Holder {
  pid_t pid = -1;
  int release_fd = -1;

  explicit Holder(const std::string& path, Writing writing = Writing::no) {
    int ready[2], release[2];
    EXPECT_EQ(pipe(ready), 0);
    EXPECT_EQ(pipe(release), 0);
    pid = fork();
    if (pid == 0) {
      close(ready[0]);
      close(release[1]);
      auto lock = FileLock::Acquire(path);
      std::optional<AtomicFile> file;
      if (lock.ok() && writing == Writing::yes) {
        auto f = AtomicFile::Create(path);
        if (!f.ok() || f->Write("half of a new content")) _exit(4);
        file.emplace(std::move(*f));
      }
      char c = lock.ok() ? 'y' : 'n';
      if (write(ready[1], &c, 1) != 1) _exit(2);
      while (read(release[0], &c, 1) > 0) {
      }
      _exit(0);  // the lock's destructor does not run: the process just ends
    }
    close(ready[1]);
    close(release[0]);
    release_fd = release[1];
    char c = 0;
    EXPECT_EQ(read(ready[0], &c, 1), 1);
    EXPECT_EQ(c, 'y');
    close(ready[0]);
  }
  // Lets the holder end without releasing the lock (its lock file stays; the kernel drops the flock).
  void LetGo() {
    if (release_fd >= 0) close(release_fd);
    release_fd = -1;
  }
  void Kill() {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    LetGo();
    pid = -1;
  }
  ~Holder() {
    if (pid > 0) Kill();
  }
};

TEST(FileLock, ConcurrentWritersFromProcessesAndThreadsLoseNoUpdate) {
  TempDir d;
  const std::string counter = d.file("counter");
  testutil::WriteFile(counter, "0");
  constexpr int kProcesses = 4, kThreads = 4, kRounds = 25;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    pid_t pid = fork();
    if (pid == 0) {
      for (int i = 0; i < kRounds; ++i) {
        auto lock = FileLock::Acquire(counter);
        if (!lock.ok()) _exit(2);
        auto text = ReadFile(counter);
        if (!text.ok() || lock->Write(std::to_string(std::stoi(*text) + 1))) _exit(3);
      }
      _exit(0);
    }
    children.push_back(pid);
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) increment(counter);
    });
  }
  for (auto& t : threads) t.join();
  for (pid_t pid : children) {
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
  }
  EXPECT_EQ(testutil::ReadFile(counter), std::to_string((kProcesses + kThreads) * kRounds));
  // Nothing is left beside the file: no lock file, no temporary.
  EXPECT_EQ(std::distance(stdfs::directory_iterator(d.path()), stdfs::directory_iterator()), 1);
}

TEST(FileLock, ALiveHolderIsWaitedForAndNamedWhenTheWaitGivesUp) {
  TempDir d;
  const std::string file = d.file("zorvin.yaml");
  testutil::WriteFile(file, "0");
  Holder holder(file);
  auto refused = FileLock::Acquire(file, std::chrono::milliseconds(100));
  ASSERT_FALSE(refused.ok());
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  EXPECT_EQ(common::TextOf(refused.error()),
            fmt::format("lock {}: held by process {} on {} ({})", file, holder.pid, host, LockPathOf(file)));

  // A waiter gets the lock once the holder lets it go.
  std::thread waiter([&] { increment(file); });
  holder.LetGo();
  waiter.join();
  EXPECT_EQ(testutil::ReadFile(file), "1");
}

TEST(FileLock, TheLockOfAProcessThatDiedIsTakenOver) {
  TempDir d;
  const std::string file = d.file("app.zqm");
  testutil::WriteFile(file, "0");
  // Killed while it held the lock: its lock file stays, but no one holds it any more.
  Holder killed(file);
  const pid_t dead = killed.pid;
  killed.Kill();
  ASSERT_TRUE(stdfs::exists(LockPathOf(file)));
  EXPECT_EQ(testutil::ReadFile(LockPathOf(file)).rfind(std::to_string(dead) + " ", 0), 0u);
  {
    auto lock = FileLock::Acquire(file, std::chrono::milliseconds(0));
    ASSERT_TRUE(lock.ok()) << lock.error();
    EXPECT_EQ(testutil::ReadFile(LockPathOf(file)).rfind(std::to_string(getpid()) + " ", 0), 0u);
  }
  EXPECT_FALSE(stdfs::exists(LockPathOf(file)));

  // A lock file that only records a process that is gone (nobody holds it) is taken over too.
  testutil::WriteFile(LockPathOf(file), std::to_string(dead) + " elsewhere\n");
  increment(file);
  EXPECT_EQ(testutil::ReadFile(file), "1");
  EXPECT_FALSE(stdfs::exists(LockPathOf(file)));
}


TEST(FileLock, TheHolderRecordsItsTemporariesBeforeMakingThem) {
  TempDir d;
  const std::string file = d.file("zorvin.yaml");
  testutil::WriteFile(file, "0");
  auto lock = FileLock::Acquire(file);
  ASSERT_TRUE(lock.ok()) << lock.error();
  auto first = AtomicFile::Create(file);
  auto second = AtomicFile::Create(d.file("./zorvin.yaml"));  // however the path is spelt
  ASSERT_TRUE(first.ok() && second.ok());
  std::vector<std::string> temporaries;
  for (const auto& n : testutil::NamesIn(d.path())) {
    if (n.starts_with(".zorvin.yaml.tmp-")) temporaries.push_back(n);
  }
  ASSERT_EQ(temporaries.size(), 2u);
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  const std::string holder = fmt::format("{} {}\n", getpid(), host);
  const std::string record = testutil::ReadFile(lock->lock_path());
  auto line = [](const std::string& temp) { return "temp " + temp + " zorvin.yaml\n"; };
  EXPECT_TRUE(record == holder + line(temporaries[0]) + line(temporaries[1]) ||
              record == holder + line(temporaries[1]) + line(temporaries[0]))
      << record;
  // A file written without holding its lock records nothing anywhere.
  auto unlocked = AtomicFile::Create(d.file("other.yaml"));
  ASSERT_TRUE(unlocked.ok());
  EXPECT_EQ(testutil::ReadFile(lock->lock_path()), record);
}

TEST(FileLock, TakingTheLockRemovesOnlyTheTemporariesAKilledHolderRecorded) {
  TempDir d;
  const std::string file = d.file("zorvin.yaml");
  testutil::WriteFile(file, "0");
  // The user's own files, some shaped like temporaries of the file.
  const std::vector<std::string> users = {".zorvin.yaml.tmp-backup", ".zorvin.yaml.tmp-2024v1",
                                          ".zorvin.yaml.tmp-a1B2c3", ".other.yaml.tmp-a1B2c3", "notes.txt"};
  for (const auto& n : users) testutil::WriteFile(d.file(n), "user's");
  {
    Holder killed(file, Writing::yes);
    killed.Kill();
  }
  const auto left = testutil::NamesIn(d.path());
  ASSERT_EQ(left.size(), users.size() + 3) << ::testing::PrintToString(left);  // + the file, its lock, the temporary
  increment(file);
  EXPECT_EQ(testutil::ReadFile(file), "1");
  auto expected = users;
  expected.push_back("zorvin.yaml");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(testutil::NamesIn(d.path()), expected);
  for (const auto& n : users) EXPECT_EQ(testutil::ReadFile(d.file(n)), "user's") << n;

  // A lock file of an ended holder recording names that are no temporaries of the file (damaged,
  // or made by hand) is refused, naming it, and none of them is removed.
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  testutil::WriteFile(d.file("sub/.zorvin.yaml.tmp-a1B2c3"), "user's");
  const std::vector<std::string> records = {
      "temp zorvin.yaml zorvin.yaml\n",
      "temp notes.txt zorvin.yaml\n",
      fmt::format("temp ../{}/notes.txt zorvin.yaml\n", BaseOf(d.path())),
      "temp sub/.zorvin.yaml.tmp-a1B2c3 zorvin.yaml\n",
      "temp .other.yaml.tmp-a1B2c3 zorvin.yaml\n",
      "temp .other.yaml.tmp-a1B2c3 other.yaml\n",
      ".zorvin.yaml.tmp-a1B2c3\n",
      "temp .zorvin.yaml.tmp-a1B2c3%zz zorvin.yaml\n",
  };
  expected.push_back("sub");
  std::sort(expected.begin(), expected.end());
  for (const auto& bad : records) {
    SCOPED_TRACE(bad);
    testutil::WriteFile(LockPathOf(file),
                        fmt::format("999999999 {}\ntemp .zorvin.yaml.tmp-2024v1 zorvin.yaml\n{}", host, bad));
    auto lock = FileLock::Acquire(file, std::chrono::milliseconds(100));
    ASSERT_FALSE(lock.ok());
    EXPECT_EQ(common::TextOf(lock.error()).rfind(fmt::format("lock {}: the lock file {} of a run that has ended cannot "
                                                             "be used (line 3: ",
                                                             file, LockPathOf(file)),
                                                 0),
              0u)
        << common::TextOf(lock.error());
    EXPECT_EQ(testutil::ReadFile(d.file("sub/.zorvin.yaml.tmp-a1B2c3")), "user's");
    EXPECT_EQ(testutil::ReadFile(d.file(".zorvin.yaml.tmp-2024v1")), "user's");
    std::vector<std::string> names = expected;
    names.push_back(".zorvin.yaml.lock");
    std::sort(names.begin(), names.end());
    EXPECT_EQ(testutil::NamesIn(d.path()), names);
  }
  stdfs::remove(LockPathOf(file));
  increment(file);
  EXPECT_EQ(testutil::ReadFile(file), "2");
  EXPECT_EQ(testutil::NamesIn(d.path()), expected);
}

// Another user's lock files. Run as root, the lock files are root's and the taker runs as the
// user nobody in a child process; otherwise the taker is the test's own user, to whom a lock file
// without write permission is as another user's.
class ForeignLockTest : public ::testing::Test {
 protected:
  static constexpr uid_t kNobody = 65534;
  bool root = geteuid() == 0;

  void SetUp() override {
    ASSERT_EQ(chmod(top.path().c_str(), 0755), 0);
    stdfs::create_directory(dir);
    if (root) {
      ASSERT_EQ(chown(dir.c_str(), kNobody, kNobody), 0);
    }
    testutil::WriteFile(file, "0");
    if (root) {
      ASSERT_EQ(chown(file.c_str(), kNobody, kNobody), 0);
    }
  }
  void TearDown() override { chmod(dir.c_str(), 0755); }

  // Makes `path` a file of another user, readable by all (`readable`) or by that user only.
  void MakeForeign(const std::string& path, bool readable) {
    if (root) {
      ASSERT_EQ(chown(path.c_str(), 0, 0), 0);
      ASSERT_EQ(chmod(path.c_str(), readable ? 0644 : 0600), 0);
    } else {
      ASSERT_EQ(chmod(path.c_str(), readable ? 0444 : 0), 0);
    }
  }

  // Runs `body` as the taker in a child process and returns what it returned.
  std::string AsTaker(const std::function<std::string()>& body) {
    int st = 0;
    std::string said = testutil::SaidInChild(
        [&] {
          if (root && (setresgid(kNobody, kNobody, kNobody) != 0 || setresuid(kNobody, kNobody, kNobody) != 0)) {
            return std::string("cannot become the user nobody");
          }
          return body();
        },
        &st);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
    return said;
  }

  // A taking of the lock with one update of the file, then what the taker saw: "updated by <pid>;
  // lock file <owner uid> <pid of its record>" or the error.
  std::string TakeAndUpdate() {
    return AsTaker([&]() -> std::string {
      auto lock = FileLock::Acquire(file, std::chrono::milliseconds(100));
      if (!lock.ok()) return common::TextOf(lock.error());
      struct stat st {};
      if (stat(lock->lock_path().c_str(), &st) != 0) return "no lock file";
      std::string record = testutil::ReadFile(lock->lock_path());
      if (Error err = lock->Write("1")) return common::TextOf(err);
      return fmt::format("lock file of {} recording {}", st.st_uid, record.substr(0, record.find(' ')));
    });
  }

  TempDir top;
  const std::string dir = top.file("project");
  const std::string file = dir + "/zorvin.yaml";
  const std::string lock_file = dir + "/.zorvin.yaml.lock";
};

TEST_F(ForeignLockTest, OneNobodyHoldsIsReplacedWithTheTemporariesItsHolderRecorded) {
  // A run under another user was killed while writing: its lock file and its temporary stay.
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  testutil::WriteFile(dir + "/.zorvin.yaml.tmp-Kd93hQ", "half");
  testutil::WriteFile(dir + "/.zorvin.yaml.tmp-backup", "user's");
  testutil::WriteFile(lock_file, fmt::format("999999999 {}\ntemp .zorvin.yaml.tmp-Kd93hQ zorvin.yaml\n", host));
  MakeForeign(dir + "/.zorvin.yaml.tmp-Kd93hQ", true);
  MakeForeign(lock_file, true);

  std::string said = TakeAndUpdate();
  const uid_t taker = root ? kNobody : geteuid();
  EXPECT_EQ(said.substr(0, said.find(" recording")), fmt::format("lock file of {}", taker)) << said;
  EXPECT_EQ(testutil::ReadFile(file), "1");
  EXPECT_EQ(testutil::NamesIn(dir), (std::vector<std::string>{".zorvin.yaml.tmp-backup", "zorvin.yaml"}));
}

TEST_F(ForeignLockTest, OneStillHeldIsWaitedForAndOneThatCannotBeReplacedIsNamed) {
  {
    // The other user's run is alive: the lock is its own.
    Holder holder(file);
    MakeForeign(lock_file, true);
    std::string said = TakeAndUpdate();
    EXPECT_EQ(said.rfind(fmt::format("lock {}: held by process {} on ", file, holder.pid), 0), 0u) << said;
    EXPECT_EQ(testutil::ReadFile(file), "0");
    holder.Kill();
    stdfs::remove(lock_file);
  }
  struct Case {
    std::string name;
    bool readable;
    mode_t dir_mode;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"the directory refuses the removal", true, 0555,
       fmt::format("lock {}: the lock file {} was left by a run that has ended and cannot be replaced "
                   "(Permission denied); it can be removed",
                   file, lock_file)},
      {"the lock file cannot be read", false, 0755,
       fmt::format("lock {}: cannot open the lock file {} (Permission denied); if no other run is writing {}, "
                   "the lock file can be removed",
                   file, lock_file, file)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testutil::WriteFile(lock_file, "999999999 elsewhere\n");
    MakeForeign(lock_file, c.readable);
    ASSERT_EQ(chmod(dir.c_str(), c.dir_mode), 0);
    EXPECT_EQ(TakeAndUpdate(), c.error);
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    EXPECT_TRUE(stdfs::exists(lock_file));
    EXPECT_EQ(testutil::ReadFile(file), "0");
    stdfs::remove(lock_file);
  }
}

TEST(FileLock, ALinkSharesTheLockOfTheFileItPointsTo) {
  TempDir d;
  testutil::WriteFile(d.file("real.zqm"), "0");
  stdfs::create_symlink(d.file("real.zqm"), d.file("link.zqm"));
  EXPECT_EQ(LockPathOf(d.file("link.zqm")), d.file(".real.zqm.lock"));
  auto lock = FileLock::Acquire(d.file("link.zqm"));
  ASSERT_TRUE(lock.ok()) << lock.error();
  EXPECT_FALSE(FileLock::Acquire(d.file("real.zqm"), std::chrono::milliseconds(0)).ok());
  ASSERT_EQ(lock->Write("1"), nullptr);
  EXPECT_TRUE(stdfs::is_symlink(d.file("link.zqm")));
  EXPECT_EQ(testutil::ReadFile(d.file("real.zqm")), "1");
  lock->Release();
  EXPECT_TRUE(FileLock::Acquire(d.file("real.zqm"), std::chrono::milliseconds(0)).ok());
}

TEST(FileLockDeathTest, TheExitPathRemovesTheLockFilesStillHeldAndTheirTemporaries) {
  TempDir d;
  const std::string file = d.file("zorvin.yaml");
  testutil::WriteFile(file, "0");
  testutil::WriteFile(d.file(".zorvin.yaml.tmp-backup"), "user's");
  EXPECT_EXIT(
      {
        auto lock = FileLock::Acquire(file);
        if (!lock.ok() || !stdfs::exists(LockPathOf(file))) std::_Exit(3);
        auto half = AtomicFile::Create(file);  // a write under way when the process ends
        if (!half.ok() || half->Write("half")) std::_Exit(4);
        proc::Terminate(0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(testutil::NamesIn(d.path()), (std::vector<std::string>{".zorvin.yaml.tmp-backup", "zorvin.yaml"}));
  EXPECT_EQ(testutil::ReadFile(file), "0");
}

}  // namespace
}  // namespace vyx::platform::fs
