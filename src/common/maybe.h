// Maybe: an optional value, a value together with a flag that says whether it is present. An
// absent Maybe always holds the value type's zero value. On the wire an absent value is JSON (or
// YAML) null, written with its member present; a null member reads as absent.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "common/base/errors.h"
#include "platform/yaml/node.h"

namespace vyx::common {

template <class T>
class Maybe;

template <class T>
Maybe<std::decay_t<T>> Some(T&& v);
template <class T>
Maybe<std::decay_t<T>> SomeOrNone(T&& v);
template <class T>
Maybe<T> SomeOrNonePtr(const T* p);

template <class T>
class Maybe {
 public:
  using value_type = T;

  // Absent, holding the zero value.
  Maybe() = default;

  // True when a value is present.
  bool HasValue() const { return hasValue_; }

  // The held value and the flag; an absent Maybe gives the zero value and false.
  std::pair<T, bool> Unwrap() const { return {value_, hasValue_}; }

  // The held value when present, else `def`.
  T OrElse(T def) const { return hasValue_ ? value_ : std::move(def); }

  // The held value (the zero value when absent) and, when absent, a plain error whose text is
  // `msg` itself.
  std::pair<T, Error> Expect(std::string_view msg) const {
    if (hasValue_) return {value_, nullptr};
    return {value_, New(std::string(msg))};
  }

  // The reading hook that every reader (JSON, YAML, the control-plane decoder) goes through.
  // `isNull` makes the Maybe absent and resets the value. Otherwise a fresh zero value is handed to
  // `readInto(T&) -> Error`; on success it becomes the held value (replacing, never merging), on
  // failure the error is returned and the Maybe is left as it was. An exception from `readInto`
  // also leaves it as it was.
  template <class ReadFn>
  Error Unmarshal(bool isNull, ReadFn&& readInto) {
    if (isNull) {
      value_ = T{};
      hasValue_ = false;
      return nullptr;
    }
    T fresh{};
    if (Error err = readInto(fresh)) return err;
    value_ = std::move(fresh);
    hasValue_ = true;
    return nullptr;
  }

  // The JSON text of the held value, or "null" when absent. Invalid UTF-8 in texts is replaced
  // by U+FFFD.
  Result<std::string> MarshalJSON() const;

  // Reads one JSON value: null makes the Maybe absent; anything else is read into a fresh value.
  // A malformed text or a value of the wrong kind gives an error and leaves the Maybe unchanged.
  Error UnmarshalJSON(std::string_view text);

  // The YAML node of the held value, made by `writeValue(const T&) -> Result<NodePtr>`, or a null
  // node when absent. An error of writeValue is returned unchanged.
  template <class WriteFn>
  Result<platform::yaml::NodePtr> MarshalYAML(WriteFn&& writeValue) const {
    if (!hasValue_) return platform::yaml::NewNull();
    return writeValue(value_);
  }

  // Reads one YAML node: a null node ("null", "~", empty, !!null) makes the Maybe absent; any other
  // node is read by `readValue(const Node&, T&) -> Error` into a fresh value. A failure leaves the
  // Maybe as it was.
  template <class ReadFn>
  Error UnmarshalYAML(const platform::yaml::Node& node, ReadFn&& readValue) {
    const platform::yaml::Node* n = platform::yaml::Resolve(&node);
    return Unmarshal(platform::yaml::IsNull(n), [&](T& fresh) { return readValue(*n, fresh); });
  }

  bool operator==(const Maybe&) const = default;

 private:
  template <class U>
  friend Maybe<std::decay_t<U>> Some(U&& v);
  template <class U>
  friend Maybe<std::decay_t<U>> SomeOrNone(U&& v);
  template <class U>
  friend Maybe<U> SomeOrNonePtr(const U* p);

  T value_{};
  bool hasValue_ = false;
};

// Present, holding v, whatever v is (an empty text gives a present empty text).
template <class T>
Maybe<std::decay_t<T>> Some(T&& v) {
  Maybe<std::decay_t<T>> m;
  m.value_ = std::forward<T>(v);
  m.hasValue_ = true;
  return m;
}

// Absent when v equals its type's zero value (for text: the empty text), otherwise present.
template <class T>
Maybe<std::decay_t<T>> SomeOrNone(T&& v) {
  using U = std::decay_t<T>;
  Maybe<U> m;
  if (v == U{}) return m;
  m.value_ = std::forward<T>(v);
  m.hasValue_ = true;
  return m;
}

// Absent when p is null; otherwise present with a copy of *p, also when *p is the zero value.
template <class T>
Maybe<T> SomeOrNonePtr(const T* p) {
  Maybe<T> m;
  if (!p) return m;
  m.value_ = *p;
  m.hasValue_ = true;
  return m;
}

}  // namespace vyx::common

namespace vyx {
using common::Maybe;
using common::Some;
using common::SomeOrNone;
using common::SomeOrNonePtr;
}  // namespace vyx

// JSON hooks for nlohmann's writer and reader: absent writes null, null reads as absent, anything
// else reads into a fresh value (nlohmann's own type error leaves the Maybe unchanged).
namespace nlohmann {
template <class T>
struct adl_serializer<vyx::common::Maybe<T>> {
  template <class BasicJson>
  static void to_json(BasicJson& j, const vyx::common::Maybe<T>& m) {
    auto [v, ok] = m.Unwrap();
    if (!ok) {
      j = nullptr;
    } else {
      j = std::move(v);
    }
  }
  template <class BasicJson>
  static void from_json(const BasicJson& j, vyx::common::Maybe<T>& m) {
    (void)m.Unmarshal(j.is_null(), [&](T& fresh) -> vyx::common::Error {
      j.get_to(fresh);
      return nullptr;
    });
  }
};
}  // namespace nlohmann

namespace vyx::common {

template <class T>
Result<std::string> Maybe<T>::MarshalJSON() const {
  try {
    nlohmann::json j = *this;
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (const nlohmann::json::exception& e) {
    return New(e.what());
  }
}

template <class T>
Error Maybe<T>::UnmarshalJSON(std::string_view text) {
  try {
    nlohmann::json j = nlohmann::json::parse(text);
    *this = j.get<Maybe<T>>();
    return nullptr;
  } catch (const nlohmann::json::exception& e) {
    return New(e.what());
  }
}

}  // namespace vyx::common
