/*
 * Exercises header naming, proxy choice and the libcurl transport through the public `Client`
 * interface. The transport tests start in-process servers that record each request and answer from
 * handlers, so a test can check both what the caller got back and what reached the wire. Request
 * counts matter as much as answers here: a count of zero shows that a request was refused before
 * sending or went round the proxy. Proxy settings come from the process environment, so the proxy
 * tests set or clear those variables before making a call.
 */
#include "platform/http/http.h"

#include <gtest/gtest.h>

#include <thread>

#include "fakes/recording_server.h"
#include "testutil/testutil.h"

namespace vyx::platform::http {
namespace {

using namespace std::chrono_literals;
using fakes::RecordedRequest;
using fakes::RecordingServer;
using fakes::Reply;
using testutil::ScopedEnv;

// The default of 10 s bounds an exchange that hangs. Default options mean no followed redirects
// and no extra roots.
Client plain_client(std::chrono::milliseconds timeout = 10s) {
  return Client(NewCurlTransport(TransportOptions{}), timeout);
}

TEST(CanonicalHeaderKey, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {"content-type", "Content-Type"}, {"X-CLIENT-NAME", "X-Client-Name"}, {"authorization", "Authorization"},
      {"x-b3-traceid", "X-B3-Traceid"}, {"bad name", "bad name"},          {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(CanonicalHeaderKey(in), want) << in;
  // Two `Add` calls leave two fields named "X-A"; `Set` in yet another spelling must collapse them
  // into one.
  Headers h;
  h.Add("x-a", "1");
  h.Add("X-A", "2");
  h.Set("x-A", "3");
  ASSERT_EQ(h.fields().size(), 1u);
  EXPECT_EQ(h.fields()[0].name, "X-A");
  EXPECT_EQ(h.Get("x-a"), "3");
}

TEST(ProxyForURL, EnvironmentBothCasesNoProxyAndLoopback) {
  // Clears both spellings of all three variables, so settings of the machine running the test
  // can't change the results.
  ScopedEnv a("HTTP_PROXY", std::nullopt), b("http_proxy", std::nullopt), c("HTTPS_PROXY", std::nullopt),
      d("https_proxy", std::nullopt), e("NO_PROXY", std::nullopt), f("no_proxy", std::nullopt);
  EXPECT_EQ(ProxyForURL("http://example.com/"), "");
  {
    ScopedEnv lower("http_proxy", "http://lower:1");
    EXPECT_EQ(ProxyForURL("http://example.com/"), "http://lower:1");
    // Only the http variable is set, and it must not apply to an https URL.
    EXPECT_EQ(ProxyForURL("https://example.com/"), "");
    ScopedEnv upper("HTTP_PROXY", "http://upper:1");
    EXPECT_EQ(ProxyForURL("http://example.com/"), "http://upper:1");
  }
  ScopedEnv s("https_proxy", "http://secure:3128");
  ScopedEnv p("HTTP_PROXY", "http://plain:3128");
  // Each entry has its own form: a bare name covers the host and its subdomains, a leading dot
  // covers subdomains only ("db.svc" but not "svc"), then an address range, a single address, a
  // name tied to one port, and a bracketed IPv6 address. The stray blanks check that entries are
  // trimmed.
  ScopedEnv np("no_proxy", " internal.corp, .svc ,10.0.0.0/8, 192.168.1.5, api.local:8443, [::2]");
  struct Case {
    const char* url;
    const char* want;
  };
  const Case cases[] = {
      {"https://example.com/x", "http://secure:3128"},
      {"http://example.com/x", "http://plain:3128"},
      {"http://127.0.0.1:8080/", ""},
      {"http://127.9.9.9/", ""},
      {"http://localhost:9/", ""},
      {"http://app.localhost:9/", "http://plain:3128"},
      {"http://[::1]:9/", ""},
      {"https://internal.corp/", ""},
      {"https://a.internal.corp/", ""},
      {"https://xinternal.corp/", "http://secure:3128"},
      {"https://svc/", "http://secure:3128"},
      {"https://db.svc/", ""},
      {"http://10.2.3.4/", ""},
      {"http://11.2.3.4/", "http://plain:3128"},
      {"http://192.168.1.5/", ""},
      {"https://api.local:8443/", ""},
      {"https://api.local/", "http://secure:3128"},
      {"http://[::2]/", ""},
      {"ftp://example.com/", ""},
  };
  // "api.local" without a port means 443 for https, so the 8443 entry doesn't exempt it.
  // "xinternal.corp" shows that a suffix counts only at a dot.
  for (const auto& c : cases) EXPECT_EQ(ProxyForURL(c.url), c.want) << c.url;
  // The lower-case list is still set and doesn't cover example.com, so an empty result shows that
  // the upper-case variable won.
  ScopedEnv all("NO_PROXY", "*");
  EXPECT_EQ(ProxyForURL("https://example.com/"), "");
}

TEST(CurlTransport, LoopbackIsNeverProxiedOthersAre) {
  RecordingServer target, proxy;
  target.SetDefault([](const RecordedRequest&) { return Reply{200, "direct"}; });
  proxy.SetDefault([](const RecordedRequest&) { return Reply{200, "via proxy"}; });
  ASSERT_GT(target.Start(), 0);
  ASSERT_GT(proxy.Start(), 0);
  ScopedEnv p("HTTP_PROXY", proxy.URL()), np("NO_PROXY", std::nullopt), np2("no_proxy", std::nullopt);
  auto direct = plain_client().Do(Request{"GET", target.URL() + "/a"});
  ASSERT_TRUE(direct.ok()) << direct.error()->Text();
  EXPECT_EQ(direct->body, "direct");
  EXPECT_EQ(proxy.RequestCount(), 0u);
  // A name that resolves nowhere is only reachable through the proxy.
  auto proxied = plain_client().Do(Request{"GET", "http://vyx-test.invalid/b"});
  ASSERT_TRUE(proxied.ok()) << proxied.error()->Text();
  EXPECT_EQ(proxied->body, "via proxy");
  ASSERT_EQ(proxy.RequestCount(), 1u);
  // The proxy must see the name of the target, not its own address.
  EXPECT_EQ(proxy.Requests()[0].Header("Host"), "vyx-test.invalid");
}

TEST(CurlTransport, SendsMethodHeadersBodyAndReadsAnswer) {
  RecordingServer srv;
  srv.Handle("PUT", "/obj", [](const RecordedRequest& r) {
    // Echoes the length received, so "stored 5" shows that the five bytes of "hello" arrived.
    Reply rep{201, "stored " + std::to_string(r.body.size())};
    rep.headers.emplace_back("X-Answer", "yes");
    return rep;
  });
  ASSERT_GT(srv.Start(), 0);
  Request req{"PUT", srv.URL() + "/obj?sig=secret"};
  req.headers.Set("content-type", "text/plain");
  req.body = "hello";
  auto resp = plain_client().Do(req);
  ASSERT_TRUE(resp.ok()) << resp.error()->Text();
  EXPECT_EQ(resp->status, 201);
  EXPECT_EQ(resp->status_line, "201 Created");
  EXPECT_EQ(resp->body, "stored 5");
  EXPECT_EQ(resp->headers.Get("x-answer"), "yes");
  auto got = srv.Requests().at(0);
  EXPECT_EQ(got.query, "sig=secret");
  EXPECT_EQ(got.body, "hello");
  EXPECT_EQ(got.Header("Content-Type"), "text/plain");
  // libcurl adds an Accept header by default; the transport must suppress it when the caller set
  // none.
  EXPECT_FALSE(got.HasHeader("Accept"));

  auto missing = plain_client().Do(Request{"GET", srv.URL() + "/none"});
  ASSERT_TRUE(missing.ok());
  EXPECT_EQ(missing->status_line, "404 Not Found");
}

TEST(CurlTransport, StreamsUploadsAndDownloads) {
  RecordingServer srv;
  srv.Handle("POST", "/up", [](const RecordedRequest& r) { return Reply{200, r.body + r.body}; });
  ASSERT_GT(srv.Start(), 0);
  std::string payload(300000, 'x');
  // A repeating alphabet rather than one letter, so that pieces lost or put in the wrong order can
  // show up in the comparison.
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>('a' + i % 26);
  // Runs once with a declared length and once with -1, which sends the body chunked.
  for (int64_t size : {int64_t(payload.size()), int64_t(-1)}) {
    size_t pos = 0;
    Request req{"POST", srv.URL() + "/up"};
    req.body_size = size;
    req.body_reader = [&](char* buf, size_t cap) -> Result<size_t> {
      // Once `pos` reaches the end, `n` is 0, which ends the body.
      size_t n = std::min(cap, payload.size() - pos);
      std::copy_n(payload.data() + pos, n, buf);
      pos += n;
      return n;
    };
    std::string received;
    req.on_body = [&](std::string_view piece) -> Error {
      received.append(piece);
      return nullptr;
    };
    auto resp = plain_client().Do(req);
    ASSERT_TRUE(resp.ok()) << resp.error()->Text();
    EXPECT_EQ(resp->body, "");
    EXPECT_EQ(received, payload + payload) << size;
  }
  // A sink error ends the transfer with that error; a reader error likewise.
  Error stop = common::New("disk full");
  Request down{"POST", srv.URL() + "/up"};
  down.body = "abc";
  down.on_body = [&](std::string_view) { return stop; };
  auto r1 = plain_client().Do(down);
  ASSERT_FALSE(r1.ok());
  EXPECT_TRUE(common::Is(r1.error(), stop));
  Error bad = common::New("source vanished");
  Request up{"POST", srv.URL() + "/up"};
  up.body_reader = [&](char*, size_t) -> Result<size_t> { return bad; };
  auto r2 = plain_client().Do(up);
  ASSERT_FALSE(r2.ok());
  EXPECT_TRUE(common::Is(r2.error(), bad));
}

TEST(CurlTransport, RefusesHeaderInjectionWithoutSending) {
  RecordingServer srv;
  ASSERT_GT(srv.Start(), 0);
  // The length 3 is needed: built from the literal alone, the string would stop at the NUL and be
  // the valid value "a".
  for (std::string v : {std::string("a\r\nX-Injected: 1"), std::string("a\nb"), std::string("a\0b", 3)}) {
    Request req{"GET", srv.URL() + "/"};
    req.headers.Set("X-Value", v);
    auto resp = plain_client().Do(req);
    ASSERT_FALSE(resp.ok());
    EXPECT_NE(resp.error()->Text().find("invalid header field value for \"X-Value\""), std::string::npos);
  }
  Request badName{"GET", srv.URL() + "/"};
  // `Add` accepts the name with its blank; the refusal comes only from `Do`.
  badName.headers.Add("Bad Name", "v");
  EXPECT_FALSE(plain_client().Do(badName).ok());
  EXPECT_EQ(srv.RequestCount(), 0u);
}

TEST(CurlTransport, TimeoutAndCancellation) {
  RecordingServer srv;
  srv.SetDefault([](const RecordedRequest&) { return Reply{200, "late"}.After(30s); });
  ASSERT_GT(srv.Start(), 0);

  auto start = std::chrono::steady_clock::now();
  auto timed = plain_client(300ms).Do(Request{"GET", srv.URL() + "/slow?token=secret"});
  ASSERT_FALSE(timed.ok());
  EXPECT_TRUE(common::Is(timed.error(), ErrTimeout));
  // `rfind` from position 0 tests for a prefix. The closing quote right after "/slow" shows that
  // the query with its token was dropped.
  EXPECT_EQ(timed.error()->Text().rfind("Get \"" + srv.URL() + "/slow\": ", 0), 0u) << timed.error()->Text();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);

  auto ctx = runctx::WithCancel(runctx::Background());
  Request req{"GET", srv.URL() + "/slow"};
  req.ctx = ctx;
  std::thread canceller([&] {
    // The timed-out request above was the first, so waiting for the second cancels while the
    // exchange is under way, not before it starts.
    srv.WaitForRequests(2);
    ctx->Cancel();
  });
  start = std::chrono::steady_clock::now();
  auto cancelled = plain_client().Do(req);
  // Joined before the assertion, because a failing ASSERT returns from the test and destroying a
  // joinable thread terminates the process.
  canceller.join();
  ASSERT_FALSE(cancelled.ok());
  EXPECT_TRUE(common::Is(cancelled.error(), runctx::ErrCanceled));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);

  // A done context sends nothing.
  auto before = srv.RequestCount();
  // `req` still holds the cancelled context.
  EXPECT_FALSE(plain_client().Do(req).ok());
  EXPECT_EQ(srv.RequestCount(), before);
}

TEST(CurlTransport, ConnectionErrorsAndRedirectPolicy) {
  auto refused = plain_client().Do(Request{"GET", "http://127.0.0.1:1/"});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error()->Text().rfind("Get \"http://127.0.0.1:1/\": ", 0), 0u);
  // libcurl itself can read file URLs, so the scheme has to be refused.
  EXPECT_FALSE(plain_client().Do(Request{"GET", "file:///etc/passwd"}).ok());

  RecordingServer srv;
  srv.Handle("GET", "/from", [&](const RecordedRequest&) {
    Reply r{302, ""};
    // A relative target, so the final URL checked below must have been resolved against the
    // server's address.
    r.headers.emplace_back("Location", "/to");
    return r;
  });
  srv.Handle("GET", "/to", [](const RecordedRequest&) { return Reply{200, "arrived"}; });
  ASSERT_GT(srv.Start(), 0);
  auto stay = plain_client().Do(Request{"GET", srv.URL() + "/from"});
  ASSERT_TRUE(stay.ok());
  EXPECT_EQ(stay->status, 302);
  TransportOptions follow;
  follow.follow_redirects = true;
  auto moved = Client(NewCurlTransport(follow), 10s).Do(Request{"GET", srv.URL() + "/from"});
  ASSERT_TRUE(moved.ok());
  EXPECT_EQ(moved->body, "arrived");
  EXPECT_EQ(moved->url, srv.URL() + "/to");
}

}  // namespace
}  // namespace vyx::platform::http
