// The tool's error values. A failure is a value: functions return `Error` (null means success) or
// `Result<T>` (a value or an error). An error is an immutable chain: each link has a text and may wrap
// one or several causes, which stay reachable for `Is` (identity) and `As` (type) searches.
// Exceptions are for bugs only.
#pragma once

#include <fmt/format.h>

#include <cassert>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace vyx::common {

class ErrorBase;
using Error = std::shared_ptr<const ErrorBase>;

class ErrorBase {
 public:
  virtual ~ErrorBase() = default;
  // The message a user sees.
  virtual std::string Text() const = 0;
  // The errors this one wraps: none for a leaf, one for a wrapper, several for a join.
  virtual std::vector<Error> Unwrap() const { return {}; }
};

// A plain error with a fixed text. Each call makes a new identity, so a sentinel kept in a
// variable can be recognised with `Is`.
Error New(std::string text);

// An error whose text is `text` and which wraps `cause` (the cause stays reachable). A null cause
// gives a plain error.
Error Wrap(std::string text, Error cause);

// An error that wraps several causes; its text is their texts joined by line breaks. Null entries
// are dropped; no non-null entry gives null.
Error Join(std::vector<Error> errs);

// The text of an error, or "<nil>" for none.
std::string TextOf(const Error& err);

// Depth-first search through the chain for the very same error value as `target`.
bool Is(const Error& err, const Error& target);

// Depth-first search through the chain for the first link of type T.
template <class T>
const T* As(const Error& err) {
  if (!err) return nullptr;
  if (auto p = dynamic_cast<const T*>(err.get())) return p;
  for (const Error& c : err->Unwrap()) {
    if (auto p = As<T>(c)) return p;
  }
  return nullptr;
}

// Like As, but gives the owning pointer of the link.
template <class T>
std::shared_ptr<const T> AsShared(const Error& err) {
  if (!err) return nullptr;
  if (auto p = std::dynamic_pointer_cast<const T>(err)) return p;
  for (const Error& c : err->Unwrap()) {
    if (auto p = AsShared<T>(c)) return p;
  }
  return nullptr;
}

namespace detail {
template <class T>
struct is_error_arg : std::false_type {};
template <>
struct is_error_arg<Error> : std::true_type {};
template <class T>
void collect_causes(std::vector<Error>& out, const T& arg) {
  if constexpr (is_error_arg<std::remove_cvref_t<T>>::value) {
    if (arg) out.push_back(arg);
  }
}
Error make_wrapped(std::string text, std::vector<Error> causes);
}  // namespace detail

// Formats a message with fmt's "{}" placeholders; every `Error` argument prints as its text and is
// wrapped as a cause (like "%w"). Only a literal format string is accepted, never a message text.
template <class... Args>
Error Errorf(fmt::format_string<Args...> f, Args&&... args) {
  std::vector<Error> causes;
  (detail::collect_causes(causes, args), ...);
  std::string text = fmt::format(f, std::forward<Args>(args)...);
  return detail::make_wrapped(std::move(text), std::move(causes));
}

// A value or an error. Construct from a T or from a non-null Error.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}  // NOLINT(google-explicit-constructor)
  Result(Error err) : v_(std::move(err)) {   // NOLINT(google-explicit-constructor)
    assert(std::get<Error>(v_) != nullptr);
  }
  template <class U, class = std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                              !std::is_same_v<std::remove_cvref_t<U>, Error> &&
                                              !std::is_same_v<std::remove_cvref_t<U>, T> &&
                                              !std::is_same_v<std::remove_cvref_t<U>, Result>>>
  Result(U&& value) : v_(T(std::forward<U>(value))) {}  // NOLINT(google-explicit-constructor)

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  // The error; null when the result holds a value.
  Error error() const { return ok() ? nullptr : std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

}  // namespace vyx::common

namespace vyx {
using common::Error;
using common::Result;
}  // namespace vyx

template <>
struct fmt::formatter<vyx::common::Error> : fmt::formatter<std::string> {
  template <class Ctx>
  auto format(const vyx::common::Error& e, Ctx& ctx) const {
    return fmt::formatter<std::string>::format(vyx::common::TextOf(e), ctx);
  }
};
