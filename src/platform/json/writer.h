// A JSON writer whose output is exact: members come in the order they are written, object keys of
// free values (nlohmann::json) in byte order, strings quoted by common::AppendJSONQuoted ('<', '>'
// and '&' as \u003c, \u003e, \u0026), and numbers as a double prints: the shortest text that reads
// back as the same double, without a fraction when the value is integral (1.0 as 1), with an
// exponent below 1e-6 and from 1e21 on (1e-7, 1e+21). A non-finite number cannot be written.
//
// Layout: compact (indent 0: {"a":1,"b":[1,2]}) or indented by `indent` spaces per level, one
// member or element per line, "key": value, and empty containers as [] and {}.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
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

  const std::string& str() const { return out_; }
  std::string Take() { return std::move(out_); }

 private:
  void before_value();
  void newline(size_t depth);

  int indent_;
  std::string out_;
  // Per open container: how many members or elements it has so far.
  std::vector<size_t> counts_;
  bool after_key_ = false;
};

}  // namespace vyx::platform::json
