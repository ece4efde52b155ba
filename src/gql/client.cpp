/*
 * Builds the body of a GraphQL request, decodes the answer and turns failures into errors that
 * callers can tell apart. DecodeAnswer parses the body, hands "data" to the response's callback
 * and gathers the listed errors, which come back as one ErrorList. A failed HTTP status goes
 * through StatusError instead. Both ways search the text for known markers with KnownAnswers, so
 * IsInvalidToken works on either result. Decoding errors are wrapped with the key or index at each
 * level on the way up.
 */
#include "gql/client.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "platform/json/parse.h"

namespace vyx::gql {
namespace {

using nlohmann::json;

// Deeper answers are refused rather than risking the stack in the recursive parts of the JSON
// library (copies, printing).
constexpr int kMaxDepth = 10000;

// The path starts empty; callers add to it through codec::Under and codec::UnderIndex.
Error DecodeFailure(std::string reason) { return std::make_shared<codec::DecodeError>("", std::move(reason)); }

Error ReadPath(const json& j, std::vector<PathElement>& out) {
  out.clear();
  if (j.is_null()) return nullptr;
  if (!j.is_array()) return codec::Mismatch(j, "a path list");
  for (size_t i = 0; i < j.size(); ++i) {
    const json& e = j[i];
    if (e.is_string()) {
      out.emplace_back(e.get<std::string>());
    } else if (e.is_number_unsigned()) {
      uint64_t v = e.get<uint64_t>();
      constexpr auto kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
      out.emplace_back(static_cast<int64_t>(v > kMax ? kMax : v));
    } else if (e.is_number_integer()) {
      out.emplace_back(e.get<int64_t>());
    } else if (e.is_number_float()) {
      // A fraction is cut off; out-of-range values are held at the nearest end.
      double v = std::trunc(e.get<double>());
      int64_t n = 0;
      // The literal is 2^63, the first double past the int64 range; casting it would be undefined.
      // NaN fails all three tests and leaves 0, and -2.7 ends as -2.
      if (v >= 9.2233720368547758e18) {
        n = std::numeric_limits<int64_t>::max();
      } else if (v <= -9.2233720368547758e18) {
        n = std::numeric_limits<int64_t>::min();
      } else if (!std::isnan(v)) {
        n = static_cast<int64_t>(v);
      }
      out.emplace_back(n);
    } else {
      return codec::UnderIndex(i, DecodeFailure(fmt::format("unknown path element of type {}", e.type_name())));
    }
  }
  return nullptr;
}

Error ReadLocation(const json& j, ErrorLocation& out) {
  if (j.is_null()) {
    out = ErrorLocation();
    return nullptr;
  }
  if (!j.is_object()) return codec::Mismatch(j, "an object");
  codec::Fields f(j);
  f("line", out.line);
  f("column", out.column);
  return f.err();
}

// Locations are appended, so `out` should be fresh, as ReadErrors makes it. A missing or null path
// or locations key is accepted.
Error ReadGraphQLError(const json& j, GraphQLError& out) {
  if (!j.is_object()) return codec::Mismatch(j, "an error object");
  codec::Fields f(j);
  f("message", out.message);
  f("extensions", out.extensions);
  if (Error e = f.err()) return e;
  if (auto it = j.find("path"); it != j.end()) {
    if (Error e = ReadPath(*it, out.path)) return codec::Under("path", e);
  }
  if (auto it = j.find("locations"); it != j.end()) {
    const json& l = *it;
    if (!l.is_null() && !l.is_array()) return codec::Under("locations", codec::Mismatch(l, "an array"));
    if (l.is_array()) {
      for (size_t i = 0; i < l.size(); ++i) {
        // Added before it is read, so on failure the list ends with the element that failed.
        out.locations.emplace_back();
        if (Error e = ReadLocation(l[i], out.locations.back())) {
          return codec::Under("locations", codec::UnderIndex(i, e));
        }
      }
    }
  }
  return nullptr;
}

Error ReadErrors(const json& j, std::vector<GraphQLError>& out) {
  if (j.is_null()) return nullptr;
  if (!j.is_array()) return codec::Mismatch(j, "an array");
  for (size_t i = 0; i < j.size(); ++i) {
    out.emplace_back();
    if (Error e = ReadGraphQLError(j[i], out.back())) return codec::UnderIndex(i, e);
  }
  return nullptr;
}

}  // namespace

// The ordered JSON type keeps the keys in the order set here. Variables are left out when absent,
// but operationName is always written. Invalid UTF-8 is replaced in the output, where the default
// handler would throw.
std::string Request::Body() const {
  nlohmann::ordered_json env = nlohmann::ordered_json::object();
  env["query"] = query;
  if (variables) env["variables"] = *variables;
  env["operationName"] = operationName;
  return env.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string GraphQLError::Text() const {
  std::string out;
  auto file = extensions.is_object() ? extensions.find("file") : extensions.end();
  if (file != extensions.end() && file->is_string() && !file->get_ref<const std::string&>().empty()) {
    out = file->get<std::string>();
  } else {
    out = "input";
  }
  if (!locations.empty()) out += fmt::format(":{}", locations.front().line);
  out += ": ";
  std::string p;
  for (const PathElement& e : path) {
    if (const auto* name = std::get_if<std::string>(&e)) {
      if (!p.empty()) p += '.';
      p += *name;
    } else {
      p += fmt::format("[{}]", std::get<int64_t>(e));
    }
  }
  if (!p.empty()) {
    out += p;
    out += ' ';
  }
  out += message;
  return out;
}

ErrorList::ErrorList(std::vector<GraphQLError> errors) : errors_(std::move(errors)) {
  std::string messages;
  // The line break keeps the end of one message from joining the start of the next into a false
  // marker.
  for (const GraphQLError& e : errors_) messages += e.message + '\n';
  known_ = KnownAnswers(messages);
}

std::string ErrorList::Text() const {
  std::string out;
  for (const GraphQLError& e : errors_) {
    out += e.Text();
    out += '\n';
  }
  return out;
}

// A body of plain null succeeds and leaves the response as it was.
Error DecodeAnswer(std::string_view body, Response& resp) {
  auto parsed = platform::json::Parse(body, kMaxDepth);
  if (!parsed.ok()) {
    if (common::Is(parsed.error(), platform::json::ErrTooDeep)) {
      return DecodeFailure(fmt::format("the answer is nested deeper than {} levels", kMaxDepth));
    }
    return DecodeFailure(common::TextOf(parsed.error()));
  }
  const json& j = *parsed;
  if (j.is_null()) return nullptr;
  if (!j.is_object()) return codec::Mismatch(j, "an object");
  // Data is delivered before the errors are read, so the callback may have run even when an
  // ErrorList is returned. If the callback fails, its error is returned and the errors are not
  // read.
  if (auto it = j.find("data"); it != j.end() && resp.data) {
    if (Error e = resp.data(*it)) return codec::Under("data", e);
  }
  if (auto it = j.find("errors"); it != j.end()) {
    if (Error e = ReadErrors(*it, resp.errors)) return codec::Under("errors", e);
  }
  if (auto it = j.find("extensions"); it != j.end()) {
    if (Error e = codec::Read(*it, resp.extensions)) return codec::Under("extensions", e);
  }
  if (!resp.errors.empty()) return std::make_shared<ErrorList>(resp.errors);
  return nullptr;
}

// Searches the raw body, so it need not be JSON.
Error StatusError(std::string_view statusLine, std::string_view body) {
  return common::detail::make_wrapped(fmt::format("returned error {}: {}", statusLine, body), KnownAnswers(body));
}

const Error ErrInvalidToken = common::New(std::string(kInvalidTokenMarker));
const Error ErrOperationNotAllowed = common::New(std::string(kNotAllowedMarker));

// Finds exact substrings anywhere in the text. Both markers can match, giving two entries with the
// token error first; no match gives an empty list.
std::vector<Error> KnownAnswers(std::string_view text) {
  std::vector<Error> out;
  if (text.find(kInvalidTokenMarker) != std::string_view::npos) out.push_back(ErrInvalidToken);
  if (text.find(kNotAllowedMarker) != std::string_view::npos) out.push_back(ErrOperationNotAllowed);
  return out;
}

bool IsInvalidToken(const Error& err) { return common::Is(err, ErrInvalidToken); }

}  // namespace vyx::gql
