/*
 * Drives the logger end to end by sending lines into a string stream and checking the exact text
 * that comes out, in both the JSON and the console form. Thresholds, level parsing, hooks and
 * concurrent writers are covered too. Most tests build a logger of their own, but the global level
 * is shared by the whole process, so the test that changes it sets it back to Trace. The spinner
 * test keeps log text and spinner text in separate streams, so that erasures can be counted apart
 * from log lines.
 */
#include "common/logger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <mutex>
#include <thread>

#include "platform/term/spinner.h"
#include "testutil/testutil.h"

namespace vyx::common {
namespace {

using ::testing::MatchesRegex;

// Fields keep the order of the calls, between the level at the front and time and message at the
// end. "b" is added before "a" so that sorted output would fail here.
TEST(Logger, JsonLineKeyOrder) {
  std::ostringstream out;
  Logger log = GetLogger(false, false, out);
  log.Info().Str("b", "x").Int("a", 3).Err(New("boom")).Bool("ok", true).Msg("hello <world>");
  std::string line = out.str();
  EXPECT_THAT(line, MatchesRegex(R"re(\{"level":"info","b":"x","a":3,"error":"boom","ok":true,)re"
                                 R"re("time":"[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(Z|[+-][0-9]{2}:[0-9]{2})",)re"
                                 R"re("message":"hello \\u003cworld\\u003e"\}
)re"));
  // An empty message leaves the key out.
  out.str("");
  log.Error().Err(New("only the error")).Send();
  EXPECT_THAT(out.str(), MatchesRegex(R"re(\{"level":"error","error":"only the error","time":"[^"]+"\}
)re"));
}

// Unlike JSON, the console form puts the message ahead of the fields, then the error, then the
// other fields by name: zeta is added first but printed after alpha. A value with a space is
// quoted, a single word is not.
TEST(Logger, ConsoleLine) {
  std::ostringstream out;
  Logger log = GetLogger(true, true, out);
  log.Warn().Str("zeta", "two words").Str("alpha", "1").Err(New("bad")).Msg("careful");
  EXPECT_THAT(out.str(), MatchesRegex(R"re((1[0-2]|[1-9]):[0-5][0-9](AM|PM) WRN careful error=bad alpha=1 zeta="two words"
)re"));
  // Emptied because the next pattern has to match the entire buffer, not just the newest line.
  out.str("");
  log.Error().Err(New("x")).Send();
  EXPECT_THAT(out.str(), MatchesRegex(R"re([0-9]+:[0-9]{2}(AM|PM) ERR error=x
)re"));
}

// With the second flag off, the level and each key are wrapped in colour codes that are reset
// before the value, so the value "v" itself stays plain.
TEST(Logger, ConsoleColours) {
  std::ostringstream out;
  Logger log = GetLogger(true, false, out);
  log.Info().Str("k", "v").Msg("m");
  EXPECT_NE(out.str().find("\x1b[32mINF\x1b[0m"), std::string::npos);
  EXPECT_NE(out.str().find("\x1b[36mk=\x1b[0mv"), std::string::npos);
}

TEST(Logger, ThresholdsAndGlobalLevel) {
  std::ostringstream out;
  Logger log = GetLogger(false, false, out);
  log.Trace().Msg("t");  // no threshold of its own yet
  EXPECT_NE(out.str().find("\"level\":\"trace\""), std::string::npos);
  out.str("");
  log.SetLevel(Level::Info);
  log.Debug().Msg("hidden");
  EXPECT_EQ(out.str(), "");
  log.Info().Msgf("shown {}", 1);
  EXPECT_NE(out.str().find("\"message\":\"shown 1\""), std::string::npos);
  out.str("");
  // Warn passes this logger's own Info threshold, so only the global level can be what hides the
  // line.
  SetGlobalLevel(Level::Error);
  log.Warn().Msg("hidden by the global level");
  // The global level outlives this test; left at Error, it would swallow the Info lines that other
  // tests in the same process expect.
  SetGlobalLevel(Level::Trace);
  log.SetLevel(Level::Disabled);
  log.Panic().Msg("nothing at all");
  EXPECT_EQ(out.str(), "");
  // A default-built logger has no stream to inspect, so the check is simply that the call returns.
  Logger nowhere;
  nowhere.Error().Msg("dropped");
}

// Msg takes its text literally, braces and percent signs included; Msgf is the call that fills in
// placeholders.
TEST(Logger, MessageIsNeverAFormat) {
  std::ostringstream out;
  Logger log = GetLogger(false, false, out);
  log.Info().Msg("100% {} done");
  EXPECT_NE(out.str().find("\"message\":\"100% {} done\""), std::string::npos);
}

// Names are read in any letter case, and whole numbers are accepted from -128 to 127 even when no
// named level has that value. 128 and -129 give the out-of-bounds error, while "1.5" counts as an
// unknown name.
TEST(ParseLevel, Table) {
  struct Case {
    const char* text;
    // Empty when the text must be refused; err then holds the full expected error text.
    std::optional<Level> want;
    const char* err;
  };
  const Case cases[] = {
      {"INFO", Level::Info, nullptr},
      {"Warn", Level::Warn, nullptr},
      {"debug", Level::Debug, nullptr},
      {"TRACE", Level::Trace, nullptr},
      {"Disabled", Level::Disabled, nullptr},
      {"panic", Level::Panic, nullptr},
      {"3", Level::Error, nullptr},
      {"-1", Level::Trace, nullptr},
      {"127", static_cast<Level>(127), nullptr},
      {"-128", static_cast<Level>(-128), nullptr},
      {"verbose", std::nullopt, "Unknown Level String: 'verbose', defaulting to NoLevel"},
      {"", std::nullopt, "Unknown Level String: '', defaulting to NoLevel"},
      {"1.5", std::nullopt, "Unknown Level String: '1.5', defaulting to NoLevel"},
      {"128", std::nullopt, "Out-Of-Bounds Level: '128', defaulting to NoLevel"},
      {"-129", std::nullopt, "Out-Of-Bounds Level: '-129', defaulting to NoLevel"},
  };
  for (const auto& c : cases) {
    auto got = ParseLevel(c.text);
    if (c.want) {
      // An assertion rather than an expectation, because the next line reads the value and there
      // is none after a failure.
      ASSERT_TRUE(got.ok()) << c.text;
      EXPECT_EQ(*got, *c.want) << c.text;
    } else {
      ASSERT_FALSE(got.ok()) << c.text;
      EXPECT_EQ(got.error()->Text(), c.err);
    }
  }
  EXPECT_EQ(LevelName(Level::NoLevel), "");
  EXPECT_EQ(LevelName(Level::Warn), "warn");
}

// Counts its runs and adds a field of its own, which shows both when a hook is called and where
// its fields land in the line.
class CountingHook : public LogHook {
 public:
  void Run(LogEvent& e, Level, std::string_view) override {
    ++runs;
    e.Str("hooked", "yes");
  }
  int runs = 0;
};

TEST(Logger, HooksRunOnlyForWrittenLinesAndCopiesKeepTheirOwn) {
  std::ostringstream out;
  Logger log = GetLogger(false, false, out);
  log.SetLevel(Level::Info);
  auto hook = std::make_shared<CountingHook>();
  // Copied before the hook is added, so the hook belongs to the copy alone; the last check logs
  // through the original and the count stays at 1.
  Logger hooked = log;
  hooked.AddHook(hook);
  hooked.Debug().Msg("below");
  EXPECT_EQ(hook->runs, 0);
  hooked.Info().Msg("above");
  EXPECT_EQ(hook->runs, 1);
  EXPECT_THAT(out.str(), ::testing::HasSubstr("\"time\":"));
  // The hook's field comes right before the message, so hooks run after the caller's fields are in
  // place but before the message is written.
  EXPECT_THAT(out.str(), ::testing::HasSubstr(",\"hooked\":\"yes\",\"message\":\"above\""));
  log.Info().Msg("original");
  EXPECT_EQ(hook->runs, 1);
}

using testutil::LockedBuf;

// Counts erase sequences from `from` on that are not directly followed by the frame "*". The
// sequence is four characters long, so p + 4 is the character after it. In "\r\x1b[K*\r\x1b[K" the
// first erase belongs to a redraw and the second stands alone, giving 1. An erase at the very end
// compares an empty piece with "*" and is counted.
size_t erasures_after(const std::string& s, size_t from) {
  size_t n = 0;
  for (size_t p = s.find("\r\x1b[K", from); p != std::string::npos; p = s.find("\r\x1b[K", p + 1)) {
    if (s.compare(p + 4, 1, "*") != 0) ++n;  // an erase with no frame after it
  }
  return n;
}

TEST(SpinnerHook, ErasesActiveSpinnerAndNeverStartsAnInactiveOne) {
  LockedBuf buf;
  std::ostream spin_out(&buf);
  std::ostringstream log_out;
  // A single frame "*" lets erasures_after tell a redraw from a plain erase, and the
  // one-millisecond interval keeps the wait for a first frame short.
  auto spinner = std::make_shared<platform::term::Spinner>(spin_out, std::vector<std::string>{"*"},
                                                           std::chrono::milliseconds(1), platform::term::Console::yes);
  Logger log = GetLogger(false, false, log_out);
  log.SetLevel(Level::Info);
  log.AddHook(std::make_shared<SpinnerHook>(log, spinner));

  log.Info().Msg("spinner stopped");
  EXPECT_FALSE(spinner->Active());
  EXPECT_EQ(buf.text(), "");

  spinner->Start();
  ASSERT_TRUE(testutil::Eventually([&] { return !buf.text().empty(); }));  // a frame is shown
  // Taken once a frame is out, so the counts below leave out whatever was written at the start.
  size_t before = buf.text().size();
  log.Debug().Msg("below the threshold");
  // A line under the threshold does not run the hook, so the spinner is not erased; redraws may
  // still happen meanwhile and are not counted.
  EXPECT_EQ(erasures_after(buf.text(), before), 0u);
  log.Info().Msg("spinner running");
  // Counted before Stop is called, so nothing Stop writes can enter the number.
  EXPECT_EQ(erasures_after(buf.text(), before), 1u);
  EXPECT_TRUE(spinner->Active());
  spinner->Stop();
}

TEST(Logger, ConcurrentLinesStayWhole) {
  std::ostringstream out;
  Logger log = GetLogger(false, false, out);
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; ++t) {
    ts.emplace_back([&, t] {
      // Each thread repeats its own letter 50 times, so two lines mixed together would break the
      // pattern below. t is captured by value because the loop goes on changing it.
      for (int i = 0; i < 200; ++i) log.Info().Int("task", t).Msg(std::string(50, char('a' + t)));
    });
  }
  // The stream may be read only after every writer has finished.
  for (auto& t : ts) t.join();
  std::istringstream in(out.str());
  std::string line;
  size_t n = 0;
  auto whole = MatchesRegex(R"re(\{"level":"info","task":[0-3],"time":"[^"]+","message":"(a{50}|b{50}|c{50}|d{50})"\})re");
  while (std::getline(in, line)) {
    ++n;
    ASSERT_THAT(line, whole);
  }
  // Four threads with 200 lines each; a lost line would pass the pattern check but not this count.
  EXPECT_EQ(n, 800u);
}

}  // namespace
}  // namespace vyx::common
