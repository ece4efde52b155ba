// Gzip compression of a stream of bytes, handed to a sink piece by piece as it is made.
//
//   archive::GzipWriter gz([&](std::string_view piece) { return out.Write(piece); });
//   gz.Write(data); ...; gz.Close();
//
// The input is cut into blocks of a fixed size; each block is deflated on its own, primed with the
// last 32 KiB of the block before it (so the ratio stays that of one stream), and the blocks are
// joined into one gzip member. Blocks are compressed on worker threads when the input spans more
// than one block; the output does not depend on the number of threads or their timing, so equal
// input always gives equal bytes. The header carries no file name and no time (mtime 0). At most
// a few blocks per thread are held in memory at any time, whatever the input's size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <string>
#include <string_view>

#include "common/base/errors.h"

namespace vyx::platform::archive {

// Receives output bytes in order; an error stops the writer and is returned by its next call.
using Sink = std::function<Error(std::string_view piece)>;

struct GzipOptions {
  // zlib's levels: 0 (store) to 9; -1 is zlib's default (6).
  int level = -1;
  // Worker threads; 0 = the machine's processor count (at most 8). 1 compresses on the caller's thread.
  unsigned threads = 0;
  // Input bytes per independently compressed block.
  size_t block_size = 256 * 1024;
};

class GzipWriter {
 public:
  // One compressed block: raw deflate data, and the CRC-32 and size of its input.
  struct Block {
    std::string data;
    uint32_t crc = 0;
    size_t in_size = 0;
  };

  explicit GzipWriter(Sink sink, GzipOptions opts = {});
  GzipWriter(const GzipWriter&) = delete;
  GzipWriter& operator=(const GzipWriter&) = delete;
  // Waits for blocks still being compressed; an unclosed writer's output is incomplete.
  ~GzipWriter();

  Error Write(std::string_view data);
  // Compresses what is left, writes the trailer and returns the first error met, if any.
  Error Close();

 private:
  void submit(bool last);
  Error drain(size_t keep);
  Error fail(Error err);

  Sink sink_;
  GzipOptions opts_;
  unsigned threads_ = 1;
  std::string pending_;  // input of the block being filled
  std::string dict_;     // last 32 KiB of the input before `pending_`
  std::deque<std::future<Result<Block>>> inflight_;
  uint32_t crc_ = 0;
  uint64_t size_ = 0;
  bool header_written_ = false;
  bool closed_ = false;
  Error err_;
};

}  // namespace vyx::platform::archive
