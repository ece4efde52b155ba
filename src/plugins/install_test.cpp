/*
 * Runs install, upgrade and uninstall against real files in a temporary directory. The fixture
 * publishes a small archive and its index manifest, the tests drive Config, and the results are
 * read back from the link, the version directory and the receipt. Most archives come from file
 * addresses; two tests use a fake HTTP server. A test that needs a plugin in the index must
 * publish it before asking for it.
 */
#include "plugins/install.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "common/interror/interror.h"
#include "fakes/plugin_index.h"
#include "platform/archive/archive.h"
#include "plugins/config.h"
#include "plugins/system.h"
#include "testutil/testutil.h"

namespace vyx::plugins {
namespace {

namespace stdfs = std::filesystem;
namespace arc = platform::archive;
using testutil::ReadFile;
using testutil::TempDir;
using testutil::WriteFile;

using fakes::Sha256Hex;

// The README is there so that a test can see that files the manifest does not list are left out.
std::string ToolArchive(const std::string& script) {
  return fakes::PluginTarGz({{"tool/", ""}, {"tool/run", script}, {"tool/README", "readme"}});
}

// The text must be a valid version, as the parse result is used unchecked.
std::optional<platform::semver::Version> V(const char* s) { return *platform::semver::Parse(s); }

// Each test gets a fresh home with no plugin published or installed.
class InstallTest : public ::testing::Test {
 protected:
  InstallTest() {
    cfg = *New(tmp.file("home/plugins"));
    EXPECT_EQ(cfg->Prepare(), nullptr);
  }
  // Writes an archive and an index manifest for `version`; returns the archive's path.
  std::string Publish(const std::string& version, const std::string& extra = "", std::string uri = "",
                      std::string sha = "", const std::string& bin = "run") {
    // The script prints its version, so archives of different versions differ in content and
    // digest.
    std::string archive = ToolArchive("#!/bin/sh\necho tool " + version + "\n");
    std::string path = tmp.file("archives/tool-" + version + ".tgz");
    stdfs::create_directories(tmp.file("archives"));
    WriteFile(path, archive);
    // An empty address or digest stands for the right one; tests pass their own to reach the
    // server or to force a mismatch.
    if (uri.empty()) uri = "file://" + path;
    if (sha.empty()) sha = Sha256Hex(archive);
    // The plugin is named tool-x but its manifests lie in a directory called "tool", one file per
    // version, so several versions can be published side by side.
    std::string m = cfg->Paths.IndexPluginsPath() + "/tool/" + version + ".yaml";
    stdfs::create_directories(stdfs::path(m).parent_path());
    WriteFile(m, "name: tool-x\nversion: " + version + "\nshortDescription: The tool\nplatforms:\n  - uri: " + uri +
                     "\n    sha256: " + sha + "\n    selector: " + BuildSelector() + "\n    bin: " + bin +
                     "\n    files:\n      - from: tool/run\n        to: .\n" + extra);
    return path;
  }
  // The dash of "tool-x" is an underscore in the link's name.
  std::string Link() const { return cfg->Paths.BinPath() + "/zorvin-tool_x"; }
  // Reads the link's own text; read_symlink throws when there is no link.
  std::string Target() const { return stdfs::read_symlink(Link()).string(); }
  // After an error it returns an empty plugin, so the test goes on to fail at its own checks
  // instead of reading a missing record.
  Plugin MustGet(const FetchOpts& o = {}) {
    auto r = cfg->GetPlugin("tool-x", o);
    EXPECT_EQ(r.Err, nullptr) << common::TextOf(r.Err);
    return r.Record ? *r.Record : Plugin{};
  }
  // Declared before cfg, so it outlives it; the configuration's paths lie inside this directory.
  TempDir tmp;
  std::shared_ptr<Config> cfg;
};

TEST(PluginBin, NameOfTheLink) {
  EXPECT_EQ(PluginNameToBin("tools-x", false), "zorvin-tools_x");
  EXPECT_EQ(PluginNameToBin("tools-x", true), "zorvin-tools_x.exe");
  EXPECT_EQ(ModeText(S_IFREG | 0644), "-rw-r--r--");
  EXPECT_EQ(ModeText(S_IFDIR | 0755), "drwxr-xr-x");
  // The set-user-ID letter takes the place of the leading dash.
  EXPECT_EQ(ModeText(S_IFREG | S_ISUID | 0755), "urwxr-xr-x");
}

// Covers a first install, the refusals once a receipt exists, and the repair of a lost link.
TEST_F(InstallTest, InstallLinksAndWritesTheReceipt) {
  Publish("1.0.0");
  Plugin p = MustGet();
  ASSERT_EQ(cfg->Install(p), nullptr);
  std::string ver = cfg->Paths.PluginVersionInstallPath("tool-x", "1.0.0");
  EXPECT_EQ(Target(), ver + "/run");
  // Reading through the link shows that it leads to the installed script.
  EXPECT_EQ(ReadFile(Link()), "#!/bin/sh\necho tool 1.0.0\n");
  EXPECT_FALSE(stdfs::exists(ver + "/README"));  // not named by `files`
  EXPECT_TRUE(stdfs::exists(cfg->Paths.PluginInstallReceiptPath("tool-x")));
  EXPECT_FALSE(stdfs::exists(cfg->Paths.DownloadPath() + "/tool-x"));  // staging removed
  EXPECT_EQ(::access(Link().c_str(), X_OK), 0);

  // Installed: without a version, and with the same text.
  auto again = cfg->GetPlugin("tool-x", {});
  EXPECT_TRUE(common::Is(again.Err, ErrIsAlreadyInstalled));
  EXPECT_FALSE(again.Record.has_value());
  EXPECT_TRUE(common::Is(cfg->GetPlugin("tool-x", {"", V("1.0.0")}).Err, ErrIsAlreadyInstalled));
  // The same version written differently leads to the index record; installing it only re-links.
  Plugin same = MustGet({"", V("v1.0")});
  // "v1.0" equals 1.0.0 as a version but differs as text, so the lookup gives the index record
  // instead of the already-installed error.
  EXPECT_EQ(same.Version, "1.0.0");
  // With the archive gone, the install below can succeed only because the version directory is
  // still there.
  stdfs::remove(tmp.file("archives/tool-1.0.0.tgz"));  // a download would fail now
  stdfs::remove(Link());
  ASSERT_EQ(cfg->Install(same), nullptr);
  EXPECT_EQ(Target(), ver + "/run");
  EXPECT_TRUE(common::Is(cfg->GetPlugin("tool-x", {"", V("2.0.0")}).Err, ErrVersionNotAvailable));
}

TEST_F(InstallTest, GetPluginErrors) {
  auto none = cfg->GetPlugin("tool-x", {});
  // Nothing is published yet, so the index has no such plugin. The text leaves out operation
  // names; the next check reads them separately, outermost first.
  EXPECT_EQ(common::TextOf(none.Err), "plugin \"tool-x\" does not exist in the plugin index");
  EXPECT_EQ(common::interror::Ops(none.Err).front(), "plugins.Config.GetPlugin");

  std::string m = tmp.file("local.yaml");
  WriteFile(m, "name: other\nversion: 1.0.0\nshortDescription: x\nplatforms:\n  - uri: file:///x\n    sha256: " +
                   std::string(64, 'a') + "\n    selector: linux-amd64\n    bin: run\n");
  auto mismatch = cfg->GetPlugin("tool-x", {m, std::nullopt});
  EXPECT_EQ(common::TextOf(mismatch.Err), "plugin name tool-x doesn't match with plugin in the manifest file " + m);
  // The mismatch hands back the record that was read, so the caller can see which plugin the file
  // describes.
  ASSERT_TRUE(mismatch.Record.has_value());
  EXPECT_EQ(mismatch.Record->Name, "other");
  // The same file works under its own name, although "other" is not in the index.
  auto fromFile = cfg->GetPlugin("other", {m, std::nullopt});
  EXPECT_EQ(fromFile.Err, nullptr);
  auto missingFile = cfg->GetPlugin("other", {tmp.file("none.yaml"), std::nullopt});
  EXPECT_EQ(common::TextOf(missingFile.Err).rfind("failed to load plugin manifest from file: ", 0), 0u);

  Publish("1.0.0");
  // A receipt that cannot be parsed must be an error, not a sign that the plugin is missing.
  WriteFile(cfg->Paths.PluginInstallReceiptPath("tool-x"), "garbage: [");
  auto badReceipt = cfg->GetPlugin("tool-x", {});
  EXPECT_EQ(common::TextOf(badReceipt.Err).rfind("failed to look up plugin receipt: ", 0), 0u);
}

// The server has nothing at this address and answers with its not-found page. The fetcher does not
// look at the status, so the page's bytes are hashed and the digest check is what fails.
TEST_F(InstallTest, ChecksumMismatchOverHTTPLeavesNothing) {
  fakes::ArchiveServer srv;
  Publish("1.0.0", "", srv.URL("/missing.tgz"), std::string(64, 'b'));
  Plugin p = MustGet();
  Error err = cfg->Install(p);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(common::TextOf(err),
            "install failed: failed to unpack into staging dir: failed to unpack the plugin archive: checksum does "
            "not match, want: " + std::string(64, 'b') + ", got " + Sha256Hex(fakes::ArchiveServer::NotFoundPage()));
  EXPECT_EQ(srv.Hits("/missing.tgz"), 1);
  EXPECT_FALSE(stdfs::exists(cfg->Paths.PluginInstallPath("tool-x")));
  // symlink_status does not follow links, so a link with a missing target would be noticed too.
  EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(Link())));
  EXPECT_FALSE(stdfs::exists(cfg->Paths.PluginInstallReceiptPath("tool-x")));
  // Staging must be gone after a failed download as well.
  EXPECT_FALSE(stdfs::exists(cfg->Paths.DownloadPath() + "/tool-x"));
}

// The index manifest carries the digest of the served archive, not that of the one Publish writes
// to disk.
TEST_F(InstallTest, InstallOverHTTP) {
  fakes::ArchiveServer srv;
  std::string archive = ToolArchive("#!/bin/sh\necho http\n");
  srv.Serve("/dl/tool.tgz", archive);
  Publish("1.0.0", "", srv.URL("/dl/tool.tgz"), Sha256Hex(archive));
  ASSERT_EQ(cfg->Install(MustGet()), nullptr);
  EXPECT_EQ(ReadFile(Link()), "#!/bin/sh\necho http\n");
}

// The changes are made to a copy of the record, so one published manifest serves all three cases.
TEST_F(InstallTest, PlatformAndBinCases) {
  Publish("1.0.0");
  Plugin p = MustGet();
  p.Platforms[0].Selector = "windows-amd64";
  EXPECT_EQ(common::TextOf(cfg->Install(p)), "plugin \"tool-x\" does not offer installation for this platform");

  // A bin naming no moved file: version directory stays, no link, no receipt; a retry does not download.
  p = MustGet();
  p.Platforms[0].Bin = "nothere";
  Error err = cfg->Install(p);
  ASSERT_NE(err, nullptr);
  std::string ver = cfg->Paths.PluginVersionInstallPath("tool-x", "1.0.0");
  EXPECT_NE(common::TextOf(err).find("can't create symbolic link, source binary (\"" + ver +
                                     "/nothere\") cannot be found in extracted archive"),
            std::string::npos)
      << common::TextOf(err);
  EXPECT_TRUE(stdfs::is_directory(ver));
  EXPECT_FALSE(stdfs::exists(cfg->Paths.PluginInstallReceiptPath("tool-x")));
  // Without the archive a new download would fail with another message; the same link error shows
  // that the version directory was reused.
  stdfs::remove(tmp.file("archives/tool-1.0.0.tgz"));
  EXPECT_NE(common::TextOf(cfg->Install(p)).find("cannot be found in extracted archive"), std::string::npos);

  // A bin that climbs out: installed without a link.
  p.Platforms[0].Bin = "../../../../../etc/passwd";
  // The version directory is still there from the failed attempts, so this succeeds although the
  // archive has been deleted.
  ASSERT_EQ(cfg->Install(p), nullptr);
  EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(Link())));
  EXPECT_TRUE(stdfs::exists(cfg->Paths.PluginInstallReceiptPath("tool-x")));
}

// A user's own file at the link's place must survive the install.
TEST_F(InstallTest, RefusesToReplaceSomethingThatIsNotALink) {
  Publish("1.0.0");
  WriteFile(Link(), "not a link");
  ::chmod(Link().c_str(), 0644);
  Error err = cfg->Install(MustGet());
  ASSERT_NE(err, nullptr);
  EXPECT_NE(common::TextOf(err).find("failed to remove old symlink: file \"" + Link() +
                                     "\" is not a symlink (mode=-rw-r--r--)"),
            std::string::npos)
      << common::TextOf(err);
  // The file is unchanged: the refusal comes before anything is removed.
  EXPECT_EQ(ReadFile(Link()), "not a link");
}

TEST_F(InstallTest, WindowsWithoutLinkPrivilegeCopiesTheExecutable) {
  cfg->Host.IsWindows = true;
  // The seam answers in place of symlink, which brings the Windows copy path to life on other
  // systems.
  platform::fs::Seam no_privilege{.SymlinkFault = [](const std::string&, const std::string&) { return 1314; }};
  // Config keeps only a pointer, so the seam must live as long as it is used.
  cfg->FsSeam = &no_privilege;
  Publish("1.0.0");
  ASSERT_EQ(cfg->Install(MustGet()), nullptr);
  std::string copy = cfg->Paths.BinPath() + "/zorvin-tool_x.exe";
  // symlink_status proves that this is a real file and not a link to one.
  EXPECT_TRUE(stdfs::is_regular_file(stdfs::symlink_status(copy)));
  struct stat st {};
  ASSERT_EQ(::stat(copy.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  ASSERT_EQ(cfg->Uninstall("tool-x"), nullptr);  // the copy is removed like a link
  EXPECT_FALSE(stdfs::exists(copy));
}

// Runs three upgrades in turn on one installed plugin; each builds on the state the one before has
// left.
TEST_F(InstallTest, UpgradeNewerSameOlder) {
  Publish("1.0.0");
  ASSERT_EQ(cfg->Install(MustGet()), nullptr);
  std::string v1 = cfg->Paths.PluginVersionInstallPath("tool-x", "1.0.0");

  // The newest published version is the installed one, so nothing is done, yet the record is
  // returned.
  auto same = cfg->Upgrade("tool-x", std::nullopt);
  EXPECT_TRUE(common::Is(same.Err, ErrIsAlreadyUpgraded));
  ASSERT_TRUE(same.Record.has_value());
  EXPECT_EQ(same.Record->Version, "1.0.0");

  Publish("v1.1");
  auto up = cfg->Upgrade("tool-x", std::nullopt);
  ASSERT_EQ(up.Err, nullptr) << common::TextOf(up.Err);
  // The version keeps its text as published, "v1.1", and the directory name and the receipt use
  // that same text.
  EXPECT_EQ(up.Record->Version, "v1.1");
  std::string v11 = cfg->Paths.PluginVersionInstallPath("tool-x", "v1.1");
  EXPECT_EQ(Target(), v11 + "/run");
  // The old version's directory is removed once the new one is in place.
  EXPECT_FALSE(stdfs::exists(v1));
  EXPECT_EQ(cfg->LoadManifest(cfg->Paths.PluginInstallReceiptPath("tool-x"))->Version, "v1.1");

  // 1.0.0 is still in the index, so it is found and then refused for being older than 1.1.
  auto older = cfg->Upgrade("tool-x", V("1.0.0"));
  EXPECT_TRUE(common::Is(older.Err, ErrIsAlreadyUpgraded));
  EXPECT_EQ(older.Record->Version, "1.0.0");
  // A refused upgrade must not remove the installed version.
  EXPECT_TRUE(stdfs::exists(v11));
  EXPECT_TRUE(common::Is(cfg->Upgrade("tool-x", V("3.0.0")).Err, ErrVersionNotAvailable));

}

TEST_F(InstallTest, UpgradeWithoutReceiptAndUnavailablePlatform) {
  Publish("1.0.0");
  auto r = cfg->Upgrade("tool-x", std::nullopt);
  ASSERT_NE(r.Err, nullptr);
  EXPECT_EQ(common::TextOf(r.Err).rfind("failed to load install receipt for plugin \"tool-x\": ", 0), 0u);
  // The missing receipt shows through the wrapping, but Upgrade does not turn it into the
  // not-installed error as Uninstall does.
  EXPECT_TRUE(IsNotExist(r.Err));
  EXPECT_FALSE(common::Is(r.Err, ErrIsNotInstalled));
  EXPECT_EQ(common::TextOf(cfg->Upgrade("nothere", std::nullopt).Err),
            "plugin \"nothere\" does not exist in the plugin index");

  ASSERT_EQ(cfg->Install(MustGet()), nullptr);
  cfg->Host.Selector = "plan9-mips";
  // The installed version is also the newest, yet the platform error is what comes back, because
  // the platform is matched before the versions are compared.
  EXPECT_EQ(common::TextOf(cfg->Upgrade("tool-x", std::nullopt).Err),
            "plugin \"tool-x\" does not offer installation for this platform (plan9-mips)");
}

TEST_F(InstallTest, Uninstall) {
  EXPECT_TRUE(common::Is(cfg->Uninstall("tool-x"), ErrIsNotInstalled));
  // A version directory without a receipt is not an installed plugin, so it must stay.
  stdfs::create_directories(cfg->Paths.PluginVersionInstallPath("tool-x", "0.1"));
  EXPECT_TRUE(common::Is(cfg->Uninstall("tool-x"), ErrIsNotInstalled));
  EXPECT_TRUE(stdfs::exists(cfg->Paths.PluginVersionInstallPath("tool-x", "0.1")));

  Publish("1.0.0");
  ASSERT_EQ(cfg->Install(MustGet()), nullptr);
  ASSERT_EQ(cfg->Uninstall("tool-x"), nullptr);
  EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(Link())));
  EXPECT_FALSE(stdfs::exists(cfg->Paths.PluginInstallPath("tool-x")));
  EXPECT_FALSE(stdfs::exists(cfg->Paths.PluginInstallReceiptPath("tool-x")));
  // Uninstalling leaves the index alone, so the plugin can be installed again.
  EXPECT_TRUE(stdfs::exists(cfg->Paths.IndexPluginsPath() + "/tool/1.0.0.yaml"));

  // A name that walks out of the receipts directory is refused before anything is read.
  Error err = cfg->Uninstall("../index/plugins/tool/1.0.0");
  // With an extension added, this name could reach the index manifest if it were joined to the
  // receipts directory; the last check shows that the manifest is still there.
  EXPECT_EQ(common::TextOf(err), "plugin name \"../index/plugins/tool/1.0.0\" not allowed");
  EXPECT_TRUE(stdfs::exists(cfg->Paths.IndexPluginsPath() + "/tool/1.0.0.yaml"));
}

}  // namespace
}  // namespace vyx::plugins
