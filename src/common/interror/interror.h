// The shared error record: the operation that failed, an optional kind, the cause, and the place in
// the source where the record was made. Built by E; its text is only its cause's text.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/base/errors.h"

namespace vyx::common::interror {

// The name of an operation, such as "cli.ExecutionContext.Prepare".
using Op = std::string;

// What went wrong, broadly. 0 means no kind is set.
enum class Kind : uint16_t {
  None = 0,
  Other = 1,
  Internal = 2,
  ServerAPI = 3,
  BadInput = 4,
  Network = 5,
};

// "other error", "internal error", "zorvin server API error", "bad input", "network error";
// any other value, 0 included, "unknown error kind".
std::string KindText(Kind k);

struct ErrLocation {
  std::string File;
  int64_t Line = 0;
  // "file: <file>, line: <line>".
  std::string String() const;
  bool operator==(const ErrLocation&) const = default;
};

class Error final : public ErrorBase {
 public:
  Error(Op op, Kind kind, common::Error err, ErrLocation loc)
      : op_(std::move(op)), kind_(kind), err_(std::move(err)), loc_(std::move(loc)) {}

  // The cause's text; empty without a cause.
  std::string Text() const override;
  std::vector<common::Error> Unwrap() const override;

  const Op& op() const { return op_; }
  Kind kind() const { return kind_; }
  const common::Error& cause() const { return err_; }
  const ErrLocation& location() const { return loc_; }

  // {"op":..,"kind":..,"err":..,"location":{"file":..,"line":..}}, empty members left out except
  // "location", which is always there.
  std::string Stringify() const;

 private:
  Op op_;
  Kind kind_;
  common::Error err_;
  ErrLocation loc_;
};

// The caller's file and line, as std::source_location gives them (which clang 14 lacks).
struct SourceLoc {
  static constexpr SourceLoc current(const char* file = __builtin_FILE(), unsigned line = __builtin_LINE()) {
    return SourceLoc{file, line};
  }
  constexpr const char* file_name() const { return file_; }
  constexpr unsigned line() const { return line_; }
  const char* file_ = "";
  unsigned line_ = 0;
};

// The op of E together with the caller's source position, taken where E is called.
struct OpAt {
  OpAt(const char* op, SourceLoc loc = SourceLoc::current()) : op(op), loc(loc) {}
  OpAt(std::string op, SourceLoc loc = SourceLoc::current()) : op(std::move(op)), loc(loc) {}
  OpAt(std::string_view op, SourceLoc loc = SourceLoc::current()) : op(op), loc(loc) {}
  std::string op;
  SourceLoc loc;
};

namespace detail {
struct Builder {
  Kind kind = Kind::None;
  common::Error err;
  std::vector<std::string> args;  // every argument, as text, for the bad-call line
  bool bad = false;
};

template <class T>
std::string arg_text(const T& a) {
  using U = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<U, std::nullptr_t>) {
    return "<nil>";
  } else if constexpr (std::is_same_v<U, Kind>) {
    return KindText(a);
  } else if constexpr (std::is_convertible_v<const U&, common::Error>) {
    return TextOf(common::Error(a));
  } else if constexpr (fmt::is_formattable<U>::value) {
    return fmt::format("{}", a);
  } else {
    return "?";
  }
}

template <class T>
void take(Builder& b, T&& a) {
  using U = std::remove_cvref_t<T>;
  b.args.push_back(arg_text(a));
  if constexpr (std::is_same_v<U, std::nullptr_t>) {
    // an absent value is skipped
  } else if constexpr (std::is_same_v<U, Kind>) {
    b.kind = a;
  } else if constexpr (std::is_convertible_v<const U&, common::Error>) {
    common::Error e(a);
    if (e) b.err = std::move(e);
  } else if constexpr (std::is_convertible_v<const U&, std::string_view>) {
    b.err = common::New(std::string(std::string_view(a)));
  } else {
    b.bad = true;
  }
}

common::Error finish(const OpAt& op, Builder& b);
}  // namespace detail

// Makes a new record: op and the caller's location, then each argument in turn: nullptr or a null
// error is skipped, a Kind sets the kind, an error sets the cause, a text becomes a plain cause.
// Anything else is a bad call: one line on standard error, and the argument is ignored.
template <class... Args>
common::Error E(OpAt op, Args&&... args) {
  detail::Builder b;
  (detail::take(b, std::forward<Args>(args)), ...);
  return detail::finish(op, b);
}

// The ops of the records in the chain, outermost first.
std::vector<Op> Ops(const common::Error& err);

// The first non-zero kind along the chain of records; Other when there is none.
Kind GetKind(const common::Error& err);

// The location of the innermost record; empty when the chain holds no record.
ErrLocation GetLocation(const common::Error& err);

}  // namespace vyx::common::interror
