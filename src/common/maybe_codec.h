// Maybe in the record engine of pkg/types: a record field (or list element) of type Maybe<T> is
// written as the held value, or as null when absent, in YAML and in JSON; a null reads as absent,
// anything else is read into a fresh value that replaces the old one only when it reads without
// error. Include this where records holding Maybe values are printed or read with pkg/yaml or
// pkg/types.
#pragma once

#include "common/maybe.h"
#include "pkg/types/types.h"

namespace vyx::pkg::types {

template <class T>
struct Codec<common::Maybe<T>> {
  static void FromYAML(const yaml::Node& n, common::Maybe<T>& out, TypeErrors& errs) {
    TypeErrors local;
    (void)out.UnmarshalYAML(n, [&](const yaml::Node& v, T& fresh) -> Error {
      Codec<T>::FromYAML(v, fresh, local);
      return local.empty() ? nullptr : common::New("type error");
    });
    errs.Append(std::move(local));
  }
  static Result<yaml::NodePtr> ToYAML(const common::Maybe<T>& v) {
    return v.MarshalYAML([](const T& value) { return Codec<T>::ToYAML(value); });
  }
  static Error FromJSON(const Any& j, common::Maybe<T>& out) {
    return out.Unmarshal(j.is_null(), [&](T& fresh) { return Codec<T>::FromJSON(j, fresh); });
  }
  static Error ToJSON(platform::json::Writer& w, const common::Maybe<T>& v) {
    auto [value, ok] = v.Unwrap();
    if (!ok) {
      w.Null();
      return nullptr;
    }
    return Codec<T>::ToJSON(w, value);
  }
  static Result<Position> Walk(const common::Maybe<T>& v, Path p, size_t i) {
    auto [value, ok] = v.Unwrap();
    if (!ok) {
      if (i == p.size()) return detail::walk_end_error("an empty value");
      return detail::walk_step_error(p[i], "an empty value");
    }
    return Codec<T>::Walk(value, p, i);
  }
};

}  // namespace vyx::pkg::types
