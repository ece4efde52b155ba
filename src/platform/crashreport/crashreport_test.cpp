#include "platform/crashreport/crashreport.h"

#include <gtest/gtest.h>

#include <chrono>

#include "fakes/crash_recorder.h"

namespace vyx::platform::crashreport {

// An exported, not inlined caller, so that its name shows in the trace.
__attribute__((noinline)) std::string TraceFromNamedCaller(int depth) {
  std::string t = CurrentStackTrace();
  asm volatile("" ::: "memory");
  return depth > 0 ? t : std::string();
}

namespace {

using std::chrono::milliseconds;

Options options(const std::string& url) {
  return {.url = url, .release = "2024.05.23", .tags = {{"os", "linux"}, {"arch", "amd64"}, {"type", "Prod"}}};
}

TEST(CrashReportClient, SendsTheCrashAndTheMessageEventWithTagsReleaseAndContext) {
  fakes::CrashRecorder fake;
  fake.Start();
  auto [c, err] = Client::New(options(fake.URL()));
  ASSERT_EQ(err, nullptr);
  ASSERT_TRUE(c->Enabled());
  c->CaptureException("panic", "boom", "frame-a\nframe-b\n");
  c->CaptureMessage("panic occurred: boom", {{"panic", {{"recoverer", "boom"}, {"command", "vyx get"}}}},
                    "frame-a\n");
  EXPECT_TRUE(c->Flush(milliseconds(2000)));
  EXPECT_TRUE(c->Pending().empty());

  auto ev = fake.Events();
  ASSERT_EQ(ev.size(), 2u);
  for (const auto& e : ev) {
    EXPECT_EQ(e["release"], "2024.05.23");
    EXPECT_EQ(e["tags"], (nlohmann::json{{"os", "linux"}, {"arch", "amd64"}, {"type", "Prod"}}));
    EXPECT_EQ(e["event_id"].get<std::string>().size(), 32u);
    EXPECT_TRUE(e.contains("timestamp"));
  }
  EXPECT_NE(ev[0]["event_id"], ev[1]["event_id"]);
  EXPECT_EQ(ev[0]["level"], "fatal");
  EXPECT_EQ(ev[0]["exception"]["values"][0]["value"], "boom");
  EXPECT_EQ(ev[0]["exception"]["values"][0]["stacktrace"]["frames"],
            (nlohmann::json::array({{{"function", "frame-a"}}, {{"function", "frame-b"}}})));
  EXPECT_FALSE(ev[0].contains("contexts"));  // context blocks belong to the message event only
  EXPECT_EQ(ev[1]["message"]["formatted"], "panic occurred: boom");
  EXPECT_EQ(ev[1]["contexts"]["panic"], (nlohmann::json{{"recoverer", "boom"}, {"command", "vyx get"}}));
  EXPECT_EQ(fake.server().Requests()[0].Header("Content-Type"), "application/json");
}

TEST(CrashReportClient, FlushIsBoundedByItsDeadline) {
  fakes::CrashRecorder fake;
  fake.server().Handle("POST", "/api/1/store/",
                       [](const fakes::RecordedRequest&) { return fakes::Reply{200, "{}"}.After(milliseconds(3000)); });
  fake.Start();
  auto [c, err] = Client::New(options(fake.URL()));
  ASSERT_EQ(err, nullptr);
  c->CaptureException("panic", "slow", "");
  c->CaptureMessage("panic occurred: slow", {}, "");
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(c->Flush(milliseconds(300)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(1500));
  fake.Stop();
}

TEST(CrashReportClient, FlushWithNothingPendingReturnsAtOnce) {
  auto [c, err] = Client::New(options("http://127.0.0.1:9/api/1/store/"));
  ASSERT_EQ(err, nullptr);
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(c->Flush(milliseconds(2000)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(50));
}

TEST(CrashReportClient, EmptyAddressDisablesQuietlyMalformedOneWithAnError) {
  struct Case {
    std::string url;
    bool wants_error;
  };
  for (const Case& tc : std::vector<Case>{{"", false},
                                          {"not a url", true},
                                          {"ftp://host/x", true},
                                          {"http://", true},
                                          {"/relative/path", true}}) {
    auto [c, err] = Client::New(options(tc.url));
    EXPECT_EQ(err != nullptr, tc.wants_error) << tc.url;
    ASSERT_NE(c, nullptr);
    EXPECT_FALSE(c->Enabled()) << tc.url;
    c->CaptureException("panic", "x", "");
    EXPECT_TRUE(c->Pending().empty());
  }
}

TEST(CrashReportClient, AnswerOtherThanSuccessCountsAsNotSent) {
  fakes::CrashRecorder fake;
  fake.server().Handle("POST", "/api/1/store/", [](const fakes::RecordedRequest&) { return fakes::Reply{500, ""}; });
  fake.Start();
  auto [c, err] = Client::New(options(fake.URL()));
  c->CaptureException("panic", "x", "");
  EXPECT_FALSE(c->Flush(milliseconds(2000)));
  EXPECT_EQ(fake.Events().size(), 1u);
}

TEST(StackTrace, ShowsTheCallerDemangled) {
  std::string t = TraceFromNamedCaller(1);
  // Innermost first: the caller is the first frame, its name demangled with its parameter list.
  // Without inlining (sanitizer builds) the trace function's own frame may stand above it.
  size_t caller = t.find("vyx::platform::crashreport::TraceFromNamedCaller");
  ASSERT_NE(caller, std::string::npos) << t;
  size_t first_line_end = t.find('\n');
  size_t second_line_end = first_line_end == std::string::npos ? first_line_end : t.find('\n', first_line_end + 1);
  bool own_frame_first = t.substr(0, first_line_end).find("CurrentStackTrace") != std::string::npos;
  EXPECT_LT(caller, own_frame_first ? second_line_end : first_line_end) << t;
}

TEST(BuildNames, MatchThisBuild) {
#if defined(__linux__) && defined(__x86_64__)
  EXPECT_EQ(BuildOS(), "linux");
  EXPECT_EQ(BuildArch(), "amd64");
#else
  GTEST_SKIP() << "names checked on linux/amd64 builds";
#endif
}

}  // namespace
}  // namespace vyx::platform::crashreport
