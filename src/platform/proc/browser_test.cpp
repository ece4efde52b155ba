#include "platform/proc/browser.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "testutil/testutil.h"

namespace vyx::platform::proc {
namespace {

using testutil::ScopedEnv;
using testutil::TempDir;

// A fake opener that writes its argument count and each argument on a line of its own.
void WriteFakeOpener(const TempDir& dir, const std::string& out) {
  std::string script = "#!/bin/sh\n{ echo \"$#\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > " + out +
                       ".tmp\nmv " + out + ".tmp " + out + "\n";
  testutil::WriteFile(dir.file("xdg-open"), script);
  chmod(dir.file("xdg-open").c_str(), 0755);
}

std::string WaitForFile(const std::string& path) {
  for (int i = 0; i < 12000 && !std::filesystem::exists(path); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return testutil::ReadFile(path);
}

TEST(OpenURL, PassesTheURLAsOneArgumentWithoutAShell) {
  TempDir dir;
  std::string out = dir.file("args");
  WriteFakeOpener(dir, out);
  ScopedEnv path("PATH", dir.path() + ":/usr/bin:/bin");
  const std::string url =
      "http://127.0.0.1:1/oauth2/auth?client_id=a b&state=x%3D%3D;touch " + dir.file("pwned") + "&q=$(id)'\"`x`";
  ASSERT_EQ(OpenURL(url), nullptr);
  EXPECT_EQ(WaitForFile(out), "1\n" + url + "\n");
  EXPECT_FALSE(std::filesystem::exists(dir.file("pwned")));
}

TEST(OpenURL, FailsWithoutAnOpener) {
  TempDir dir;
  ScopedEnv path("PATH", dir.path());
  Error err = OpenURL("https://example.invalid/");
  ASSERT_NE(err, nullptr);
  EXPECT_NE(TextOf(err).find("xdg-open"), std::string::npos) << TextOf(err);
}

TEST(OpenURL, RefusesWhatIsNotAWebAddress) {
  TempDir dir;
  std::string out = dir.file("args");
  WriteFakeOpener(dir, out);
  ScopedEnv path("PATH", dir.path() + ":/usr/bin:/bin");
  for (const char* bad : {"--help", "file:///etc/passwd", "javascript:alert(1)", "", "http://"}) {
    EXPECT_NE(OpenURL(bad), nullptr) << bad;
  }
  // An opener that had been started would have ended (and written) before OpenURL returned.
  EXPECT_FALSE(std::filesystem::exists(out));
}

TEST(OpenURL, AnOpenerThatFailsFailsTheCall) {
  TempDir dir;
  testutil::WriteFile(dir.file("xdg-open"), "#!/bin/sh\nexit 3\n");
  chmod(dir.file("xdg-open").c_str(), 0755);
  ScopedEnv path("PATH", dir.path() + ":/usr/bin:/bin");
  // A generous bound: the opener ends at once, however busy the machine is.
  Error err = OpenURL("https://example.invalid/", std::chrono::minutes(2));
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(TextOf(err), "xdg-open: exit status 3");
}

TEST(OpenURL, AnOpenerStillRunningAfterTheWaitCountsAsSuccess) {
  TempDir dir;
  // The opener runs until the test lets it go, then writes that it was let go.
  testutil::WriteFile(dir.file("xdg-open"), "#!/bin/sh\nwhile [ ! -e " + dir.file("go") +
                                                " ]; do sleep 0.01; done\necho done > " + dir.file("out.tmp") +
                                                "\nmv " + dir.file("out.tmp") + " " + dir.file("out") + "\n");
  chmod(dir.file("xdg-open").c_str(), 0755);
  ScopedEnv path("PATH", dir.path() + ":/usr/bin:/bin");
  EXPECT_EQ(OpenURL("https://example.invalid/", std::chrono::milliseconds(50)), nullptr);
  // It was left to run: let go, it ends on its own.
  testutil::WriteFile(dir.file("go"), "");
  EXPECT_EQ(WaitForFile(dir.file("out")), "done\n");
}

}  // namespace
}  // namespace vyx::platform::proc
