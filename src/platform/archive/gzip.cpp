/*
 * Compresses a byte stream into one gzip member, block by block and if wanted on several threads.
 * Write fills `pending_`, submit turns each full block into a job with the input tail before it as
 * dictionary, and drain takes the finished blocks in input order, folds their CRC and size into
 * the totals and passes the data to the sink. Close sends the last block and the trailer. The
 * first error is kept in `err_`; after it nothing more goes to the sink.
 */
#include "platform/archive/gzip.h"

#include <zlib.h>

#include <algorithm>
#include <thread>

namespace vyx::platform::archive {

namespace {

// Deflate's matches reach back at most 32 KiB, so a longer dictionary would gain nothing.
constexpr size_t kWindow = 32 * 1024;

// Deflates one block as raw deflate data: a full flush ends a middle block on a byte boundary, so
// the blocks can be joined; the last block finishes the stream.
Result<GzipWriter::Block> DeflateBlock(const std::string& in, const std::string& dict, int level, bool last) {
  z_stream z{};
  // Negative window bits ask zlib for raw deflate with no header or trailer of its own; drain and
  // Close write those once for the whole stream.
  if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return common::New("gzip: could not initialise the compressor");
  }
  // Must come before the first deflate call. The stream's first block has no input before it and
  // so no dictionary.
  if (!dict.empty()) {
    deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(dict.data()), static_cast<uInt>(dict.size()));
  }
  GzipWriter::Block out;
  out.in_size = in.size();
  out.crc = static_cast<uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(in.data()), in.size()));
  out.data.resize(deflateBound(&z, static_cast<uLong>(in.size())) + 64);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  size_t produced = 0;
  // The sync flush ends on a byte boundary without marking the stream's end, so another block can
  // follow.
  int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
  while (true) {
    z.next_out = reinterpret_cast<Bytef*>(out.data.data() + produced);
    z.avail_out = static_cast<uInt>(out.data.size() - produced);
    int rc = deflate(&z, flush);
    produced = out.data.size() - z.avail_out;
    if (rc == Z_STREAM_ERROR) {
      deflateEnd(&z);
      return common::New("gzip: compression failed");
    }
    // When flushing, a completely filled buffer may mean that zlib still holds output, so the loop
    // goes on until some room is left over.
    bool done = last ? rc == Z_STREAM_END : (z.avail_in == 0 && z.avail_out != 0);
    if (done) break;
    out.data.resize(out.data.size() * 2);
  }
  deflateEnd(&z);
  out.data.resize(produced);
  return out;
}

// Lowest byte first, as gzip's trailer wants it: 0x01020304 is written as 04 03 02 01.
void PutLE32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; i++) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

}  // namespace

GzipWriter::GzipWriter(Sink sink, GzipOptions opts) : sink_(std::move(sink)), opts_(opts) {
  // Keeps each block but the last at least one window long, so that it alone can supply the next
  // block's dictionary.
  if (opts_.block_size < kWindow) opts_.block_size = kWindow;
  threads_ = opts_.threads;
  // hardware_concurrency may return 0 when the count is unknown; the clamp makes that 1.
  if (threads_ == 0) threads_ = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
  pending_.reserve(opts_.block_size);
}

GzipWriter::~GzipWriter() {
  for (auto& f : inflight_) {
    if (f.valid()) f.wait();
  }
}

Error GzipWriter::fail(Error err) {
  if (!err_) err_ = std::move(err);
  return err_;
}

Error GzipWriter::Write(std::string_view data) {
  if (err_) return err_;
  if (closed_) return fail(common::New("gzip: write after close"));
  // With 256 KiB blocks, a first write of 600 KiB submits two blocks and leaves 88 KiB in
  // `pending_` for the next Write or Close.
  while (!data.empty()) {
    size_t take = std::min(data.size(), opts_.block_size - pending_.size());
    pending_.append(data.data(), take);
    data.remove_prefix(take);
    if (pending_.size() == opts_.block_size) {
      submit(false);
      if (err_) return err_;
    }
  }
  return nullptr;
}

void GzipWriter::submit(bool last) {
  std::string block;
  block.swap(pending_);
  if (!last) pending_.reserve(opts_.block_size);
  // Copied before `dict_` moves on, because this block needs the tail of the input before it, not
  // its own.
  std::string dict = dict_;
  // The next block is primed with the tail of everything so far.
  if (block.size() >= kWindow) {
    dict_.assign(block, block.size() - kWindow, kWindow);
  } else {
    dict_.append(block);
    if (dict_.size() > kWindow) dict_.erase(0, dict_.size() - kWindow);
  }
  int level = opts_.level;
  // The job owns its block and dictionary, so a worker shares no state with the writer.
  auto job = [block = std::move(block), dict = std::move(dict), level, last]() {
    return DeflateBlock(block, dict, level, last);
  };
  // Runs on the caller's thread when there is one thread or the whole input fits in one block. The
  // promise lets drain treat the result like a worker's.
  if (threads_ <= 1 || (last && inflight_.empty())) {
    std::promise<Result<Block>> p;
    inflight_.push_back(p.get_future());
    p.set_value(job());
    drain(0);
    return;
  }
  inflight_.push_back(std::async(std::launch::async, std::move(job)));
  // Caps the queue at two blocks per thread: beyond that the caller waits for the oldest one,
  // which bounds memory.
  drain(threads_ * 2);
}

// Takes blocks from the front, waiting for the oldest even if later ones are done, which keeps the
// output in order. After an error it still empties the queue down to `keep`, but writes nothing.
Error GzipWriter::drain(size_t keep) {
  while (inflight_.size() > keep) {
    Result<Block> r = inflight_.front().get();
    inflight_.pop_front();
    if (err_) continue;
    if (!r) {
      fail(r.error());
      continue;
    }
    // Joins the CRCs of two adjacent pieces without reading the data again; the second piece's
    // length is needed for that.
    crc_ = static_cast<uint32_t>(crc32_combine(crc_, r->crc, static_cast<z_off_t>(r->in_size)));
    size_ += r->in_size;
    if (!header_written_) {
      // No file name, no time, the Unix system byte.
      static const char kHeader[10] = {'\x1f', '\x8b', 8, 0, 0, 0, 0, 0, 0, 3};
      if (Error e = sink_(std::string_view(kHeader, sizeof kHeader))) {
        fail(e);
        continue;
      }
      header_written_ = true;
    }
    if (Error e = sink_(r->data)) fail(e);
  }
  return err_;
}

// Also submits when `pending_` is empty, since the stream needs a final block; empty input thus
// still gives a valid member. A second call only returns the stored error state.
Error GzipWriter::Close() {
  if (closed_) return err_;
  closed_ = true;
  if (!err_) submit(true);
  drain(0);
  if (err_) return err_;
  std::string trailer;
  PutLE32(trailer, crc_);
  // Gzip stores the size modulo 2^32, so 5 GiB of input is recorded as 1 GiB.
  PutLE32(trailer, static_cast<uint32_t>(size_ & 0xffffffffu));
  if (Error e = sink_(trailer)) return fail(e);
  return nullptr;
}

}  // namespace vyx::platform::archive
