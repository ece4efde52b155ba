/*
 * Tests the gzip writer against zlib's own inflate and against a sink that fails. Compress feeds
 * data to a writer in pieces of a chosen size and collects the output, and Gunzip unpacks it while
 * checking that it is exactly one complete member. Together they show that neither thread count
 * nor write size changes the bytes.
 */
#include "platform/archive/gzip.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>

namespace vyx::platform::archive {
namespace {

std::string Gunzip(const std::string& in) {
  z_stream z{};
  // 15 window bits plus 16, which makes zlib accept only a gzip wrapper.
  EXPECT_EQ(inflateInit2(&z, 31), Z_OK);
  std::string out;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  char buf[65536];
  int rc = Z_OK;
  // Cut input ends the loop too, with an error code other than Z_STREAM_END, and then fails the
  // check below.
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(buf, sizeof buf - z.avail_out);
  }
  EXPECT_EQ(rc, Z_STREAM_END);  // also checks the trailer's CRC and size
  EXPECT_EQ(z.avail_in, 0u);    // one member, nothing after it
  inflateEnd(&z);
  return out;
}

// Empty data makes no Write call at all, so that case tests Close alone.
std::string Compress(const std::string& data, GzipOptions opts, size_t piece) {
  std::string out;
  GzipWriter w(
      [&out](std::string_view p) -> Error {
        out.append(p);
        return nullptr;
      },
      opts);
  for (size_t i = 0; i < data.size(); i += piece) EXPECT_EQ(w.Write(std::string_view(data).substr(i, piece)), nullptr);
  EXPECT_EQ(w.Close(), nullptr);
  return out;
}

TEST(Gzip, RoundTripsAndGivesTheSameBytesWhateverTheThreads) {
  std::mt19937 rng(7);
  std::string text;
  while (text.size() < 1500000) text += "line " + std::to_string(rng() % 1000) + " of some repetitive text\n";
  // Random bytes hardly compress, and 300000 of them span five 64 KiB blocks, so the blocks'
  // output is about as large as their input.
  std::string noise(300000, '\0');
  for (char& c : noise) c = static_cast<char>(rng());
  for (const std::string& data : {std::string(), std::string("x"), text, noise + text}) {
    // The block size is the same in both, because the output does depend on it; threads and piece
    // size differ.
    GzipOptions one{-1, 1, 64 * 1024};
    GzipOptions many{-1, 4, 64 * 1024};
    std::string a = Compress(data, one, 1000);
    std::string b = Compress(data, many, 77777);
    EXPECT_EQ(a, b);
    EXPECT_EQ(Gunzip(a), data);
    EXPECT_EQ(a.substr(0, 10), std::string("\x1f\x8b\x08\0\0\0\0\0\0\x03", 10));
  }
  // Priming each block with the previous block's tail keeps the ratio close to one stream's.
  std::string blocks = Compress(text, GzipOptions{-1, 2, 64 * 1024}, 1 << 20);
  // A 16 MiB block holds the whole text, so this is the single-stream size to compare with; the
  // blocks may cost at most 2% more.
  std::string whole = Compress(text, GzipOptions{-1, 1, 1 << 24}, 1 << 20);
  EXPECT_LT(blocks.size(), whole.size() * 102 / 100);
}

TEST(Gzip, ASinkErrorStopsTheWriter) {
  std::string data(1 << 20, 'a');
  for (unsigned threads : {1u, 3u}) {
    int calls = 0;
    GzipWriter w(
        [&calls](std::string_view) -> Error {
          calls++;
          return common::New("disk full");
        },
        GzipOptions{-1, threads, 32 * 1024});
    Error first;
    // One thread meets the error at the first block. With three, drain lets six blocks queue, so
    // the seventh brings it up, still within the first 1 MiB write of 32 blocks.
    for (int i = 0; i < 4 && !first; i++) first = w.Write(data);
    Error last = w.Close();
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(common::TextOf(last), "disk full");
    // The one call is the header's: after it fails, neither the blocks still queued nor the
    // trailer may reach the sink.
    EXPECT_EQ(calls, 1);
  }
}

}  // namespace
}  // namespace vyx::platform::archive
