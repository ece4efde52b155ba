#include "platform/fs/lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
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

// A process that took the lock of `path` and holds it until its input pipe closes (or it is
// killed). Its pid, once it holds the lock.
struct Holder {
  pid_t pid = -1;
  int release_fd = -1;

  explicit Holder(const std::string& path) {
    int ready[2], release[2];
    EXPECT_EQ(pipe(ready), 0);
    EXPECT_EQ(pipe(release), 0);
    pid = fork();
    if (pid == 0) {
      close(ready[0]);
      close(release[1]);
      auto lock = FileLock::Acquire(path);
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

TEST(FileLock, TakingTheLockRemovesTemporariesThatKilledWritersLeft) {
  TempDir d;
  const std::string file = d.file("zorvin.yaml");
  testutil::WriteFile(file, "0");
  const std::vector<std::string> stray = {".zorvin.yaml.tmp-a1B2c3", ".zorvin.yaml.tmp-ZZZZZZ"};
  const std::vector<std::string> kept = {".zorvin.yaml.tmp-short", ".zorvin.yaml.tmp-toolong7", ".other.yaml.tmp-a1B2c3",
                                         "zorvin.yaml.tmp-a1B2c3", ".zorvin.yaml.tmp-a1B2c."};
  for (const auto& n : stray) testutil::WriteFile(d.file(n), "half");
  for (const auto& n : kept) testutil::WriteFile(d.file(n), "user's");
  increment(file);
  for (const auto& n : stray) EXPECT_FALSE(stdfs::exists(d.file(n))) << n;
  for (const auto& n : kept) EXPECT_TRUE(stdfs::exists(d.file(n))) << n;
  EXPECT_EQ(testutil::ReadFile(file), "1");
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

TEST(FileLockDeathTest, TheExitPathRemovesTheLockFilesStillHeld) {
  TempDir d;
  const std::string file = d.file("zorvin.yaml");
  testutil::WriteFile(file, "0");
  EXPECT_EXIT(
      {
        auto lock = FileLock::Acquire(file);
        if (!lock.ok() || !stdfs::exists(LockPathOf(file))) std::_Exit(3);
        proc::Terminate(0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_FALSE(stdfs::exists(LockPathOf(file)));
}

}  // namespace
}  // namespace vyx::platform::fs
