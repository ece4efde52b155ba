/*
 * Checks the manifest rules and the index and receipt readers against real files in a temporary
 * directory. The first tests work on plugins built in memory: names, versions, validation messages
 * and platform choice. The later ones share a fixture that prepares a configuration and writes
 * manifests below its index path, then read them back through the public calls. Several
 * expectations fix exact message or file text, so rewording an error or reordering the written
 * keys shows up here.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <sstream>

#include "common/interror/interror.h"
#include "plugins/config.h"
#include "plugins/system.h"
#include "testutil/testutil.h"

namespace vyx::plugins {
namespace {

namespace stdfs = std::filesystem;
using testutil::ReadFile;
using testutil::TempDir;
using testutil::WriteFile;

// Sixty-four lower-case hex digits, the shortest way to satisfy the digest rule.
const std::string kSha(64, 'a');

Platform P(std::string selector = "linux-amd64") {
  Platform p;
  p.URI = "https://example.invalid/p.tgz";
  p.Sha256 = kSha;
  p.Selector = std::move(selector);
  p.Bin = "bin/tool";
  return p;
}

// The smallest plugin that passes validation. The cases below each spoil one thing in it, so a new
// required field must be filled in here first.
Plugin Valid() {
  Plugin p;
  p.Name = "tool";
  p.Version = "v1.0";
  p.ShortDescription = "A tool";
  p.Platforms = {P()};
  return p;
}

TEST(PluginNames, SafeNamesAndVersions) {
  // Includes near misses of the device names: COM10 and LPT0 lie outside the listed 1 to 9, and
  // "con-tools" merely starts with one.
  for (const char* ok : {"a", "tool-x", "tool_x", "COM10", "LPT0", "con-tools", "A1"}) {
    EXPECT_TRUE(IsSafePluginName(ok)) << ok;
  }
  for (const char* bad : {"", "con", "Lpt3", "NUL", "a.b", "a/b", "..", "é", "a b"}) {
    EXPECT_FALSE(IsSafePluginName(bad)) << bad;
  }
  // "latest" belongs here because a version need not parse as a number; it must only be usable as
  // one path element.
  for (const char* ok : {"1.2.3", "v1.2", "1.0.0-rc.1+b5", "latest"}) EXPECT_TRUE(IsSafeVersionText(ok)) << ok;
  for (const char* bad : {"", " ", ".", "..", "../../..", "/home/u", "a\\b", "C:x", "aux"}) {
    EXPECT_FALSE(IsSafeVersionText(bad)) << bad;
  }
  // The explicit length keeps the NUL byte in the string; built from the literal alone it would be
  // "1", which is accepted.
  EXPECT_FALSE(IsSafeVersionText(std::string("1\0", 2)));
}

TEST(PluginValidation, RulesInOrder) {
  struct Case {
    std::string name;
    // Receives the plugin and the expected name, so a case can spoil either side of the
    // comparison.
    std::function<void(Plugin&, std::string&)> change;
    std::string want;  // empty: valid
  } cases[] = {
      {"valid", [](Plugin&, std::string&) {}, ""},
      {"unsafe expected name", [](Plugin&, std::string& e) { e = "a.b"; },
       "the plugin name \"a.b\" is not allowed, must match \"^[\\\\w-]+$\""},
      {"name mismatch", [](Plugin&, std::string& e) { e = "other"; }, "plugin should be named \"other\", not \"tool\""},
      {"no description", [](Plugin& p, std::string&) { p.ShortDescription.clear(); }, "should have a short description"},
      {"line break", [](Plugin& p, std::string&) { p.ShortDescription = "a\rb"; },
       "should not have line breaks in short description"},
      {"no platforms", [](Plugin& p, std::string&) { p.Platforms.clear(); }, "should have a platform specified"},
      {"no version", [](Plugin& p, std::string&) { p.Version.clear(); }, "should have a version specified"},
      {"version climbs", [](Plugin& p, std::string&) { p.Version = "../../x"; },
       "the plugin version \"../../x\" is not allowed"},
      {"word version is fine", [](Plugin& p, std::string&) { p.Version = "nightly"; }, ""},
      {"no uri", [](Plugin& p, std::string&) { p.Platforms[0].URI.clear(); },
       "platform ({URI: Sha256:" + kSha + " Files:[] Selector:linux-amd64 Bin:bin/tool}) is badly constructed: `uri` has to be set"},
      {"no sha", [](Plugin& p, std::string&) { p.Platforms[0].Sha256.clear(); }, "`sha256` sum has to be set"},
      {"upper sha", [](Plugin& p, std::string&) { p.Platforms[0].Sha256 = std::string(64, 'A'); },
       "`sha256` value " + std::string(64, 'A') + " is not valid, must match pattern ^[a-f0-9]{64}$"},
      {"short sha", [](Plugin& p, std::string&) { p.Platforms[0].Sha256 = std::string(63, 'a'); }, "is not valid"},
      {"no bin", [](Plugin& p, std::string&) { p.Platforms[0].Bin.clear(); }, "`bin` has to be set"},
      {"empty files",
       [](Plugin& p, std::string&) { p.Platforms[0].Files = std::vector<FileOperation>{}; },
       "`files` is invalid: `files` has to be unspecified or non-empty"},
      {"files printed",
       [](Plugin& p, std::string&) { p.Platforms[0].Files = std::vector<FileOperation>{{"a", "b"}, {"c", ""}}; },
       "platform ({URI:https://example.invalid/p.tgz Sha256:" + kSha +
           " Files:[{From:a To:b} {From:c To:}] Selector:linux-amd64 Bin:bin/tool}) is badly constructed: `files` "
           "is invalid: `to` field has to be set"},
      {"no from", [](Plugin& p, std::string&) { p.Platforms[0].Files = std::vector<FileOperation>{{"", "b"}}; },
       "`from` field has to be set"},
  };
  for (const auto& c : cases) {
    // A fresh copy for each case, so one change cannot leak into the next.
    Plugin p = Valid();
    std::string expected = "tool";
    c.change(p, expected);
    Error err = p.ValidatePlugin(expected);
    if (c.want.empty()) {
      EXPECT_EQ(err, nullptr) << c.name << ": " << common::TextOf(err);
    } else {
      // Stops the test on a missing error, so the text search below does not run on null.
      ASSERT_NE(err, nullptr) << c.name;
      // Searches for part of the message, since the platform cases are wrapped in outer text that
      // most of them leave out.
      EXPECT_NE(common::TextOf(err).find(c.want), std::string::npos) << c.name << ": " << common::TextOf(err);
    }
  }
}

TEST(PluginPlatforms, MatchTakesTheFirstExactSelector) {
  // The selector linux-amd64 occurs twice, and the changed Bin marks the first of the two, which
  // must win.
  std::vector<Platform> ps = {P("darwin-arm64"), P("linux-amd64"), P("linux-amd64"), P("windows-amd64")};
  ps[1].Bin = "first";
  const Platform* m = MatchPlatform(ps, "linux-amd64");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->Bin, "first");
  // Comparing addresses shows that the result is the element of the vector itself and not a copy.
  EXPECT_EQ(MatchPlatform(ps, "windows-amd64"), &ps[3]);
  EXPECT_EQ(MatchPlatform(ps, "linux-arm64"), nullptr);
  // Without a selector: the running system's.
  EXPECT_EQ(MatchPlatform(ps), MatchPlatform(ps, ThisSystem().Selector));
}

// Gives each test its own directory tree and a prepared configuration, so index and receipts start
// out empty.
class IndexTest : public ::testing::Test {
 protected:
  IndexTest() {
    auto c = New(tmp.file("plugins"));
    cfg = *c;
    // An EXPECT is used because the fatal ASSERT macros return from the function, which a
    // constructor does not allow.
    EXPECT_EQ(cfg->Prepare(), nullptr);
  }
  // Writes a manifest that is valid unless the arguments make it otherwise. `extra` lands between
  // top-level keys, so it must consist of whole lines that end in a line break.
  void Manifest(const std::string& rel, const std::string& name, const std::string& version,
                const std::string& extra = "") {
    std::string path = cfg->Paths.IndexPluginsPath() + "/" + rel;
    stdfs::create_directories(stdfs::path(path).parent_path());
    WriteFile(path, "name: " + name + "\nversion: " + version + "\nshortDescription: The " + name + " plugin\n" + extra +
                        "platforms:\n  - uri: https://example.invalid/" + name + ".tgz\n    sha256: " + kSha +
                        "\n    selector: linux-amd64\n    bin: " + name + "\n");
  }
  // Declared before cfg, so it is destroyed after the fixture's own reference to the configuration
  // is gone.
  TempDir tmp;
  std::shared_ptr<Config> cfg;
};

TEST_F(IndexTest, LoadsTheIndexTree) {
  // The unknown key must not stop the file from loading, which the homepage check further down
  // confirms.
  Manifest("a/tool.yaml", "tool", "1.10", "homepage: https://example.invalid\nunknownKey: 3\n");
  Manifest("a/b/c/deep.yaml", "tool", "v1.2");             // three levels down
  Manifest("tool-v1.2.0-dup.yaml", "tool", "1.2.0");        // same canonical version as v1.2: dropped
  Manifest("word.yaml", "tool", "nightly");                 // sorts below every release
  Manifest("other.yml", "ignored", "1.0.0");                // wrong extension
  Manifest("OTHER.YAML", "ignored", "1.0.0");               // extension compared with case
  // File name and plugin name differ on purpose: the entry must appear as "second".
  Manifest("renamed.yaml", "second", "0.1.0", "hidden: true\n");
  Manifest("bad.yaml", "bad", "../x");                      // unsafe version: skipped
  WriteFile(cfg->Paths.IndexPluginsPath() + "/empty.yaml", "");
  WriteFile(cfg->Paths.IndexPluginsPath() + "/broken.yaml", "name: [unclosed\n");
  // A link to a valid manifest; it must be missing from the list of files below.
  stdfs::create_symlink(cfg->Paths.IndexPluginsPath() + "/a/tool.yaml", cfg->Paths.IndexPluginsPath() + "/zlink.yaml");

  auto files = cfg->findPluginManifestFiles(cfg->Paths.IndexPluginsPath());
  ASSERT_TRUE(files.ok());
  std::vector<std::string> rel;
  // The extra 1 removes the slash after the index path.
  for (const auto& f : *files) rel.push_back(f.substr(cfg->Paths.IndexPluginsPath().size() + 1));
  // The order matters as well as the content: a/b/c/deep.yaml comes before the -dup file, so
  // "v1.2" is stored first and "1.2.0" is the one refused.
  EXPECT_EQ(rel, (std::vector<std::string>{"a/b/c/deep.yaml", "a/tool.yaml", "bad.yaml", "broken.yaml", "empty.yaml",
                                           "renamed.yaml", "tool-v1.2.0-dup.yaml", "word.yaml"}));

  std::ostringstream log;
  // Installed after the scan above, so the log holds just what ListPlugins writes.
  cfg->Logger = common::Logger(log, common::Logger::Format::Json);
  auto all = cfg->ListPlugins();
  ASSERT_TRUE(all.ok()) << common::TextOf(all.error());
  EXPECT_NE(log.str().find("failed to append version 1.2.0 for plugin tool: found duplicate versions for plugin tool - 1.2.0"),
            std::string::npos)
      << log.str();
  EXPECT_NE(log.str().find("failed to read or parse plugin manifest: failed to decode plugin manifest: EOF"),
            std::string::npos);
  // JSON output escapes the quotes around the version, hence the backslashes in the expected text.
  EXPECT_NE(log.str().find("the plugin version \\\"../x\\\" is not allowed"), std::string::npos) << log.str();
  // Leaves "tool" and "second": the bad, broken and empty files are skipped, and the two "ignored"
  // ones are never picked up.
  ASSERT_EQ(all->size(), 2u);
  const auto& tool = all->at("tool");
  std::vector<std::string> order;
  for (const auto& v : tool.Index) order.push_back(tool.Get(v).Version);
  // Parsed order is 0.0.0-dev, 1.2.0, 1.10.0. Sorting by text would have put 1.10 ahead of 1.2.
  EXPECT_EQ(order, (std::vector<std::string>{"nightly", "v1.2", "1.10"}));
  EXPECT_EQ(tool.Newest().Version, "1.10");
  EXPECT_EQ(tool.Newest().Homepage, "https://example.invalid");
  EXPECT_EQ(tool.Index[0].String(), "0.0.0-dev");
  EXPECT_TRUE(all->at("second").Newest().Hidden);

  auto want = platform::semver::Parse("1.2.0");
  // A search for 1.2.0 finds the entry whose manifest says "v1.2", since both have the same
  // canonical text.
  const auto* found = tool.Search(*want);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(tool.Get(*found).Version, "v1.2");
  EXPECT_EQ(tool.Search(*platform::semver::Parse("9.9.9")), nullptr);

  auto one = cfg->LoadPluginByName("second");
  ASSERT_TRUE(one.ok());
  EXPECT_EQ(one->Newest().Name, "second");
  auto missing = cfg->LoadPluginByName("nothere");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(IsNotExist(missing.error()));
  auto unsafe = cfg->LoadPluginByName("../x");
  ASSERT_FALSE(unsafe.ok());
  // The exact text shows that the name check refused it, not a failed lookup.
  EXPECT_EQ(common::TextOf(unsafe.error()), "plugin name \"../x\" not allowed");
}

TEST_F(IndexTest, MissingIndexIsNotExistAndSymlinkedIndexIsListedOnly) {
  // Nothing has created the plugins directory yet, so the scan itself fails, and the wrapped error
  // must still count as "not exist".
  auto missing = cfg->LoadPluginByName("tool");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(IsNotExist(missing.error()));
  EXPECT_FALSE(cfg->ListPlugins().ok());

  std::string real = tmp.file("real-index");
  stdfs::create_directories(real);
  // The parent has to exist before the link can be made inside it.
  stdfs::create_directories(cfg->Paths.IndexPath());
  stdfs::create_symlink(real, cfg->Paths.IndexPluginsPath());
  // Written through the link, so the file ends up in the real directory.
  Manifest("tool.yaml", "tool", "1.0.0");
  auto listed = cfg->ListPlugins();
  ASSERT_TRUE(listed.ok());
  EXPECT_EQ(listed->count("tool"), 1u);
  // Looking one plugin up does not resolve the link: the walk sees a link, not a directory.
  auto byName = cfg->LoadPluginByName("tool");
  // The walk succeeds with no files here, so the failure comes from the name not being found.
  EXPECT_FALSE(byName.ok());
}

TEST_F(IndexTest, ReadErrors) {
  auto missing = cfg->ReadPluginFromFile(tmp.file("none.yaml"));
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(IsNotExist(missing.error()));
  // No "failed to open" prefix: a missing file keeps the plain open error.
  EXPECT_EQ(common::TextOf(missing.error()), "open " + tmp.file("none.yaml") + ": no such file or directory");

  WriteFile(tmp.file("empty.yaml"), "");
  EXPECT_EQ(common::TextOf(cfg->ReadPluginFromFile(tmp.file("empty.yaml")).error()),
            "failed to decode plugin manifest: EOF");
  WriteFile(tmp.file("list.yaml"), "- a\n");
  // An rfind limited to position 0 returns 0 only if the text starts with the prefix, which leaves
  // the line number and tag after it open.
  EXPECT_EQ(common::TextOf(cfg->ReadPluginFromFile(tmp.file("list.yaml")).error()).rfind(
                "failed to decode plugin manifest: yaml: unmarshal errors:", 0),
            0u);
  // Platforms are missing too, but the description is checked earlier and decides the message.
  WriteFile(tmp.file("invalid.yaml"), "name: x\nversion: 1\n");
  EXPECT_EQ(common::TextOf(cfg->ReadPluginFromFile(tmp.file("invalid.yaml")).error()),
            "plugin manifest validation error: should have a short description");
}

TEST_F(IndexTest, ReceiptsRoundTripAndStrictListing) {
  Plugin p = Valid();
  // Looks like a decimal number, so the writer has to quote it, and reading must give back "1.10"
  // with its final zero.
  p.Version = "1.10";
  p.Hidden = true;
  p.Homepage = "https://example.invalid/home";
  Platform withFiles = P("darwin-arm64");
  // Only the second platform has a file list, so the round trip covers both the present and the
  // absent case.
  withFiles.Files = std::vector<FileOperation>{{"bin/*", "."}, {"README.md", "docs/README.md"}};
  p.Platforms.push_back(withFiles);
  std::string path = cfg->Paths.PluginInstallReceiptPath("tool");
  ASSERT_EQ(cfg->StoreManifest(p, path), nullptr);
  std::string text = ReadFile(path);
  // Fixes the key order, the quoting and the indentation. The first platform has no `files` key at
  // all.
  EXPECT_EQ(text,
            "name: tool\n"
            "version: \"1.10\"\n"
            "shortDescription: A tool\n"
            "homepage: https://example.invalid/home\n"
            "hidden: true\n"
            "platforms:\n"
            "  - uri: https://example.invalid/p.tgz\n"
            "    sha256: " + kSha + "\n"
            "    selector: linux-amd64\n"
            "    bin: bin/tool\n"
            "  - uri: https://example.invalid/p.tgz\n"
            "    sha256: " + kSha + "\n"
            "    files:\n"
            "      - from: bin/*\n"
            "        to: .\n"
            "      - from: README.md\n"
            "        to: docs/README.md\n"
            "    selector: darwin-arm64\n"
            "    bin: bin/tool\n");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  auto back = cfg->LoadManifest(path);
  ASSERT_TRUE(back.ok()) << common::TextOf(back.error());
  EXPECT_EQ(back->Version, "1.10");
  // Had the writer put out an empty list, the receipt would have failed validation on loading.
  EXPECT_FALSE(back->Platforms[0].Files.has_value());
  ASSERT_TRUE(back->Platforms[1].Files.has_value());
  EXPECT_EQ((*back->Platforms[1].Files)[1].To, "docs/README.md");

  auto installed = cfg->ListInstalledPlugins();
  ASSERT_TRUE(installed.ok());
  EXPECT_EQ(*installed, (std::map<std::string, std::string>{{"tool", "1.10"}}));
  EXPECT_TRUE(*cfg->CheckIfPluginInstalled("tool", "1.10"));
  // The same version by number but not by text, and the installed check goes by text.
  EXPECT_FALSE(*cfg->CheckIfPluginInstalled("tool", "1.10.0"));

  // An empty platform list decodes without error and is then refused by validation. The valid
  // "tool" receipt beside it does not save the listing.
  WriteFile(cfg->Paths.PluginInstallReceiptPath("zbad"), "name: zbad\nversion: 1\nshortDescription: x\nplatforms: []\n");
  auto failed = cfg->ListInstalledPlugins();
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(common::TextOf(failed.error()),
            "failed to parse plugin install receipt " + cfg->Paths.PluginInstallReceiptPath("zbad") +
                ": plugin manifest validation error: should have a platform specified");
}

}  // namespace
}  // namespace vyx::plugins
