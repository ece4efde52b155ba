/*
 * Runs AskYesNo against a pipe, which it must refuse, and against pseudo-terminals with prepared
 * input. Tests that need a pseudo-terminal are skipped where none can be had.
 */
#include "platform/term/prompt.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <sstream>

#include "testutil/terminal.h"

namespace vyx::platform::term {
namespace {

// A pseudo-terminal whose master side plays the user.
using Pty = testutil::PseudoTerminal;

TEST(AskYesNo, NoTerminalFails) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::ostringstream out;
  auto r = AskYesNo("Delete?", true, fds[0], out);
  close(fds[0]);
  close(fds[1]);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error()->Text(), "no usable terminal");
  // The refusal comes before the prompt, so nothing may have been written.
  EXPECT_EQ(out.str(), "");
}

TEST(AskYesNo, AnswersOnATerminal) {
  struct Case {
    std::string typed;
    bool default_yes;
    bool want;
    // How many times the prompt must appear: "maybe" is no answer, so "maybe\ny\n" asks twice.
    int asked;
  };
  const Case cases[] = {
      {"\n", true, true, 1},      {"\n", false, false, 1}, {" YES \n", true, true, 1},
      {"n\n", true, false, 1},    {"No\n", true, false, 1}, {"maybe\ny\n", false, true, 2},
  };
  for (const auto& c : cases) {
    Pty pty;
    if (!pty.ok()) GTEST_SKIP() << "no pseudo-terminal here";
    // The input is queued before the question, so one thread can play both sides without blocking
    // in read.
    pty.type(c.typed);
    std::ostringstream out;
    auto r = AskYesNo("Delete it?", c.default_yes, pty.terminal(), out);
    ASSERT_TRUE(r.ok()) << c.typed;
    EXPECT_EQ(*r, c.want) << c.typed;
    std::string q = std::string("Delete it?") + (c.default_yes ? " [Y/n]: " : " [y/N]: ");
    std::string want_out;
    for (int i = 0; i < c.asked; ++i) want_out += q;
    EXPECT_EQ(out.str(), want_out) << c.typed;
  }
}

// In line mode the terminal turns Ctrl-D on an empty line into a read of 0 bytes, which becomes
// the "^D" error.
TEST(AskYesNo, EndOfInputFails) {
  Pty pty;
  if (!pty.ok()) GTEST_SKIP() << "no pseudo-terminal here";
  pty.type("\x04");  // Ctrl-D on an empty line
  std::ostringstream out;
  auto r = AskYesNo("Delete?", true, pty.terminal(), out);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error()->Text(), "^D");
}

}  // namespace
}  // namespace vyx::platform::term
