/*
 * Runs Generate on real temporary directories and judges it by the files left on disk and the text
 * of the returned error. A tree of one root and one child is enough to show both the page names of
 * each format and the order in which pages are written. The failures are forced through the file
 * system itself, with a file or directory standing where the other kind is needed.
 */
#include "commands/docs/run.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/interror/interror.h"
#include "testutil/testutil.h"

namespace vyx::commands::docs {
namespace {

namespace stdfs = std::filesystem;
using platform::cli::Command;

std::shared_ptr<Command> SmallTree() {
  auto root = std::make_shared<Command>();
  root->Use = "vyx";
  root->Short = "VYX Command Line Interface";
  auto version = std::make_shared<Command>();
  version->Use = "version";
  version->Short = "Prints the CLI version";
  version->Run = [](Command&, const platform::cli::ArgList&) -> Error { return nullptr; };
  root->AddCommand(version);
  return root;
}

TEST(DocsRun, EachTypeWritesItsFilesIntoANewDirectory) {
  struct Case {
    const char* type;
    const char* root_page;
    const char* child_page;
  } cases[] = {
      {"mdx", "vyx.mdx", "vyx_version.mdx"}, {"rest", "vyx.rst", "vyx_version.rst"},
      {"md", "vyx.md", "vyx_version.md"},    {"man", "vyx.3", "vyx-version.3"},
      {"yaml", "vyx.yaml", "vyx_version.yaml"},
  };
  // A new temporary directory for each format keeps the file count below free of pages from the
  // formats before it.
  for (const auto& c : cases) {
    testutil::TempDir tmp;
    // Neither "a" nor "b" exists yet, so this also covers the making of missing parents.
    const std::string dir = tmp.file("a/b/docs");
    auto tree = SmallTree();
    ASSERT_EQ(Generate(*tree, c.type, dir, "op"), nullptr) << c.type;
    EXPECT_TRUE(stdfs::is_regular_file(dir + "/" + c.root_page)) << c.type;
    EXPECT_TRUE(stdfs::is_regular_file(dir + "/" + c.child_page)) << c.type;
    // Exactly two entries: one page for the root and one for its child, with no stray file.
    EXPECT_EQ(std::distance(stdfs::directory_iterator(dir), stdfs::directory_iterator()), 2) << c.type;
  }
}

TEST(DocsRun, UnknownTypeFailsAfterTheDirectoryIsMade) {
  // The format name is compared exactly, so a change of case or a trailing space is enough to make
  // it unknown.
  for (const char* type : {"MDX", "", "html", "mdx "}) {
    testutil::TempDir tmp;
    const std::string dir = tmp.file("docs");
    auto tree = SmallTree();
    Error err = Generate(*tree, type, dir, "command: vyx docs.RunE");
    EXPECT_EQ(common::TextOf(err), "unknown type") << type;
    EXPECT_EQ(common::interror::Ops(err), std::vector<std::string>{"command: vyx docs.RunE"});
    EXPECT_TRUE(stdfs::is_directory(dir));
    EXPECT_TRUE(stdfs::is_empty(dir));
  }
}

TEST(DocsRun, DirectoryAndGeneratorFailures) {
  testutil::TempDir tmp;
  testutil::WriteFile(tmp.file("file"), "x");
  auto tree = SmallTree();
  // A regular file stands where a parent directory is needed, so the directory cannot be made and
  // no generator runs.
  Error err = Generate(*tree, "mdx", tmp.file("file/docs"), "op");
  EXPECT_TRUE(common::TextOf(err).starts_with("unable to create directory: mkdir " + tmp.file("file/docs")))
      << common::TextOf(err);

  stdfs::create_directory(tmp.file("docs"));
  // A directory that bears the root page's name makes opening that page for writing fail.
  stdfs::create_directory(tmp.file("docs/vyx.rst"));
  err = Generate(*tree, "rest", tmp.file("docs"), "op");
  EXPECT_TRUE(common::TextOf(err).starts_with("generating docs failed: open ")) << common::TextOf(err);
  // The child's page was written before the root's failed.
  EXPECT_TRUE(stdfs::is_regular_file(tmp.file("docs/vyx_version.rst")));
}

}  // namespace
}  // namespace vyx::commands::docs
