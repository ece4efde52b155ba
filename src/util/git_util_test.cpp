/*
 * Runs GitUtil against a real repository in a temporary directory. Each test pushes commits to the
 * index, calls the Ensure methods, then compares the working copy's files and head commit with
 * what was pushed. Several tests edit the working copy between two updates to show which local
 * changes survive, which are undone and which stop the update.
 */
#include "util/git_util.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "common/interror/interror.h"
#include "fakes/plugin_index.h"
#include "testutil/testutil.h"

namespace vyx::util {
namespace {

namespace stdfs = std::filesystem;
using fakes::PluginIndexRepo;
using testutil::ReadFile;
using testutil::TempDir;
using testutil::WriteFile;

// Gives each test a remote with one commit on it and a GitUtil pointing at a Path that does not
// exist yet, so the first Ensure call has to clone.
class GitUtilTest : public ::testing::Test {
 protected:
  GitUtilTest() : index(tmp.path()) {
    index.Put("plugins/a/a.yaml", "name: a\n");
    index.CommitAndPush("first");
    g.URI = index.URL();
    g.Path = tmp.file("home/plugins/index");
    g.ReferenceName = "refs/heads/master";
  }
  // The command's output ends in a line break; the cut keeps the 40 hex digits of the commit hash,
  // so the result can be compared with index.Head().
  std::string WorkHead() { return PluginIndexRepo::Git(g.Path, "rev-parse HEAD").substr(0, 40); }

  // Must stay declared before index: members are built in declaration order, and index is
  // constructed from tmp.path(). Destruction runs the other way round, so the directory outlives
  // the index.
  TempDir tmp;
  PluginIndexRepo index;
  GitUtil g;
};

// Covers both answers of IsGitCloned, before and after the clone, and shows that a second
// EnsureCloned neither fetches nor resets.
TEST_F(GitUtilTest, ClonesOnceAndLeavesAnExistingCopyAlone) {
  auto cloned = g.IsGitCloned();
  ASSERT_TRUE(cloned.ok());
  EXPECT_FALSE(*cloned);
  ASSERT_EQ(g.EnsureCloned(), nullptr);
  EXPECT_EQ(ReadFile(g.Path + "/plugins/a/a.yaml"), "name: a\n");
  EXPECT_TRUE(*g.IsGitCloned());
  EXPECT_EQ(WorkHead(), index.Head());

  // A stale, modified copy is not touched by EnsureCloned.
  index.Put("plugins/b.yaml", "name: b\n");
  index.CommitAndPush("second");
  WriteFile(g.Path + "/plugins/a/a.yaml", "changed\n");
  ASSERT_EQ(g.EnsureCloned(), nullptr);
  EXPECT_FALSE(stdfs::exists(g.Path + "/plugins/b.yaml"));
  EXPECT_EQ(ReadFile(g.Path + "/plugins/a/a.yaml"), "changed\n");
}

// Three updates in a row: one that clones, one that has both new commits and clutter to deal with,
// and one with nothing to do.
TEST_F(GitUtilTest, UpdateFollowsTheRemoteAndRemovesUntrackedFiles) {
  ASSERT_EQ(g.EnsureUpdated(), nullptr);  // clones, then runs the whole update
  EXPECT_EQ(WorkHead(), index.Head());

  index.Put("plugins/b/b.yaml", "name: b\n");
  index.Put("plugins/a/a.yaml", "name: a\nversion: 2\n");
  index.CommitAndPush("second");
  // The clutter takes four forms, each of which the clean has to handle: a lone file, a nested
  // directory, an empty directory and a symbolic link leading out of the working copy.
  WriteFile(g.Path + "/plugins/dropped.yaml", "name: x\n");
  stdfs::create_directories(g.Path + "/plugins/extra/deeper");
  WriteFile(g.Path + "/plugins/extra/deeper/x.yaml", "x");
  stdfs::create_directories(g.Path + "/emptydir");
  WriteFile(tmp.file("outside.txt"), "keep me");
  stdfs::create_symlink(tmp.file("outside.txt"), g.Path + "/plugins/link.yaml");

  ASSERT_EQ(g.EnsureUpdated(), nullptr);
  EXPECT_EQ(WorkHead(), index.Head());
  EXPECT_EQ(ReadFile(g.Path + "/plugins/b/b.yaml"), "name: b\n");
  EXPECT_EQ(ReadFile(g.Path + "/plugins/a/a.yaml"), "name: a\nversion: 2\n");
  EXPECT_FALSE(stdfs::exists(g.Path + "/plugins/dropped.yaml"));
  EXPECT_FALSE(stdfs::exists(g.Path + "/plugins/extra"));
  EXPECT_FALSE(stdfs::exists(g.Path + "/emptydir"));
  // symlink_status examines the link itself. A plain exists would follow it to outside.txt, which
  // is still there, and so could not show that the link is gone.
  EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(g.Path + "/plugins/link.yaml")));
  EXPECT_EQ(ReadFile(tmp.file("outside.txt")), "keep me");  // the link was removed, not followed

  // Nothing new: still success.
  ASSERT_EQ(g.EnsureUpdated(), nullptr);
  EXPECT_EQ(WorkHead(), index.Head());
}

// Amending replaces the tip commit, so the new tip does not descend from the one already cloned. A
// pull limited to fast-forwards would refuse this history.
TEST_F(GitUtilTest, FollowsARewrittenBranch) {
  ASSERT_EQ(g.EnsureUpdated(), nullptr);
  std::string before = index.Head();
  index.Put("plugins/a/a.yaml", "name: a\nrewritten: true\n");
  std::string after = index.AmendAndForcePush("rewritten");
  ASSERT_NE(before, after);
  ASSERT_EQ(g.EnsureUpdated(), nullptr);
  EXPECT_EQ(WorkHead(), after);
  EXPECT_EQ(ReadFile(g.Path + "/plugins/a/a.yaml"), "name: a\nrewritten: true\n");
}

// The edit collides with an incoming change to the same file, so the update must fail and leave
// the edit on disk.
TEST_F(GitUtilTest, LocalChangeToATrackedFileThatTheRemoteChangesBlocksTheUpdate) {
  ASSERT_EQ(g.EnsureUpdated(), nullptr);
  index.Put("plugins/a/a.yaml", "name: a\nversion: 3\n");
  index.CommitAndPush("third");
  WriteFile(g.Path + "/plugins/a/a.yaml", "local edit\n");
  Error err = g.EnsureUpdated();
  ASSERT_NE(err, nullptr);
  auto ops = common::interror::Ops(err);
  // Only the two outermost records are fixed here; the git layer may add its own below them.
  ASSERT_GE(ops.size(), 2u);
  EXPECT_EQ(ops[0], "util.GitUtil.EnsureUpdated");
  EXPECT_EQ(ops[1], "util.GitUtil.updateAndCleanUntracked");
  EXPECT_EQ(ReadFile(g.Path + "/plugins/a/a.yaml"), "local edit\n");
  // Fails again until the file is restored.
  EXPECT_NE(g.EnsureUpdated(), nullptr);
  PluginIndexRepo::Git(g.Path, "checkout -- plugins/a/a.yaml");
  ASSERT_EQ(g.EnsureUpdated(), nullptr);
  EXPECT_EQ(ReadFile(g.Path + "/plugins/a/a.yaml"), "name: a\nversion: 3\n");
}

// The counterpart of the blocked update: the remote has not changed the file, nothing collides,
// and the run gets as far as the hard reset.
TEST_F(GitUtilTest, LocalChangeToAnUnchangedFileIsRestoredByTheReset) {
  ASSERT_EQ(g.EnsureUpdated(), nullptr);
  WriteFile(g.Path + "/plugins/a/a.yaml", "local edit\n");
  ASSERT_EQ(g.EnsureUpdated(), nullptr);
  EXPECT_EQ(ReadFile(g.Path + "/plugins/a/a.yaml"), "name: a\n");
}

// EnsureUpdated hands over to EnsureCloned when disabled, so the two calls leave the same notice
// twice and Path is never created.
TEST_F(GitUtilTest, DisabledSwitchDoesNoGitWork) {
  std::ostringstream log;
  g.Logger = common::Logger(log, common::Logger::Format::Json);
  g.DisableCloneOrUpdate = true;
  EXPECT_EQ(g.EnsureCloned(), nullptr);
  EXPECT_EQ(g.EnsureUpdated(), nullptr);
  EXPECT_FALSE(stdfs::exists(g.Path));
  std::string want = "skipping clone/update for " + index.URL();
  size_t first = log.str().find(want);
  ASSERT_NE(first, std::string::npos) << log.str();
  EXPECT_NE(log.str().find(want, first + 1), std::string::npos);  // once per call
}

TEST_F(GitUtilTest, DotGitFileCountsAsNotClonedAndExistingTargetIsSuccess) {
  stdfs::create_directories(g.Path);
  WriteFile(g.Path + "/.git", "gitdir: elsewhere\n");
  auto cloned = g.IsGitCloned();
  ASSERT_TRUE(cloned.ok());
  EXPECT_FALSE(*cloned);
  // The clone is refused because the directory is not empty; that counts as success.
  EXPECT_EQ(g.EnsureCloned(), nullptr);
}

// The second commit is pushed after the clone, so the update has to resolve HEAD to a branch that
// has moved on.
TEST_F(GitUtilTest, HeadReferenceFollowsTheRemoteDefaultBranch) {
  g.ReferenceName = "HEAD";
  ASSERT_EQ(g.EnsureUpdated(), nullptr);
  index.Put("plugins/c.yaml", "name: c\n");
  index.CommitAndPush("c");
  ASSERT_EQ(g.EnsureUpdated(), nullptr);
  EXPECT_EQ(WorkHead(), index.Head());
  EXPECT_TRUE(stdfs::exists(g.Path + "/plugins/c.yaml"));
}

TEST_F(GitUtilTest, CloneFailureCarriesTheGitMessage) {
  g.URI = "file://" + tmp.file("missing.git");
  // A local path with no repository behind it makes the clone fail without needing a network.
  Error err = g.EnsureUpdated();
  ASSERT_NE(err, nullptr);
  auto ops = common::interror::Ops(err);
  ASSERT_EQ(ops.size(), 2u);
  EXPECT_EQ(ops[0], "util.GitUtil.EnsureUpdated");
  EXPECT_EQ(ops[1], "util.GitUtil.EnsureCloned");
  EXPECT_FALSE(common::TextOf(err).empty());
}

// The bare repository makes .git a directory, so IsGitCloned answers true and the clone is
// skipped. The failure therefore comes from the update steps.
TEST_F(GitUtilTest, BareRepositoryAtPathFailsTheUpdate) {
  PluginIndexRepo::Git(tmp.path(), "clone -q --bare " + index.BarePath() + " " + g.Path + "/.git");
  Error err = g.EnsureUpdated();
  ASSERT_NE(err, nullptr);
}

}  // namespace
}  // namespace vyx::util
