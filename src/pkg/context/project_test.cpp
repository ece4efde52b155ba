/*
 * Runs the project file search on real directory trees built in temporary directories and compares
 * the returned path or the exact error text. The cases cover finding the file from below, a start
 * that names the file itself, a directory in the file's place, a search that reaches the root, and
 * a symbolic link.
 */
#include "pkg/context/project.h"
#include "pkg/metadata/project.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "testutil/testutil.h"

namespace vyx::pkg::context {
namespace {

using testutil::TempDir;
using testutil::WriteFile;

TEST(ProjectFileTest, Discovery) {
  TempDir t;
  std::filesystem::create_directories(t.file("proj/a/b"));
  std::filesystem::create_directories(t.file("odd/zorvin.yaml"));
  WriteFile(t.file("proj/zorvin.yaml"), "version: v2\nproject: p\n");
  struct Case {
    std::string start;
    std::string want;  // path, or "!" + error text
  };
  // The second and third starts differ only by a trailing slash and must give the same path. The
  // fifth names a missing file in proj/a and must fail although proj has one, since a start ending
  // in the name is never searched upwards.
  std::vector<Case> cases = {
      {t.file("proj"), t.file("proj/zorvin.yaml")},
      {t.file("proj/a/b"), t.file("proj/zorvin.yaml")},
      {t.file("proj/a/b/"), t.file("proj/zorvin.yaml")},
      {t.file("proj/zorvin.yaml"), t.file("proj/zorvin.yaml")},
      {t.file("proj/a/zorvin.yaml"), "!zorvin.yaml not found in the provided path"},
      {t.file("odd/zorvin.yaml"), "!error looking for zorvin.yaml: not a directory"},
      {t.file("odd"), "!error looking for zorvin.yaml: not a directory"},
  };
  for (const auto& c : cases) {
    auto r = FileExistsInDirOrParentDirs(metadata::kProjectFileName, c.start);
    if (c.want[0] == '!') {
      ASSERT_FALSE(r.ok()) << c.start;
      EXPECT_EQ(common::TextOf(r.error()), c.want.substr(1)) << c.start;
    } else {
      ASSERT_TRUE(r.ok()) << c.start << ": " << r.error();
      EXPECT_EQ(*r, c.want) << c.start;
    }
  }
}

TEST(ProjectFileTest, NoFileUpToTheRoot) {
  // The temporary directory's parents hold no zorvin.yaml on a test machine.
  TempDir t;
  std::filesystem::create_directories(t.file("x/y"));
  // Checks part of that assumption, so a stray file in /tmp stops the test here and not with a
  // puzzling search result.
  ASSERT_FALSE(std::filesystem::exists("/tmp/zorvin.yaml"));
  auto r = FileExistsInDirOrParentDirs(metadata::kProjectFileName, t.file("x/y"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(common::TextOf(r.error()), "zorvin.yaml not found in current directory and all its parents");
  // The root is its own parent, so the loop ends after a single pass.
  r = FileExistsInDirOrParentDirs(metadata::kProjectFileName, "/");
  ASSERT_FALSE(r.ok());
}

TEST(ProjectFileTest, SymlinkedFileIsFollowed) {
  TempDir t;
  std::filesystem::create_directories(t.file("real"));
  std::filesystem::create_directories(t.file("proj"));
  WriteFile(t.file("real/zorvin.yaml"), "version: v2\n");
  std::filesystem::create_symlink(t.file("real/zorvin.yaml"), t.file("proj/zorvin.yaml"));
  auto r = FileExistsInDirOrParentDirs(metadata::kProjectFileName, t.file("proj"));
  ASSERT_TRUE(r.ok());
  // The answer is the path of the link, not of its target: the search follows links to test the
  // file type but returns the candidate as it was joined.
  EXPECT_EQ(*r, t.file("proj/zorvin.yaml"));
}

}  // namespace
}  // namespace vyx::pkg::context
