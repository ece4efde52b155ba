/*
 * Checks the subcommand constructors in two ways and pins the texts of all the records. The
 * argument tests call ValidateArgs directly, without a parser or a run, and then read the shared
 * record to see what the rule stored. The text test joins a description of each command in a fixed
 * order and compares the whole string with one golden file.
 */
#include "commands/operation/verb_commands.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "commands/resource/project/delete.h"
#include "commands/resource/project/get.h"
#include "testutil/testutil.h"

namespace vyx::commands::operation {
namespace {

using platform::cli::ArgList;
using platform::cli::Command;

// A run that does nothing and succeeds; it also serves as the verbs' pre-run, since both are hooks
// of the same type.
Error ok_run(Command&, const ArgList&) { return nullptr; }

// The records are kept in local variables next to the commands, so the test can look at the very
// objects the rules write to.
TEST(InlineSubcommands, ArgumentRulesAndTheRecordsTheyFill) {
  auto apply = std::make_shared<ApplyBuildParams>();
  auto create_sg = std::make_shared<CreateSubgraphParams>();
  auto delete_sg = std::make_shared<DeleteSubgraphParams>();
  auto delete_sb = std::make_shared<DeleteBuildParams>();
  auto get_sg = std::make_shared<DescribeSubgraphParams>();
  auto get_sb = std::make_shared<DescribeBuildParams>();
  struct Case {
    std::shared_ptr<Command> cmd;
    ArgList args;
    std::string want_err;  // empty: accepted
  };
  auto c_apply = NewApplySupergraphBuild(apply, ok_run);
  auto c_create_sg = NewCreateSubgraph(create_sg, ok_run);
  auto c_delete_sg = NewDeleteSubgraph(delete_sg, ok_run);
  auto c_delete_sb = NewDeleteSupergraphBuild(delete_sb, ok_run);
  auto c_get_sg = NewGetSubgraph(get_sg, ok_run);
  auto c_get_sb = NewGetSupergraphBuild(get_sb, ok_run);
  // Covers too few and too many arguments where each is an error. For the two `get` commands an
  // empty list is accepted, hence their empty `want_err`.
  const std::vector<Case> cases = {
      {c_apply, {}, "Specify a SupergraphBuild version to apply."},
      {c_apply, {"a", "b"}, "Specify a SupergraphBuild version to apply."},
      {c_create_sg, {}, "accepts 1 arg(s), received 0"},
      {c_create_sg, {"a", "b"}, "accepts 1 arg(s), received 2"},
      {c_delete_sg, {}, "accepts 1 arg(s), received 0"},
      {c_delete_sg, {"a", "b", "c"}, "accepts 1 arg(s), received 3"},
      {c_delete_sb, {}, "Specify a SupergraphBuild version to delete."},
      {c_delete_sb, {"a", "b"}, "Should specify only one SupergraphBuild version."},
      {c_get_sg, {}, ""},
      {c_get_sg, {"a", "b"}, "accepts at most 1 arg(s), received 2"},
      {c_get_sb, {}, ""},
      {c_get_sb, {"a", "b"}, "Specify one SupergraphBuild version."},
  };
  for (const auto& c : cases) {
    Error e = c.cmd->ValidateArgs(c.args);
    // A null error is rendered as "<nil>", so an accepted case, written as "", is translated
    // before the comparison.
    EXPECT_EQ(common::TextOf(e), c.want_err.empty() ? "<nil>" : c.want_err)
        << c.cmd->Use << " with " << c.args.size() << " argument(s)";
  }

  // Each accepted value is read back from its record, which shows that the rule fills the record
  // it was given.
  ASSERT_EQ(c_apply->ValidateArgs({"v1"}), nullptr);
  EXPECT_EQ(apply->BuildVersion, "v1");
  ASSERT_EQ(c_create_sg->ValidateArgs({"app"}), nullptr);
  EXPECT_EQ(create_sg->Name, "app");
  ASSERT_EQ(c_delete_sg->ValidateArgs({"old"}), nullptr);
  EXPECT_EQ(delete_sg->Subgraph, "old");
  ASSERT_EQ(c_delete_sb->ValidateArgs({"b7"}), nullptr);
  EXPECT_EQ(delete_sb->BuildVersion, "b7");
  ASSERT_EQ(c_get_sg->ValidateArgs({"x"}), nullptr);
  EXPECT_EQ(get_sg->Subgraph, "x");
  ASSERT_EQ(c_get_sb->ValidateArgs({"b9"}), nullptr);
  EXPECT_EQ(get_sb->BuildVersion, "b9");
}

// This use text has two blanks after the name, so the case also shows that they do not end up in
// Name().
TEST(InlineSubcommands, NamesAndAliasesAreExact) {
  auto c = NewDeleteSupergraphBuild(std::make_shared<DeleteBuildParams>(), ok_run);
  EXPECT_EQ(c->Name(), "supergraph-build");
  EXPECT_TRUE(c->HasAlias("sb"));
  EXPECT_TRUE(c->HasAlias("SupergraphBuild"));
  // Aliases are case-sensitive: "SupergraphBuild" matches and its lower-case form does not.
  EXPECT_FALSE(c->HasAlias("supergraphbuild"));
}

}  // namespace
}  // namespace vyx::commands::operation

namespace vyx::commands::operation {
namespace {

// The records' texts, pinned in one golden file: they show only in help and reference pages,
// where a changed blank is easy to miss.
std::string describe(Command& c) {
  // Aliases are printed as a list with quotes, and "--" closes the example, so blanks at the end
  // of a text stay visible in a diff.
  std::string out = "== " + c.Use + "\n";
  out += "aliases: " + ::testing::PrintToString(c.Aliases) + "\n";
  out += "group: " + c.GroupID + "\n";
  out += "short: " + c.Short + "\n";
  out += "long: " + c.Long + "\n";
  out += "example:\n" + c.Example + "--\n";
  return out;
}

TEST(VerbTexts, MatchTheGoldenFile) {
  std::string got;
  // The verb constructors share one signature, so the list deduces to plain function pointers. Its
  // order is the order in the golden file; moving an entry changes the expected text.
  for (auto make : {NewAddVerb, NewApplyVerb, NewBuildVerb, NewCreateVerb, NewDeleteVerb, NewGetVerb, NewLogsVerb,
                    NewUpdateVerb}) {
    got += describe(*make(ok_run));
  }
  got += describe(*NewApplySupergraphBuild(std::make_shared<ApplyBuildParams>(), ok_run));
  got += describe(*NewCreateSubgraph(std::make_shared<CreateSubgraphParams>(), ok_run));
  // The project commands come from the resource code and take a context; null is enough because
  // only their texts are read, and no hook runs.
  got += describe(*resource::project::NewDeleteCmd(nullptr));
  got += describe(*NewDeleteSubgraph(std::make_shared<DeleteSubgraphParams>(), ok_run));
  got += describe(*NewDeleteSupergraphBuild(std::make_shared<DeleteBuildParams>(), ok_run));
  got += describe(*resource::project::NewGetCmd(nullptr));
  got += describe(*NewGetSubgraph(std::make_shared<DescribeSubgraphParams>(), ok_run));
  got += describe(*NewGetSupergraphBuild(std::make_shared<DescribeBuildParams>(), ok_run));
  const std::string golden = std::string(VYX_TEST_SRCDIR) + "/testdata/verbs.golden";
  // With the variable set to any value, even an empty one, the file is rewritten before it is
  // read, so the comparison then passes by construction. Read the diff of the golden file after
  // such a run.
  if (std::getenv("VYX_UPDATE_GOLDEN")) testutil::WriteFile(golden, got);
  EXPECT_EQ(got, testutil::ReadFile(golden));
}

}  // namespace
}  // namespace vyx::commands::operation
