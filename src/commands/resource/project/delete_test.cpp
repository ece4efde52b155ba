/*
 * Runs RunDelete against a fake control plane and a scripted answer to the confirmation. The
 * fixture's Options wires both in and records the question, so a test can check what was asked,
 * printed, logged and sent.
 */
#include "commands/resource/project/delete.h"

#include <gtest/gtest.h>

#include "testutil/command_fixture.h"

namespace vyx::commands::resource::project {
namespace {

class DeleteProject : public testutil::CommandFixture {
 protected:
  // Answers `answer` to the confirmation and keeps the question.
  DeleteOptions Options(bool no_prompt, Result<bool> answer) {
    return DeleteOptions{.Op = "op",
                         .Name = "p",
                         .Out = &out,
                         .Log = &log,
                         .API = API(),
                         .NoPrompt = no_prompt,
                         .Ask = [this, answer](const std::string& q) {
                           // Writes into the fixture through this, so the options must not be used
                           // after the test ends.
                           question = q;
                           return answer;
                         }};
  }
  std::string question;
};

TEST_F(DeleteProject, AsksThenDeletes) {
  ASSERT_EQ(RunDelete(Options(false, true)), nullptr);
  EXPECT_EQ(question, "Are you sure that you want to delete the Project \"p\"? This action is irreversible.");
  EXPECT_EQ(out.str(), "Project \"p\" deleted successfully.\n");
  EXPECT_EQ(cp.Calls("DeleteProject").at(0).Variables().dump(), R"({"name":"p"})");
}

TEST_F(DeleteProject, NoIsLoggedAndDeletesNothing) {
  ASSERT_EQ(RunDelete(Options(false, false)), nullptr);
  // The quotes are sought with a backslash before them, as the log output escapes them.
  EXPECT_NE(log_out.str().find("Operation cancelled. Project \\\"p\\\" was not deleted."), std::string::npos)
      << log_out.str();
  EXPECT_EQ(out.str(), "");
  EXPECT_TRUE(cp.Calls("DeleteProject").empty());

  Error broken = common::New("no usable terminal");
  // The prompt's error must come back as the same object, without the operation name around it.
  EXPECT_EQ(RunDelete(Options(false, Result<bool>(broken))), broken);
  EXPECT_TRUE(cp.Calls("DeleteProject").empty());
}

TEST_F(DeleteProject, RefusedTokenAndFailures) {
  RefuseToken("DeleteProject");
  // NoPrompt is set while the scripted answer is no: were the question asked, the run would return
  // nullptr and the error checks here would fail.
  EXPECT_TRUE(common::Is(RunDelete(Options(true, false)), util::ErrInvalidSession));
  cp.EnqueueErrors("DeleteProject", {{{"message", "operation not allowed"}}});
  EXPECT_EQ(common::TextOf(RunDelete(Options(true, false))), "Project name is invalid.");
  cp.Enqueue("DeleteProject", fakes::Reply{500, "down", "text/plain"});
  EXPECT_EQ(common::TextOf(RunDelete(Options(true, false))),
            "Project deletion failed: returned error 500 Internal Server Error: down");
  EXPECT_EQ(question, "");
  EXPECT_EQ(out.str(), "");
}

}  // namespace
}  // namespace vyx::commands::resource::project
