#include "plugins/move.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <thread>

#include "platform/fs/fs.h"
#include "platform/fs/temp_dir.h"
#include "platform/proc/exit.h"
#include "platform/fs/staging.h"
#include "testutil/testutil.h"

namespace vyx::plugins {
namespace {

namespace stdfs = std::filesystem;
using testutil::ReadFile;
using testutil::TempDir;
using testutil::WriteFile;

mode_t ModeOf(const std::string& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(PluginPaths, IsSubPathAndReplaceBase) {
  struct Case {
    const char *base, *path, *rel;
    bool ok;
  } cases[] = {
      {"/a/b", "/a/b/c", "c", true},      {"/a/b", "/a/b", ".", true},        {"/a/b/", "/a/b/c/../d", "d", true},
      {"/a/b", "/a/bc", "", false},       {"/a/b", "/a", "", false},          {"/a/b", "/a/b/../x", "", false},
      {"/a/b", "/a/b/..foo", "..foo", false},  // a first element starting with two dots counts as outside
      {"/a/b", "relative", "", false},    {"a", "a/b", "b", true},            {"/", "/x", "x", true},
  };
  for (const auto& c : cases) {
    auto [rel, ok] = IsSubPath(c.base, c.path);
    EXPECT_EQ(ok, c.ok) << c.base << " " << c.path;
    EXPECT_EQ(rel, c.ok ? std::string(c.rel) : std::string()) << c.base << " " << c.path;
  }
  EXPECT_EQ(*ReplaceBase("/s/x/y", "/s", "/t"), "/t/x/y");
  auto bad = ReplaceBase("/elsewhere/y", "/s", "/t");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(common::TextOf(bad.error()), "can't replace \"/s\" in \"/elsewhere/y\", it is not a subpath");
  EXPECT_EQ(*Rel("/a/b/c", "/a/x"), "../../x");
}

class MoveTest : public ::testing::Test {
 protected:
  MoveTest() {
    src = tmp.file("src");
    dst = tmp.file("dst");
    stdfs::create_directories(src + "/bin");
    stdfs::create_directories(dst);
    WriteFile(src + "/bin/tool", "tool");
    ::chmod((src + "/bin/tool").c_str(), 0755);
    WriteFile(src + "/README.md", "readme");
    WriteFile(src + "/.hidden", "h");
    WriteFile(src + "/LICENSE", "l");
  }
  TempDir tmp;
  std::string src, dst;
};

TEST_F(MoveTest, GlobMatchesByElementInLexicalOrder) {
  struct Case {
    const char* pattern;
    std::vector<std::string> want;
  } cases[] = {
      {"*", {".hidden", "LICENSE", "README.md", "bin"}},
      {"*.md", {"README.md"}},
      {"?ICENSE", {"LICENSE"}},
      {"[A-Z]*", {"LICENSE", "README.md"}},
      {"[^A-Z.]*", {"bin"}},
      {"bin/*", {"bin/tool"}},
      {"*/t??l", {"bin/tool"}},
      {"nothing*", {}},
      {"bin/tool", {"bin/tool"}},
  };
  for (const auto& c : cases) {
    auto got = Glob(src, c.pattern);
    ASSERT_TRUE(got.ok()) << c.pattern;
    std::vector<std::string> want;
    for (const auto& w : c.want) want.push_back(src + "/" + w);
    EXPECT_EQ(*got, want) << c.pattern;
  }
  for (const char* bad : {"[", "[a-", "x\\", "[]"}) EXPECT_FALSE(Glob(src, bad).ok()) << bad;
}

TEST_F(MoveTest, FindMoveTargetsRules) {
  // Direct move keeping the name with "." and renaming otherwise.
  auto m = findMoveTargets(src, dst, "bin/tool", ".");
  ASSERT_TRUE(m.ok()) << common::TextOf(m.error());
  ASSERT_EQ(m->size(), 1u);
  EXPECT_EQ((*m)[0].from, src + "/bin/tool");
  EXPECT_EQ((*m)[0].to, dst + "/tool");
  m = findMoveTargets(src, dst, "bin/tool", "x/renamed");
  ASSERT_TRUE(m.ok());
  EXPECT_EQ((*m)[0].to, dst + "/x/renamed");
  // A pattern moves each match under its own name into TO.
  m = findMoveTargets(src, dst, "*.md", "docs");
  ASSERT_TRUE(m.ok());
  ASSERT_EQ(m->size(), 1u);
  EXPECT_EQ((*m)[0].to, dst + "/docs/README.md");

  struct Bad {
    const char *from, *to, *want;
  } bad[] = {
      {"bin/tool", "x/", "the provided path is not clean, \"x/\" should be \"x\""},
      {"bin/tool", "./x", "the provided path is not clean, \"./x\" should be \"x\""},
      {"nope*", ".", "no files in the plugin archive matched the glob pattern=nope*"},
      {"../src/LICENSE", ".", nullptr},  // out of bounds (direct move)
      {"../missing", ".", "no files in the plugin archive matched the glob pattern=../missing"},
      {"[", ".", "could not get files using a glob string: syntax error in pattern"},
  };
  for (const auto& b : bad) {
    auto r = findMoveTargets(src + "/bin", dst, b.from, b.to);
    ASSERT_FALSE(r.ok()) << b.from << " " << b.to;
    if (b.want) {
      EXPECT_EQ(common::TextOf(r.error()), b.want);
    }
  }
  auto oob = findMoveTargets(src + "/bin", dst, "../LICENSE", ".");
  EXPECT_EQ(common::TextOf(oob.error()),
            "failed to detect single move operation: can't move, move target {" + src + "/LICENSE " + dst +
                "/LICENSE} is out of bounds from=\"" + src + "/bin\", to=\"" + dst + "\"");
  auto up = findMoveTargets(src, dst, "bin/tool", "..");
  EXPECT_FALSE(up.ok());
  auto upPattern = findMoveTargets(src, dst, "*.md", "..");
  ASSERT_FALSE(upPattern.ok());
  EXPECT_NE(common::TextOf(upPattern.error()).find("is not a subpath"), std::string::npos);
}

// With a relative TMPDIR the move directory's path is relative: the moves by a pattern are checked
// against it taken from the current directory, like every other path of the move.
TEST_F(MoveTest, ARelativeTemporaryDirectoryTakesMovesByAPattern) {
  const std::string cwd = stdfs::current_path().string();
  auto relative_dst = Rel(cwd, dst);
  ASSERT_TRUE(relative_dst.ok());
  auto m = findMoveTargets(src, *relative_dst, "*.md", "docs");
  ASSERT_TRUE(m.ok()) << common::TextOf(m.error());
  ASSERT_EQ(m->size(), 1u);
  EXPECT_EQ((*m)[0].to, dst + "/docs/README.md");

  stdfs::create_directories(tmp.file("t"));
  testutil::ScopedEnv tmpdir("TMPDIR", *Rel(cwd, tmp.file("t")));
  const std::string ver = tmp.file("store/p/1.0.0");
  ASSERT_EQ(moveToInstallDir(src, ver, std::vector<FileOperation>{{"*.md", "docs"}, {"bin", "."}}), nullptr);
  EXPECT_EQ(ReadFile(ver + "/docs/README.md"), "readme");
  EXPECT_EQ(ReadFile(ver + "/bin/tool"), "tool");
}

TEST_F(MoveTest, MoveToInstallDirAssemblesTheVersionDirectory) {
  std::string ver = tmp.file("store/p/1.0.0");
  std::vector<FileOperation> ops = {{"bin", "."}, {"*.md", "docs"}, {"LICENSE", "docs/COPYING"}};
  ASSERT_EQ(moveToInstallDir(src, ver, ops), nullptr);
  EXPECT_EQ(ReadFile(ver + "/bin/tool"), "tool");
  EXPECT_EQ(ModeOf(ver + "/bin/tool"), 0755u);
  EXPECT_EQ(ReadFile(ver + "/docs/README.md"), "readme");
  EXPECT_EQ(ReadFile(ver + "/docs/COPYING"), "l");
  EXPECT_FALSE(stdfs::exists(ver + "/.hidden"));
  EXPECT_TRUE(stdfs::exists(src + "/.hidden"));  // not named: stays in staging
  EXPECT_EQ(ModeOf(ver), 0700u);              // the temporary directory's mode
}

TEST_F(MoveTest, AbsentOperationsGiveAnEmptyVersionDirectoryAndFailuresLeaveNone) {
  std::string ver = tmp.file("store/p/1.0.0");
  ASSERT_EQ(moveToInstallDir(src, ver, std::nullopt), nullptr);
  EXPECT_TRUE(stdfs::is_directory(ver));
  EXPECT_TRUE(stdfs::is_empty(ver));

  std::string ver2 = tmp.file("store/p/2.0.0");
  Error err = moveToInstallDir(src, ver2, std::vector<FileOperation>{{"missing*", "."}});
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(common::TextOf(err),
            "failed to move files: failed moving files: could not find move targets: no files in the plugin "
            "archive matched the glob pattern=missing*");
  EXPECT_FALSE(stdfs::exists(ver2));
  EXPECT_TRUE(stdfs::is_directory(tmp.file("store/p")));
}

// The entries of a directory, for a check that nothing was left beside the version directory.
std::vector<std::string> EntriesOf(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : stdfs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Across file systems the version directory is copied into a staging directory beside it and put
// in place by one rename: a kill in the middle of the copy leaves no version directory (a half one
// would count as installed), and the next install sweeps what the killed one left, beside the
// version directory and in the private temporary directory, and succeeds. A version directory
// another run put in place meanwhile is kept.
TEST_F(MoveTest, AcrossFileSystemsTheVersionDirectoryIsWholeOrMissing) {
  const auto cross_device = [](const std::string&, const std::string&) { return EXDEV; };
  const std::vector<FileOperation> ops = {{"bin", "."}, {"*.md", "docs"}, {"LICENSE", "docs/COPYING"}};
  const std::string store = tmp.file("store/p");
  const std::string ver = store + "/1.0.0";

  // Killed after the first file of the copy beside the version directory is written.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    platform::fs::Seam seam;
    seam.Written = [&](const std::string& path) {
      if (path.rfind(store + "/", 0) == 0) ::kill(::getpid(), SIGKILL);  // beside the version directory
    };
    seam.RenameFault = cross_device;
    (void)moveToInstallDir(src, ver, ops, &seam);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  EXPECT_FALSE(stdfs::exists(ver));
  ASSERT_EQ(EntriesOf(store).size(), 1u);  // the killed copy's staging directory
  EXPECT_NE(EntriesOf(store)[0], "1.0.0");

  // The killed run's move directory is in the private temporary directory until the next run.
  auto private_temp = platform::fs::OpenPrivateTemp();
  ASSERT_TRUE(private_temp.ok()) << common::TextOf(private_temp.error());
  auto killed_runs = [&] {
    std::vector<std::string> out;
    for (const auto& name : EntriesOf(private_temp->path())) {
      if (name.find(".partial-" + std::to_string(pid) + "-") != std::string::npos) out.push_back(name);
    }
    return out;
  };
  EXPECT_EQ(killed_runs().size(), 1u);

  platform::fs::Seam across{.RenameFault = cross_device};
  ASSERT_EQ(moveToInstallDir(src, ver, ops, &across), nullptr);
  EXPECT_EQ(killed_runs(), std::vector<std::string>{});
  EXPECT_EQ(EntriesOf(store), std::vector<std::string>{"1.0.0"});
  EXPECT_EQ(ReadFile(ver + "/bin/tool"), "tool");
  EXPECT_EQ(ModeOf(ver + "/bin/tool"), 0755u);
  EXPECT_EQ(ReadFile(ver + "/docs/README.md"), "readme");
  EXPECT_EQ(ReadFile(ver + "/docs/COPYING"), "l");

  // Another run puts the version in place while this one copies: its directory stays, this
  // run's copy goes, and the install is done.
  const std::string ver2 = store + "/2.0.0";
  platform::fs::Seam other;
  other.AfterMake = [&](const std::string&) { WriteFile(ver2 + "/theirs", "t"); };
  other.RenameFault = cross_device;
  ASSERT_EQ(moveToInstallDir(src, ver2, ops, &other), nullptr);
  EXPECT_EQ(EntriesOf(ver2), std::vector<std::string>{"theirs"});
  EXPECT_EQ(EntriesOf(store), (std::vector<std::string>{"1.0.0", "2.0.0"}));
}

// On one file system the rename puts the version directory in place; one already there (another
// run's) is kept, not replaced.
TEST_F(MoveTest, AVersionDirectoryAlreadyInPlaceIsKept) {
  const std::string ver = tmp.file("store/p/1.0.0");
  WriteFile(ver + "/theirs", "t");
  ASSERT_EQ(moveToInstallDir(src, ver, std::vector<FileOperation>{{"bin", "."}}), nullptr);
  EXPECT_EQ(EntriesOf(ver), std::vector<std::string>{"theirs"});
  EXPECT_EQ(EntriesOf(tmp.file("store/p")), std::vector<std::string>{"1.0.0"});
}

// The exit path begun at a rename of an install: it either waits for the rename (a final step of
// the move directory's writer) or refuses it, so the version directory is whole or missing, and
// the move directory is removed whole (or, cut short, left marked for the next run's sweep), never
// left unmarked with something in it.
struct ExitAtRename {
  const char* name;
  int at;  // the rename (0: the first move, 2: the version directory put in place)
  enum When {
    kBefore,         // begun before the rename, which is let go once the path has begun
    kDuringRemoval,  // the same, let go once the path is removing the move directory's files
    kUnderWay,       // begun once the rename is done, its final step not yet ended
  } when;
};

class ExitDuringInstallTest : public MoveTest, public ::testing::WithParamInterface<ExitAtRename> {};

// A child process installs; at rename `at` another thread begins the exit path, and the rename is
// let go once the path has begun (or once it has begun removing the move directory's files), or
// the path is begun once the rename is done, within its final step. Nothing but the exit path ends
// the child.
TEST_P(ExitDuringInstallTest, TheVersionDirectoryIsWholeOrMissing) {
  const ExitAtRename c = GetParam();
  constexpr int kFiles = 4000;  // enough that removing them takes a while
  for (int i = 0; i < kFiles; ++i) WriteFile(src + "/bin/f" + std::to_string(i), "x");
  const std::vector<FileOperation> ops = {{"bin", "."}, {"LICENSE", "."}};
  const std::string store = tmp.file("store/p");
  const std::string ver = store + "/1.0.0";
  stdfs::create_directories(store);

  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int renames = 0;
    std::atomic<bool> fired{false};
    auto begin_exit = [&] {
      fired = true;
      std::thread([] { platform::proc::Terminate(0); }).detach();
      if (!testutil::Eventually([] { return platform::proc::Ending(); })) std::_Exit(7);
    };
    platform::fs::Seam seam;
    seam.Written = [&](const std::string&) {
      if (c.when == ExitAtRename::kUnderWay && renames == c.at + 1 && !fired) begin_exit();
    };
    seam.RenameFault = [&](const std::string& from, const std::string& to) {
      if (renames++ != c.at || c.when == ExitAtRename::kUnderWay) return 0;
      begin_exit();
      if (c.when == ExitAtRename::kDuringRemoval) {
        // The exit path lists the move directory and removes the files of its "bin" first.
        const std::string moving = to == ver ? from : platform::fs::DirOf(to);  // the assembled directory
        const std::string moved_bin = moving + "/bin";
        if (!testutil::Eventually([&] { return testutil::NamesIn(moved_bin).size() < kFiles; })) std::_Exit(8);
      }
      return 0;
    };
    (void)moveToInstallDir(src, ver, ops, &seam);
    platform::proc::Terminate(fired ? 0 : 9);  // waits for the exit path begun by the seam
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  // Whole or missing, and nothing else beside it; whole when the rename that puts it in place was
  // under way.
  if (c.when == ExitAtRename::kUnderWay && c.at == 2) {
    EXPECT_TRUE(stdfs::exists(ver));
  }
  if (stdfs::exists(ver)) {
    ASSERT_EQ(EntriesOf(ver), (std::vector<std::string>{"LICENSE", "bin"}));
    EXPECT_EQ(EntriesOf(ver + "/bin").size(), static_cast<size_t>(kFiles) + 1);
    EXPECT_EQ(ReadFile(ver + "/bin/tool"), "tool");
  }
  EXPECT_EQ(EntriesOf(store).size(), stdfs::exists(ver) ? 1u : 0u);
  // The child's move directory: gone, or still marked as the tool's (the next run sweeps it).
  auto private_temp = platform::fs::OpenPrivateTemp();
  ASSERT_TRUE(private_temp.ok()) << common::TextOf(private_temp.error());
  for (const auto& name : EntriesOf(private_temp->path())) {
    if (name.find(".partial-" + std::to_string(pid) + "-") == std::string::npos) continue;
    EXPECT_TRUE(stdfs::is_regular_file(private_temp->path() + "/" + name + "/" + platform::fs::kStagingMarker))
        << name << " is left unmarked";
  }
}

INSTANTIATE_TEST_SUITE_P(AtEachRename, ExitDuringInstallTest,
                         ::testing::Values(ExitAtRename{"FirstMove", 0, ExitAtRename::kBefore},
                                           ExitAtRename{"SecondMove", 1, ExitAtRename::kBefore},
                                           ExitAtRename{"Placing", 2, ExitAtRename::kBefore},
                                           ExitAtRename{"SecondMoveDuringRemoval", 1, ExitAtRename::kDuringRemoval},
                                           ExitAtRename{"PlacingDuringRemoval", 2, ExitAtRename::kDuringRemoval},
                                           ExitAtRename{"SecondMoveUnderWay", 1, ExitAtRename::kUnderWay},
                                           ExitAtRename{"PlacingUnderWay", 2, ExitAtRename::kUnderWay}),
                         [](const auto& info) { return std::string(info.param.name); });

// The renames and copies go into a staging directory through its writer.
class WriterMoveTest : public MoveTest {
 protected:
  WriterMoveTest() : stage(*platform::fs::StagingDir::Create(dst + "/result")), in(stage.path()) {}
  platform::fs::StagingDir stage;
  std::string in;  // the staging directory's path
};

TEST_F(WriterMoveTest, LaterTargetWinsAndDirectoryInTheWayIsReplaced) {
  stdfs::create_directories(in + "/x/old");
  WriteFile(in + "/x/old/f", "old");
  ASSERT_EQ(renameOrCopy(stage.Writer(), src + "/README.md", in + "/x"), nullptr);
  EXPECT_EQ(ReadFile(in + "/x"), "readme");
  // Nothing outside the staging directory is written.
  Error outside = renameOrCopy(stage.Writer(), src + "/LICENSE", dst + "/L");
  EXPECT_NE(common::TextOf(outside).find("outside the staging directory " + in), std::string::npos)
      << common::TextOf(outside);
  EXPECT_TRUE(stdfs::exists(src + "/LICENSE"));
}

TEST_F(WriterMoveTest, CrossDeviceRenameFallsBackToCopy) {
  int calls = 0;
  platform::fs::Seam seam{.RenameFault = [&](const std::string&, const std::string&) {
    ++calls;
    return EXDEV;
  }};
  ASSERT_EQ(renameOrCopy(stage.Writer().WithSeam(&seam), src, in + "/copy"), nullptr);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(ReadFile(in + "/copy/bin/tool"), "tool");
  EXPECT_EQ(ModeOf(in + "/copy/bin/tool"), 0755u);
  EXPECT_EQ(ReadFile(in + "/copy/.hidden"), "h");
  EXPECT_TRUE(stdfs::exists(src + "/bin/tool"));  // the source stays after a copy

  platform::fs::Seam denied{.RenameFault = [](const std::string&, const std::string&) { return EACCES; }};
  Error err = renameOrCopy(stage.Writer().WithSeam(&denied), src + "/LICENSE", in + "/L");
  ASSERT_NE(err, nullptr);
  EXPECT_FALSE(isCrossDeviceRenameErr(err));
  EXPECT_EQ(common::TextOf(err), "rename " + src + "/LICENSE " + in + "/L: Permission denied");
}

TEST_F(WriterMoveTest, ACopiedTreeTakesLinksInsideAsTheirFilesAndRefusesLinksOutside) {
  WriteFile(tmp.file("secret"), "s");
  stdfs::create_symlink("bin/tool", src + "/tool_link");
  ASSERT_EQ(copyTree(stage.Writer(), src, in + "/copy"), nullptr);
  EXPECT_FALSE(stdfs::is_symlink(in + "/copy/tool_link"));
  EXPECT_EQ(ReadFile(in + "/copy/tool_link"), "tool");
  EXPECT_EQ(ModeOf(in + "/copy/tool_link"), 0755u);  // the mode of the file, not of the link

  stdfs::create_symlink(tmp.file("secret"), src + "/out_link");
  Error err = copyTree(stage.Writer(), src, in + "/copy2");
  ASSERT_NE(err, nullptr);
  EXPECT_NE(common::TextOf(err).find(src + "/out_link: symbolic link leads outside the walked directory"),
            std::string::npos)
      << common::TextOf(err);
  EXPECT_FALSE(stdfs::exists(in + "/copy2/out_link"));
}

}  // namespace
}  // namespace vyx::plugins
