// The control-plane request frame: a GraphQL client sends one operation (document, variables,
// name) and decodes the answer's "data" into the operation's response record. Errors the control
// plane reports inside a 200 answer come back as an ErrorList, one line per error; any other status
// as "returned error <code> <reason>: <body>".
//
// Nothing here logs: variables and answers carry secrets (env values, tokens, upload URLs).
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/base/errors.h"
#include "gql/codec.h"
#include "gql/values.h"
#include "platform/runctx/runctx.h"

namespace vyx::gql {

using Ctx = platform::runctx::Ctx;

// The request envelope: {"query", "variables", "operationName"} in that order; "variables" is left
// out entirely when absent.
struct Request {
  std::string query;
  std::optional<nlohmann::ordered_json> variables;
  std::string operationName;

  // The envelope as compact JSON. Invalid UTF-8 in texts is replaced by U+FFFD.
  std::string Body() const;
};

struct ErrorLocation {
  int64_t line = 0;
  int64_t column = 0;
};

// One element of an error's "path": a field name or a list index.
using PathElement = std::variant<std::string, int64_t>;

// One element of an answer's "errors".
struct GraphQLError {
  std::string message;
  std::vector<PathElement> path;
  std::vector<ErrorLocation> locations;
  JSONObject extensions = JSONObject::object();

  // <file or "input">[:<line>]: [<path> ]<message>, where the file is the extensions' "file" when
  // that is a non-empty text, the line is the first location's, and the path reads a[0].b.
  std::string Text() const;
};

// The errors of one answer. Its text is each error's text followed by "\n", in answer order.
// It wraps the sentinels of the answers it recognises (ErrInvalidToken, ErrOperationNotAllowed).
class ErrorList final : public common::ErrorBase {
 public:
  explicit ErrorList(std::vector<GraphQLError> errors);
  std::string Text() const override;
  std::vector<Error> Unwrap() const override { return known_; }
  const std::vector<GraphQLError>& errors() const { return errors_; }

 private:
  std::vector<GraphQLError> errors_;
  std::vector<Error> known_;
};

// The response envelope {"data", "errors", "extensions"}. `data` receives the answer's "data"
// member when there is one (also when it is null) and decodes it into the response record.
struct Response {
  std::function<Error(const nlohmann::json&)> data;
  std::vector<GraphQLError> errors;
  JSONObject extensions = JSONObject::object();
};

// Decodes the body of a 200 answer into `resp`. A malformed body (not JSON, nested deeper than
// 10000 levels, a member of the wrong kind) gives a decoding error; what was decoded before the
// failure stays. Otherwise a non-empty "errors" gives an ErrorList; else null.
Error DecodeAnswer(std::string_view body, Response& resp);

// "returned error <status line>: <body>", wrapping the sentinels of the answers the body holds.
Error StatusError(std::string_view statusLine, std::string_view body);

// Answers of the control plane that callers act on, recognised where the answer is read (by the
// texts below in an error message or a status body) and wrapped as sentinels, so that callers test
// them with common::Is and never by text.
//   ErrInvalidToken: the personal access token is invalid or expired;
//   ErrOperationNotAllowed: the caller may not act on the named object (or it does not exist).
inline constexpr std::string_view kInvalidTokenMarker = "Authentication hook unauthorized this request";
inline constexpr std::string_view kNotAllowedMarker = "operation not allowed";
extern const Error ErrInvalidToken;
extern const Error ErrOperationNotAllowed;
// The sentinels whose texts `text` holds, in the order above.
std::vector<Error> KnownAnswers(std::string_view text);
// common::Is(err, ErrInvalidToken).
bool IsInvalidToken(const Error& err);

// A GraphQL client: sends a request and decodes the answer into `resp`. Safe to call from several
// threads at once.
class Client {
 public:
  virtual ~Client() = default;
  virtual Error MakeRequest(const Ctx& ctx, const Request& req, Response& resp) = 0;
};

// What an operation gives back: its response record, on every path, and the error.
template <class R>
struct OpResult {
  R response;
  Error err;
};

// One call of an operation: builds the envelope, sends it through `client` and decodes "data" into
// a fresh response record.
template <class R>
OpResult<R> Call(const Ctx& ctx, Client& client, const char* operationName, const char* document,
                 std::optional<nlohmann::ordered_json> variables) {
  OpResult<R> out;
  Request req{document, std::move(variables), operationName};
  Response resp;
  resp.data = [&out](const nlohmann::json& d) { return codec::Read(d, out.response); };
  out.err = client.MakeRequest(ctx, req, resp);
  return out;
}

}  // namespace vyx::gql
