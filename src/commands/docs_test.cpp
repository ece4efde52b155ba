/*
 * Runs the docs command inside a small live tree and checks which commands get a page, where the
 * pages go and what the flags default to. The fixture hands the command a snapshot of the tree
 * taken before the command itself is attached, and the tests then execute the live root. What is
 * missing from the pages therefore matters as much as what is there.
 */
#include "commands/docs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>

#include "pkg/context/context.h"
#include "testutil/testutil.h"

namespace vyx::commands {
namespace {

namespace stdfs = std::filesystem;
using platform::cli::ArgList;
using platform::cli::Command;

struct DocsFixture {
  std::ostringstream out, err;
  std::istringstream in;
  // Declared after the streams it is given, so they are constructed before it and destroyed after
  // it.
  std::unique_ptr<pkg::context::ExecutionContext> ec =
      pkg::context::ExecutionContext::New({"vyx"}, out, err, in);
  std::shared_ptr<Command> root = std::make_shared<Command>();

  DocsFixture() {
    root->Use = "vyx";
    root->Short = "VYX Command Line Interface";
    auto version = std::make_shared<Command>();
    version->Use = "version";
    version->Short = "Prints the CLI version";
    version->Run = [](Command&, const ArgList&) -> Error { return nullptr; };
    root->AddCommand(version);
    // The snapshot is an argument, so it is taken before AddCommand attaches the result: it holds
    // "version" but not "docs".
    root->AddCommand(DocsCmd(ec.get(), root->Snapshot()));
    // Added after docs: a later command of the live tree is not documented either.
    auto late = std::make_shared<Command>();
    late->Use = "late";
    late->Short = "Added after docs";
    late->Run = [](Command&, const ArgList&) -> Error { return nullptr; };
    root->AddCommand(late);
  }
};

// Collects the names into a set because directory iteration has no fixed order.
std::set<std::string> Files(const std::string& dir) {
  std::set<std::string> out;
  for (const auto& e : stdfs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

TEST(DocsCmd, DocumentsTheTreeAsItWasWithoutItself) {
  DocsFixture f;
  testutil::TempDir tmp;
  const auto before = f.ec->Settings;
  ASSERT_EQ(f.root->Execute({"docs", "--type", "rest", "--directory", tmp.file("ref")}), nullptr);
  EXPECT_EQ(Files(tmp.file("ref")), (std::set<std::string>{"vyx.rst", "vyx_version.rst"}));
  EXPECT_NE(f.ec->Settings, before) << "the settings store is replaced";
  EXPECT_NE(f.err.str().find("[rest] docs generated in [" + tmp.file("ref") + "]"), std::string::npos) << f.err.str();
  // The root page lists only what was there before docs.
  const std::string page = testutil::ReadFile(tmp.file("ref/vyx.rst"));
  EXPECT_EQ(page.find("vyx docs"), std::string::npos);
  EXPECT_EQ(page.find("vyx late"), std::string::npos);
  EXPECT_NE(page.find("vyx version"), std::string::npos);
}

TEST(DocsCmd, DefaultsAndUnknownType) {
  DocsFixture f;
  testutil::TempDir tmp;
  // The working directory belongs to the whole process. It is put back before the first assertion,
  // since a failing ASSERT leaves the test at once and would strand later tests in a temporary
  // directory.
  auto old = stdfs::current_path();
  stdfs::current_path(tmp.path());
  // With no flags the relative default "docs" resolves against the working directory set above.
  Error ok = f.root->Execute({"docs"});
  Error bad = f.root->Execute({"docs", "--type", "MDX", "--directory", "other"});
  stdfs::current_path(old);
  ASSERT_EQ(ok, nullptr) << common::TextOf(ok);
  EXPECT_EQ(Files(tmp.file("docs")), (std::set<std::string>{"vyx.mdx", "vyx_version.mdx"}));
  EXPECT_EQ(common::TextOf(bad), "unknown type");
  EXPECT_TRUE(stdfs::is_directory(tmp.file("other")));
}

TEST(DocsCmd, IsHiddenWithItsFlags) {
  DocsFixture f;
  // A second command, built only to be inspected; it is never attached to the fixture's tree or
  // run.
  auto docs = DocsCmd(f.ec.get(), f.root->Snapshot());
  EXPECT_TRUE(docs->Hidden);
  EXPECT_EQ(docs->Short, "Generate CLI docs in various formats");
  auto* type = docs->Flags().Lookup("type");
  auto* dir = docs->Flags().Lookup("directory");
  // ASSERT rather than EXPECT, because both pointers are dereferenced below.
  ASSERT_NE(type, nullptr);
  ASSERT_NE(dir, nullptr);
  EXPECT_EQ(type->DefValue, "mdx");
  EXPECT_EQ(type->Usage, "type of documentation to generate (man, md, mdx, rest, yaml)");
  EXPECT_EQ(dir->DefValue, "docs");
  EXPECT_EQ(dir->Usage, "directory where docs should be generated");
}

}  // namespace
}  // namespace vyx::commands
