/*
 * Checks the page generators against a small command tree built by Fixture. Each format is
 * generated into a temporary directory and compared file by file with stored golden pages; further
 * tests cover the sidebar numbering, the prepended text, rewriting of existing files, error
 * wrapping and the SEE ALSO condition. Tests that generate pages use a tree of their own, because
 * page building calls InitDefaultHelpFlag on the commands.
 */
#include "commands/docs/generators.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <filesystem>
#include <set>

#include "common/interror/interror.h"
#include "testutil/testutil.h"

namespace vyx::commands::docs {
namespace {

namespace stdfs = std::filesystem;
using platform::cli::Command;
using testutil::ReadFile;
using testutil::TempDir;

Error Ok(Command&, const platform::cli::ArgList&) { return nullptr; }

// A small tree with what the pages must handle: an alias, an example with two- and one-space
// lines, a hidden child, a command group without a run, a help topic, a hidden flag, shorthand
// flags and persistent flags.
struct Fixture {
  std::shared_ptr<Command> root = std::make_shared<Command>();
  // The flags are bound to these members by address, so a Fixture must outlive any use of its
  // commands and must not be copied.
  std::string out, project, name, kind;
  bool force = false;
  int limit = 0;

  Fixture() {
    root->Use = "vyx";
    root->Short = "VYX Command Line Interface";
    root->PersistentFlags().StringVar(&out, "out", "", "table", "Output format. Can be table, json or yaml.");
    root->PersistentFlags().StringVar(&project, "project", "p", "", "VYX Project name");

    auto add = std::make_shared<Command>();
    add->Use = "add";
    add->Short = "Add a resource to the project";
    add->Long = "Add a resource to the local project.\nIt is written into the subgraph's directory.";

    auto thing = std::make_shared<Command>();
    thing->Use = "thing <name>";
    thing->Aliases = {"things", "th"};
    thing->Short = "Add a thing.";
    // Covers the stripping rules: two leading blanks are removed in MDX, the single blank of the
    // last line stays, the empty line is kept and the carriage return is dropped.
    thing->Example = "  # Add a thing\n  vyx add thing mine --kind big\n\n # one-space line\r\n";
    thing->Run = Ok;
    thing->Flags().StringVar(&kind, "kind", "k", "", "Kind of the thing");
    thing->Flags().IntVar(&limit, "limit", "", 10, "At most this many");
    thing->Flags().BoolVar(&force, "force", "", false, "Overwrite");
    thing->Flags().String("internal-mode", "", "", "Not for users").Hidden = true;
    add->AddCommand(thing);

    auto secret = std::make_shared<Command>();
    secret->Use = "secret";
    secret->Short = "Hidden";
    secret->Hidden = true;
    secret->Run = Ok;
    add->AddCommand(secret);

    auto version = std::make_shared<Command>();
    version->Use = "version";
    version->Short = "Prints the CLI version";
    version->Run = Ok;

    // With neither a run nor children, this command counts as a help topic: it gets a sidebar
    // number but no page.
    auto topic = std::make_shared<Command>();
    topic->Use = "topic";
    topic->Short = "A help topic";

    auto internal = std::make_shared<Command>();
    internal->Use = "internal";
    internal->Short = "Internal";
    internal->Hidden = true;
    // Not hidden itself, yet it gets no page, because the walk never enters its hidden parent.
    auto inner = std::make_shared<Command>();
    inner->Use = "inner";
    inner->Short = "Inner";
    inner->Run = Ok;
    internal->AddCommand(inner);

    // Added out of name order on purpose of the numbering check, which expects the children sorted
    // by name.
    root->AddCommand(version);
    root->AddCommand(add);
    root->AddCommand(internal);
    root->AddCommand(topic);
  }
};

std::set<std::string> Files(const std::string& dir) {
  std::set<std::string> out;
  for (const auto& e : stdfs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

// Compares every file of `dir` with the golden copy in testdata/<format>; VYX_UPDATE_GOLDEN=1
// rewrites the golden copies instead.
void ExpectGolden(const std::string& dir, const std::string& format) {
  const std::string golden = std::string(VYX_TEST_SRCDIR) + "/testdata/" + format;
  if (std::getenv("VYX_UPDATE_GOLDEN") != nullptr) {
    // Clearing the directory first removes golden pages of commands that no longer exist. The
    // comparison below still runs after an update, now against the fresh copies.
    stdfs::remove_all(golden);
    stdfs::create_directories(golden);
    for (const auto& name : Files(dir)) stdfs::copy_file(dir + "/" + name, golden + "/" + name);
  }
  // Comparing the name sets first reports missing and surplus pages. A failure here leaves only
  // this helper; the calling test goes on.
  ASSERT_EQ(Files(dir), Files(golden));
  for (const auto& name : Files(dir)) {
    EXPECT_EQ(ReadFile(dir + "/" + name), ReadFile(golden + "/" + name)) << format << "/" << name;
  }
}

TEST(Docs, SidebarPositionsArePreOrderByNameOverTheWholeTree) {
  Fixture f;
  // Hidden commands and the help topic take numbers too: "vyx add secret" uses 3, which moves "vyx
  // add thing" to 4.
  SidebarPositions want = {{"vyx", 1},          {"vyx add", 2},    {"vyx add secret", 3}, {"vyx add thing", 4},
                           {"vyx internal", 5}, {"vyx internal inner", 6}, {"vyx topic", 7}, {"vyx version", 8}};
  EXPECT_EQ(GenerateSidebarPositions(*f.root), want);
}

TEST(Docs, EachFormatMatchesItsGoldenPages) {
  struct Case {
    const char* format;
    std::function<Error(Command&, const std::string&)> generate;
  } cases[] = {
      {"mdx",
       [](Command& root, const std::string& dir) {
         return GenMarkdownXTreeCustom(root, dir, nullptr, MdxLinkHandler, GenerateSidebarPositions(root));
       }},
      {"rest",
       [](Command& root, const std::string& dir) {
         return GenReSTTreeCustom(root, dir, "Zorvin CLI: ", nullptr, SphinxLinkHandler);
       }},
      {"md", [](Command& root, const std::string& dir) { return GenMarkdownTree(root, dir); }},
      {"man", [](Command& root, const std::string& dir) { return GenManTree(root, ManHeader{"ZORVIN", "3"}, dir); }},
      {"yaml", [](Command& root, const std::string& dir) { return GenYamlTree(root, dir); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    // A new tree and directory for each format, so that neither flags added nor files written for
    // one can affect the next.
    Fixture f;
    TempDir tmp;
    ASSERT_EQ(c.generate(*f.root, tmp.path()), nullptr);
    ExpectGolden(tmp.path(), c.format);
  }
}

TEST(Docs, PrependerTextComesFirstAndRerunsTruncate) {
  Fixture f;
  TempDir tmp;
  const std::string page = tmp.file("vyx_version.mdx");
  // Longer than the page that replaces it, so without truncation a tail of x characters would
  // remain and the search for 21 of them below would find it.
  testutil::WriteFile(page, std::string(10000, 'x'));
  // No command has this page; it must survive, since the generator touches only the files it
  // writes.
  testutil::WriteFile(tmp.file("vyx_gone.mdx"), "stale");
  std::vector<std::string> asked;
  auto prepender = [&](const std::string& path) {
    asked.push_back(path);
    return std::string("<!-- top -->\n");
  };
  // The empty position map is why the page is expected to show sidebar_position 0.
  ASSERT_EQ(GenMarkdownXTreeCustom(*f.root, tmp.path(), prepender, MdxLinkHandler, {}), nullptr);
  std::string text = ReadFile(page);
  EXPECT_TRUE(text.starts_with("<!-- top -->\n---\nsidebar_label: vyx version\nsidebar_position: 0\n")) << text;
  EXPECT_EQ(text.find('x' + std::string(20, 'x')), std::string::npos);
  EXPECT_EQ(ReadFile(tmp.file("vyx_gone.mdx")), "stale");
  // Children before parents: the root's page is the last one written.
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked.back(), tmp.file("vyx.mdx"));
  // "add" is the first documented child by name, and "thing" is its only documented child, so that
  // page is written before the others.
  EXPECT_EQ(asked.front(), tmp.file("vyx_add_thing.mdx"));
}

TEST(Docs, AFailedWriteIsWrappedOncePerLevel) {
  Fixture f;
  TempDir tmp;
  // A directory where the page of "vyx add thing" should go makes that write fail.
  stdfs::create_directory(tmp.file("vyx_add_thing.rst"));
  Error err = GenReSTTreeCustom(*f.root, tmp.path(), "Zorvin CLI: ", nullptr, SphinxLinkHandler);
  ASSERT_NE(err, nullptr);
  // The outermost operation comes first: one tree operation each for vyx, add and thing, then the
  // page operation of the failed write.
  EXPECT_EQ(common::interror::Ops(err),
            (std::vector<std::string>{"commands.genReSTTreeCustom", "commands.genReSTTreeCustom",
                                      "commands.genReSTTreeCustom", "commands.genReSTCustom"}));
  // The text begins with the failed open itself, without the operation names in front.
  EXPECT_TRUE(common::TextOf(err).starts_with("open " + tmp.file("vyx_add_thing.rst"))) << common::TextOf(err);
}

TEST(Docs, SeeAlso) {
  Fixture f;
  EXPECT_TRUE(HasSeeAlso(*f.root));
  // Having a parent is enough, so this holds for the hidden command and the help topic as well.
  for (const auto& c : f.root->Commands()) EXPECT_TRUE(HasSeeAlso(*c)) << c->Name();
  // Neither a parent nor children, the one case in which the section is left out.
  Command lone;
  lone.Use = "lone";
  lone.Run = Ok;
  EXPECT_FALSE(HasSeeAlso(lone));
}

}  // namespace
}  // namespace vyx::commands::docs
