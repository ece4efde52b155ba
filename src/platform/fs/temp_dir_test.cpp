/*
 * Checks which directory a run's temporaries land in, what is warned or reported when the usual
 * one cannot be used, and what is left on disk afterwards. A test plants entries in a fresh
 * directory, points TMPDIR at it, stages something, then compares paths, messages and the planted
 * entries. Most runs happen in a child process that hands its findings back as one string, so a
 * changed user, working directory or mount, and the run's own directory, do not carry over to the
 * next case. Several setups use chown, setresuid or mount, which need root's privileges.
 */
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

#include "platform/fs/fs.h"
#include "platform/proc/exit.h"
#include "testutil/testutil.h"

namespace vyx::platform::fs {
namespace {

using testutil::ScopedEnv;
using testutil::TempDir;
namespace stdfs = std::filesystem;

// Uses the effective user of the calling process. Tests whose child switches to user 65534 cannot
// call it in the parent for that child's entry, so they spell out "vyx-65534".
std::string own_name() { return "vyx-" + std::to_string(geteuid()); }

// Uses lstat, so a link yields its own mode and not its target's. The mask 07777 keeps the setuid,
// setgid and sticky bits, so comparing with 0700 also fails when one of those is set.
mode_t permissions_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Runs one child per kind of planted entry and checks two outcomes: the entry is used without a
// warning, or it is left as it was while a sibling directory takes its place under a single
// warning.
TEST(PrivateTemp, AnEntryThatIsNotTheUsersOwnIsLeftAloneAndTheRunMakesItsOwn) {
  struct Case {
    const char* name;
    std::function<void(const std::string& own, TempDir& d)> plant;
    std::string why;  // what the warning says of the entry; empty when it is used
  };
  constexpr uid_t kOther = 65534;
  const std::vector<Case> cases = {
      {"missing: made 0700", [](const std::string&, TempDir&) {}, ""},
      {"the user's own 0700 directory",
       [](const std::string& own, TempDir&) { ASSERT_EQ(mkdir(own.c_str(), 0700), 0); }, ""},
      {"a link to a directory of the user's",
       [](const std::string& own, TempDir& d) {
         // The target is itself a 0700 directory of the user, so being a link is the one thing
         // that can disqualify the entry.
         ASSERT_EQ(mkdir(d.file("elsewhere").c_str(), 0700), 0);
         ASSERT_EQ(symlink(d.file("elsewhere").c_str(), own.c_str()), 0);
       },
       "is a symbolic link of user " + std::to_string(geteuid())},
      {"another user's link",
       [](const std::string& own, TempDir& d) {
         ASSERT_EQ(mkdir(d.file("elsewhere").c_str(), 0700), 0);
         ASSERT_EQ(symlink(d.file("elsewhere").c_str(), own.c_str()), 0);
         // lchown changes the owner of the link itself; the directory behind it still belongs to
         // the user, so the warning must name the link's owner, 65534.
         ASSERT_EQ(lchown(own.c_str(), kOther, kOther), 0);
       },
       "is a symbolic link of user 65534"},
      {"another user's open directory",
       [](const std::string& own, TempDir&) {
         ASSERT_EQ(mkdir(own.c_str(), 0777), 0);
         // mkdir's mode is cut by the umask (0777 under 022 becomes 0755), so the wide mode is set
         // again explicitly.
         ASSERT_EQ(chmod(own.c_str(), 0777), 0);
         ASSERT_EQ(chown(own.c_str(), kOther, kOther), 0);
       },
       "belongs to user 65534"},
      {"another user's 0700 directory",
       [](const std::string& own, TempDir&) {
         ASSERT_EQ(mkdir(own.c_str(), 0700), 0);
         // The mode alone would pass here; the owner is what rules the entry out, even for root,
         // who could open it.
         ASSERT_EQ(chown(own.c_str(), kOther, kOther), 0);
       },
       "belongs to user 65534"},
      {"the user's directory of mode 0755",
       [](const std::string& own, TempDir&) {
         ASSERT_EQ(mkdir(own.c_str(), 0700), 0);
         ASSERT_EQ(chmod(own.c_str(), 0755), 0);
       },
       "belongs to user " + std::to_string(geteuid()) + " with mode 0755, wider than 0700"},
      {"another user's regular file",
       [](const std::string& own, TempDir&) {
         testutil::WriteFile(own, "x");
         ASSERT_EQ(chown(own.c_str(), kOther, kOther), 0);
       },
       "is not a directory (it belongs to user 65534)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir d;
    // The tested user runs in a child (the run's own directory is made once a process), as a user
    // other than the planter when the planter is another.
    const std::string own = d.file(own_name());
    c.plant(own, d);
    struct stat before {};
    // Records the entry's state for the comparison after the run and proves that planting worked.
    // The check goes by the case's name: a name starting with "missing" must have no entry, any
    // other must have one.
    ASSERT_EQ(lstat(own.c_str(), &before) == 0, !std::string(c.name).starts_with("missing"));
    const std::string said = testutil::SaidInChild([&] {
      ScopedEnv tmpdir("TMPDIR", d.path());
      std::vector<std::string> warnings;
      SetTempWarning([&](const std::string& w) { warnings.push_back(w); });
      // Three requests in one process: both staging directories must lie in the directory the
      // first call returned, and the warning must not be repeated by the later calls.
      auto dir = OpenPrivateTemp();
      auto staging = StageInTemp("vyx-plugins");
      auto again = StageInTemp("vyx-iteration");
      if (!dir.ok() || !staging.ok() || !again.ok()) return std::string("failed");
      if (DirOf(staging->path()) != dir->path() || DirOf(again->path()) != dir->path()) return std::string("apart");
      if (permissions_of(dir->path()) != 0700u) return std::string("wide");
      std::string out = dir->path();
      // The string is the directory's path followed by one line per warning, so the parent can
      // check both the choice and the number of warnings.
      for (const auto& w : warnings) out += "\n" + w;
      return out;
    });
    if (c.why.empty()) {
      // Equality with the bare path also proves that no warning was given, since one would have
      // added a line.
      EXPECT_EQ(said, own);
      EXPECT_EQ(permissions_of(own), 0700u);
      continue;
    }
    // One directory of the run's own, one warning naming the entry and its owner.
    const size_t nl = said.find('\n');
    ASSERT_NE(nl, std::string::npos) << said;
    const std::string made = said.substr(0, nl);
    // rfind with position 0 is a prefix test: for the entry "vyx-0" the directory made must begin
    // with "vyx-0-" in the same parent.
    EXPECT_EQ(made.rfind(d.file(own_name() + "-"), 0), 0u) << made;
    // Everything after the first newline is compared, so a second warning would fail the test as
    // well as a wrong text.
    EXPECT_EQ(said.substr(nl + 1), own + " " + c.why +
                                       ": it is not this user's private temporary directory and is left alone; "
                                       "this run keeps its temporary files in " + made + " instead");
    // The entry is untouched: the same file, owner and mode, nothing made in it or through it.
    struct stat after {};
    ASSERT_EQ(lstat(own.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_mode, before.st_mode);
    // symlink_status does not follow links, so a planted link is not listed here; its target is
    // checked separately below.
    if (stdfs::is_directory(stdfs::symlink_status(own))) {
      EXPECT_TRUE(testutil::NamesIn(own).empty());
    }
    if (stdfs::exists(d.file("elsewhere"))) {
      EXPECT_TRUE(testutil::NamesIn(d.file("elsewhere")).empty());
    }
  }
}

// Two processes run in turn against the same planted file: the first is killed and can clean up
// nothing, the second ends through proc::Terminate and must remove both its predecessor's
// directory and its own.
TEST(PrivateTempDeathTest, TheRunsOwnDirectoryGoesAtItsEndAndAKilledRunsWithTheNextRun) {
  TempDir d;
  const std::string own = d.file(own_name());
  testutil::WriteFile(own, "planted");
  ASSERT_EQ(chown(own.c_str(), 65534, 65534), 0);
  ScopedEnv tmpdir("TMPDIR", d.path());
  // A run killed while it used its own directory leaves it.
  EXPECT_EXIT(
      {
        auto staging = StageInTemp("vyx-plugins");
        if (!staging.ok()) std::_Exit(3);
        testutil::WriteFile(staging->path() + "/f", "x");
        raise(SIGKILL);
      },
      ::testing::KilledBySignal(SIGKILL), "warning: .* is not a directory \\(it belongs to user 65534\\)");
  std::vector<std::string> names = testutil::NamesIn(d.path());
  // The two names are the planted file and the killed run's directory.
  ASSERT_EQ(names.size(), 2u) << testing::PrintToString(names);
  // The next run that needs one removes it, and leaves nothing at its own end.
  EXPECT_EXIT(
      {
        auto staging = StageInTemp("vyx-plugins");
        if (!staging.ok()) std::_Exit(3);
        testutil::WriteFile(staging->path() + "/f", "x");
        new StagingDir(std::move(*staging));  // kept until the process ends
        proc::Terminate(0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(testutil::NamesIn(d.path()), std::vector<std::string>{own_name()});
  EXPECT_EQ(testutil::ReadFile(own), "planted");
}

TEST(PrivateTemp, AnotherUsers0700DirectoryThatTheUserCannotOpenIsLeftAlone) {
  TempDir d;
  // User 65534 must be able to create entries in the parent directory; the sticky bit keeps that
  // user from removing or renaming root's entry, as in a shared /tmp.
  ASSERT_EQ(chmod(d.path().c_str(), 01777), 0);
  const std::string planted = d.file("vyx-65534");
  ASSERT_EQ(mkdir(planted.c_str(), 0700), 0);  // root's
  const std::string said = testutil::SaidInChild([&] {
    // Real, effective and saved ids all change, so the child cannot regain root, and opening the
    // planted 0700 directory is truly denied.
    if (setresuid(65534, 65534, 65534) != 0) return std::string("setresuid failed");
    ScopedEnv tmpdir("TMPDIR", d.path());
    // Replaces the default output to standard error; this test looks at the directory chosen, not
    // at the text.
    SetTempWarning([](const std::string&) {});
    auto staging = StageInTemp("vyx-plugins");
    return staging.ok() ? DirOf(staging->path()) : common::TextOf(staging.error());
  });
  EXPECT_EQ(said.rfind(d.file("vyx-65534-"), 0), 0u) << said;
  EXPECT_TRUE(testutil::NamesIn(planted).empty());
}

TEST(SystemTemp, ARelativeTmpdirIsMadeAbsoluteWhereItIsRead) {
  TempDir d;
  ASSERT_EQ(mkdir(d.file("t").c_str(), 0755), 0);
  const std::string said = testutil::SaidInChild([&] {
    // Done in the child, so the test process keeps its own working directory.
    if (chdir(d.path().c_str()) != 0) return std::string("chdir failed");
    ScopedEnv tmpdir("TMPDIR", "t");
    auto staging = StageInTemp("vyx-plugins");
    if (!staging.ok()) return common::TextOf(staging.error());
    // A later change of the working directory changes nothing.
    if (chdir("/") != 0) return std::string("chdir failed");
    // Asks for the directory again from "/": resolving "t" anew would give "/t", so the expected
    // path shows that the first reading was kept.
    return SystemTempDir().Describe() + " " + DirOf(staging->path());
  });
  EXPECT_EQ(said, "the temporary directory " + d.file("t") + " (TMPDIR) " + d.file("t/" + own_name()));
}

TEST(PrivateTemp, OnlyItIsSweptNotTheSharedTemporaryDirectory) {
  TempDir d;
  ScopedEnv tmpdir("TMPDIR", d.path());
  pid_t gone = fork();
  if (gone == 0) _exit(0);
  // Reaping matters: an unreaped child remains a zombie whose pid still counts as existing, and
  // the leftovers named for it might then not look abandoned.
  waitpid(gone, nullptr, 0);
  // What a dead run left where others keep their things, and in the private directory.
  const std::string name = ".vyx-plugins.partial-" + std::to_string(gone) + "-Aa11Bb";
  // The same leftover, marker included, is planted in both places, so its location alone decides
  // whether it is swept.
  for (const std::string& dir : {d.file(name), d.file(own_name() + "/" + name)}) {
    testutil::WriteFile(dir + "/" + kStagingMarker, "vyx staging directory\n");
    testutil::WriteFile(dir + "/f", "x");
  }
  // The directory came into being through the file writes above, with whatever mode those gave;
  // wider than 0700 it would be refused and the sweep would happen elsewhere.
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
    // Gets the value that plant returned, so the expected text can contain the test directory's
    // path. A nullptr makes an empty function, which the loop tests as false.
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
         // User 65534 must be able to pass through the test directory; otherwise the failure would
         // concern reaching "ro" and not writing in it.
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
      // Comes before TMPDIR is set and the directory opened, so the mkdir is tried with the other
      // user's rights.
      if (c.as != 0 && setresuid(c.as, c.as, c.as) != 0) return std::string("setresuid failed");
      ScopedEnv tmpdir("TMPDIR", value);
      auto dir = OpenPrivateTemp();
      if (!dir.ok()) return common::TextOf(dir.error());
      return "ok " + dir->path() + " " + SystemTempDir().Describe();
    });
    if (!c.error) {
      // This case works in the real /tmp, so it holds when the entry there is missing or is
      // already the user's own 0700 directory.
      EXPECT_EQ(said, "ok /tmp/" + own_name() + " the temporary directory /tmp (TMPDIR empty)");
      continue;
    }
    EXPECT_EQ(said, c.error(value));
  }
  // Unset and empty both lead to /tmp, but the source text must tell them apart. Describing the
  // directory creates nothing, so no child is needed.
  ScopedEnv unset("TMPDIR", std::nullopt);
  EXPECT_EQ(SystemTempDir().Describe(), "the temporary directory /tmp (TMPDIR unset)");
}

TEST(SystemTemp, AFullOneSaysSo) {
  // A file system without a free inode, mounted where only a child process sees it.
  TempDir d;
  const std::string full = d.file("full");
  ASSERT_EQ(mkdir(full.c_str(), 0755), 0);
  const std::string said = testutil::SaidInChild([&] {
    // The mounts are made private first, so the tmpfs does not propagate out of the child's
    // namespace; it goes away with the child. Its single inode is taken by its own root directory,
    // so the first mkdir in it fails with "No space left on device".
    if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", full.c_str(), "tmpfs", 0, "size=64k,nr_inodes=1") != 0) {
      return std::string("cannot mount");
    }
    ScopedEnv tmpdir("TMPDIR", full);
    auto staging = StageInTemp("vyx-plugins");
    return staging.ok() ? std::string("made") : common::TextOf(staging.error());
  });
  // Without the privilege to mount, nothing has been tested, so the result is a skip and not a
  // failure.
  if (said == "cannot mount") GTEST_SKIP() << "mounting a file system is not permitted here";
  EXPECT_EQ(said, "the temporary directory " + full + " (TMPDIR) is full: mkdir " + full + "/" + own_name() +
                      ": No space left on device");
}

}  // namespace
}  // namespace vyx::platform::fs
