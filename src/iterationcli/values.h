// Small readers of the loaded metadata records shared by the generator, the editor, the names
// table and the consistency check.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/metadata/objects.h"

namespace vyx::iterationcli {

namespace md = common::metadata;

// The text of an optional string value; empty when absent or null.
inline std::string TextOf(const md::Opt<std::string>& o) {
  return o && !o.ValueIsNull() ? o->Val : std::string();
}

// The elements of an optional list or map, none when it is absent.
template <class C>
const C& OrEmpty(const std::optional<C>& o) {
  static const C empty;
  return o ? *o : empty;
}

// The items of an optional list value; null when absent or null.
template <class T>
const std::vector<T>* ListOf(const md::Opt<md::List<T>>& o) {
  return o && !o.ValueIsNull() && o->Val ? &*o->Val : nullptr;
}

// The items of an optional list value, none when absent or null.
template <class T>
const std::vector<T>& ItemsOf(const md::Opt<md::List<T>>& o) {
  static const std::vector<T> none;
  const std::vector<T>* items = ListOf(o);
  return items ? *items : none;
}

// The GraphQL built-in scalars.
inline bool IsBuiltinScalar(const std::string& name) {
  return name == "Int" || name == "Float" || name == "String" || name == "Boolean" || name == "ID";
}

}  // namespace vyx::iterationcli
