/*
 * Calls RunDelete with a scripted answer in place of the terminal question, and checks the
 * question, the request and the success line. A second test executes the command with a replaced
 * run to see which options it passes on.
 */
#include "commands/resource/subgraph/delete.h"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>

#include "pkg/context/context.h"
#include "testutil/command_fixture.h"

namespace vyx::commands::resource::subgraph {
namespace {

using SubgraphDelete = testutil::CommandFixture;

// One error stream and one list of questions serve all four runs, so the later checks count across
// them: a no, a yes, a reply that is not a success, and a refused token.
TEST_F(SubgraphDelete, AsksThenDeletes) {
  std::ostringstream err;
  std::vector<std::string> asked;
  // Makes an asker that records each question and gives a fixed answer. `yes` is captured by value
  // because the returned function outlives this call, while `asked` is shared by reference.
  auto answer = [&](bool yes) {
    return [&asked, yes](const std::string& q) -> Result<bool> {
      asked.push_back(q);
      return yes;
    };
  };
  ASSERT_EQ(RunDelete({.Op = "op",
                       .Name = "app",
                       .Err = &err,
                       .API = API(),
                       .LoggedIn = true,
                       .ProjectName = "p",
                       .NoPrompt = false,
                       .Ask = answer(false)}),
            nullptr);
  // The no returned success, yet nothing was sent.
  EXPECT_TRUE(cp.Calls().empty());
  ASSERT_EQ(RunDelete({.Op = "op",
                       .Name = "app",
                       .Err = &err,
                       .API = API(),
                       .LoggedIn = true,
                       .ProjectName = "p",
                       .NoPrompt = false,
                       .Ask = answer(true)}),
            nullptr);
  // Both runs asked the same question, naming the subgraph and the project.
  EXPECT_EQ(asked, std::vector<std::string>(2, "Are you sure that you want to delete Subgraph \"app\" in Project \"p\"? "
                                               "This action is irreversible."));
  // The line appears once, so the declined run wrote nothing.
  EXPECT_EQ(err.str(), "Successfully deleted Subgraph \"app\"\n");
  EXPECT_EQ(cp.Calls("DeleteSubgraph").at(0).Variables().dump(), R"({"projectName":"p","subgraph":"app"})");

  // The request itself succeeds here; only the message in its answer makes the run fail.
  cp.EnqueueData("DeleteSubgraph", {{"vyxDeleteSubgraph", {{"message", "nope"}}}});
  EXPECT_EQ(common::TextOf(RunDelete({.Op = "op",
                                      .Name = "app",
                                      .Err = &err,
                                      .API = API(),
                                      .LoggedIn = true,
                                      .ProjectName = "p",
                                      .NoPrompt = true})),
            "Failed to delete the Subgraph app");
  RefuseToken("DeleteSubgraph");
  EXPECT_EQ(common::TextOf(RunDelete({.Op = "op",
                                      .Name = "app",
                                      .Err = &err,
                                      .API = API(),
                                      .LoggedIn = true,
                                      .ProjectName = "p",
                                      .NoPrompt = true})),
            testutil::kInvalidSession);
  // Still two questions: the runs with NoPrompt asked none, although they leave Ask null.
  EXPECT_EQ(asked.size(), 2u);
}

// The context is changed after its construction and before the command executes, and the options
// have to reflect that.
TEST(NewDeleteCmd, FillsTheOptions) {
  std::ostringstream out, err;
  std::istringstream in;
  auto ec = pkg::context::ExecutionContext::New({"vyx"}, out, err, in);
  ec->NoPrompt = true;
  std::optional<DeleteOptions> seen;
  auto cmd = NewDeleteCmd(ec.get(), [&](const DeleteOptions& o) {
    seen = o;
    return nullptr;
  });
  ASSERT_EQ(cmd->Execute({"old"}), nullptr);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->Name, "old");
  EXPECT_TRUE(seen->NoPrompt);
  // The success line is bound for the context's error stream, which leaves standard output free of
  // it.
  EXPECT_EQ(seen->Err, &err);
}

}  // namespace
}  // namespace vyx::commands::resource::subgraph
