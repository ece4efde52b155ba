// The hidden docs command over the tool's real command tree.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "e2e/vyx_runner.h"

namespace vyx::e2e {
namespace {

namespace stdfs = std::filesystem;

// Generates the command reference once per output format and checks which pages appear. All
// formats share one sandbox but write to their own directories, so each listing holds the pages of
// a single format. A last run with an unknown format must fail.
TEST(DocsE2E, EveryFormatOverTheRealTree) {
  // File names differ by format: man pages join command names with a hyphen and end in .3, while
  // the others use an underscore, and "rest" gives .rst.
  struct Case {
    const char* type;
    const char* root_page;
    const char* version_page;
    const char* docs_page;
    const char* internal_page;
  } cases[] = {
      {"mdx", "vyx.mdx", "vyx_version.mdx", "vyx_docs.mdx", "vyx_internal.mdx"},
      {"rest", "vyx.rst", "vyx_version.rst", "vyx_docs.rst", "vyx_internal.rst"},
      {"md", "vyx.md", "vyx_version.md", "vyx_docs.md", "vyx_internal.md"},
      {"man", "vyx.3", "vyx-version.3", "vyx-docs.3", "vyx-internal.3"},
      {"yaml", "vyx.yaml", "vyx_version.yaml", "vyx_docs.yaml", "vyx_internal.yaml"},
  };
  Sandbox sandbox;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    const std::string dir = sandbox.home.file(std::string("ref/") + c.type);
    auto r = sandbox.Run({"docs", "--type", c.type, "--directory", dir});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find(fmt::format("[{}] docs generated in [{}]", c.type, dir)), std::string::npos) << r.err;
    EXPECT_TRUE(stdfs::is_regular_file(stdfs::path(dir) / c.root_page));
    EXPECT_TRUE(stdfs::is_regular_file(stdfs::path(dir) / c.version_page));
    // The docs and internal commands are hidden, so they must get no page.
    EXPECT_FALSE(stdfs::exists(stdfs::path(dir) / c.docs_page));
    EXPECT_FALSE(stdfs::exists(stdfs::path(dir) / c.internal_page));
    for (const auto& e : stdfs::directory_iterator(dir)) {
      const std::string name = e.path().filename().string();
      EXPECT_EQ(name.find("help"), std::string::npos) << name;
      EXPECT_EQ(name.find("completion"), std::string::npos) << name;
    }
  }
  // Format names are case-sensitive, so "MDX" is unknown. The directory exists afterwards all the
  // same, because it is made before the format is checked.
  auto bad = sandbox.Run({"docs", "--type", "MDX", "--directory", sandbox.home.file("ref/bad")});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_NE(bad.err.find("unknown type"), std::string::npos) << bad.err;
  EXPECT_TRUE(stdfs::is_directory(sandbox.home.file("ref/bad")));
}

}  // namespace
}  // namespace vyx::e2e
