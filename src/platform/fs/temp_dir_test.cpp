#include "platform/fs/temp_dir.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "testutil/testutil.h"

namespace vyx::platform::fs {
namespace {

using testutil::ScopedEnv;
using testutil::TempDir;
namespace stdfs = std::filesystem;

std::string own_name() { return "vyx-" + std::to_string(geteuid()); }

mode_t permissions_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(PrivateTemp, IsMadeOnceAndRefusedWhenAnythingButTheUsersOwn0700Directory) {
  struct Case {
    const char* name;
    std::function<void(const std::string& own, TempDir& d)> plant;
    std::string error;  // after "unsafe temporary directory <own>: "; empty when it is used
  };
  const std::vector<Case> cases = {
      {"missing: made 0700", [](const std::string&, TempDir&) {}, ""},
      {"the user's own 0700 directory",
       [](const std::string& own, TempDir&) { ASSERT_EQ(mkdir(own.c_str(), 0700), 0); }, ""},
      {"a link to a directory of the user's",
       [](const std::string& own, TempDir& d) {
         ASSERT_EQ(mkdir(d.file("elsewhere").c_str(), 0700), 0);
         ASSERT_EQ(symlink(d.file("elsewhere").c_str(), own.c_str()), 0);
       },
       "it is a symbolic link"},
      {"another user's directory",
       [](const std::string& own, TempDir&) {
         ASSERT_EQ(mkdir(own.c_str(), 0700), 0);
         ASSERT_EQ(chown(own.c_str(), 54321, 54321), 0);
       },
       "it belongs to user 54321"},
      {"mode 0755",
       [](const std::string& own, TempDir&) {
         ASSERT_EQ(mkdir(own.c_str(), 0700), 0);
         ASSERT_EQ(chmod(own.c_str(), 0755), 0);
       },
       "its mode is 0755, wider than 0700"},
      {"a regular file", [](const std::string& own, TempDir&) { testutil::WriteFile(own, "x"); },
       "it is not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir d;
    ScopedEnv tmpdir("TMPDIR", d.path());
    const std::string own = d.file(own_name());
    c.plant(own, d);
    auto dir = OpenPrivateTemp();
    auto staging = StageInTemp("vyx-plugins");
    if (c.error.empty()) {
      ASSERT_TRUE(dir.ok()) << dir.error();
      EXPECT_EQ(dir->path(), own);
      EXPECT_EQ(permissions_of(own), 0700u);
      ASSERT_TRUE(staging.ok()) << staging.error();
      EXPECT_EQ(stdfs::path(staging->path()).parent_path(), own);
      continue;
    }
    const std::string want = "unsafe temporary directory " + own + ": " + c.error +
                             " (remove it, or set TMPDIR to another directory)";
    ASSERT_FALSE(dir.ok());
    EXPECT_EQ(common::TextOf(dir.error()), want);
    ASSERT_FALSE(staging.ok());
    EXPECT_EQ(common::TextOf(staging.error()), want);
    // Nothing was made in it or through it.
    if (stdfs::is_directory(stdfs::symlink_status(own))) {
      EXPECT_TRUE(testutil::NamesIn(own).empty());
    }
    if (stdfs::exists(d.file("elsewhere"))) {
      EXPECT_TRUE(testutil::NamesIn(d.file("elsewhere")).empty());
    }
  }
}

TEST(PrivateTemp, OnlyItIsSweptNotTheSharedTemporaryDirectory) {
  TempDir d;
  ScopedEnv tmpdir("TMPDIR", d.path());
  pid_t gone = fork();
  if (gone == 0) _exit(0);
  waitpid(gone, nullptr, 0);
  // What a dead run left where others keep their things, and in the private directory.
  const std::string name = ".vyx-plugins.partial-" + std::to_string(gone) + "-Aa11Bb";
  for (const std::string& dir : {d.file(name), d.file(own_name() + "/" + name)}) {
    testutil::WriteFile(dir + "/" + kStagingMarker, "vyx staging directory\n");
    testutil::WriteFile(dir + "/f", "x");
  }
  ASSERT_EQ(chmod(d.file(own_name()).c_str(), 0700), 0);
  auto staging = StageInTemp("vyx-plugins");
  ASSERT_TRUE(staging.ok()) << staging.error();
  EXPECT_EQ(testutil::ReadFile(d.file(name + "/f")), "x");
  EXPECT_FALSE(stdfs::exists(d.file(own_name() + "/" + name)));
}

TEST(SystemTemp, ErrorsNameTheVariableAndThePath) {
  struct Case {
    const char* name;
    std::function<std::string(TempDir& d)> plant;  // TMPDIR's value
    std::function<std::string(const std::string& tmpdir)> error;  // empty: it is used
    uid_t as = 0;  // the user who runs (in a child process)
  };
  const std::vector<Case> cases = {
      {"empty: the default", [](TempDir&) { return std::string(); }, nullptr},
      {"missing", [](TempDir& d) { return d.file("nope"); },
       [](const std::string& t) { return "the temporary directory " + t + " (TMPDIR) does not exist"; }},
      {"a dangling link",
       [](TempDir& d) {
         EXPECT_EQ(symlink(d.file("gone").c_str(), d.file("link").c_str()), 0);
         return d.file("link");
       },
       [](const std::string& t) {
         return "the temporary directory " + t + " (TMPDIR) is a link to " + stdfs::path(t).parent_path().string() +
                "/gone, which does not exist";
       }},
      {"a regular file",
       [](TempDir& d) {
         testutil::WriteFile(d.file("file"), "x");
         return d.file("file");
       },
       [](const std::string& t) { return "the temporary directory " + t + " (TMPDIR) is not a directory"; }},
      {"not writable by the user",
       [](TempDir& d) {
         EXPECT_EQ(chmod(d.path().c_str(), 0755), 0);
         EXPECT_EQ(mkdir(d.file("ro").c_str(), 0755), 0);
         return d.file("ro");
       },
       [](const std::string& t) {
         return "the temporary directory " + t + " (TMPDIR) is not writable: mkdir " + t +
                "/vyx-65534: Permission denied";
       },
       65534},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir d;
    const std::string value = c.plant(d);
    const std::string said = testutil::SaidInChild([&] {
      if (c.as != 0 && setresuid(c.as, c.as, c.as) != 0) return std::string("setresuid failed");
      ScopedEnv tmpdir("TMPDIR", value);
      auto dir = OpenPrivateTemp();
      if (!dir.ok()) return common::TextOf(dir.error());
      return "ok " + dir->path() + " " + SystemTempDir().Describe();
    });
    if (!c.error) {
      EXPECT_EQ(said, "ok /tmp/" + own_name() + " the temporary directory /tmp (TMPDIR empty)");
      continue;
    }
    EXPECT_EQ(said, c.error(value));
  }
  ScopedEnv unset("TMPDIR", std::nullopt);
  EXPECT_EQ(SystemTempDir().Describe(), "the temporary directory /tmp (TMPDIR unset)");
}

TEST(SystemTemp, AFullOneSaysSo) {
  // A file system without a free inode, mounted where only a child process sees it.
  TempDir d;
  const std::string full = d.file("full");
  ASSERT_EQ(mkdir(full.c_str(), 0755), 0);
  const std::string said = testutil::SaidInChild([&] {
    if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", full.c_str(), "tmpfs", 0, "size=64k,nr_inodes=1") != 0) {
      return std::string("cannot mount");
    }
    ScopedEnv tmpdir("TMPDIR", full);
    auto staging = StageInTemp("vyx-plugins");
    return staging.ok() ? std::string("made") : common::TextOf(staging.error());
  });
  if (said == "cannot mount") GTEST_SKIP() << "mounting a file system is not permitted here";
  EXPECT_EQ(said, "the temporary directory " + full + " (TMPDIR) is full: mkdir " + full + "/" + own_name() +
                      ": No space left on device");
}

}  // namespace
}  // namespace vyx::platform::fs
