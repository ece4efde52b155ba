#include "platform/fs/staging.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/proc/exit.h"
#include "testutil/testutil.h"

namespace vyx::platform::fs {
namespace {

using testutil::TempDir;
namespace stdfs = std::filesystem;

std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : stdfs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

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
  EXPECT_EQ(names_in(d.path()), std::vector<std::string>{"mydb"});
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
  EXPECT_EQ(names_in(d.path()), (std::vector<std::string>{"empty", "mydb"}));
  EXPECT_EQ(names_in(final_path), std::vector<std::string>{"connector"});
}

TEST(StagingDir, WithoutACommitNothingStays) {
  TempDir d;
  {
    auto s = StagingDir::Create(d.file("mydb"));
    ASSERT_TRUE(s.ok()) << s.error();
    testutil::WriteFile(s->path() + "/deep/er/file", "half");
  }
  EXPECT_TRUE(names_in(d.path()).empty());
}

TEST(StagingDir, WhatAnEndedOwnerLeftIsRemovedByTheNextOne) {
  TempDir d;
  Sleeper alive;
  const std::string killed = d.file(".mydb.partial-" + std::to_string(dead_pid()) + "-Ab12Cd");
  const std::string other = d.file(".other.partial-" + std::to_string(dead_pid()) + "-Zz99Yy");
  const std::string running = d.file(".x.partial-" + std::to_string(alive.pid) + "-Qq11Ww");
  const std::string own = d.file(".y.partial-" + std::to_string(getpid()) + "-Ee22Rr");
  for (const auto& dir : {killed, other, running, own}) testutil::WriteFile(dir + "/connector/f", "half");
  testutil::WriteFile(d.file("user.partial-1-abcdef/keep"), "user's");  // not a staging name
  auto s = StagingDir::Create(d.file("mydb"));
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_FALSE(stdfs::exists(killed));
  EXPECT_FALSE(stdfs::exists(other));
  EXPECT_TRUE(stdfs::exists(running));  // its process may still be filling it
  EXPECT_TRUE(stdfs::exists(own));      // this process's own
  EXPECT_TRUE(stdfs::exists(d.file("user.partial-1-abcdef/keep")));
  ASSERT_EQ(s->Commit(), nullptr);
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
  EXPECT_TRUE(names_in(d.path()).empty());
}

}  // namespace
}  // namespace vyx::platform::fs
