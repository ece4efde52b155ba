/*
 * Reads JSON values into plain C++ fields, writes them back, and builds the errors that say where
 * a read failed. A reader reports its failure with an empty path; as the calls return, each
 * enclosing reader puts its key or index in front through Under or UnderIndex, so the path grows
 * from the inside out.
 */
#include "gql/codec.h"

#include <fmt/format.h>

#include <limits>

namespace vyx::gql::codec {

std::string DecodeError::Text() const {
  if (path_.empty()) return "cannot decode the answer: " + reason_;
  return fmt::format("cannot decode the answer at {}: {}", path_, reason_);
}

Error Mismatch(const Json& j, const char* want) {
  return std::make_shared<DecodeError>("", fmt::format("expected {}, got {}", want, j.type_name()));
}

namespace {
// Adds a dot unless the inner path starts with an index: "c" under [2] gives "[2].c", and that
// under "b" gives "b[2].c". Any other kind of error is reduced to its text, so what it wraps is no
// longer reachable.
Error Prefixed(const std::string& head, const Error& err) {
  if (auto d = common::As<DecodeError>(err)) {
    std::string path = head;
    if (!d->path().empty()) {
      if (d->path().front() != '[') path += '.';
      path += d->path();
    }
    return std::make_shared<DecodeError>(std::move(path), d->reason());
  }
  return std::make_shared<DecodeError>(head, common::TextOf(err));
}
}  // namespace

Error Under(const std::string& key, const Error& err) { return Prefixed(key, err); }

Error UnderIndex(size_t index, const Error& err) { return Prefixed(fmt::format("[{}]", index), err); }

Error Read(const Json& j, std::string& out) {
  if (j.is_null()) {
    out.clear();
    return nullptr;
  }
  if (!j.is_string()) return Mismatch(j, "a string");
  out = j.get_ref<const std::string&>();
  return nullptr;
}

Error Read(const Json& j, bool& out) {
  if (j.is_null()) {
    out = false;
    return nullptr;
  }
  if (!j.is_boolean()) return Mismatch(j, "a boolean");
  out = j.get<bool>();
  return nullptr;
}

Error Read(const Json& j, int64_t& out) {
  if (j.is_null()) {
    out = 0;
    return nullptr;
  }
  // nlohmann reports unsigned numbers as integers too, so they are excluded here and go through
  // the range check below; converting 2^63 directly would give a negative number.
  if (j.is_number_integer() && !j.is_number_unsigned()) {
    out = j.get<int64_t>();
    return nullptr;
  }
  if (j.is_number_unsigned()) {
    uint64_t v = j.get<uint64_t>();
    if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return std::make_shared<DecodeError>("", fmt::format("number {} does not fit a 64-bit integer", v));
    }
    out = static_cast<int64_t>(v);
    return nullptr;
  }
  // Whole values written with a fraction, such as 1.0, are parsed as floats and refused as well.
  if (j.is_number_float()) {
    return std::make_shared<DecodeError>("", fmt::format("number {} is not an integer", j.dump()));
  }
  return Mismatch(j, "an integer");
}

namespace {
// A value written as a string and read by T::Parse; null gives T().
template <class T>
Error ReadParsed(const Json& j, T& out, const char* want) {
  if (j.is_null()) {
    out = T();
    return nullptr;
  }
  if (!j.is_string()) return Mismatch(j, want);
  auto v = T::Parse(j.get_ref<const std::string&>());
  // Rewrapped with an empty path so that the callers can place it; `out` keeps its former value.
  if (!v) return std::make_shared<DecodeError>("", common::TextOf(v.error()));
  out = *v;
  return nullptr;
}
}  // namespace

Error Read(const Json& j, UUID& out) { return ReadParsed(j, out, "a UUID string"); }

Error Read(const Json& j, Instant& out) { return ReadParsed(j, out, "an RFC 3339 time string"); }

Error Read(const Json& j, JSONObject& out) {
  if (j.is_null()) {
    out = JSONObject::object();
    return nullptr;
  }
  if (!j.is_object()) return Mismatch(j, "an object");
  // The source is const, so the numbers are normalised in the copy.
  out = j;
  NormalizeNumbers(out);
  return nullptr;
}

OJson Write(const std::string& v) { return v; }
OJson Write(bool v) { return v; }
OJson Write(int64_t v) { return v; }
OJson Write(const UUID& v) { return v.String(); }
OJson Write(const Instant& v) { return v.String(); }
OJson Write(const JSONObject& v) {
  if (v.is_null()) return OJson::object();
  return OJson(v);
}

}  // namespace vyx::gql::codec
