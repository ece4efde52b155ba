#include "platform/fs/staging.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/fs/final_step.h"
#include "platform/proc/exit.h"
#include "platform/signals/signals.h"
#include "testutil/testutil.h"

namespace vyx::platform::fs {
namespace {

using testutil::TempDir;
namespace stdfs = std::filesystem;

// A process that never ends on its own: its id is a live one that owns nothing.
struct Sleeper {
  pid_t pid = fork();
  Sleeper() {
    if (pid == 0) {
      pause();
      _exit(0);
    }
  }
  ~Sleeper() {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
};

// The id of a process that has ended and been reaped.
pid_t dead_pid() {
  pid_t pid = fork();
  if (pid == 0) _exit(0);
  waitpid(pid, nullptr, 0);
  return pid;
}

TEST(StagingDir, TheDirectoryAppearsWholeAtCommit) {
  TempDir d;
  const std::string final_path = d.file("mydb");
  {
    auto s = StagingDir::Create(final_path);
    ASSERT_TRUE(s.ok()) << s.error();
    EXPECT_EQ(s->path().rfind(d.file(".mydb.partial-" + std::to_string(getpid()) + "-"), 0), 0u) << s->path();
    testutil::WriteFile(s->path() + "/connector/a.zqm", "a");
    EXPECT_FALSE(stdfs::exists(final_path));
    ASSERT_EQ(s->Commit(), nullptr);
  }
  EXPECT_EQ(testutil::NamesIn(d.path()), std::vector<std::string>{"mydb"});
  EXPECT_EQ(testutil::ReadFile(final_path + "/connector/a.zqm"), "a");
  struct stat st {};
  ASSERT_EQ(stat(final_path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);

  // An empty directory in the way is replaced; one with anything in it is refused and kept.
  stdfs::create_directory(d.file("empty"));
  auto s = StagingDir::Create(d.file("empty"));
  ASSERT_TRUE(s.ok()) << s.error();
  testutil::WriteFile(s->path() + "/x", "x");
  ASSERT_EQ(s->Commit(), nullptr);
  EXPECT_EQ(testutil::ReadFile(d.file("empty/x")), "x");
  {
    auto taken = StagingDir::Create(final_path);
    ASSERT_TRUE(taken.ok()) << taken.error();
    testutil::WriteFile(taken->path() + "/other", "other");
    Error err = taken->Commit();
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(common::TextOf(err), final_path + " is not empty");
  }
  EXPECT_EQ(testutil::NamesIn(d.path()), (std::vector<std::string>{"empty", "mydb"}));
  EXPECT_EQ(testutil::NamesIn(final_path), std::vector<std::string>{"connector"});
}

TEST(StagingDir, WithoutACommitNothingStays) {
  TempDir d;
  {
    auto s = StagingDir::Create(d.file("mydb"));
    ASSERT_TRUE(s.ok()) << s.error();
    testutil::WriteFile(s->path() + "/deep/er/file", "half");
  }
  EXPECT_TRUE(testutil::NamesIn(d.path()).empty());
}

// Makes `dir` look like a staging directory the tool left: marked, with some content.
void leave_marked(const std::string& dir) {
  testutil::WriteFile(dir + "/" + kStagingMarker, "vyx staging directory\n");
  testutil::WriteFile(dir + "/connector/f", "half");
}

// Puts the last change of `dir` an hour back.
void age(const std::string& dir) {
  struct timespec times[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, dir.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// A staging directory for `final_path` that a process killed while filling it left; its path.
std::string killed_while_staging(const std::string& final_path) {
  int ready[2];
  EXPECT_EQ(pipe(ready), 0);
  pid_t pid = fork();
  if (pid == 0) {
    close(ready[0]);
    auto s = StagingDir::Create(final_path);
    if (!s.ok()) _exit(2);
    testutil::WriteFile(s->path() + "/connector/f", "half");
    if (write(ready[1], s->path().data(), s->path().size()) < 0) _exit(3);
    close(ready[1]);
    pause();
    _exit(0);
  }
  close(ready[1]);
  char buf[512];
  ssize_t n = read(ready[0], buf, sizeof buf);  // one write of less than a pipe's buffer
  std::string path(buf, static_cast<size_t>(std::max<ssize_t>(n, 0)));
  close(ready[0]);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  EXPECT_TRUE(stdfs::exists(path + "/connector/f")) << path;
  return path;
}

TEST(StagingDir, WhatAnEndedOwnerLeftIsRemovedByTheNextOne) {
  TempDir d;
  Sleeper alive;
  const std::string killed = killed_while_staging(d.file("mydb"));
  const std::string other = d.file(".other.partial-" + std::to_string(dead_pid()) + "-Zz99Yy");
  const std::string running = d.file(".x.partial-" + std::to_string(alive.pid) + "-Qq11Ww");
  const std::string own = d.file(".y.partial-" + std::to_string(getpid()) + "-Ee22Rr");
  for (const auto& dir : {other, running, own}) leave_marked(dir);
  // Directories of the user's, some named like staging directories of ended processes.
  const std::vector<std::string> users = {d.file("user.partial-1-abcdef"), d.file(".notes.partial-1-backup"),
                                          d.file(".old.partial-99999999-saved1"),
                                          d.file(".z.partial-" + std::to_string(dead_pid()) + "-Ab12Cd")};
  for (const auto& dir : users) {
    testutil::WriteFile(dir + "/keep", "user's");
    age(dir);
  }
  auto s = StagingDir::Create(d.file("mydb"));
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_FALSE(stdfs::exists(killed));
  EXPECT_FALSE(stdfs::exists(other));
  EXPECT_TRUE(stdfs::exists(running));  // its process may still be filling it
  EXPECT_TRUE(stdfs::exists(own));      // this process's own
  for (const auto& dir : users) EXPECT_EQ(testutil::ReadFile(dir + "/keep"), "user's") << dir;
  ASSERT_EQ(s->Commit(), nullptr);
  EXPECT_EQ(testutil::NamesIn(d.file("mydb")), std::vector<std::string>{});  // the marker stays behind
}

TEST(StagingDir, StagingNames) {
  struct Case {
    std::string name;
    bool staging;
  };
  for (const Case& c : std::vector<Case>{{".mydb.partial-123-Ab12Cd", true},
                                         {".a.partial-1-000000", true},
                                         {".my.db.partial-42-zzzzzz", true},
                                         {"mydb.partial-123-Ab12Cd", false},
                                         {".mydb.partial--Ab12Cd", false},
                                         {".mydb.partial-12x-Ab12Cd", false},
                                         {".mydb.partial-123-Ab12C", false},
                                         {".mydb.partial-123-Ab12C.", false},
                                         {"..partial-123-Ab12Cd", false},
                                         {".mydb.partial-1234567890-Ab12Cd", false},
                                         {"mydb", false}}) {
    EXPECT_EQ(IsStagingName(c.name), c.staging) << c.name;
  }
}

TEST(StagingDirDeathTest, TheExitPathRemovesTheDirectoriesStillBeingBuilt) {
  TempDir d;
  EXPECT_EXIT(
      {
        auto s = StagingDir::Create(d.file("mydb"));
        if (!s.ok()) std::_Exit(3);
        testutil::WriteFile(s->path() + "/connector/f", "half");
        proc::Terminate(0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_TRUE(testutil::NamesIn(d.path()).empty());
}

TEST(StagingDirDeathTest, AKillRightAfterTheDirectoryIsMadeLeavesAnEmptyOneThatTheNextRunRemoves) {
  TempDir d;
  EXPECT_EXIT(
      {
        SetAfterMakeForTesting([](const std::string&) { raise(SIGKILL); });
        (void)StagingDir::Create(d.file("mydb"));
        std::_Exit(3);
      },
      ::testing::KilledBySignal(SIGKILL), "");
  const std::vector<std::string> left = testutil::NamesIn(d.path());
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(IsStagingName(left[0])) << left[0];
  EXPECT_TRUE(testutil::NamesIn(d.file(left[0])).empty());  // made, not yet marked
  // An empty unmarked one whose maker still runs stays: it may be about to mark it.
  Sleeper alive;
  const std::string running = d.file(".x.partial-" + std::to_string(alive.pid) + "-Qq11Ww");
  stdfs::create_directory(running);
  auto s = StagingDir::Create(d.file("other"));
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_FALSE(stdfs::exists(d.file(left[0])));
  EXPECT_TRUE(stdfs::exists(running));
}

TEST(StagingDirDeathTest, ASignalWhileTheDirectoryIsMadeWaitsForItsMarkAndThenRemovesIt) {
  TempDir d;
  EXPECT_EXIT(
      {
        signals::Install(signals::Interrupts::kEnd);
        SetAfterMakeForTesting([](const std::string&) {
          testutil::SendFromOutside(SIGTERM);
          // The exit path has begun and waits for this step; it would have left the directory
          // unmarked had it ended the process here.
          if (!testutil::Eventually([] { return proc::Ending(); })) std::_Exit(6);
        });
        auto s = StagingDir::Create(d.file("mydb"));
        std::this_thread::sleep_for(std::chrono::minutes(1));
        std::_Exit(s.ok() ? 4 : 5);
      },
      ::testing::KilledBySignal(SIGTERM), "");
  EXPECT_TRUE(testutil::NamesIn(d.path()).empty());
}

TEST(StagingDirDeathTest, TheExitPathStopsTheWritersOfADirectoryBeforeItRemovesIt) {
  // A thread keeps writing files into the directory, each as a final step (as the unpacking of a
  // package does), while a signal ends the process: nothing of the directory is left.
  TempDir d;
  EXPECT_EXIT(
      {
        signals::Install(signals::Interrupts::kEnd);
        auto s = StagingDir::Create(d.file("mydb"));
        if (!s.ok()) std::_Exit(3);
        std::atomic<int> written{0};
        std::thread([&] {
          for (int i = 0;; ++i) {
            FinalStep step;
            if (!step.allowed()) return;
            testutil::WriteFile(s->path() + "/dir" + std::to_string(i % 7) + "/f" + std::to_string(i), "x");
            written.fetch_add(1);
          }
        }).detach();
        if (!testutil::Eventually([&] { return written.load() > 50; })) std::_Exit(3);
        testutil::SendFromOutside(SIGTERM);
        std::this_thread::sleep_for(std::chrono::minutes(1));
        std::_Exit(4);
      },
      ::testing::KilledBySignal(SIGTERM), "");
  EXPECT_TRUE(testutil::NamesIn(d.path()).empty());
}

}  // namespace
}  // namespace vyx::platform::fs
