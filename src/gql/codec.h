// Reading and writing the control-plane records as JSON, by the frame's rules:
// - a null or missing member leaves a plain field at its empty value ("", false, 0, the nil UUID,
//   the zero instant, [] or {}), and makes an optional field absent;
// - a value of the wrong kind (a number where text is expected, a fraction in an integer, a bad
//   UUID or time) fails the whole read with an error naming where it happened; what was read
//   before stays in the record;
// - members a record does not name are ignored;
// - writing keeps a record's declared field order, writes absent optional values as null and
//   empty lists and objects as [] and {}.
// Records take part by declaring, beside themselves, `Error DecodeRecord(const nlohmann::json&,
// R&)` and/or `nlohmann::ordered_json EncodeRecord(const R&)`.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/base/errors.h"
#include "common/maybe.h"
#include "gql/values.h"

namespace vyx::gql::codec {

using Json = nlohmann::json;
using OJson = nlohmann::ordered_json;

// A failure to read an answer, with the place in the answer where it happened ("a.b[2].c").
class DecodeError final : public common::ErrorBase {
 public:
  DecodeError(std::string path, std::string reason) : path_(std::move(path)), reason_(std::move(reason)) {}
  // "cannot decode the answer at <path>: <reason>", or without " at <path>" at the top.
  std::string Text() const override;
  const std::string& path() const { return path_; }
  const std::string& reason() const { return reason_; }

 private:
  std::string path_;
  std::string reason_;
};

// A DecodeError for `j` not being of the kind named by `want`.
Error Mismatch(const Json& j, const char* want);
// `err` placed under the member `key` (or, for a negative key, at list index `index`).
Error Under(const std::string& key, const Error& err);
Error UnderIndex(size_t index, const Error& err);

template <class R>
concept DecodableRecord = requires(const Json& j, R& r) {
  { DecodeRecord(j, r) } -> std::same_as<Error>;
};
template <class R>
concept EncodableRecord = requires(const R& r) {
  { EncodeRecord(r) } -> std::same_as<OJson>;
};

Error Read(const Json& j, std::string& out);
Error Read(const Json& j, bool& out);
Error Read(const Json& j, int64_t& out);
Error Read(const Json& j, UUID& out);
Error Read(const Json& j, Instant& out);
// A JSON object, its numbers normalised (see NormalizeNumbers); null gives {}.
Error Read(const Json& j, JSONObject& out);
template <class T>
Error Read(const Json& j, std::vector<T>& out);
template <class T>
Error Read(const Json& j, common::Maybe<T>& out);
template <DecodableRecord R>
Error Read(const Json& j, R& out);

OJson Write(const std::string& v);
OJson Write(bool v);
OJson Write(int64_t v);
OJson Write(const UUID& v);
OJson Write(const Instant& v);
// A null JSON value is written as {}, so a plain object member is never null.
OJson Write(const JSONObject& v);
template <class T>
OJson Write(const std::vector<T>& v);
template <class T>
OJson Write(const common::Maybe<T>& v);
template <EncodableRecord R>
OJson Write(const R& v);

// Reads the members of one JSON object into a record's fields; stops at the first failure.
class Fields {
 public:
  explicit Fields(const Json& obj) : obj_(obj) {}
  template <class T>
  void operator()(const char* key, T& field) {
    if (err_) return;
    auto it = obj_.find(key);
    if (it == obj_.end()) return;
    if (Error e = Read(*it, field)) err_ = Under(key, e);
  }
  Error err() const { return err_; }

 private:
  const Json& obj_;
  Error err_;
};

template <class T>
Error Read(const Json& j, std::vector<T>& out) {
  out.clear();
  if (j.is_null()) return nullptr;
  if (!j.is_array()) return Mismatch(j, "an array");
  out.reserve(j.size());
  for (size_t i = 0; i < j.size(); ++i) {
    out.emplace_back();
    if (Error e = Read(j[i], out.back())) return UnderIndex(i, e);
  }
  return nullptr;
}

template <class T>
Error Read(const Json& j, common::Maybe<T>& out) {
  return out.Unmarshal(j.is_null(), [&](T& fresh) { return Read(j, fresh); });
}

template <DecodableRecord R>
Error Read(const Json& j, R& out) {
  if (j.is_null()) {
    out = R{};
    return nullptr;
  }
  if (!j.is_object()) return Mismatch(j, "an object");
  return DecodeRecord(j, out);
}

template <class T>
OJson Write(const std::vector<T>& v) {
  OJson a = OJson::array();
  for (const T& e : v) a.push_back(Write(e));
  return a;
}

template <class T>
OJson Write(const common::Maybe<T>& v) {
  auto [value, ok] = v.Unwrap();
  if (!ok) return nullptr;
  if constexpr (std::is_same_v<T, JSONObject>) {
    if (value.is_null()) return nullptr;
  }
  return Write(value);
}

template <EncodableRecord R>
OJson Write(const R& v) {
  return EncodeRecord(v);
}

}  // namespace vyx::gql::codec
