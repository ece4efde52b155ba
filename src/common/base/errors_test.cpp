/*
 * Checks texts, searches through nested wraps and joins, and both states of Result. Identity is
 * what Is compares, so the tests keep each sentinel in a variable.
 */
#include "common/base/errors.h"

#include <gtest/gtest.h>

namespace vyx::common {
namespace {

TEST(Errors, WrapKeepsCauseReachable) {
  Error sentinel = New("not found");
  Error wrapped = Errorf("loading manifest: {}", sentinel);
  // The sentinel now lies two links deep, and the outer text does not mention it.
  Error outer = Wrap("outer failed", wrapped);
  EXPECT_EQ(wrapped->Text(), "loading manifest: not found");
  EXPECT_EQ(outer->Text(), "outer failed");
  EXPECT_TRUE(Is(outer, sentinel));
  EXPECT_FALSE(Is(outer, New("not found")));  // identity, not text
}

TEST(Errors, ErrorfWithoutErrorArgumentIsPlain) {
  Error e = Errorf("bad value {} at {}", "x", 3);
  EXPECT_EQ(e->Text(), "bad value x at 3");
  EXPECT_TRUE(e->Unwrap().empty());
}

TEST(Errors, JoinWalksEveryBranch) {
  Error a = New("a"), b = New("b");
  Error j = Join({nullptr, a, b});
  EXPECT_EQ(j->Text(), "a\nb");
  // `b` is in the last branch, so the search has to go on after `a` fails to match.
  EXPECT_TRUE(Is(j, b));
  EXPECT_EQ(Join({nullptr}), nullptr);
}

TEST(Errors, ResultHoldsValueOrError) {
  Result<int> ok = 7;
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, 7);
  EXPECT_EQ(ok.error(), nullptr);
  Result<std::string> bad = New("boom");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error()->Text(), "boom");
  // A string literal is neither a std::string nor an Error, so this goes through the converting
  // constructor.
  Result<std::string> conv = "text";
  EXPECT_EQ(*conv, "text");
}

}  // namespace
}  // namespace vyx::common
