// Reading JSON text from outside into a tree (nlohmann::json), with its nesting bounded.
//
// Deeply nested text is refused rather than risking the stack in the recursive parts of the JSON
// library (copies, comparisons, printing). The bound is kept while the text is read, in one pass
// and linear time: the library's callback parser, the other way to bound the depth, is quadratic
// in the members of one object.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string_view>

#include "common/base/errors.h"

namespace vyx::platform::json {

// The failure of Parse for text nested deeper than its bound (wrapped in an error that names the
// bound); tell it apart with common::Is.
extern const Error ErrTooDeep;

// Parses one JSON value (surrounding white space allowed, nothing else after it) into a tree as
// nlohmann::json::parse gives it: a repeated key keeps its last value. At most `max_depth` arrays
// and objects may be open at once (0: only a scalar). Fails with the library's message for text
// that is not JSON, and with an error wrapping ErrTooDeep for text nested deeper; reading stops at
// the first container past the bound.
Result<nlohmann::json> Parse(std::string_view text, size_t max_depth);

}  // namespace vyx::platform::json
