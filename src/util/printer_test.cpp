/*
 * Prints one small record through Printer with different format texts and captures the result and
 * the log in separate streams. That way each case can check both what was printed and whether the
 * fallback line was written.
 */
#include "util/printer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

namespace vyx::util {
namespace {

using ::testing::HasSubstr;

// The smallest record the engine can encode: one field, whose name in Fields becomes the JSON key.
struct Shown {
  std::string name;
  bool operator==(const Shown&) const = default;
  static constexpr auto Fields() { return std::tuple{pkg::types::Field{"name", &Shown::name}}; }
};

// The fallback line is logged at the level the command's style names, before the table.
TEST(PrinterFallback, LoggedAtTheStylesLevel) {
  struct Case {
    std::string format;
    common::Level level;
    std::string logged;  // the level written in the log line, "" for none
  };
  // "xml" is unknown and runs at two levels, to show that the style's level is used. The last two
  // are known formats in unusual letter case and must log nothing.
  const std::vector<Case> cases = {
      {"xml", common::Level::Error, "error"},
      {"xml", common::Level::Warn, "warn"},
      {"TABLE", common::Level::Warn, ""},
      {"Json", common::Level::Warn, ""},
  };
  for (const auto& c : cases) {
    std::ostringstream out, log_out;
    common::Logger log(log_out, common::Logger::Format::Json);
    Printer p{&out, c.format, &log};
    OutputStyle style{.Fallback = kDefaultingToTableNoPeriod, .OnEncodeError = nullptr, .FallbackLevel = c.level};
    ASSERT_EQ(p.Print(Shown{"a"}, style, [](platform::term::Table& t) { LabelledRow(t, "Name", "a"); }), nullptr);
    if (c.logged.empty()) {
      EXPECT_EQ(log_out.str(), "") << c.format;
    } else {
      EXPECT_THAT(log_out.str(), HasSubstr("\"level\":\"" + c.logged + "\"")) << c.format;
      EXPECT_THAT(log_out.str(), HasSubstr("\"message\":\"Invalid output format, defaulting to table\"")) << c.format;
    }
    // JSON ignores the table callback; the other three cases reach it and show its row.
    if (c.format == "Json") {
      EXPECT_EQ(out.str(), "{\n  \"name\": \"a\"\n}\n");
    } else {
      EXPECT_THAT(out.str(), HasSubstr("| Name | a |")) << c.format;
    }
  }
}

}  // namespace
}  // namespace vyx::util
