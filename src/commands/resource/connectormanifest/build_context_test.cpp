/*
 * Runs MakeTar on real files in temporary directories and reads the archives back to check names,
 * order, modes and content. The fixture points HOME at a temporary directory, so the ignore file a
 * test writes lands in the package cache that the reader consults. Tests vary the ignore file and
 * the context between calls, and compare error texts in full or by their start. A separate test
 * covers the path conversion.
 */
#include "commands/resource/connectormanifest/build_context.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <random>
#include <sstream>

#include "pkg/connector/connector.h"
#include "pkg/context/context.h"
#include "platform/archive/archive.h"
#include "testutil/testutil.h"

namespace vyx::commands::resource::connectormanifest {
namespace {

using ::testing::HasSubstr;
namespace arc = platform::archive;
namespace md = common::metadata;

// A prepared context in a temporary HOME, a hub package in its cache and a build context.
class MakeTarTest : public ::testing::Test {
 protected:
  // HOME must be set before the context is created and prepared, since the tests write the hub
  // package below its GlobalConfigDir. The log level is also set before Prepare; one test looks
  // for debug lines in err_.
  void SetUp() override {
    env_.emplace_back("HOME", home_.path());
    env_.emplace_back("ZORVIN_VYX_ENABLE_TELEMETRY", "false");
    ec_ = pkg::context::ExecutionContext::New({"vyx"}, out_, err_, in_);
    ec_->LogLevel = "debug";
    ASSERT_EQ(ec_->Prepare(), nullptr);
    details_.ConnectorManifest.Definition.Val.Name.Val = "db";
    // This reference has to agree with the path in IgnoreFile: acme/pg:v1.0.0 is looked up under
    // acme/pg/v1.0.0.
    details_.ConnectorManifest.Definition.Val.Connector.emplace().Val.Name.Set("acme/pg:v1.0.0");
  }
  // The context goes first, while its environment is still in place. The overrides are then
  // removed last to first, the reverse of how they were set.
  void TearDown() override {
    ec_.reset();
    while (!env_.empty()) env_.pop_back();
  }
  void IgnoreFile(const std::string& text) {
    testutil::WriteFile(ec_->GlobalConfigDir + "/hub-connectors/acme/pg/v1.0.0/.zorvin-connector/.dockerignore", text);
  }
  // The package store: the package cache of the context's HOME.
  BuildIgnoreReader PackageIgnore() {
    // The file is read on each call, so a later IgnoreFile takes effect in the next MakeTar
    // without a new reader.
    return [this](const std::string& ref) { return pkg::connector::GetDockerIgnore(ec_->GlobalConfigDir, ref); };
  }
  std::string Ctx(const std::string& rel = "") const { return rel.empty() ? ctx_.path() : ctx_.file(rel); }
  // Reads until the end or the first error. Failures are recorded but do not abort the test, so a
  // damaged archive yields the entries read so far, and one that cannot be opened yields none.
  std::vector<arc::Entry> Entries(const std::string& data) {
    std::vector<arc::Entry> out;
    auto r = arc::Reader::Open(data, arc::Format::TarGz);
    EXPECT_TRUE(r.ok());
    arc::Entry e;
    while (r.ok()) {
      auto more = r->Next(e);
      EXPECT_TRUE(more.ok());
      if (!more.ok() || !*more) break;
      out.push_back(e);
    }
    return out;
  }
  std::vector<std::string> Names(const std::string& data) {
    std::vector<std::string> out;
    for (const auto& e : Entries(data)) out.push_back(e.name);
    return out;
  }

  testutil::TempDir home_, ctx_;
  std::deque<testutil::ScopedEnv> env_;
  std::ostringstream out_, err_;
  std::istringstream in_;
  std::unique_ptr<pkg::context::ExecutionContext> ec_;
  md::sourcemap::ConnectorManifestDetails details_;
};

TEST_F(MakeTarTest, ArchivesTheContextEntryByEntry) {
  // Covers a comment line, a wildcard, a directory with an exception and a pattern anchored at the
  // root. debug.log and dist/out.bin drop out, node_modules/x/y.js falls with its parent, and
  // keep.txt is brought back by the "!" line.
  IgnoreFile("# build output\n*.log\nnode_modules\n!node_modules/keep.txt\n/dist\n");
  testutil::WriteFile(Ctx("main.go"), "package main\n");
  testutil::WriteFile(Ctx("debug.log"), "noise");
  testutil::WriteFile(Ctx("node_modules/x/y.js"), "dep");
  testutil::WriteFile(Ctx("node_modules/keep.txt"), "kept");
  testutil::WriteFile(Ctx("dist/out.bin"), "built");
  testutil::WriteFile(Ctx("src/a/b.txt"), "deep");
  testutil::WriteFile(Ctx("run.sh"), "#!/bin/sh\n");
  ::chmod(Ctx("run.sh").c_str(), 0750);
  // Expected to be absent from the names below, as directories get no entries.
  std::filesystem::create_directories(Ctx("empty"));
  testutil::WriteFile(ctx_.file("inside-target.txt"), "target");
  // The target is relative, so it resolves next to the link and stays inside the context.
  ASSERT_EQ(::symlink("inside-target.txt", Ctx("link-in").c_str()), 0);

  auto tar = MakeTar(Ctx(), PackageIgnore(), details_, ec_->Logger);
  ASSERT_TRUE(tar.ok()) << common::TextOf(tar.error());
  EXPECT_EQ(tar->Size, static_cast<int64_t>(tar->Data.size()));
  auto entries = Entries(tar->Data);
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e.name);
  // The order counts too: entries appear as the walk visits them, in lexical order.
  EXPECT_EQ(names, (std::vector<std::string>{"inside-target.txt", "link-in", "main.go", "node_modules/keep.txt",
                                             "run.sh", "src/a/b.txt"}));
  for (const auto& e : entries) {
    // Holds for link-in as well, which is stored as a regular file and not as a link.
    EXPECT_EQ(e.type, arc::EntryType::Regular) << e.name;
    if (e.name == "run.sh") {
      EXPECT_EQ(e.mode & 07777, 0750u);
    }
    if (e.name == "link-in") {
      EXPECT_EQ(e.content, "target");  // the link's file, inside the context
    }
    if (e.name == "node_modules/keep.txt") {
      EXPECT_EQ(e.content, "kept");
    }
  }
  // Skipped files are logged with their full path, and the debug output ends up in err_.
  EXPECT_THAT(err_.str(), HasSubstr("ignoring " + Ctx("debug.log")));
}

// No IgnoreFile call here, so the reader reports a missing file and the matcher has no patterns;
// a.log stays, though the previous test's "*.log" would drop it.
TEST_F(MakeTarTest, WithoutAnIgnoreFileEverythingIsArchived) {
  testutil::WriteFile(Ctx("a.log"), "1");
  testutil::WriteFile(Ctx("b/c"), "2");
  auto tar = MakeTar(Ctx(), PackageIgnore(), details_, ec_->Logger);
  ASSERT_TRUE(tar.ok()) << common::TextOf(tar.error());
  EXPECT_EQ(Names(tar->Data), (std::vector<std::string>{"a.log", "b/c"}));

  // An empty context gives a valid archive without members.
  testutil::TempDir empty;
  tar = MakeTar(empty.path(), PackageIgnore(), details_, ec_->Logger);
  ASSERT_TRUE(tar.ok());
  EXPECT_TRUE(Names(tar->Data).empty());
}

TEST_F(MakeTarTest, RefusesWhatIsNoRegularFileAndLinksOut) {
  testutil::WriteFile(Ctx("a.txt"), "1");
  // Nothing ever writes to this FIFO, so a blocking open would hang the test. The walk reports its
  // type, and it is refused before any open.
  ASSERT_EQ(::mkfifo(Ctx("pipe").c_str(), 0600), 0);
  auto tar = MakeTar(Ctx(), PackageIgnore(), details_, ec_->Logger);
  ASSERT_FALSE(tar.ok());
  EXPECT_EQ(common::TextOf(tar.error()),
            "unable to retrieve files in build directory: error opening file " + Ctx("pipe") + ": not a regular file");
  // An ignored FIFO is never opened.
  IgnoreFile("pipe\n");
  // Passes because exclusion is tested before the file type.
  EXPECT_TRUE(MakeTar(Ctx(), PackageIgnore(), details_, ec_->Logger).ok());

  testutil::TempDir outside;
  testutil::WriteFile(outside.file("secret.key"), "KEY");
  // The "pipe" pattern is still in force, so the FIFO cannot cause the failure expected here; only
  // the link can.
  ASSERT_EQ(::symlink(outside.file("secret.key").c_str(), Ctx("key").c_str()), 0);
  tar = MakeTar(Ctx(), PackageIgnore(), details_, ec_->Logger);
  ASSERT_FALSE(tar.ok());
  // The message names the link inside the context, not the file it points to.
  EXPECT_EQ(common::TextOf(tar.error()), "unable to retrieve files in build directory: error opening file " +
                                             Ctx("key") + ": symbolic link leads outside the build context");
}

TEST_F(MakeTarTest, ErrorTexts) {
  // The walk itself reports the missing root, so the text lacks the "error opening file" part.
  // Only the start is compared, leaving the system's wording open.
  auto missing = MakeTar(Ctx("nope"), PackageIgnore(), details_, ec_->Logger);
  ASSERT_FALSE(missing.ok());
  EXPECT_THAT(common::TextOf(missing.error()),
              ::testing::StartsWith("unable to retrieve files in build directory: lstat " + Ctx("nope")));

  // A malformed reference is not a "does not exist" error, so it is reported instead of being
  // taken for a package without an ignore file.
  details_.ConnectorManifest.Definition.Val.Connector->Val.Name.Set("no-slash:v1");
  auto bad = MakeTar(Ctx(), PackageIgnore(), details_, ec_->Logger);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(common::TextOf(bad.error()),
            "error reading buildignore: hub connector should be of the form namespace/name:version");

  // Puts the valid reference back; otherwise the cases below would stop at the reader and never
  // reach the patterns.
  details_.ConnectorManifest.Definition.Val.Connector->Val.Name.Set("acme/pg:v1.0.0");
  IgnoreFile("a\n!\n");
  bad = MakeTar(Ctx(), PackageIgnore(), details_, ec_->Logger);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(common::TextOf(bad.error()), "error reading .buildignore: illegal exclusion pattern: \"!\"");
  // Bad patterns fail at two stages: a lone "!" while the file is parsed, this reversed range only
  // when the matcher is built. Hence the different prefixes.
  IgnoreFile("[z-a]\n");
  bad = MakeTar(Ctx(), PackageIgnore(), details_, ec_->Logger);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(common::TextOf(bad.error()), "unable to create pattern matcher: syntax error in pattern");
}

TEST_F(MakeTarTest, SizeLimitOfTheCompressedArchive) {
  // The fixed seed makes the bytes the same on every run. Random bytes hardly compress, so 5100000
  // of them stay above the limit of 5000000.
  std::mt19937 rng(1);
  std::string noise(5100000, '\0');
  for (char& c : noise) c = static_cast<char>(rng());
  testutil::WriteFile(Ctx("big.bin"), noise);
  auto tar = MakeTar(Ctx(), PackageIgnore(), details_, ec_->Logger);
  ASSERT_FALSE(tar.ok());
  // The exact text shows that the limit error replaces the usual "unable to retrieve files"
  // wrapping.
  EXPECT_EQ(common::TextOf(tar.error()), "package exceeded size limit of 5000000 bytes");
  // Well compressible content of the same size fits.
  testutil::WriteFile(Ctx("big.bin"), std::string(5100000, 'a'));
  EXPECT_TRUE(MakeTar(Ctx(), PackageIgnore(), details_, ec_->Logger).ok());
}

// Every backslash is replaced, not just the first, and a path that already uses slashes comes back
// unchanged.
TEST(ToSlashPath, TurnsBackslashesIntoSlashes) {
  EXPECT_EQ(ToSlashPath("sub\\dir\\a.txt"), "sub/dir/a.txt");
  EXPECT_EQ(ToSlashPath("sub/dir/a.txt"), "sub/dir/a.txt");
}

}  // namespace
}  // namespace vyx::commands::resource::connectormanifest
