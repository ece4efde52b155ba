/*
 * Runs the fetcher against a fake release store. The cases cover whole and streamed answers, a
 * sink that stops the transfer, a self-signed certificate and a run context cancelled while a
 * request is waiting.
 */
#include "update/http_fetcher.h"

#include <gtest/gtest.h>

#include <thread>

#include "fakes/release_store.h"

namespace vyx::update {
namespace {

TEST(HttpFetcher, AnyStatusIsAnAnswerAndBodiesStream) {
  fakes::ReleaseStore store;
  store.SetLatest("2099.01.01");
  store.AddRelease("2099.01.01", std::string(100000, 'x'));
  store.Start();
  auto fetcher = NewHttpFetcher(platform::runctx::Background());

  auto manifest = fetcher->Get(store.BaseURL() + "/latest.json");
  ASSERT_TRUE(manifest.ok()) << common::TextOf(manifest.error());
  EXPECT_EQ(manifest->status, 200);
  EXPECT_EQ(manifest->body, R"({"latest":"2099.01.01"})");

  auto missing = fetcher->Get(store.BaseURL() + "/2000.01.01/" + fakes::ReleaseStore::AssetName());
  // ok() holds for a 404 too, so callers have to look at the status themselves, as DownloadAsset
  // does.
  ASSERT_TRUE(missing.ok());
  EXPECT_EQ(missing->status, 404);

  std::string got;
  int pieces = 0;
  auto asset = fetcher->Stream(store.BaseURL() + "/2099.01.01/" + fakes::ReleaseStore::AssetName(),
                               [&](std::string_view piece) -> Error {
                                 // piece is only a view, so its bytes are copied before the
                                 // callback returns.
                                 got.append(piece);
                                 ++pieces;
                                 return nullptr;
                               });
  ASSERT_TRUE(asset.ok()) << common::TextOf(asset.error());
  EXPECT_EQ(asset->status, 200);
  EXPECT_EQ(asset->length, std::optional<uint64_t>(100000));
  EXPECT_EQ(got, std::string(100000, 'x'));
  EXPECT_TRUE(asset->body.empty());

  // A sink's error stops the transfer and comes back.
  const Error stop = common::New("disk full");
  auto stopped = fetcher->Stream(store.BaseURL() + "/2099.01.01/" + fakes::ReleaseStore::AssetName(),
                                 [&](std::string_view) { return stop; });
  ASSERT_FALSE(stopped.ok());
  // The error must still be recognisable as the sink's own, not just as some failed transfer.
  EXPECT_TRUE(common::Is(stopped.error(), stop)) << common::TextOf(stopped.error());
}

TEST(HttpFetcher, CertificatesAreAlwaysChecked) {
  fakes::ReleaseStore store(fakes::MakeSelfSignedLoopbackIdentity());
  store.SetLatest("2099.01.01");
  store.Start();
  auto fetcher = NewHttpFetcher(platform::runctx::Background());
  auto got = fetcher->Get(store.BaseURL() + "/latest.json");
  EXPECT_FALSE(got.ok()) << "a store with an untrusted certificate answered";
  // No path was asked for: the connection has to fail before a request is sent, not after an
  // answer came.
  EXPECT_EQ(store.RequestedPaths().size(), 0u);
}

TEST(HttpFetcher, EndsWithTheRunContext) {
  fakes::ReleaseStore store;
  fakes::Reply slow;
  slow.body = "{}";
  // The fetcher below gets no time limits, so without a working cancel Get would wait out these
  // five minutes.
  slow.delay = std::chrono::minutes(5);
  store.SetManifestReply(slow);
  store.Start();
  auto ctx = platform::runctx::WithCancel(platform::runctx::Background());
  auto fetcher = NewHttpFetcher(ctx);
  // Get blocks this thread, so the cancel has to come from another one, and it waits for a request
  // to arrive so that a running transfer is what gets cancelled. The lambda holds store and ctx by
  // reference, which is why the thread is joined before they go away.
  std::thread canceller([&] {
    store.server().WaitForRequests(1);
    ctx->Cancel();
  });
  auto got = fetcher->Get(store.BaseURL() + "/latest.json");
  canceller.join();
  EXPECT_FALSE(got.ok());
  store.Stop();
}

}  // namespace
}  // namespace vyx::update
