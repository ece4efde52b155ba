/*
 * Checks the file and path helpers against real temporary directories and the process's
 * environment. The AtomicWrite tests look at content, permission bits and the number of directory
 * entries, the last to catch a temporary left behind. The path tests compare text with tables of
 * expected results.
 */
#include "platform/fs/fs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "testutil/testutil.h"

namespace vyx::platform::fs {
namespace {

using testutil::TempDir;
using testutil::WriteFile;

mode_t mode_of(const std::string& p) {
  struct stat st {};
  EXPECT_EQ(stat(p.c_str(), &st), 0);
  return st.st_mode & 07777;
}

// The iterator skips "." and ".." but not other dot names, so a leftover ".f.tmp-XXXXXX" raises
// the count.
size_t entries(const std::string& dir) {
  size_t n = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}

TEST(AtomicWrite, NewFileGetsModeAndNoTemporaryStays) {
  TempDir d;
  ASSERT_EQ(WriteFileAtomic(d.file("cfg.yaml"), "a: 1\n", 0600), nullptr);
  EXPECT_EQ(testutil::ReadFile(d.file("cfg.yaml")), "a: 1\n");
  EXPECT_EQ(mode_of(d.file("cfg.yaml")), 0600u);
  EXPECT_EQ(entries(d.path()), 1u);
}

// The mode asked for, 0600, differs from the 0640 on disk, so the test can tell which of them won.
TEST(AtomicWrite, RewriteKeepsExistingMode) {
  TempDir d;
  WriteFile(d.file("f"), "old");
  ASSERT_EQ(chmod(d.file("f").c_str(), 0640), 0);
  ASSERT_EQ(WriteFileAtomic(d.file("f"), "new", 0600), nullptr);
  EXPECT_EQ(testutil::ReadFile(d.file("f")), "new");
  EXPECT_EQ(mode_of(d.file("f")), 0640u);
}

TEST(AtomicWrite, UncommittedWriteLeavesOldContent) {
  TempDir d;
  WriteFile(d.file("f"), "old");
  {
    auto f = AtomicFile::Create(d.file("f"));
    ASSERT_TRUE(f.ok());
    ASSERT_EQ(f->Write("half of the new"), nullptr);
  }
  EXPECT_EQ(testutil::ReadFile(d.file("f")), "old");
  EXPECT_EQ(entries(d.path()), 1u);
}

// Writing through the link must change "real" and leave "link" a link; a rename onto the link's
// own name would fail the first check.
TEST(AtomicWrite, FollowsSymbolicLink) {
  TempDir d;
  WriteFile(d.file("real"), "old");
  ASSERT_EQ(symlink(d.file("real").c_str(), d.file("link").c_str()), 0);
  ASSERT_EQ(WriteFileAtomic(d.file("link"), "new"), nullptr);
  EXPECT_TRUE(std::filesystem::is_symlink(d.file("link")));
  EXPECT_EQ(testutil::ReadFile(d.file("real")), "new");
}

// The first write fails because the parent directory is missing, the second because the target is
// a directory.
TEST(AtomicWrite, Errors) {
  TempDir d;
  EXPECT_NE(WriteFileAtomic(d.file("missing/f"), "x"), nullptr);
  std::filesystem::create_directory(d.file("dir"));
  Error err = WriteFileAtomic(d.file("dir"), "x");
  ASSERT_NE(err, nullptr);
  EXPECT_NE(err->Text().find("is a directory"), std::string::npos);
}

TEST(ReadFile, ContentAndErrors) {
  TempDir d;
  // The explicit length keeps the NUL and the "b"; the literal alone would stop at "a".
  WriteFile(d.file("f"), std::string("a\0b", 3));
  EXPECT_EQ(*fs::ReadFile(d.file("f")), std::string("a\0b", 3));
  auto missing = fs::ReadFile(d.file("none"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error()->Text(), "open " + d.file("none") + ": No such file or directory");
  // Opening a directory read-only succeeds on Linux and the read fails, so the error begins with
  // "read" and not "open".
  auto dir = fs::ReadFile(d.path());
  ASSERT_FALSE(dir.ok());
  EXPECT_EQ(dir.error()->Text(), "read " + d.path() + ": Is a directory");
}

// The cases worth keeping in mind: an absolute second element does not restart the path, ".."
// cannot climb above "/", and Join of empty elements is "" while Clean of "" is ".".
TEST(Join, Table) {
  struct Case {
    std::string got, want;
  };
  const Case cases[] = {
      {Join("a", "b"), "a/b"},
      {Join("/a", "/b"), "/a/b"},
      {Join("a/", "", "b/"), "a/b"},
      {Join("a", "../b"), "b"},
      {Join("a", "../../b"), "../b"},
      {Join("/", "..", "x"), "/x"},
      {Join("", ""), ""},
      {Join("./a/./b//c"), "a/b/c"},
      {Clean(""), "."},
      {Clean("a/.."), "."},
      {Clean("//x///y/"), "/x/y"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Abs, RelativeUsesCurrentDirectory) {
  auto cwd = std::filesystem::current_path().string();
  EXPECT_EQ(*Abs("x/../y"), cwd + "/y");
  EXPECT_EQ(*Abs("/a/./b"), "/a/b");
}

TEST(IsSingleElement, Table) {
  // "a..b" passes because only a whole element of ".." is refused.
  for (const char* ok : {"a", "plugin-1.2", ".hidden", "a..b"}) EXPECT_TRUE(IsSingleElement(ok)) << ok;
  for (const std::string& bad : {std::string(""), std::string("."), std::string(".."), std::string("a/b"),
                                 std::string("a\\b"), std::string("a\0b", 3)})
    EXPECT_FALSE(IsSingleElement(bad)) << bad;
}

// Sets the variables from the last fallback to the first, so each new one must outrank those
// already set. The final check relies on the inner block's values being undone at its end: with
// HOMEDRIVE empty, HOMEPATH alone is not enough.
TEST(HomeDir, FallsBackThroughVariables) {
  testutil::ScopedEnv home("HOME", std::nullopt), up("USERPROFILE", std::nullopt),
      drive("HOMEDRIVE", "C:"), hp("HOMEPATH", "\\Users\\x");
  EXPECT_EQ(*HomeDir(), "C:\\Users\\x");
  {
    testutil::ScopedEnv u2("USERPROFILE", "/profile");
    EXPECT_EQ(*HomeDir(), "/profile");
    testutil::ScopedEnv h2("HOME", "/home/u");
    EXPECT_EQ(*HomeDir(), "/home/u");
  }
  testutil::ScopedEnv d2("HOMEDRIVE", "");
  EXPECT_FALSE(HomeDir().ok());
}

}  // namespace
}  // namespace vyx::platform::fs
