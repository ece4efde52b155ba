// A JSON writer whose output is exact: members come in the order they are written, object keys of
// free values (nlohmann::json) in byte order, strings quoted by common::AppendJSONQuoted ('<', '>'
// and '&' as \u003c, \u003e, \u0026), and numbers as a double prints: the shortest text that reads
// back as the same double, without a fraction when the value is integral (1.0 as 1), with an
// exponent below 1e-6 and from 1e21 on (1e-7, 1e+21). A non-finite number cannot be written.
//
// Layout: compact (indent 0: {"a":1,"b":[1,2]}) or indented by `indent` spaces per level, one
// member or element per line, "key": value, and empty containers as [] and {}.
//
// The text is kept in the writer (str, Take), or goes to a stream a piece at a time (a writer made
// on a sink: call Finish at the end), so that a large document never stands whole in memory. A
// writer made with kCheckOnly writes nothing and only finds the values that cannot be written.
// On a sink, the elements of a long array can be made on several threads (Elements).
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/errors.h"

namespace vyx::platform::json {

// The text of a finite double as the writer prints it; an error naming the value otherwise.
Result<std::string> FormatNumber(double v);

class Writer {
 public:
  explicit Writer(int indent = 0) : indent_(indent) {}
  // Writes to `sink` (which must outlive the writer) in pieces of about 64 KiB.
  Writer(std::ostream& sink, int indent) : indent_(indent), sink_(&sink) {}
  struct CheckOnly {};
  static constexpr CheckOnly kCheckOnly{};
  explicit Writer(CheckOnly) : check_only_(true) {}

  // Hands what is left to the sink (nothing without one).
  void Finish();

  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  // The key of the next member of the current object.
  void Key(std::string_view k);
  void String(std::string_view s);
  void Bool(bool b);
  void Null();
  void Int(int64_t v);
  void Uint(uint64_t v);
  Error Number(double v);
  // A free value; fails on a non-finite number.
  Error Value(const nlohmann::json& v);

  // The `n` elements of the array just begun, element(w, i) writing the i-th on `w`. On a sink
  // (or only checking), a long array's elements are made a chunk at a time on several threads,
  // each chunk on a writer of its own, and written in order: the text is the same as one element
  // after another, and only a few chunks stand in memory at once. `element` must only read shared data. The first
  // failing element (in order) ends the array with its error, the elements before it written.
  Error Elements(size_t n, const std::function<Error(Writer&, size_t)>& element);

  const std::string& str() const { return out_; }
  std::string Take() { return std::move(out_); }

 private:
  // A writer for elements of an array open at `depth` in another writer that has `count` of them,
  // writing into `buffer` (emptied first; its room is kept).
  Writer(int indent, size_t depth, size_t count, std::string buffer);

  void before_value();
  void newline(size_t depth);
  void maybe_flush() {
    if (sink_ && out_.size() >= kFlushAt) Finish();
  }

  static constexpr size_t kFlushAt = 64 * 1024;
  int indent_ = 0;
  std::ostream* sink_ = nullptr;
  bool check_only_ = false;
  std::string out_;
  // Per open container: how many members or elements it has so far.
  std::vector<size_t> counts_;
  // The texts of the chunks of Elements, kept from one call to the next for their room.
  std::vector<std::string> chunk_texts_;
  bool after_key_ = false;
};

}  // namespace vyx::platform::json
