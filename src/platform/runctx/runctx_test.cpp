#include "platform/runctx/runctx.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "testutil/testutil.h"

namespace vyx::platform::runctx {
namespace {

using namespace std::chrono_literals;

TEST(RunContext, CancelReachesChildrenNotParents) {
  auto parent = WithCancel(Background());
  auto child = WithCancel(parent);
  auto grandchild = WithCancel(child);
  auto sibling = WithCancel(parent);
  EXPECT_FALSE(grandchild->Done());
  EXPECT_EQ(grandchild->Err(), nullptr);

  child->Cancel();
  EXPECT_TRUE(child->Done());
  EXPECT_TRUE(grandchild->Done());
  EXPECT_TRUE(common::Is(grandchild->Err(), ErrCanceled));
  EXPECT_FALSE(parent->Done());
  EXPECT_FALSE(sibling->Done());

  parent->Cancel();
  EXPECT_TRUE(sibling->Done());
  // A child made from a done parent is done at once.
  EXPECT_TRUE(WithCancel(parent)->Done());
}

TEST(RunContext, BackgroundIsNeverDone) {
  Background()->Cancel();
  EXPECT_FALSE(Background()->Done());
  EXPECT_FALSE(WithCancel(nullptr)->Done());
}

TEST(RunContext, DeadlineEndsContextAndChildren) {
  const auto start = Clock::now();
  auto ctx = WithTimeout(Background(), 50ms);
  auto child = WithCancel(ctx);
  ASSERT_TRUE(child->Deadline().has_value());
  EXPECT_GE(*ctx->Deadline(), start + 50ms);
  // Not done before the deadline; a busy machine may well be past it already, and then it may be.
  bool done = ctx->Done();
  if (Clock::now() < *ctx->Deadline()) {
    EXPECT_FALSE(done);
  }
  EXPECT_TRUE(child->WaitFor(1min));
  // The child may see the deadline through its own timer before the parent's fires.
  EXPECT_TRUE(ctx->WaitFor(1min));
  EXPECT_GE(Clock::now(), *ctx->Deadline());
  EXPECT_TRUE(common::Is(ctx->Err(), ErrDeadlineExceeded));
  EXPECT_TRUE(common::Is(child->Err(), ErrDeadlineExceeded));
  EXPECT_EQ(ctx->Err()->Text(), "context deadline exceeded");
}

TEST(RunContext, CallbacksRunOnceAndCanBeRemoved) {
  auto ctx = WithCancel(Background());
  std::atomic<int> runs{0}, removed{0};
  ctx->OnDone([&] { ++runs; });
  auto id = ctx->OnDone([&] { ++removed; });
  ctx->RemoveOnDone(id);
  std::thread t([&] { ctx->Cancel(); });
  ctx->Wait();
  t.join();
  ctx->Cancel();
  EXPECT_EQ(runs.load(), 1);
  EXPECT_EQ(removed.load(), 0);
  // Registered after the end: runs at once.
  ctx->OnDone([&] { ++runs; });
  EXPECT_EQ(runs.load(), 2);
}

TEST(RunContext, ReleasingUnfinishedContextsIsClean) {
  auto parent = WithCancel(Background());
  { auto c = WithTimeout(parent, 1h); }
  parent->Cancel();
  // A callback that drops the last reference of its own context.
  auto ctx = WithTimeout(Background(), 10ms);
  std::atomic<bool> ran{false};
  Context* raw = ctx.get();
  raw->OnDone([&ran, keep = std::make_shared<Ctx>(ctx)]() mutable { keep->reset(); ran = true; });
  ctx.reset();
  EXPECT_TRUE(testutil::Eventually([&] { return ran.load(); }));
}

}  // namespace
}  // namespace vyx::platform::runctx
