/*
 * Pins down how a plugin manager lays out its directories under a base, what preparing them
 * creates, and how its temporary root and error values behave. The manager tests build one with
 * New over a fresh temporary directory, then check its paths, the file system or the error text.
 * New and Prepare leave the temporary root unmade, so a test that needs it calls MakeTempRoot
 * itself. RemoveTempRoots takes no manager and clears the roots made so far, so it comes last,
 * once the paths under test have been read.
 */
#include "plugins/config.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "common/interror/interror.h"
#include "platform/fs/path_error.h"
#include "platform/fs/temp_dir.h"
#include "testutil/testutil.h"
#include "version/settings.h"

namespace vyx::plugins {
namespace {

namespace stdfs = std::filesystem;
using testutil::TempDir;
using testutil::WriteFile;

// The base is given with a doubled and a trailing slash, and both must vanish: "/cfg//plugins/"
// becomes "/cfg/plugins" in each derived path. Nothing exists on disk at that point, so the
// cleaning cannot depend on the file system.
TEST(PluginsConfig, LayoutIsDerivedLexicallyFromTheBase) {
  TempDir tmp;
  auto cfg = New(tmp.path() + "/cfg//plugins/");
  ASSERT_TRUE(cfg.ok()) << common::TextOf(cfg.error());
  const auto& p = (*cfg)->Paths;
  std::string b = tmp.path() + "/cfg/plugins";
  EXPECT_EQ(p.IndexPath(), b + "/index");
  EXPECT_EQ(p.IndexPluginsPath(), b + "/index/plugins");
  EXPECT_EQ(p.InstallReceiptsPath(), b + "/receipts");
  EXPECT_EQ(p.PluginInstallReceiptPath("foo"), b + "/receipts/foo.yaml");
  EXPECT_EQ(p.BinPath(), b + "/bin");
  EXPECT_EQ(p.InstallPath(), b + "/store");
  EXPECT_EQ(p.PluginInstallPath("foo"), b + "/store/foo");
  // The version text is used exactly as written.
  EXPECT_EQ(p.PluginVersionInstallPath("foo", "v1.2"), b + "/store/foo/v1.2");
  // The temporary root is made on the first need, in the tool's private directory under the
  // temporary directory.
  EXPECT_EQ(p.TempRoot(), "");
  // The root has to be made before the next checks, because the download path is built on it and
  // it is still empty here.
  ASSERT_EQ(p.MakeTempRoot(), nullptr);
  EXPECT_EQ(p.DownloadPath(), p.TempRoot() + "/plugins-downloads");
  // The private directory carries the effective user id, so user 1000 gets "vyx-1000" and two
  // users do not share one.
  EXPECT_EQ(stdfs::path(p.TempRoot()).parent_path(), platform::fs::SystemTempDir().path + "/vyx-" + std::to_string(geteuid()));
  EXPECT_TRUE(stdfs::is_directory(p.TempRoot()));

  const auto& repo = *(*cfg)->Repo;
  EXPECT_EQ(repo.Path, b + "/index");
  EXPECT_EQ(repo.URI, version::PluginIndexURL());
  std::string branch = version::PluginIndexBranch();
  // A branch setting of "main" would give "refs/heads/main"; an empty one falls back to "HEAD".
  EXPECT_EQ(repo.ReferenceName, branch.empty() ? "HEAD" : "refs/heads/" + branch);
  EXPECT_FALSE(repo.DisableCloneOrUpdate);
}

TEST(PluginsConfig, PrepareMakesTheWholeChain) {
  TempDir tmp;
  std::string base = tmp.path() + "/a/b/c/plugins";
  auto cfg = New(base);
  ASSERT_TRUE(cfg.ok());
  ASSERT_EQ((*cfg)->Prepare(), nullptr);
  // The empty suffix checks the base itself, whose parents a, b and c did not exist either.
  for (const char* d : {"", "/store", "/bin", "/receipts"}) EXPECT_TRUE(stdfs::is_directory(base + d)) << d;
  EXPECT_EQ((*cfg)->Paths.TempRoot(), "");  // made by the install that needs it
  EXPECT_FALSE(stdfs::exists(base + "/index"));
  // A second preparation is fine.
  EXPECT_EQ((*cfg)->Prepare(), nullptr);
}

TEST(PluginsConfig, PrepareStopsAtAFileInTheWay) {
  TempDir tmp;
  std::string base = tmp.path() + "/plugins";
  auto cfg = New(base);
  ASSERT_TRUE(cfg.ok());
  stdfs::create_directories(base);
  // The file blocks the third directory of four, so one failure shows both that earlier ones are
  // made and that later ones are not tried.
  WriteFile(base + "/bin", "not a directory");
  Error err = (*cfg)->Prepare();
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(common::TextOf(err),
            "unable to create plugin directories: failed to ensure create directory \"" + base +
                "/bin\": mkdir " + base + "/bin: Not a directory");
  // Operation names are listed from the outermost inwards and do not appear in the message text,
  // so they are checked apart from it.
  auto ops = common::interror::Ops(err);
  ASSERT_EQ(ops.size(), 2u);
  EXPECT_EQ(ops[0], "plugins.Config.Prepare");
  EXPECT_EQ(ops[1], "plugins.ensureDirs");
  EXPECT_TRUE(stdfs::is_directory(base + "/store"));   // made before bin
  EXPECT_FALSE(stdfs::exists(base + "/receipts"));      // not reached
}

TEST(PluginsConfig, EachConstructionHasItsOwnTempRoot) {
  TempDir tmp;
  auto a = New(tmp.path() + "/p");
  auto b = New(tmp.path() + "/p");
  ASSERT_TRUE(a.ok() && b.ok());
  ASSERT_EQ((*a)->Paths.MakeTempRoot(), nullptr);
  ASSERT_EQ((*b)->Paths.MakeTempRoot(), nullptr);
  // Both managers have the same base, so the difference comes from the roots themselves; two runs
  // do not mix their downloads.
  EXPECT_NE((*a)->Paths.TempRoot(), (*b)->Paths.TempRoot());
  ASSERT_EQ((*b)->Prepare(), nullptr);
  // Finding the root at position 0 is a starts-with test.
  EXPECT_EQ((*b)->Paths.DownloadPath().rfind((*b)->Paths.TempRoot(), 0), 0u);
  std::string root = (*a)->Paths.TempRoot();
  paths::RemoveTempRoots();
  EXPECT_FALSE(stdfs::exists(root));
}

TEST(PluginsConfig, TheTempRootLivesInThePrivateDirectoryAndLeavesTheSharedOneAlone) {
  TempDir tmp;
  // What a dead run left directly in the shared directory, named as the tool names its roots.
  pid_t gone = fork();
  // The child leaves with _exit so that it does not run the test program's exit handlers or flush
  // its copied buffers.
  if (gone == 0) _exit(0);
  // Reaping the child frees its process id; an unreaped child would still count as an existing
  // process.
  waitpid(gone, nullptr, 0);
  const std::string left = tmp.file(".vyx-plugins.partial-" + std::to_string(gone) + "-Aa11Bb");
  WriteFile(left + "/.vyx-staging", "vyx staging directory\n");
  WriteFile(left + "/f", "someone's");
  struct Case {
    std::string tmpdir;
    std::string error;  // empty: made
  };
  for (const Case& c : std::vector<Case>{
           {tmp.path(), ""},
           {tmp.file("nope"), "the temporary directory " + tmp.file("nope") + " (TMPDIR) does not exist"},
           {tmp.file("f"), "the temporary directory " + tmp.file("f") + " (TMPDIR) is not a directory"},
       }) {
    SCOPED_TRACE(c.tmpdir);
    testutil::ScopedEnv env("TMPDIR", c.tmpdir);
    // The path must be a plain file in this case alone, to reach the "is not a directory" error.
    if (c.tmpdir == tmp.file("f")) WriteFile(c.tmpdir, "x");
    // The manager is made and prepared without looking at the temporary directory.
    auto cfg = New(tmp.path() + "/p");
    // The base lies in tmp, not under the TMPDIR of the case, so construction and preparation
    // succeed even when TMPDIR is unusable.
    ASSERT_TRUE(cfg.ok()) << cfg.error();
    ASSERT_EQ((*cfg)->Prepare(), nullptr);
    Error made = (*cfg)->Paths.MakeTempRoot();
    if (!c.error.empty()) {
      ASSERT_NE(made, nullptr);
      EXPECT_EQ(common::TextOf(made), c.error);
      continue;
    }
    ASSERT_EQ(made, nullptr);
    EXPECT_EQ(stdfs::path((*cfg)->Paths.TempRoot()).parent_path(), tmp.file("vyx-" + std::to_string(geteuid())));
  }
  // The leftover has the right name, the staging marker and a dead owner, and still must survive,
  // since it lies outside the private directory.
  EXPECT_EQ(testutil::ReadFile(left + "/f"), "someone's");
  paths::RemoveTempRoots();
}

TEST(PluginsConfig, ErrorValuesAreRecognisedThroughWrapping) {
  // The value is found through two layers, an operation and a formatted text. Wrapping with an
  // operation alone leaves the message unchanged.
  Error wrapped = common::interror::E("plugins.Config.GetPlugin", ErrIsAlreadyInstalled);
  EXPECT_TRUE(common::Is(common::Errorf("outer: {}", wrapped), ErrIsAlreadyInstalled));
  EXPECT_FALSE(common::Is(wrapped, ErrIsNotInstalled));
  EXPECT_EQ(common::TextOf(wrapped), "can't install, plugin is already installed");
  // Both a system ENOENT and the ErrNotExist value count as not existing; a permission error on
  // the same path does not.
  EXPECT_TRUE(IsNotExist(common::interror::E("x", platform::fs::MakePathError("open", "/nope", ENOENT))));
  EXPECT_TRUE(IsNotExist(common::Errorf("a: {}", common::interror::E("x", ErrNotExist))));
  EXPECT_FALSE(IsNotExist(platform::fs::MakePathError("open", "/nope", EACCES)));
}

}  // namespace
}  // namespace vyx::plugins
