/*
 * Checks the digests against known values and checks that a Hasher fed in pieces agrees with the
 * one-shot functions, also after Sum and after a move.
 */
#include "platform/hash/hash.h"

#include <gtest/gtest.h>

#include <string>

#include "common/base/hex.h"

namespace vyx::platform::hash {
namespace {

using common::HexEncode;

TEST(Hash, KnownDigests) {
  struct Case {
    std::string in, sha256, md5;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", "900150983cd24fb0d6963f7d28e17f72"},
      {std::string("\0\xff", 2), "06eb7d6a69ee19e5fbdf749018d3d2abfa04bcbd1365db312eb86dc7169389b8",
       "d07d34efac6328007ad67c7e0a985e00"},
  };
  for (const auto& c : cases) {
    // Inputs are shown as hex in failure messages because one of them holds a NUL and a non-ASCII
    // byte.
    SCOPED_TRACE(HexEncode(c.in));
    EXPECT_EQ(HexEncode(Sha256(c.in)), c.sha256);
    EXPECT_EQ(HexEncode(Md5(c.in)), c.md5);
  }
}

TEST(Hash, PiecesGiveTheDigestOfTheWholeAndSumStartsAgain) {
  std::string text;
  for (int i = 0; i < 100000; ++i) text += static_cast<char>(i * 7 + i / 13);
  for (Algorithm a : {Algorithm::Sha256, Algorithm::Md5}) {
    Hasher h(a);
    // 4093 is no multiple of the 64-byte block of either algorithm, so pieces straddle block
    // borders. The 100000 bytes make 24 full pieces and a last one of 1768, which substr shortens
    // by itself.
    for (size_t off = 0; off < text.size(); off += 4093) h.Write(std::string_view(text).substr(off, 4093));
    EXPECT_EQ(h.Written(), text.size());
    std::string whole = a == Algorithm::Sha256 ? Sha256(text) : Md5(text);
    EXPECT_EQ(h.Sum(), whole);
    EXPECT_EQ(h.Written(), 0u);
    // After Sum the hasher is empty again.
    EXPECT_EQ(h.Sum(), a == Algorithm::Sha256 ? Sha256("") : Md5(""));
    Hasher moved = std::move(h);
    moved.Write("abc");
    EXPECT_EQ(moved.Sum(), a == Algorithm::Sha256 ? Sha256("abc") : Md5("abc"));
  }
}

}  // namespace
}  // namespace vyx::platform::hash
