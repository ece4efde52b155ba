#include "platform/ascii/ascii.h"

#include <gtest/gtest.h>

namespace vyx::platform::ascii {
namespace {

TEST(FoldTest, WritesEveryScriptInAscii) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"album_id", "album_id"},
      {"", ""},
      {"café", "cafe"},
      {"größe", "grosse"},
      {"Ærø", "AEro"},
      {"Straße", "Strasse"},
      {"产品", "chan pin"},
      {"お名前", "o ming qian"},
      {"Привет", "Privet"},
      {"Ωmega", "Omega"},
      // What no rule writes in Latin letters: its code point, a word of its own.
      {"😀", "u1f600"},
      {"a😀b", "a u1f600 b"},
      {"a_😀_b", "a_u1f600_b"},
      // A byte that is no UTF-8.
      {"a\xff", "a ufffd"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Fold(c.in), c.out) << c.in;
    EXPECT_TRUE(IsAscii(Fold(c.in))) << c.in;
  }
  EXPECT_FALSE(IsAscii("café"));
  EXPECT_TRUE(IsAscii("cafe"));
}

}  // namespace
}  // namespace vyx::platform::ascii
