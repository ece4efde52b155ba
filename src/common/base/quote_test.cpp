#include "common/base/quote.h"

#include <gtest/gtest.h>

namespace vyx::common {
namespace {

TEST(Quote, Table) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"plain name", R"("plain name")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"l1\nl2\t\r", R"("l1\nl2\t\r")"},
      {std::string("\x01\x7f", 2), R"("\x01\x7f")"},
      {"héllo ✓", "\"héllo ✓\""},
      {"\xff", R"("\xff")"},
      {"\xc2\x85", R"("\u0085")"},
      {"\xe2\x80\xa8", R"("\u2028")"},
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace vyx::common
