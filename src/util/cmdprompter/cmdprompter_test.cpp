/*
 * Checks the confirmation functions with scripted answers in place of a terminal, and the real
 * prompt only where standard input is not one. The cases separate yes, no and a failing prompt,
 * since callers must be able to tell the last two apart.
 */
#include "util/cmdprompter/cmdprompter.h"

#include <gtest/gtest.h>

#include <sstream>
#include <unistd.h>

#include "common/interror/interror.h"

namespace vyx::util::cmdprompter {
namespace {

TEST(ConfirmDeleteResource, NoPromptAsksNothing) {
  bool asked = false;
  auto ask = [&](const std::string&) -> Result<bool> {
    asked = true;
    // A no here would surface as a cancellation error, so a stray call to `ask` breaks both
    // expectations.
    return false;
  };
  EXPECT_EQ(ConfirmDeleteResource(true, "project", "p", ask), nullptr);
  EXPECT_FALSE(asked);
}

TEST(ConfirmDeleteResource, AnswersAndFailures) {
  std::string question;
  // Makes an asker with a fixed reply; `r` is copied into it, while `question` is captured by
  // reference so the test can read the text afterwards.
  auto answer = [&](Result<bool> r) {
    return [&question, r](const std::string& q) {
      question = q;
      return r;
    };
  };
  // The quote inside the name shows that it reaches the question escaped.
  EXPECT_EQ(ConfirmDeleteResource(false, "supergraph build", "b\"1", answer(true)), nullptr);
  EXPECT_EQ(question, "Are you sure that you want to delete the supergraph build \"b\\\"1\"? This action is irreversible.");

  Error no = ConfirmDeleteResource(false, "project", "shop", answer(false));
  ASSERT_NE(no, nullptr);
  EXPECT_EQ(no->Text(), "Operation cancelled. project \"shop\" was not deleted.");
  EXPECT_TRUE(common::Is(no, ErrOperationCancelled));

  Error broken = common::New("no usable terminal");
  Error failed = ConfirmDeleteResource(false, "project", "shop", answer(Result<bool>(broken)));
  // Compares with the original error itself, so wrapping it on the way out would fail here.
  EXPECT_EQ(failed, broken);
  EXPECT_FALSE(common::Is(failed, ErrOperationCancelled));
}

TEST(GetYesNoPrompt, WithoutTerminalFailsWithRecord) {
  // With a terminal attached the prompt would wait for someone to answer.
  if (isatty(0)) GTEST_SKIP() << "standard input is a terminal here";
  auto r = GetYesNoPrompt("Continue?");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(common::interror::Ops(r.error()), std::vector<common::interror::Op>{"util.GetYesNoPrompt"});
  EXPECT_EQ(r.error()->Text(), "no usable terminal");
}

TEST(ConfirmDeletion, NoIsLoggedAndStopsQuietly) {
  std::ostringstream lines;
  common::Logger log(lines, common::Logger::Format::Json);
  auto answer = [](Result<bool> r) { return [r](const std::string&) { return r; }; };
  auto yes = ConfirmDeletion(false, "Project", "p", answer(true), log);
  ASSERT_TRUE(yes.ok());
  EXPECT_TRUE(*yes);
  auto no = ConfirmDeletion(false, "Project", "p", answer(false), log);
  ASSERT_TRUE(no.ok());
  EXPECT_FALSE(*no);
  // The backslashes are part of the expected text because the JSON format escapes the quotes
  // around the name.
  EXPECT_NE(lines.str().find("Operation cancelled. Project \\\"p\\\" was not deleted."), std::string::npos) << lines.str();
  Error broken = common::New("no usable terminal");
  EXPECT_EQ(ConfirmDeletion(false, "Project", "p", answer(Result<bool>(broken)), log).error(), broken);
  // An empty std::function throws when called, so this also proves that the prompt is skipped.
  EXPECT_TRUE(*ConfirmDeletion(true, "Project", "p", nullptr, log));
}

}  // namespace
}  // namespace vyx::util::cmdprompter
