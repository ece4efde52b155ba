/*
 * Turns a sequence of calls into JSON text, compact or indented, gathered in a buffer that goes to
 * a stream when there is one. A stack of counts, one per open container, settles commas and
 * indentation: before_value runs ahead of keys and values and reads the innermost count. Elements
 * can share a long run among threads, each filling its own Writer, and puts the pieces out in
 * order. A check-only writer makes no text but still reports what cannot be written.
 */
#include "platform/json/writer.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <exception>
#include <system_error>
#include <thread>

#include "common/base/json_quote.h"

namespace vyx::platform::json {

// Without a precision, to_chars gives the shortest digits that read back as the same double. Zero
// and magnitudes from 1e-6 up to, but not including, 1e21 are written plainly; 1e21 itself becomes
// 1e+21.
Result<std::string> FormatNumber(double v) {
  if (!std::isfinite(v)) {
    return common::New(fmt::format("json: unsupported value: {}", std::isnan(v) ? "NaN" : v > 0 ? "+Inf" : "-Inf"));
  }
  double a = std::fabs(v);
  bool sci = a != 0 && (a < 1e-6 || a >= 1e21);
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, sci ? std::chars_format::scientific : std::chars_format::fixed);
  std::string s(buf, r.ptr);
  if (sci) {
    // e-07 -> e-7, as the exponent of a short text.
    size_t n = s.size();
    if (n >= 4 && s[n - 4] == 'e' && s[n - 3] == '-' && s[n - 2] == '0') s.erase(n - 2, 1);
  }
  return s;
}

// Without a sink this does nothing and the text stays in the buffer.
void Writer::Finish() {
  if (sink_ && !out_.empty()) {
    sink_->write(out_.data(), static_cast<std::streamsize>(out_.size()));
    out_.clear();
  }
}

// Starts inside a container that another Writer has open: `depth` sets the indentation, and a
// `count` above 0 makes the first element begin with a comma. The buffer is taken for its storage,
// not its text.
Writer::Writer(int indent, size_t depth, size_t count, std::string buffer)
    : indent_(indent), out_(std::move(buffer)), counts_(depth, 1) {
  out_.clear();
  if (!counts_.empty()) counts_.back() = count;
}

// `element` may run on several threads at once, each with a different Writer. It must write
// exactly one value, or one key with its value, because the chunks' starting counts are worked out
// from positions and not from what was written.
Error Writer::Elements(size_t n, const std::function<Error(Writer&, size_t)>& element) {
  // Elements per chunk, and chunks made at once per thread.
  constexpr size_t kChunk = 16, kChunksPerThread = 2;
  size_t threads = std::min<size_t>(std::max(1u, std::thread::hardware_concurrency()), 8);
  if ((!sink_ && !check_only_) || counts_.empty() || threads < 2 || n < 2 * kChunk) {
    for (size_t i = 0; i < n; ++i) {
      if (Error err = element(*this, i)) return err;
    }
    return nullptr;
  }
  const size_t chunks = (n + kChunk - 1) / kChunk;
  // Limits the text held at one time: 8 threads give 16 chunks, or 256 elements, before they are
  // written out.
  const size_t window = threads * kChunksPerThread;
  if (chunk_texts_.size() < window) chunk_texts_.resize(window);
  std::vector<Error> errors(window);
  for (size_t first = 0; first < chunks; first += window) {
    const size_t count = std::min(window, chunks - first);
    const size_t before = counts_.back();
    std::atomic<size_t> next{0};
    auto work = [&] {
      for (size_t c; (c = next.fetch_add(1)) < count;) {
        // Of 40 elements in one window, chunk 2 takes 32 to 39 and adds 32 to the count before the
        // window, so its text opens with a comma.
        size_t from = (first + c) * kChunk, to = std::min(n, from + kChunk);
        Writer w = check_only_ ? Writer(kCheckOnly)
                               : Writer(indent_, counts_.size(), before + (from - first * kChunk),
                                        std::move(chunk_texts_[c]));
        errors[c] = nullptr;
        // An exception that left a thread's function would end the process, so it becomes the
        // chunk's error.
        try {
          for (size_t i = from; i < to && !errors[c]; ++i) errors[c] = element(w, i);
        } catch (const std::exception& e) {
          errors[c] = common::New(e.what());
        }
        chunk_texts_[c] = w.Take();
      }
    };
    std::vector<std::thread> pool;
    for (size_t t = 1; t < std::min(threads, count); ++t) {
      try {
        pool.emplace_back(work);
      } catch (const std::system_error&) {
        break;  // the threads running (and this one) do the rest
      }
    }
    work();
    for (auto& t : pool) t.join();
    Finish();  // what comes before the chunks
    for (size_t c = 0; c < count; ++c) {
      if (sink_) sink_->write(chunk_texts_[c].data(), static_cast<std::streamsize>(chunk_texts_[c].size()));
      // Going in chunk order returns the error of the earliest failing chunk, whichever thread
      // finished first. The text made before that failure has already gone out.
      if (errors[c]) return errors[c];
      // Brings the count up to date for the next window's commas; a short last chunk adds only its
      // own size, 8 of 40 elements.
      counts_.back() += std::min(n, (first + c + 1) * kChunk) - (first + c) * kChunk;
    }
  }
  return nullptr;
}

void Writer::newline(size_t depth) {
  out_ += '\n';
  out_.append(depth * static_cast<size_t>(indent_), ' ');
}

void Writer::before_value() {
  maybe_flush();  // the text so far is whole: a piece may go
  // The key has already been counted and placed the comma and line break, so its value follows
  // directly.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (counts_.empty()) return;
  if (counts_.back()++ > 0) out_ += ',';
  if (indent_ > 0) newline(counts_.size());
}

void Writer::BeginObject() {
  if (check_only_) return;
  before_value();
  out_ += '{';
  counts_.push_back(0);
}

void Writer::EndObject() {
  if (check_only_) return;
  size_t n = counts_.back();
  // Popping first puts the closing bracket at the outer level's indentation; an empty container
  // stays on one line.
  counts_.pop_back();
  if (n > 0 && indent_ > 0) newline(counts_.size());
  out_ += '}';
}

void Writer::BeginArray() {
  if (check_only_) return;
  before_value();
  out_ += '[';
  counts_.push_back(0);
}

void Writer::EndArray() {
  if (check_only_) return;
  EndObject();
  // EndObject has just appended the brace and nothing flushes in between, so the last character is
  // the one to replace.
  out_.back() = ']';
}

void Writer::Key(std::string_view k) {
  if (check_only_) return;
  before_value();
  common::AppendJSONQuoted(out_, k);
  out_ += indent_ > 0 ? ": " : ":";
  after_key_ = true;
}

void Writer::String(std::string_view s) {
  if (check_only_) return;
  before_value();
  common::AppendJSONQuoted(out_, s);
}

void Writer::Bool(bool b) {
  if (check_only_) return;
  before_value();
  out_ += b ? "true" : "false";
}

void Writer::Null() {
  if (check_only_) return;
  before_value();
  out_ += "null";
}

void Writer::Int(int64_t v) {
  if (check_only_) return;
  before_value();
  out_ += std::to_string(v);
}

void Writer::Uint(uint64_t v) {
  if (check_only_) return;
  before_value();
  out_ += std::to_string(v);
}

Error Writer::Number(double v) {
  // Formatting comes before the check-only test so that NaN and infinities are reported in that
  // mode too.
  auto s = FormatNumber(v);
  if (!s.ok()) return s.error();
  if (check_only_) return nullptr;
  before_value();
  out_ += *s;
  return nullptr;
}

// Recurses once per level of nesting, so stack use grows with the tree's depth. An error returns
// at once and leaves the containers begun so far unclosed.
Error Writer::Value(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null: Null(); return nullptr;
    case nlohmann::json::value_t::boolean: Bool(v.get<bool>()); return nullptr;
    case nlohmann::json::value_t::number_integer: Int(v.get<int64_t>()); return nullptr;
    // Kept apart from Int because values above 2^63 - 1 do not fit int64_t.
    case nlohmann::json::value_t::number_unsigned: Uint(v.get<uint64_t>()); return nullptr;
    case nlohmann::json::value_t::number_float: return Number(v.get<double>());
    case nlohmann::json::value_t::string: String(v.get_ref<const std::string&>()); return nullptr;
    case nlohmann::json::value_t::array:
      BeginArray();
      for (const auto& e : v) {
        if (Error err = Value(e)) return err;
      }
      EndArray();
      return nullptr;
    case nlohmann::json::value_t::object:
      BeginObject();
      for (const auto& [k, e] : v.items()) {
        Key(k);
        if (Error err = Value(e)) return err;
      }
      EndObject();
      return nullptr;
    default:
      return common::New("json: cannot write a binary value");
  }
}

}  // namespace vyx::platform::json
