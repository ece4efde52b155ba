#include "platform/term/spinner.h"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "platform/term/term.h"
#include "testutil/testutil.h"

namespace vyx::platform::term {
namespace {

using namespace std::chrono_literals;

TEST(Spinner, DrawsFramesWithPrefixAndErasesOnStop) {
  std::ostringstream out;
  Spinner s(out, {"a", "b"}, 5ms);
  s.SetPrefix("Working ");
  EXPECT_FALSE(s.Active());
  s.Start();
  EXPECT_TRUE(s.Active());
  std::this_thread::sleep_for(40ms);
  s.Stop();
  EXPECT_FALSE(s.Active());
  std::string text = out.str();
  EXPECT_NE(text.find("\r\x1b[KWorking a"), std::string::npos);
  EXPECT_NE(text.find("\r\x1b[KWorking b"), std::string::npos);
  EXPECT_TRUE(text.size() >= 4 && text.substr(text.size() - 4) == "\r\x1b[K");
  size_t before = text.size();
  s.Stop();
  EXPECT_EQ(out.str().size(), before);
}

TEST(Spinner, RestartNeverStartsAnInactiveSpinner) {
  std::ostringstream out;
  Spinner s(out, {"x"}, 5ms);
  s.RestartIfActive();
  EXPECT_FALSE(s.Active());
  EXPECT_EQ(out.str(), "");
  s.Start();
  s.RestartIfActive();
  EXPECT_TRUE(s.Active());
}

TEST(Spinner, ConcurrentControlIsSafe) {
  std::ostringstream out;
  Spinner s(out, {"x"}, 1ms);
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
}

}  // namespace
}  // namespace vyx::platform::term
