/*
 * Encodes a table of byte strings and decodes each result with HexDigit, so the two functions must
 * agree with each other as well as with the table.
 */
#include "common/base/hex.h"

#include <gtest/gtest.h>

#include <string>

namespace vyx::common {
namespace {

TEST(Hex, EncodeGivesTwoLowercaseDigitsPerByteAndDecodesBack) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {std::string("\0", 1), "00"},
      {"\x01\xab\x7f\x80\xff", "01ab7f80ff"},
      {"AZ", "415a"},
  };
  for (const auto& c : cases) {
    std::string got = HexEncode(c.in);
    EXPECT_EQ(got, c.want);
    std::string back;
    // For "41" this gives 4 << 4 | 1 = 65, the letter 'A'.
    for (size_t i = 0; i + 1 < got.size(); i += 2) back += static_cast<char>(HexDigit(got[i]) << 4 | HexDigit(got[i + 1]));
    EXPECT_EQ(back, c.in);
  }
  EXPECT_EQ(HexDigit('F'), 15);
  EXPECT_EQ(HexDigit('g'), -1);
}

}  // namespace
}  // namespace vyx::common
