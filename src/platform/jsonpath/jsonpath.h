// JSONPath texts read into fragments: the root, member names, list indexes, and the forms a
// position lookup cannot follow (wildcards, filters, slices, recursive descent), which are kept as
// fragments of their own kind so that the caller decides what to do when it meets one.
//
// Accepted forms, after the root "$":
//   .name            a member name: any characters up to the next '.', '[' or ']'
//   ['name'] ["name"] a member name in quotes; a backslash escapes the next character
//   [n]  [-n]        a list index (decimal digits, optional minus sign), kept as written
//   .*  [*]          wildcard
//   [?(...)]         filter (brackets and quotes inside the parentheses are balanced)
//   [a:b] [a:b:c]    slice (each part an optional integer)
//   ..               recursive descent; a name or wildcard may follow directly ("..name")
// Anything else is an error naming the offset ("unexpected character ']' at offset 4").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/errors.h"

namespace vyx::platform::jsonpath {

enum class Kind { Root, Name, Index, Wildcard, Filter, Slice, Recursive };

// "root", "name", "index", "wildcard", "filter", "slice", "recursive".
std::string_view KindName(Kind k);

struct Fragment {
  Kind kind;
  // The member name of a name fragment (quotes and escapes removed), the digits of an index as
  // written ("-1", "007"), and the source text of any other kind ("$", "*", "[?(@.a)]", "..").
  std::string text;
  bool operator==(const Fragment&) const = default;
};

// The fragments of `path`, the root first.
Result<std::vector<Fragment>> Parse(std::string_view path);

// Reads a fragment text as a decimal integer (an optional minus sign, then digits, nothing else).
// Errors: "invalid integer \"x\"" and "integer \"...\" is out of range".
Result<int64_t> ParseInt(std::string_view text);

}  // namespace vyx::platform::jsonpath
