/*
 * Exercises the login listener over real loopback connections, plus FirstValue on a hand-built
 * query. The fixture starts a fresh listener on a system-chosen port for each of its tests. A
 * handler holds its answer until Listen takes the query or Stop ends the phase, so tests that need
 * both sides at once run one of them through std::async. Polling WaitingRequests tells a test that
 * a request has reached its handler before it goes on.
 */
#include "oauth/listener.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "testutil/testutil.h"

namespace vyx::oauth {
namespace {

using namespace std::chrono_literals;

// `failed` starts as true and is cleared only once a response has arrived, so a refused connection
// can't pass for an answer.
struct Reply {
  int status = 0;
  std::string content_type;
  std::string body;
  bool failed = true;
};

// A connection failure comes back as a Reply with `failed` set, not as a test failure, which lets
// tests assert that nobody answers. Only connecting is limited here, to 2 seconds.
Reply Get(int port, const std::string& target, const std::string& host = "127.0.0.1") {
  httplib::Client cli(host, port);
  cli.set_connection_timeout(2, 0);
  Reply r;
  if (auto res = cli.Get(target.c_str())) {
    r.failed = false;
    r.status = res->status;
    r.content_type = res->get_header_value("Content-Type");
    r.body = res->body;
  }
  return r;
}

class ListenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    listener = NewListener();
    auto p = listener->Start();
    // A fatal assertion in SetUp keeps the test body from running, so no test uses a port that was
    // never opened.
    ASSERT_TRUE(p.ok()) << TextOf(p.error());
    port = *p;
    ASSERT_GT(port, 0);
  }
  std::unique_ptr<Listener> listener;
  int port = 0;
};

TEST_F(ListenerTest, EarlyRequestWaitsUntilListenTakesItsQuery) {
  std::atomic<bool> answered{false};
  auto fut = std::async(std::launch::async, [&] {
    Reply r = Get(port, "/?code=C1&state=S%3D%3D&code=C2");
    answered = true;
    return r;
  });
  // The request reaches its handler, which waits for Listen; until then there is no answer.
  EXPECT_TRUE(testutil::Eventually([&] { return listener->WaitingRequests() == 1; }));
  EXPECT_FALSE(answered.load()) << "the handler answered before its query was taken";

  // Taking the query raises the listener's taken count to this request's number and wakes its
  // handler. Waiting on the future before this call would block, as the answer depends on it.
  auto q = listener->Listen();
  ASSERT_TRUE(q.ok()) << TextOf(q.error());
  EXPECT_EQ(FirstValue(*q, "code"), "C1");
  EXPECT_EQ(FirstValue(*q, "state"), "S==");
  EXPECT_EQ(FirstValue(*q, "error"), "");

  Reply r = fut.get();
  ASSERT_FALSE(r.failed);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.content_type, "text/html");
  EXPECT_NE(r.body.find("<title>Login Successful</title>"), std::string::npos);
  EXPECT_NE(r.body.find("You may now close this tab and continue using the CLI"), std::string::npos);
}

TEST_F(ListenerTest, LaterRequestsGetThePageAtOnce) {
  // Listen needs its own thread because the Get below returns only after the query is taken.
  // Either side may come first: the slot keeps an early query, and an early Listen waits for one.
  auto fut = std::async(std::launch::async, [&] { return listener->Listen(); });
  Reply first = Get(port, "/?code=A&state=B");
  EXPECT_EQ(first.status, 200);
  auto q = fut.get();
  ASSERT_TRUE(q.ok());
  EXPECT_EQ(FirstValue(*q, "code"), "A");

  // A favicon fetch and a POST to another path: nobody listens any more, neither may block.
  Reply icon = Get(port, "/favicon.ico?code=other");
  EXPECT_EQ(icon.status, 200);
  EXPECT_EQ(icon.content_type, "text/html");
  httplib::Client cli("127.0.0.1", port);
  auto post = cli.Post("/anything", "x=1", "application/x-www-form-urlencoded");
  ASSERT_TRUE(post);
  EXPECT_EQ(post->status, 200);
  listener->Stop();
}

TEST_F(ListenerTest, StopReleasesAWaitingHandler) {
  auto fut = std::async(std::launch::async, [&] { return Get(port, "/?code=x"); });
  EXPECT_TRUE(testutil::Eventually([&] { return listener->WaitingRequests() == 1; }));
  listener->Stop();
  // Stop joins the serving thread before it returns, so the released handler has already taken
  // itself off the count.
  EXPECT_EQ(listener->WaitingRequests(), 0);
  Reply r = fut.get();
  EXPECT_FALSE(r.failed);
  EXPECT_EQ(r.status, 200);
  // After Stop the port is closed.
  EXPECT_TRUE(Get(port, "/").failed);
}

TEST_F(ListenerTest, StopEndsListen) {
  auto fut = std::async(std::launch::async, [&] { return listener->Listen(); });
  // Gives the other thread time to enter its wait. The outcome doesn't depend on it: a Listen that
  // begins after Stop returns the same error text.
  std::this_thread::sleep_for(100ms);
  listener->Stop();
  auto q = fut.get();
  ASSERT_FALSE(q.ok());
  EXPECT_EQ(TextOf(q.error()), "the login listener is stopped");
  // Listen after Stop does not wait either; Stop again is harmless.
  EXPECT_FALSE(listener->Listen().ok());
  listener->Stop();
}

TEST_F(ListenerTest, ServesLoopbackOnly) {
  // 127.0.0.2 reaches this machine too, but the listener is bound to 127.0.0.1 alone.
  Reply r = Get(port, "/", "127.0.0.2");
  EXPECT_TRUE(r.failed);
}

TEST(Listener, StopBeforeStartAndDestructionWithoutStop) {
  auto l = NewListener();
  l->Stop();
  // Stop marks the listener as stopped even when no server thread exists, and Start then refuses
  // before it binds a port.
  EXPECT_FALSE(l->Start().ok());
  auto l2 = NewListener();
  ASSERT_TRUE(l2->Start().ok());
  l2.reset();  // the destructor stops and joins
}

TEST(FirstValue, TakesTheFirstOfRepeatedKeys) {
  QueryValues q;
  q.emplace("k", "1");
  q.emplace("k", "2");
  q.emplace("j", "3");
  EXPECT_EQ(FirstValue(q, "k"), "1");
  EXPECT_EQ(FirstValue(q, "j"), "3");
  // "x" sorts after both stored keys, so the lookup reaches the end of the map and gives "".
  EXPECT_EQ(FirstValue(q, "x"), "");
}

}  // namespace
}  // namespace vyx::oauth
