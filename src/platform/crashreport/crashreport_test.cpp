/*
 * Runs the crash-report client against a fake server that records requests, and checks stack
 * traces taken through known callers. In the client tests events are queued by the Capture calls,
 * posted by Flush, and then judged by Flush's result and by what the fake received. A test that
 * needs a slow or failing answer registers its own handler before it starts the fake. The trace
 * tests go through two helper functions whose names and nesting are fixed, so the expected order
 * of lines is known; two small parsers pick a line and match the name in it.
 */
#include "platform/crashreport/crashreport.h"

#include <gtest/gtest.h>

#include <chrono>

#include "fakes/crash_recorder.h"

namespace vyx::platform::crashreport {

// Exported, not inlined callers, so that their names show in the trace (the work after each
// call keeps it from being a tail call).
__attribute__((noinline)) std::string TraceFromNamedCaller(int depth, int skip = 0) {
  // CurrentStackTrace already leaves out its own frame, so with skip 0 this function is the first
  // line and with skip 1 its caller is.
  std::string t = CurrentStackTrace(skip);
  asm volatile("" ::: "memory");
  return depth > 0 ? t : std::string();
}

__attribute__((noinline)) std::string TraceFromOuterCaller(int skip) {
  // The depth of 1 makes the inner function hand back its trace; 0 would give an empty string.
  std::string t = TraceFromNamedCaller(1, skip);
  asm volatile("" ::: "memory");
  return skip >= 0 ? t : std::string();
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
  // Two lines with a newline after each must become exactly two frames: the final newline adds no
  // empty third one.
  c->CaptureException("panic", "boom", "frame-a\nframe-b\n");
  c->CaptureMessage("panic occurred: boom", {{"panic", {{"recoverer", "boom"}, {"command", "vyx get"}}}},
                    "frame-a\n");
  EXPECT_TRUE(c->Flush(milliseconds(2000)));
  EXPECT_TRUE(c->Pending().empty());

  // The checks by index rely on the events arriving in the order of capture: ev[0] is the crash,
  // ev[1] the message.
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
  // The answer takes 3000 ms and the bound is half of that, so passing means Flush gave up without
  // waiting for even one answer. The slack above 300 ms allows for a loaded machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(1500));
  fake.Stop();
}

TEST(CrashReportClient, FlushWithNothingPendingReturnsAtOnce) {
  // The address is well formed, so the client is enabled. With an empty queue it does not matter
  // whether anything listens there.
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
  // Only the empty text counts as a choice to turn reporting off. The others fail for lack of a
  // scheme, a scheme other than http or https, or a missing host.
  for (const Case& tc : std::vector<Case>{{"", false},
                                          {"not a url", true},
                                          {"ftp://host/x", true},
                                          {"http://", true},
                                          {"/relative/path", true}}) {
    auto [c, err] = Client::New(options(tc.url));
    EXPECT_EQ(err != nullptr, tc.wants_error) << tc.url;
    // Even with an error there is a client, so a caller can go on using it without a null check.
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
  // The event did reach the server, so the false above comes from the status 500 alone; a count of
  // one also shows that it was not posted again.
  EXPECT_EQ(fake.Events().size(), 1u);
}

// The name on the trace's line `index` (innermost first), or "" when there is no such line.
std::string FrameLine(const std::string& trace, size_t index) {
  // For the trace "a\nb\n" and index 1, the loop finds the newline at 1 and moves begin to 2; the
  // next newline is at 3, so the result is "b". Index 2 gives begin 4, the end of the text, and an
  // empty result.
  size_t begin = 0;
  for (size_t i = 0; i < index; ++i) {
    begin = trace.find('\n', begin);
    if (begin == std::string::npos) return "";
    ++begin;
  }
  size_t end = trace.find('\n', begin);
  // A last line without a newline runs to the end of the text.
  return trace.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

// True when the name starts right after the line's first parenthesis. The test for a parenthesis
// must come first: without one, npos + 1 wraps to 0, and a line that begins with the name would
// match.
bool NamesFunction(const std::string& line, const std::string& name) {
  return line.find('(') != std::string::npos && line.find(name) == line.find('(') + 1;
}

TEST(StackTrace, ShowsTheCallerDemangled) {
  std::string t = TraceFromNamedCaller(1);
  // Innermost first: the caller is the first frame, its name demangled with its parameter list.
  EXPECT_EQ(t.find("vyx::platform::crashreport::TraceFromNamedCaller"), t.find('(') + 1) << t;
  // Both parameters appear although the call passes one argument, since the defaulted skip is
  // still part of the signature.
  EXPECT_NE(FrameLine(t, 0).find("(int, int)+0x"), std::string::npos) << t;
  EXPECT_EQ(t.find("CurrentStackTrace"), std::string::npos) << t;
}

TEST(StackTrace, SkipLeavesOutTheInnermostCallers) {
  const std::string inner = "vyx::platform::crashreport::TraceFromNamedCaller";
  const std::string outer = "vyx::platform::crashreport::TraceFromOuterCaller";
  std::string t = TraceFromOuterCaller(0);
  EXPECT_TRUE(NamesFunction(FrameLine(t, 0), inner)) << t;
  EXPECT_TRUE(NamesFunction(FrameLine(t, 1), outer)) << t;
  t = TraceFromOuterCaller(1);
  EXPECT_TRUE(NamesFunction(FrameLine(t, 0), outer)) << t;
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
