/*
 * Drives the loopback server with real httplib clients and compares what each client received with
 * what the server recorded. The cases cover the order in which answers are chosen, a stop during a
 * delayed answer, and TLS. Routes and defaults are set before Start, and clients are built after
 * it because the port is known only then.
 */
#include "fakes/recording_server.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include "testutil/testutil.h"

namespace vyx::fakes {
namespace {

TEST(RecordingServer, RecordsAndAnswersQueuedThenHandlerThenDefault) {
  RecordingServer srv;
  srv.Handle("POST", "/x", [](const RecordedRequest& r) { return Reply{201, "handled:" + r.body}; });
  srv.Enqueue("POST", "/x", Reply{202, "queued"});
  ASSERT_GT(srv.Start(), 0);

  httplib::Client cli("127.0.0.1", srv.port());
  // The query takes no part in choosing the route: "/x?a=1" uses up the reply queued for "/x", so
  // the next POST reaches the handler.
  auto r1 = cli.Post("/x?a=1", httplib::Headers{{"X-Test", "v"}}, "b1", "text/plain");
  auto r2 = cli.Post("/x", "b2", "text/plain");
  auto r3 = cli.Get("/nothing");
  ASSERT_TRUE(r1 && r2 && r3);
  EXPECT_EQ(r1->status, 202);
  EXPECT_EQ(r1->body, "queued");
  EXPECT_EQ(r2->status, 201);
  EXPECT_EQ(r2->body, "handled:b2");
  EXPECT_EQ(r3->status, 404);

  auto reqs = srv.Requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].path, "/x");
  EXPECT_EQ(reqs[0].query, "a=1");
  EXPECT_EQ(reqs[0].Header("x-test"), "v");
  EXPECT_EQ(reqs[0].body, "b1");
  EXPECT_EQ(reqs[2].method, "GET");
  srv.Stop();
  srv.Stop();
}

TEST(RecordingServer, StopCutsDelaysShort) {
  RecordingServer srv;
  srv.SetDefault([](const RecordedRequest&) { return Reply{200, "late"}.After(std::chrono::hours(1)); });
  ASSERT_GT(srv.Start(), 0);
  std::thread t([&] {
    httplib::Client cli("127.0.0.1", srv.port());
    cli.set_read_timeout(30, 0);
    (void)cli.Get("/slow");
  });
  // Makes sure Stop meets a request that is already being answered, not an idle server.
  ASSERT_TRUE(srv.WaitForRequests(1));
  auto start = std::chrono::steady_clock::now();
  srv.Stop();
  t.join();
  // The bound lies below the client's 30 s read timeout, so a Stop that merely waited for the
  // client to give up would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

TEST(RecordingServer, ServesHttpsWithSelfSignedIdentity) {
  auto id = MakeSelfSignedLoopbackIdentity();
  ASSERT_NE(id.cert_pem.find("BEGIN CERTIFICATE"), std::string::npos);
  RecordingServer srv(id);
  srv.SetDefault([](const RecordedRequest&) { return Reply{200, "secure"}; });
  ASSERT_GT(srv.Start(), 0);
  EXPECT_EQ(srv.URL().rfind("https://127.0.0.1:", 0), 0u);
  testutil::TempDir d;
  testutil::WriteFile(d.file("ca.pem"), id.cert_pem);
  httplib::SSLClient cli("127.0.0.1", srv.port());
  // A self-signed certificate is its own issuer, so the client must be given it as the CA for
  // verification to succeed.
  cli.set_ca_cert_path(d.file("ca.pem").c_str());
  cli.enable_server_certificate_verification(true);
  auto r = cli.Get("/");
  ASSERT_TRUE(r) << httplib::to_string(r.error());
  EXPECT_EQ(r->body, "secure");
}

}  // namespace
}  // namespace vyx::fakes
