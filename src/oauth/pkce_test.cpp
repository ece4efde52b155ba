/*
 * Checks the text helpers of the login against fixed expected strings, and the random ones by
 * shape and uniqueness. The encoding tests cover each direction alone and then a round trip
 * through FormEncode and ParseQuery.
 */
#include "oauth/pkce.h"

#include <gtest/gtest.h>

#include <set>

namespace vyx::oauth {
namespace {

TEST(Base64URL, MapsUnsafeCharactersAndHandlesPadding) {
  struct Case {
    std::string in;
    Padding padding;
    std::string want;
  };
  // The "\xfb\xff" row reaches both replaced characters: its bits split into 62, 63 and 60, which
  // standard base64 writes as "+/8=" and the URL-safe form as "-_8=".
  const Case cases[] = {
      {"", Padding::kKeep, ""},
      {"f", Padding::kKeep, "Zg=="},
      {"f", Padding::kStrip, "Zg"},
      {"fo", Padding::kKeep, "Zm8="},
      {"foo", Padding::kStrip, "Zm9v"},
      {"\xfb\xff", Padding::kKeep, "-_8="},
      {"\xfb\xff\xbf", Padding::kStrip, "-_-_"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Base64URL(c.in, c.padding), c.want) << c.in;
  }
}

// '=' is accepted because the state keeps its padding; the verifier's lack of it is asserted
// separately. The cast is needed since isalnum is undefined for negative values.
bool IsURLSafe(const std::string& s) {
  for (char c : s) {
    if (!isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '=') return false;
  }
  return true;
}

TEST(Pkce, VerifierAndStateHaveTheirShapesAndDiffer) {
  // One set serves verifiers and states alike, so all 40 values must differ, across rounds as well
  // as within one.
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    auto v = NewVerifier();
    auto s = NewState();
    ASSERT_TRUE(v.ok());
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(v->size(), 43u);
    EXPECT_EQ(v->find('='), std::string::npos);
    EXPECT_TRUE(IsURLSafe(*v)) << *v;
    EXPECT_EQ(s->size(), 24u);
    // 16 bytes are five full groups and one byte over: 20 characters, then two more and "==".
    EXPECT_EQ(s->substr(22), "==");
    EXPECT_TRUE(IsURLSafe(*s)) << *s;
    EXPECT_TRUE(seen.insert(*v).second);
    EXPECT_TRUE(seen.insert(*s).second);
  }
}

TEST(Pkce, ChallengeIsS256OfTheVerifierText) {
  // The worked example of the PKCE standard.
  EXPECT_EQ(CodeChallengeS256("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  // The digest is 32 bytes whatever the verifier's length, so even a one-character verifier gives
  // 43 characters.
  EXPECT_EQ(CodeChallengeS256("x").size(), 43u);
}

TEST(FormEncoding, EscapesLikeHTMLForms) {
  // The row with a NUL passes its length explicitly, as a plain literal would end at the first
  // byte. The last row shows that a two-byte UTF-8 character is escaped byte by byte.
  const std::pair<std::string, std::string> cases[] = {
      {"AZaz09-_.~", "AZaz09-_.~"},
      {"a b", "a+b"},
      {"http://127.0.0.1:8080", "http%3A%2F%2F127.0.0.1%3A8080"},
      {"ab==", "ab%3D%3D"},
      {"a&b+c/d?e#f%", "a%26b%2Bc%2Fd%3Fe%23f%25"},
      {std::string("\x00\xff\n", 3), "%00%FF%0A"},
      {"\xc3\xa9", "%C3%A9"},
  };
  for (const auto& [in, want] : cases) {
    EXPECT_EQ(FormEscape(in), want);
  }
}

TEST(FormEncoding, SortsKeys) {
  // The keys are given out of order on purpose of the check: the map sorts them, so "client_id"
  // comes first.
  EXPECT_EQ(FormEncode({{"state", "s="}, {"client_id", "c d"}, {"code", "x"}}), "client_id=c+d&code=x&state=s%3D");
  EXPECT_EQ(FormEncode({}), "");
}

}  // namespace
}  // namespace vyx::oauth

namespace vyx::oauth {
namespace {

TEST(ParseQuery, DecodesLikeForms) {
  // Covers an empty pair, a key without '=', an empty key and an empty value. Only "bad=%zz" is
  // lost to its malformed escape, and the pairs after it are still read.
  auto q = ParseQuery("code=a+b%2Fc&state=xy%3D%3D&code=second&&flag&bad=%zz&=empty&e=");
  std::vector<std::pair<std::string, std::string>> got(q.begin(), q.end());
  // Listed in key order, as the multimap iterates; the two "code" values keep their arrival order.
  std::vector<std::pair<std::string, std::string>> want = {
      {"", "empty"}, {"code", "a b/c"}, {"code", "second"}, {"e", ""}, {"flag", ""}, {"state", "xy=="}};
  EXPECT_EQ(got, want);
  EXPECT_TRUE(ParseQuery("").empty());
  EXPECT_TRUE(ParseQuery("a=%4").empty());
}

TEST(ParseQuery, RoundTripsFormEncode) {
  // The second entry puts separators, a space and non-text bytes through the trip; its pair is
  // written as "s+p=%01%FE+%26%3D".
  std::map<std::string, std::string> in = {{"redirect_uri", "http://127.0.0.1:80"}, {"s p", "\x01\xfe &="}};
  auto out = ParseQuery(FormEncode(in));
  std::map<std::string, std::string> back(out.begin(), out.end());
  EXPECT_EQ(back, in);
}

}  // namespace
}  // namespace vyx::oauth
