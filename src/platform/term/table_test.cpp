/*
 * Compares rendered tables with their exact expected text, covering padding, multi-line cells,
 * header formatting and colours, and checks DisplayWidth once directly.
 */
#include "platform/term/table.h"

#include <gtest/gtest.h>

#include <sstream>

namespace vyx::platform::term {
namespace {

TEST(Table, HouseStyleGolden) {
  std::ostringstream out;
  Table t(out);
  t.SetHeader({"build_version", "api url", "x"});
  // "ünï" is 5 bytes but 3 characters, so it needs 8 blanks to fill the 11 columns set by "longer
  // cell".
  t.Append({"v1", "https://api.example/graphql", "ünï"});
  t.Append({"two\nlines", "", "longer cell"});
  t.Render();
  EXPECT_EQ(out.str(),
            "+---------------+-----------------------------+-------------+\n"
            "| BUILD VERSION |           API URL           |      X      |\n"
            "+---------------+-----------------------------+-------------+\n"
            "| v1            | https://api.example/graphql | ünï         |\n"
            "+---------------+-----------------------------+-------------+\n"
            "| two           |                             | longer cell |\n"
            "| lines         |                             |             |\n"
            "+---------------+-----------------------------+-------------+\n");
}

TEST(Table, OddGapPutsExtraBlankRightAndColoursDoNotCount) {
  std::ostringstream out;
  Table t(out);
  t.SetHeader({"ab", ""});
  // "abcde" makes the first column 5 wide, leaving "AB" a gap of 3: one blank left, two right. The
  // escapes around "abcde" must not widen it.
  t.Rich({"abcde", "v"}, {{1}, {}});
  t.SetColorEnabled(true);
  t.Render();
  EXPECT_EQ(out.str(),
            "+-------+---+\n"
            "|  AB   |   |\n"
            "+-------+---+\n"
            "| \x1b[1mabcde\x1b[0m | v |\n"
            "+-------+---+\n");
  EXPECT_EQ(DisplayWidth("\x1b[1;31mé\x1b[0m"), 1u);
}

TEST(Table, NoColoursWhenOffAndNothingForEmptyTable) {
  std::ostringstream out;
  Table t(out);
  // With neither header nor rows there are no columns, so not even a rule is written.
  t.Render();
  EXPECT_EQ(out.str(), "");
  t.Rich({"a"}, {{31}});
  // The same table renders again after a row is added; without a header, one rule opens it.
  t.Render();
  EXPECT_EQ(out.str(), "+---+\n| a |\n+---+\n");
}

}  // namespace
}  // namespace vyx::platform::term
