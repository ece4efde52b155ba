#include "platform/signals/signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

namespace vyx::platform::signals {
namespace {

using std::chrono::milliseconds;
using std::chrono::minutes;

// The signals are blocked before the hub starts, as main does; this binary runs no other threads.
class SignalsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { BlockTerminationSignals(); }
};

TEST_F(SignalsTest, EverySubscriberReceivesEverySignal) {
  auto a = Subscribe();
  auto b = Subscribe();
  ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
  EXPECT_EQ(a->WaitFor(minutes(1)), SIGTERM);
  EXPECT_EQ(b->WaitFor(minutes(1)), SIGTERM);

  ASSERT_EQ(::kill(::getpid(), SIGINT), 0);
  EXPECT_EQ(a->Wait(), SIGINT);
  EXPECT_EQ(b->WaitFor(minutes(1)), SIGINT);
  Unsubscribe(a);
  Unsubscribe(b);
}

TEST_F(SignalsTest, AFullQueueDropsFurtherSignalsAndUnsubscribedQueuesGetNothing) {
  auto full = Subscribe();
  auto witness = Subscribe();
  auto gone = Subscribe();
  Unsubscribe(gone);
  ASSERT_EQ(::kill(::getpid(), SIGINT), 0);
  ASSERT_EQ(witness->WaitFor(minutes(1)), SIGINT);  // delivered to everyone by now
  ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
  ASSERT_EQ(witness->WaitFor(minutes(1)), SIGTERM);
  EXPECT_EQ(full->TryTake(), SIGINT);  // SIGTERM found the queue full and was dropped
  EXPECT_EQ(full->TryTake(), std::nullopt);
  EXPECT_EQ(gone->TryTake(), std::nullopt);
  Unsubscribe(full);
  Unsubscribe(witness);
}

TEST(QueueTest, OfferHoldsOneSignal) {
  Queue q;
  EXPECT_EQ(q.WaitFor(milliseconds(10)), std::nullopt);
  EXPECT_TRUE(q.Offer(SIGINT));
  EXPECT_FALSE(q.Offer(SIGTERM));
  EXPECT_EQ(q.Wait(), SIGINT);
  EXPECT_TRUE(q.Offer(SIGTERM));
  EXPECT_EQ(q.TryTake(), SIGTERM);
}

}  // namespace
}  // namespace vyx::platform::signals
