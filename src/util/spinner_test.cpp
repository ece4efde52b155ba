#include "util/spinner.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace vyx::util {
namespace {

TEST(SpinnerShown, ShowsTheSpinnerForTheScope) {
  std::ostringstream term;
  platform::term::Spinner spinner(term, {"*"}, std::chrono::milliseconds(100), platform::term::Console::no);
  {
    SpinnerShown shown(&spinner);
    EXPECT_TRUE(spinner.Active());
  }
  EXPECT_FALSE(spinner.Active());

  // Stop ends it early; the end of the scope does not stop a spinner started again meanwhile.
  {
    SpinnerShown shown(&spinner);
    shown.Stop();
    EXPECT_FALSE(spinner.Active());
    spinner.Start();
  }
  EXPECT_TRUE(spinner.Active());
  spinner.Stop();

  SpinnerShown none(static_cast<platform::term::Spinner*>(nullptr));
  none.Stop();
}

// A spinner its owner started (the plugin commands' reporter): only its stop belongs to the guard,
// called once, at Stop or at the end of the scope.
TEST(SpinnerShown, CallsTheOwnersStopOnce) {
  std::vector<std::string> calls;
  {
    SpinnerShown shown([&] { calls.push_back("stop"); });
    EXPECT_TRUE(calls.empty());
  }
  EXPECT_EQ(calls, std::vector<std::string>{"stop"});
  {
    SpinnerShown shown([&] { calls.push_back("early"); });
    shown.Stop();
    shown.Stop();
  }
  EXPECT_EQ(calls, (std::vector<std::string>{"stop", "early"}));
  SpinnerShown empty(std::function<void()>{});
}

}  // namespace
}  // namespace vyx::util
