/*
 * Pins down how a project file is parsed, validated and rewritten, working on real files in
 * temporary directories. The rewriting tests mostly put down a text, call AddSubgraph under a
 * freshly taken lock, and compare the whole file byte for byte, since the edit promises to leave
 * everything but one entry alone. The failure tests also check which step reported the error, by
 * its prefix, and that the old text survived. AddSubgraph takes its starting text from disk and
 * not from the record, so several tests pass an empty record on purpose.
 */
#include "pkg/metadata/project.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

#include "testutil/testutil.h"

namespace vyx::pkg::metadata {
namespace {

using testutil::ReadFile;
using testutil::TempDir;
using testutil::WriteFile;

// A parse error is recorded with EXPECT, because ASSERT cannot be used in a function that returns
// a value. The test then goes on with an empty record, so later checks may fail as a consequence
// of the first.
VYXProjectConfig MustParse(const std::string& text) {
  auto cfg = ParseProjectConfig(text);
  EXPECT_TRUE(cfg.ok()) << TextOf(cfg.error());
  return cfg.ok() ? *cfg : VYXProjectConfig{};
}

// AddSubgraph under the project file's lock, as create subgraph runs it.
Error AddUnderLock(VYXProjectConfig& cfg, const std::string& dir, const std::string& name) {
  // The lock stays in this local until AddSubgraph has returned, so the read, the edit and the
  // replacement all happen within its lifetime. Two calls in one test take the lock twice, one
  // after the other.
  auto lock = LockProjectFile(dir);
  if (!lock.ok()) return lock.error();
  return cfg.AddSubgraph(*lock, dir, name);
}

// The mask drops the file type bits and keeps the permission, set-id and sticky bits. If stat
// fails, the zeroed struct makes the result 0.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return st.st_mode & 07777;
}

TEST(ProjectConfigTest, ReadsTheFileLayout) {
  auto cfg = MustParse("version: v1\nproject: p\nsubgraphs:\n  app:\n    path: ./app # here\ndefaultSupergraphManifest: base\n");
  EXPECT_EQ(cfg.Version.Val, "v1");
  EXPECT_EQ(cfg.Project.Val, "p");
  ASSERT_TRUE(cfg.Subgraphs.Val);
  EXPECT_EQ(cfg.Subgraphs.Line, 4);
  const auto& app = cfg.Subgraphs.Val->at("app");
  EXPECT_EQ(app.Path.Val, "./app");
  EXPECT_EQ(app.Path.Line, 5);
  // Columns count from 1: four spaces, "path:" and one space fill columns 1 to 10, so the value
  // starts at 11.
  EXPECT_EQ(app.Path.Column, 11);
  EXPECT_EQ(app.Path.LineComment(), "# here");
  EXPECT_EQ(cfg.DefaultSupergraphManifest.Val, "base");
  EXPECT_EQ(cfg.Validate(), nullptr);
}

TEST(ProjectConfigTest, ValidateChecksInOrder) {
  struct Case {
    const char* text;
    const char* want;
  };
  // The first case is valid but for the capital V, which shows the version is compared exactly.
  // The next ones lack several fields at once, and only the earliest failing check may answer:
  // "version: v1" alone has no manifest and no subgraphs either, yet the project name is reported.
  // An empty map and a missing one give the same error.
  Case cases[] = {
      {"version: V1\nproject: p\ndefaultSupergraphManifest: b\nsubgraphs: {a: {path: ./a}}\n",
       "zorvin.yaml version is unsupported, only \"v1\" is supported"},
      {"version: v2\n", "zorvin.yaml version is unsupported, only \"v1\" is supported"},
      {"version: v1\n", "zorvin.yaml does not contain a valid Project Name"},
      {"version: v1\nproject: p\nsubgraphs: {a: {path: ./a}}\n",
       "zorvin.yaml does not contain a valid DefaultSupergraphManifest"},
      {"version: v1\nproject: p\ndefaultSupergraphManifest: b\nsubgraphs: {}\n",
       "zorvin.yaml does not have any Subgraph, at least one Subgraph should be present"},
      {"version: v1\nproject: p\ndefaultSupergraphManifest: b\n",
       "zorvin.yaml does not have any Subgraph, at least one Subgraph should be present"},
  };
  for (const auto& c : cases) {
    Error err = MustParse(c.text).Validate();
    ASSERT_NE(err, nullptr) << c.text;
    EXPECT_EQ(TextOf(err), c.want);
  }
}

// The entries start out of order. In natural order app2 comes before app10 (2 < 10), so it goes in
// at index 0, ahead of the comment that belongs to app10. The existing app1 stays where it is and
// gets a new path value only.
TEST(ProjectConfigTest, AddSubgraphChangesOnlyTheEntrysBytes) {
  TempDir dir;
  const std::string file = dir.file("zorvin.yaml");
  WriteFile(file,
            "# Project file of the shop\n"
            "\n"
            "version: v1 # format\n"
            "# the name on the platform\n"
            "project: shop\n"
            "x-team: payments # not modelled\n"
            "subgraphs:\n"
            "  # the big one\n"
            "  app10:\n"
            "    path: ./app10 # ten\n"
            "  app1:\n"
            "    path: ./old-place # moved\n"
            "defaultSupergraphManifest: base\n"
            "# end of file\n");
  // The replacement is a new file renamed over the old one, so a restrictive mode is set here to
  // show that it is carried over.
  ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
  auto cfg = MustParse(ReadFile(file));
  ASSERT_EQ(AddUnderLock(cfg, dir.path(), "app2"), nullptr);
  ASSERT_EQ(AddUnderLock(cfg, dir.path(), "app1"), nullptr);
  EXPECT_EQ(ReadFile(file),
            "# Project file of the shop\n"
            "\n"
            "version: v1 # format\n"
            "# the name on the platform\n"
            "project: shop\n"
            "x-team: payments # not modelled\n"
            "subgraphs:\n"
            "  app2:\n"
            "    path: ./app2\n"
            "  # the big one\n"
            "  app10:\n"
            "    path: ./app10 # ten\n"
            "  app1:\n"
            "    path: ./app1 # moved\n"
            "defaultSupergraphManifest: base\n"
            "# end of file\n");
  EXPECT_EQ(ModeOf(file), 0600u);
  EXPECT_TRUE(std::filesystem::is_directory(dir.file("app2")));
  EXPECT_TRUE(std::filesystem::is_directory(dir.file("app1")));
  EXPECT_EQ(cfg.Subgraphs.Val->at("app2").Path.Val, "./app2");
  EXPECT_EQ(cfg.Subgraphs.Val->at("app1").Path.Val, "./app1");
  // The record's entry is replaced by a new SubgraphInfo, so the comment read from the file is
  // gone there, although the file itself still has "# moved".
  EXPECT_FALSE(cfg.Subgraphs.Val->at("app1").Path.LineComment());
  EXPECT_EQ(MustParse(ReadFile(file)).Validate(), nullptr);
}

TEST(ProjectConfigTest, AddSubgraphKeepsTheFilesOwnSpelling) {
  TempDir dir;
  const std::string file = dir.file("zorvin.yaml");
  struct Case {
    const char* name;
    std::string before, after;
  };
  // The name added is "app" throughout. It lands between a1 and z9, and before zed or b; the "<<"
  // key sorts before it and is passed over. For the entry that is already right the edit returns
  // early, and the same bytes are written again. The byte order mark is a literal of its own
  // because a hex escape would otherwise swallow the "b" of "base".
  Case cases[] = {
      {"sorted entries stay sorted, quoting and indentation follow the neighbours",
       "version: \"v1\"\r\nsubgraphs:\r\n    a1:\r\n        path: \"./a1\"\r\n\r\n    z9:   # last\r\n        path: \"./z9\"\r\n",
       "version: \"v1\"\r\nsubgraphs:\r\n    a1:\r\n        path: \"./a1\"\r\n\r\n    app:\r\n        path: \"./app\"\r\n"
       "    z9:   # last\r\n        path: \"./z9\"\r\n"},
      {"flow entries, a byte order mark and anchors elsewhere",
       "\xEF\xBB\xBF" "base: &b {x: 1}\nsubgraphs: {zed: {path: './zed'}} # all\nother: *b\n",
       "\xEF\xBB\xBF" "base: &b {x: 1}\nsubgraphs: {app: {path: './app'}, zed: {path: './zed'}} # all\nother: *b\n"},
      {"an entry already there keeps everything but its path",
       "subgraphs:\n  app: # main\n    path: ./old # was\n    extra: 1\n", "subgraphs:\n  app: # main\n    path: ./app # was\n    extra: 1\n"},
      {"an entry already right is not touched", "subgraphs:\n  app: {path: ./app}\n", "subgraphs:\n  app: {path: ./app}\n"},
      {"a merge key stays", "defaults: &d {x: 1}\nsubgraphs:\n  <<: {}\n  b: {path: ./b}\n",
       "defaults: &d {x: 1}\nsubgraphs:\n  <<: {}\n  app: {path: ./app}\n  b: {path: ./b}\n"},
  };
  for (const auto& c : cases) {
    WriteFile(file, c.before);
    // An empty record is enough: the position and style of the new entry come from the text on
    // disk.
    VYXProjectConfig cfg;
    ASSERT_EQ(AddUnderLock(cfg, dir.path(), "app"), nullptr) << c.name;
    EXPECT_EQ(ReadFile(file), c.after) << c.name;
  }
}

// Byte-order marks inside the file and an explicit key (found by fuzzing): the new entry goes at
// the explicit key's column, and the file reads back with it.
TEST(ProjectConfigTest, AddSubgraphAfterByteOrderMarksAndAnExplicitKey) {
  TempDir dir;
  const std::string file = dir.file("zorvin.yaml");
  // PyAjIGFsd2HDoWdyYXBhbHdhw6FncmFwaGUK77u/aGUK77u/
  const std::string before = "? # alwa\xC3\xA1grapalwa\xC3\xA1graphe\n\xEF\xBB\xBFhe\n\xEF\xBB\xBF";
  WriteFile(file, before);
  auto cfg = MustParse(before);
  // The file has neither "subgraphs" nor "defaultSupergraphManifest", so entry_index returns the
  // number of entries and the new key goes last.
  ASSERT_EQ(AddUnderLock(cfg, dir.path(), "app"), nullptr);
  EXPECT_EQ(ReadFile(file),
            "? # alwa\xC3\xA1grapalwa\xC3\xA1graphe\n\xEF\xBB\xBFhe\n\xEF\xBB\xBF\nsubgraphs:\n  app:\n    path: ./app\n");
  auto after = MustParse(ReadFile(file));
  ASSERT_TRUE(after.Subgraphs.Val);
  EXPECT_EQ(after.Subgraphs.Val->at("app").Path.Val, "./app");
  // And a second rewrite of what the first wrote.
  ASSERT_EQ(AddUnderLock(after, dir.path(), "zed"), nullptr);
  // No entry sorts after zed, so the search for its place runs off the end of the mapping and it
  // is added behind app.
  EXPECT_EQ(MustParse(ReadFile(file)).Subgraphs.Val->at("zed").Path.Val, "./zed");
}

// A rewrite whose text would read back otherwise than the file as edited (here: a new entry after
// a block scalar that keeps its trailing blank lines would take them from it) is refused with the
// place it differs, and the file stays byte for byte as it was.
TEST(ProjectConfigTest, ARewriteThatWouldReadBackOtherwiseIsRefused) {
  TempDir dir;
  const std::string file = dir.file("zorvin.yaml");
  // The "|+" block keeps its blank line, so the value of a.path is "./a" followed by two newlines.
  // The name app sorts after a, which puts the new entry directly behind that block.
  const std::string before = "version: v1\nsubgraphs:\n  a:\n    path: |+\n      ./a\n\nproject: p\n";
  WriteFile(file, before);
  auto cfg = MustParse(before);
  Error err = AddUnderLock(cfg, dir.path(), "app");
  ASSERT_NE(err, nullptr);
  // The difference is reported for a.path, an entry the edit never targeted. CheckReadsBack finds
  // it by comparing the whole document, before write_text is reached.
  EXPECT_THAT(TextOf(err), testing::StartsWith("error writing zorvin.yaml at " + file +
                                               ": yaml: the text would not read back as written: document 0: "
                                               "subgraphs.a.path: "));
  EXPECT_THAT(TextOf(err), testing::EndsWith("; the file is left as it was"));
  EXPECT_EQ(ReadFile(file), before);
}

TEST(ProjectConfigTest, AddSubgraphRefusesSubgraphsSharedThroughAnAnchor) {
  TempDir dir;
  const std::string file = dir.file("zorvin.yaml");
  // Three ways of sharing: an anchor on the mapping itself, an alias as the value, and a merge key
  // that brings "subgraphs" in. For the last, own_value finds nothing and MappingValue does, which
  // keeps the code from adding a second "subgraphs" beside the merged one.
  for (std::string before : {"subgraphs: &s\n  a: {path: ./a}\nalso: *s\n", "base: &s\n  a: {path: ./a}\nsubgraphs: *s\n",
                             "base: &s\n  subgraphs: {a: {path: ./a}}\n<<: *s\n"}) {
    WriteFile(file, before);
    VYXProjectConfig cfg;
    Error err = AddUnderLock(cfg, dir.path(), "app");
    ASSERT_NE(err, nullptr) << before;
    EXPECT_THAT(TextOf(err), testing::StartsWith("error editing zorvin.yaml: yaml: line ")) << before;
    EXPECT_THAT(TextOf(err), testing::HasSubstr("cannot edit")) << before;
    EXPECT_EQ(ReadFile(file), before);
  }
}

TEST(ProjectConfigTest, AddSubgraphMakesTheMapWhenThereIsNone) {
  TempDir dir;
  const std::string file = dir.file("zorvin.yaml");
  // The first text has no "subgraphs" key, so one is inserted before "defaultSupergraphManifest";
  // in the second the key has a null value, which is replaced.
  for (const char* before : {"version: v1\nproject: p\ndefaultSupergraphManifest: base\n",
                             "version: v1\nproject: p\nsubgraphs: # none yet\ndefaultSupergraphManifest: base\n"}) {
    WriteFile(file, before);
    auto cfg = MustParse(before);
    // AddSubgraph resets the whole field when it holds no map, so a position left there is dropped
    // and has no bearing on the file.
    cfg.Subgraphs.Line = 3;
    ASSERT_EQ(AddUnderLock(cfg, dir.path(), "app"), nullptr);
    // Only the start and the end are compared, which leaves open where the "# none yet" comment of
    // the second text ends up.
    EXPECT_THAT(ReadFile(file), testing::StartsWith("version: v1\nproject: p\nsubgraphs:"));
    EXPECT_THAT(ReadFile(file), testing::EndsWith("\n  app:\n    path: ./app\ndefaultSupergraphManifest: base\n"));
    EXPECT_EQ(MustParse(ReadFile(file)).Validate(), nullptr);
  }
}

TEST(ProjectConfigTest, AddSubgraphRefusesNamesThatAreNotOnePathElement) {
  TempDir dir;
  WriteFile(dir.file("zorvin.yaml"), "version: v1\n");
  for (const char* name : {"", ".", "..", "a/b", "../x", "a\\b", "/abs"}) {
    VYXProjectConfig cfg;
    Error err = AddUnderLock(cfg, dir.path(), name);
    ASSERT_NE(err, nullptr) << name;
    EXPECT_THAT(TextOf(err), testing::HasSubstr("invalid Subgraph name"));
    // The name is checked before the map is made, so a refused name leaves the record untouched as
    // well as the disk.
    EXPECT_FALSE(cfg.Subgraphs.Val);
  }
  EXPECT_EQ(ReadFile(dir.file("zorvin.yaml")), "version: v1\n");
  EXPECT_FALSE(std::filesystem::exists(dir.file("x")));
}

TEST(ProjectConfigTest, RewriteNeverCreatesTheFile) {
  TempDir dir;
  VYXProjectConfig cfg;
  // The lock can be taken without a project file, so the error comes from AddSubgraph's own check,
  // which runs after the directory is made and the entry recorded.
  Error err = AddUnderLock(cfg, dir.path(), "app");
  ASSERT_NE(err, nullptr);
  EXPECT_THAT(TextOf(err), testing::StartsWith("error reading zorvin.yaml: stat "));
  EXPECT_TRUE(cfg.Subgraphs.Val->count("app"));  // the record keeps the entry
  EXPECT_FALSE(std::filesystem::exists(dir.file("zorvin.yaml")));
  EXPECT_THAT(TextOf(WriteZorvinYAML(dir.path(), cfg)), testing::StartsWith("error reading zorvin.yaml"));
  EXPECT_FALSE(std::filesystem::exists(dir.file("zorvin.yaml")));
}

TEST(ProjectConfigTest, AFailedRewriteLeavesTheOldFile) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  TempDir dir;
  const std::string file = dir.file("zorvin.yaml");
  WriteFile(file, "version: v1 # keep me\n");
  // Made beforehand, since nothing can be created in the directory once it is read-only; the
  // failure then cannot come from making app/.
  std::filesystem::create_directory(dir.file("app"));
  ASSERT_EQ(::chmod(dir.path().c_str(), 0500), 0);
  VYXProjectConfig cfg;
  Error err = AddUnderLock(cfg, dir.path(), "app");
  ::chmod(dir.path().c_str(), 0700);
  ASSERT_NE(err, nullptr);
  // Both taking the lock and creating the temporary file report with this prefix.
  EXPECT_THAT(TextOf(err), testing::StartsWith("error opening zorvin.yaml"));
  EXPECT_EQ(ReadFile(file), "version: v1 # keep me\n");
}

TEST(ProjectConfigTest, AWriteThatFailsHalfwayLeavesTheOldFile) {
  TempDir dir;
  const std::string file = dir.file("zorvin.yaml");
  // The old text is 22 + 11 + 203 = 236 bytes. Adding an entry only makes it longer, so the new
  // text always exceeds a limit of that size.
  const std::string old = "version: v1 # keep me\nproject: p\n# " + std::string(200, '-') + "\n";
  WriteFile(file, old);
  // Files may grow to the old file's size only (the lock file's record is smaller): the new text
  // cannot be written whole.
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // By default SIGXFSZ ends the process. With the signal ignored, the write past the limit fails
  // with an error that AddSubgraph can return.
  auto* old_handler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  // Only the soft limit is lowered, so the process may raise it again. Limit and handler apply to
  // the whole process and are restored before the next assertion can leave the test.
  small.rlim_cur = old.size();
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  VYXProjectConfig cfg;
  Error err = AddUnderLock(cfg, dir.path(), "app");
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, old_handler);
  ASSERT_NE(err, nullptr);
  EXPECT_THAT(TextOf(err), testing::StartsWith("error writing zorvin.yaml at " + file));
  EXPECT_EQ(ReadFile(file), old);
  // A temporary file left behind would make the count 3.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);  // the file and app/
}

TEST(ProjectConfigTest, UnreadableFileIsNotRewritten) {
  TempDir dir;
  const std::string file = dir.file("zorvin.yaml");
  WriteFile(file, "version: [v1\n");
  VYXProjectConfig cfg;
  Error err = AddUnderLock(cfg, dir.path(), "app");
  ASSERT_NE(err, nullptr);
  EXPECT_THAT(TextOf(err), testing::StartsWith("error reading zorvin.yaml: yaml: line 2"));
  EXPECT_EQ(ReadFile(file), "version: [v1\n");
}

TEST(ProjectConfigTest, WriteZorvinYAMLWritesTheRecord) {
  TempDir dir;
  const std::string file = dir.file("zorvin.yaml");
  // Unlike AddSubgraph, WriteZorvinYAML builds the text from the record alone, so this key must
  // vanish. It also takes the lock itself, so it is called directly.
  WriteFile(file, "old: content\n");
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  VYXProjectConfig cfg;
  cfg.Version.Val = "v1";
  cfg.Project.Val = "p";
  cfg.Project.Comments.SetLine("# name");
  cfg.Subgraphs.Val.emplace()["app"].Path.Val = "./app";
  cfg.DefaultSupergraphManifest.Val = "base";
  ASSERT_EQ(WriteZorvinYAML(dir.path(), cfg), nullptr);
  EXPECT_EQ(ReadFile(file),
            "version: v1\nproject: p # name\nsubgraphs:\n  app:\n    path: ./app\ndefaultSupergraphManifest: base\n");
  EXPECT_EQ(ModeOf(file), 0640u);
}

}  // namespace
}  // namespace vyx::pkg::metadata
