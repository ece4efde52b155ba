#include "platform/term/prompt.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <sstream>

namespace vyx::platform::term {
namespace {

// A pseudo-terminal whose master side plays the user.
class Pty {
 public:
  Pty() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
  }
  ~Pty() {
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
  }
  bool ok() const { return slave_ >= 0; }
  int terminal() const { return slave_; }
  void type(const std::string& s) { ASSERT_EQ(write(master_, s.data(), s.size()), ssize_t(s.size())); }

 private:
  int master_ = -1, slave_ = -1;
};

TEST(AskYesNo, NoTerminalFails) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::ostringstream out;
  auto r = AskYesNo("Delete?", true, fds[0], out);
  close(fds[0]);
  close(fds[1]);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error()->Text(), "no usable terminal");
  EXPECT_EQ(out.str(), "");
}

TEST(AskYesNo, AnswersOnATerminal) {
  struct Case {
    std::string typed;
    bool default_yes;
    bool want;
    int asked;
  };
  const Case cases[] = {
      {"\n", true, true, 1},      {"\n", false, false, 1}, {" YES \n", true, true, 1},
      {"n\n", true, false, 1},    {"No\n", true, false, 1}, {"maybe\ny\n", false, true, 2},
  };
  for (const auto& c : cases) {
    Pty pty;
    if (!pty.ok()) GTEST_SKIP() << "no pseudo-terminal here";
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
