#include "platform/term/spinner.h"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "platform/term/term.h"
#include "testutil/terminal.h"
#include "testutil/testutil.h"

namespace vyx::platform::term {
namespace {

using namespace std::chrono_literals;

TEST(Spinner, DrawsFramesWithPrefixAndErasesOnStop) {
  testutil::LockedBuf buf;
  std::ostream out(&buf);
  Spinner s(out, {"a", "b"}, 5ms, Console::yes);
  s.SetPrefix("Working ");
  EXPECT_FALSE(s.Active());
  s.Start();
  EXPECT_TRUE(s.Active());
  // Both frames in turn, however long the machine takes to show them.
  ASSERT_TRUE(testutil::Eventually([&] { return buf.text().find("\r\x1b[KWorking b") != std::string::npos; }));
  s.Stop();
  EXPECT_FALSE(s.Active());
  std::string text = buf.text();
  EXPECT_NE(text.find("\r\x1b[KWorking a"), std::string::npos);
  EXPECT_TRUE(text.size() >= 4 && text.substr(text.size() - 4) == "\r\x1b[K");
  size_t before = text.size();
  s.Stop();
  EXPECT_EQ(buf.text().size(), before);
}

TEST(Spinner, DrawsNothingWhereItsStreamIsNoConsole) {
  // A log written to a file or a pipe stays line by line: the spinner only goes through its states.
  testutil::LockedBuf buf;
  std::ostream out(&buf);
  for (Console c : {Console::no, Console::detect}) {  // a string stream is never a console
    Spinner s(out, {"a"}, 1ms, c);
    s.Start();
    EXPECT_TRUE(s.Active());
    s.RestartIfActive();
    s.Stop();
    EXPECT_FALSE(s.Active());
  }
  EXPECT_EQ(buf.text(), "");
}

TEST(Spinner, RestartNeverStartsAnInactiveSpinner) {
  std::ostringstream out;
  Spinner s(out, {"x"}, 5ms, Console::yes);
  s.RestartIfActive();
  EXPECT_FALSE(s.Active());
  EXPECT_EQ(out.str(), "");
  s.Start();
  s.RestartIfActive();
  EXPECT_TRUE(s.Active());
}

TEST(Spinner, ConcurrentControlIsSafe) {
  testutil::LockedBuf buf;
  std::ostream out(&buf);
  Spinner s(out, {"x"}, 1ms, Console::yes);
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; ++t) {
    ts.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        if ((i + t) % 3 == 0) s.Start();
        else if ((i + t) % 3 == 1) s.RestartIfActive();
        else s.Stop();
      }
    });
  }
  for (auto& t : ts) t.join();
  s.Stop();
  EXPECT_FALSE(s.Active());
}

TEST(Term, ColourNeedsTerminalAndNoOptOut) {
  // Tests run with standard output redirected or on a console; either way the opt-outs win.
  testutil::ScopedEnv nc("NO_COLOR", "1");
  EXPECT_FALSE(ColorEnabled());
  testutil::ScopedEnv nc2("NO_COLOR", ""), dumb("TERM", "dumb");
  EXPECT_FALSE(ColorEnabled());
  testutil::ScopedEnv t2("TERM", "xterm");
  EXPECT_EQ(ColorEnabled(), StdoutIsTerminal());
  // And with standard output put on a console, and off it, whatever the test runner gave.
  bool on_console = false, colour_on_console = false, off_console = true, colour_off_console = true;
  {
    testutil::ScopedStdout moved(testutil::ScopedStdout::To::Terminal);
    if (!moved.ok()) GTEST_SKIP() << "standard output cannot be moved onto a pseudo-terminal here";
    on_console = StdoutIsTerminal();
    colour_on_console = ColorEnabled();
  }
  {
    testutil::ScopedStdout moved(testutil::ScopedStdout::To::NoTerminal);
    ASSERT_TRUE(moved.ok());
    off_console = StdoutIsTerminal();
    colour_off_console = ColorEnabled();
  }
  EXPECT_TRUE(on_console);
  EXPECT_TRUE(colour_on_console);
  EXPECT_FALSE(off_console);
  EXPECT_FALSE(colour_off_console);
}

}  // namespace
}  // namespace vyx::platform::term
