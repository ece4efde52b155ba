#include "platform/json/writer.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>

#include "common/base/json_quote.h"

namespace vyx::platform::json {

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

void Writer::Finish() {
  if (sink_ && !out_.empty()) {
    sink_->write(out_.data(), static_cast<std::streamsize>(out_.size()));
    out_.clear();
  }
}

void Writer::newline(size_t depth) {
  out_ += '\n';
  out_.append(depth * static_cast<size_t>(indent_), ' ');
}

void Writer::before_value() {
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
  counts_.pop_back();
  if (n > 0 && indent_ > 0) newline(counts_.size());
  out_ += '}';
  maybe_flush();
}

void Writer::BeginArray() {
  if (check_only_) return;
  before_value();
  out_ += '[';
  counts_.push_back(0);
}

void Writer::EndArray() {
  if (check_only_) return;
  size_t n = counts_.back();
  counts_.pop_back();
  if (n > 0 && indent_ > 0) newline(counts_.size());
  out_ += ']';
  maybe_flush();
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
  auto s = FormatNumber(v);
  if (!s.ok()) return s.error();
  if (check_only_) return nullptr;
  before_value();
  out_ += *s;
  return nullptr;
}

Error Writer::Value(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null: Null(); return nullptr;
    case nlohmann::json::value_t::boolean: Bool(v.get<bool>()); return nullptr;
    case nlohmann::json::value_t::number_integer: Int(v.get<int64_t>()); return nullptr;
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
