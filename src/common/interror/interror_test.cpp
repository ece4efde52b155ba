/*
 * Checks the error record from the outside: how E sorts its arguments, what the chain walks
 * return, and the exact text of the JSON form. Expected source positions are computed from
 * __LINE__, so the lines that do this must stay directly above the call they describe.
 */
#include "common/interror/interror.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace vyx::common::interror {
namespace {

TEST(InternalError, OpOnlyHasEmptyTextAndOtherKind) {
  // E takes its location from the line of the call, which is the next one; a line put between them
  // would break the test.
  int line = __LINE__ + 1;
  auto e = E("a.b");
  EXPECT_EQ(e->Text(), "");
  EXPECT_EQ(GetKind(e), Kind::Other);
  // ordered_json keeps members in the order given, which has to match the order Stringify writes;
  // a sorting JSON type would not test that.
  EXPECT_EQ(As<Error>(e)->Stringify(),
            nlohmann::ordered_json({{"op", "a.b"}, {"location", {{"file", __FILE__}, {"line", line}}}}).dump());
}

TEST(InternalError, NullErrorIsSkippedAndTextBecomesCause) {
  common::Error none;
  auto e = E("op", none, "plain text");
  EXPECT_EQ(e->Text(), "plain text");
  EXPECT_EQ(As<Error>(e)->kind(), Kind::None);
}

TEST(InternalError, BadArgumentWritesLineAndIsIgnored) {
  auto cause = New("cause");
  testing::internal::CaptureStderr();
  // An int is neither a kind, an error nor text, so it is the bad argument; the cause after it
  // must still be taken.
  auto e = E("op", 5, cause);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("interror.E: bad call from"), std::string::npos) << err;
  EXPECT_NE(err.find(":op: [5 cause]"), std::string::npos) << err;
  EXPECT_TRUE(Is(e, cause));
  EXPECT_EQ(As<Error>(e)->kind(), Kind::None);
}

TEST(InternalError, ChainWalks) {
  int inner_line = __LINE__ + 1;
  auto inner = E("b", Kind::Network, New("t"));
  // The formatted wrapper is not a record, so the walks must look through it to reach "b", whose
  // kind and location are then reported.
  auto outer = E("a", Errorf("setting up global config failed: {}", inner));
  EXPECT_EQ(outer->Text(), "setting up global config failed: t");
  EXPECT_EQ(Ops(outer), (std::vector<Op>{"a", "b"}));
  EXPECT_EQ(GetKind(outer), Kind::Network);
  EXPECT_EQ(GetLocation(outer), (ErrLocation{__FILE__, inner_line}));
  EXPECT_EQ(GetLocation(New("plain")), ErrLocation{});
  EXPECT_TRUE(Ops(New("plain")).empty());
}

TEST(InternalError, KindTexts) {
  struct Case {
    Kind k;
    const char* text;
  } cases[] = {{Kind::None, "unknown error kind"},          {Kind::Other, "other error"},
               {Kind::Internal, "internal error"},          {Kind::ServerAPI, "zorvin server API error"},
               {Kind::BadInput, "bad input"},               {Kind::Network, "network error"},
               {static_cast<Kind>(9), "unknown error kind"}};
  for (const auto& c : cases) EXPECT_EQ(KindText(c.k), c.text);
}

TEST(InternalError, StringifyLeavesOutEmptyMembers) {
  Error rec("", Kind::None, nullptr, {});
  EXPECT_EQ(rec.Stringify(), R"({"location":{}})");
  Error full("op", Kind::BadInput, New("a<b"), {"/x.cpp", 12});
  // The "<" is expected in its escaped form, as the JSON quoting writes it.
  EXPECT_EQ(full.Stringify(), R"({"op":"op","kind":4,"err":"a\u003cb","location":{"file":"/x.cpp","line":12}})");
  EXPECT_EQ(full.location().String(), "file: /x.cpp, line: 12");
}

}  // namespace
}  // namespace vyx::common::interror
