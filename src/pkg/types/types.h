// Source-located values and the record engine every metadata record is built on.
//
// A metadata record is a plain struct whose fields are source-located values, plus one table that
// names each field's key (the same in YAML and JSON) in declaration order:
//
//   struct SubgraphInfo {
//     SrcInfo<std::string> Path;                        // required
//     Opt<std::string> Description;                      // optional
//     SrcInfo<List<EnvVar>> Env;                         // required list: nil and empty differ
//     Opt<Map<SubgraphInfo>> Children;                   // optional map (recursion goes through Opt/Box)
//     static constexpr auto Fields() {
//       return std::tuple{Field{"path", &SubgraphInfo::Path},
//                         Field{"description", &SubgraphInfo::Description},
//                         Field{"env", &SubgraphInfo::Env},
//                         Field{"children", &SubgraphInfo::Children}};
//     }
//     bool operator==(const SubgraphInfo&) const = default;  // deep equality, positions included
//   };
//
// types_test.cpp holds a fuller example (nested, recursive and nullable fields). g++ refuses a
// member named like a type it uses unqualified earlier in the same record ("changes meaning");
// write the type qualified there: `SrcInfo<metadata::Definition> Definition;`.
//
// From that table the engine gives, for every record: YAML reading with positions, comments and
// collected type errors (FromYAML), YAML writing with comments (ToYAML), JSON reading (FromJSON)
// and writing (ToJSON), and the position walk by JSON key (WalkPosition). Copying a record copies
// everything (Opt and Box own their values), and the defaulted == compares everything.
//
// Field forms:
//   SrcInfo<T>   required: always written (an empty text as "", a nil or empty list/map as []/{}
//                in YAML; nil as null in JSON). A missing key or a YAML null leaves it as it was,
//                without position; a JSON null leaves text, numbers and records as they were and
//                empties List, Map, Box and Any values.
//   Opt<T>       optional: left out when absent; a null (YAML or JSON) makes it absent. A present
//                Opt whose value is marked null (SetValueNull, only made in memory) is written as
//                null, with its comments in YAML.
//   any other M  a plain member: always written, read without position.
// Value types T: std::string (any enumerated text is an alias of it), bool, double, integers,
// Any (a free value: nlohmann::json), List<T> (std::optional<std::vector<T>>; nullopt is "never
// given"), Map<V> (std::optional<std::map<std::string, V>>), plain std::vector / std::map,
// Box<T> (an empty-able owned value, for nullable values and recursion), std::shared_ptr<const T>
// (a value shared read-only between owners), and records. Elements of
// lists and values of maps are plain values: no position of their own.
//
// YAML reading rules: a text field takes the written text of any scalar ("version: 1" gives "1");
// a boolean takes true/false in the core schema's spellings only ("yes" is a type error); a number
// takes integers and floats. A mapping or sequence where a scalar is expected, a scalar where a
// list, map or record is expected, and a key given twice in one mapping are type errors: each is
// recorded with its line, the SrcInfo holding the bad node (and every SrcInfo above it) is left as
// it was, the rest is still read, and the read fails at the end with all errors. Keys a record
// does not define are ignored. An alias reads exactly as the node it names, with that node's
// position and comments. Position and comments are those of the value node, never of its key.
//
// Writing rules: fields in declaration order; map entries in natural order in YAML ("app2" before
// "app10") and byte order in JSON; each SrcInfo's head, line and foot comments go on its value
// node (the emitter places them around the entry); positions are never written.
//
// Custom value types (such as a union read from several shapes) specialise Codec<T> with the five
// static functions of the generic codecs below: FromYAML, ToYAML, FromJSON, ToJSON and Walk.
#pragma once

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "common/base/errors.h"
#include "platform/json/writer.h"
#include "platform/yaml/node.h"

namespace vyx::pkg::types {

namespace yaml = platform::yaml;
using Any = nlohmann::json;

// A comment kept with a value: absent, or its text. It reads like std::optional<std::string> but is
// one pointer wide, since nearly every value of a large project carries no comment at all.
class CommentText {
 public:
  CommentText() = default;
  CommentText(std::nullopt_t) {}  // NOLINT(google-explicit-constructor)
  CommentText(std::string text) : p_(std::make_unique<std::string>(std::move(text))) {}  // NOLINT
  CommentText(const char* text) : CommentText(std::string(text)) {}  // NOLINT
  CommentText(const CommentText& o) : p_(o.p_ ? std::make_unique<std::string>(*o.p_) : nullptr) {}
  CommentText(CommentText&&) noexcept = default;
  CommentText& operator=(const CommentText& o) {
    if (this != &o) p_ = o.p_ ? std::make_unique<std::string>(*o.p_) : nullptr;
    return *this;
  }
  CommentText& operator=(CommentText&&) noexcept = default;
  ~CommentText() = default;

  bool has_value() const { return p_ != nullptr; }
  explicit operator bool() const { return has_value(); }
  const std::string& operator*() const { return *p_; }
  const std::string* operator->() const { return p_.get(); }
  void reset() { p_.reset(); }

  friend bool operator==(const CommentText& a, const CommentText& b) {
    return a.p_ ? (b.p_ && *a.p_ == *b.p_) : !b.p_;
  }
  friend bool operator==(const CommentText& a, std::nullopt_t) { return !a.p_; }
  friend bool operator==(const CommentText& a, std::string_view text) { return a.p_ && *a.p_ == text; }
  friend bool operator==(const CommentText& a, const char* text) { return a == std::string_view(text); }
  friend std::ostream& operator<<(std::ostream& os, const CommentText& c) {
    return c.p_ ? os << '"' << *c.p_ << '"' : os << "(none)";
  }

 private:
  std::unique_ptr<std::string> p_;
};

// The three comments kept with a value (head, line and foot; see yaml::Node). Nearly every value
// of a large project has none, so they take one pointer, to a record made for a value that has one.
class Comments {
 public:
  Comments() = default;
  Comments(const Comments& o) : p_(o.p_ ? std::make_unique<Texts>(*o.p_) : nullptr) {}
  Comments(Comments&&) noexcept = default;
  Comments& operator=(const Comments& o) {
    if (this != &o) p_ = o.p_ ? std::make_unique<Texts>(*o.p_) : nullptr;
    return *this;
  }
  Comments& operator=(Comments&&) noexcept = default;
  ~Comments() = default;

  const CommentText& Head() const { return p_ ? p_->head : none(); }
  const CommentText& Line() const { return p_ ? p_->line : none(); }
  const CommentText& Foot() const { return p_ ? p_->foot : none(); }
  void SetHead(CommentText c) { set(&Texts::head, std::move(c)); }
  void SetLine(CommentText c) { set(&Texts::line, std::move(c)); }
  void SetFoot(CommentText c) { set(&Texts::foot, std::move(c)); }

  friend bool operator==(const Comments& a, const Comments& b) {
    return a.Head() == b.Head() && a.Line() == b.Line() && a.Foot() == b.Foot();
  }

 private:
  struct Texts {
    CommentText head, line, foot;
  };
  static const CommentText& none() {
    static const CommentText kNone;
    return kNone;
  }
  void set(CommentText Texts::*which, CommentText c) {
    if (!p_) {
      if (!c) return;
      p_ = std::make_unique<Texts>();
    }
    (*p_).*which = std::move(c);
  }
  std::unique_ptr<Texts> p_;
};

// A line or column number read from YAML, or none: an std::optional<int> in four bytes (a value
// keeps two of them, and a large project has millions of values).
class Coordinate {
 public:
  Coordinate() = default;
  Coordinate(int v) : v_(v) {}  // NOLINT(google-explicit-constructor)
  Coordinate(std::nullopt_t) {}  // NOLINT(google-explicit-constructor)

  bool has_value() const { return v_ != kNone; }
  explicit operator bool() const { return has_value(); }
  int operator*() const { return v_; }
  void reset() { v_ = kNone; }
  operator std::optional<int>() const {  // NOLINT(google-explicit-constructor)
    return has_value() ? std::optional<int>(v_) : std::nullopt;
  }

  friend bool operator==(Coordinate a, Coordinate b) { return a.v_ == b.v_; }
  friend bool operator==(Coordinate a, int b) { return a.has_value() && a.v_ == b; }
  friend bool operator==(Coordinate a, std::nullopt_t) { return !a.has_value(); }
  friend std::ostream& operator<<(std::ostream& os, Coordinate c) {
    return c.has_value() ? os << c.v_ : os << "(none)";
  }

 private:
  static constexpr int kNone = std::numeric_limits<int>::min();
  int v_ = kNone;
};

template <class T>
struct SrcInfo {
  T Val{};
  Coordinate Line;
  Coordinate Column;
  types::Comments Comments;
  const CommentText& HeadComment() const { return Comments.Head(); }
  const CommentText& LineComment() const { return Comments.Line(); }
  const CommentText& FootComment() const { return Comments.Foot(); }
  bool operator==(const SrcInfo&) const = default;
};

// An empty-able owned value with deep copy and value equality.
template <class T>
class Box {
 public:
  Box() = default;
  Box(T v) : p_(std::make_unique<T>(std::move(v))) {}  // NOLINT(google-explicit-constructor)
  Box(const Box& o) : p_(o.p_ ? std::make_unique<T>(*o.p_) : nullptr) {}
  Box(Box&&) noexcept = default;
  Box& operator=(const Box& o) {
    if (this != &o) p_ = o.p_ ? std::make_unique<T>(*o.p_) : nullptr;
    return *this;
  }
  Box& operator=(Box&&) noexcept = default;
  ~Box() = default;

  bool has() const { return p_ != nullptr; }
  explicit operator bool() const { return has(); }
  T& operator*() { return *p_; }
  const T& operator*() const { return *p_; }
  T* operator->() { return p_.get(); }
  const T* operator->() const { return p_.get(); }
  T* get() { return p_.get(); }
  const T* get() const { return p_.get(); }
  T& emplace() {
    p_ = std::make_unique<T>();
    return *p_;
  }
  T& emplace(T v) {
    p_ = std::make_unique<T>(std::move(v));
    return *p_;
  }
  void reset() { p_.reset(); }
  friend bool operator==(const Box& a, const Box& b) {
    return a.p_ ? (b.p_ && *a.p_ == *b.p_) : !b.p_;
  }

 private:
  std::unique_ptr<T> p_;
};

// The optional field form: an empty-able SrcInfo<T>. One pointer wide, since most optional fields
// of a loaded document are absent (a definition record has some thirty): the mark of a present
// field whose value is null is the pointer's lowest bit.
template <class T>
class Opt {
 public:
  Opt() = default;
  Opt(SrcInfo<T> v) : bits_(bits_of(new SrcInfo<T>(std::move(v)))) {}  // NOLINT(google-explicit-constructor)
  Opt(const Opt& o) : bits_(o.get() ? bits_of(new SrcInfo<T>(*o.get())) | (o.bits_ & kNullMark) : 0) {}
  Opt(Opt&& o) noexcept : bits_(std::exchange(o.bits_, 0)) {}
  Opt& operator=(const Opt& o) {
    if (this != &o) *this = Opt(o);
    return *this;
  }
  Opt& operator=(Opt&& o) noexcept {
    if (this != &o) {
      reset();
      bits_ = std::exchange(o.bits_, 0);
    }
    return *this;
  }
  ~Opt() { delete get(); }

  bool has() const { return bits_ != 0; }
  explicit operator bool() const { return has(); }
  SrcInfo<T>& operator*() { return *get(); }
  const SrcInfo<T>& operator*() const { return *get(); }
  SrcInfo<T>* operator->() { return get(); }
  const SrcInfo<T>* operator->() const { return get(); }
  // Makes it present with this value (and no position or comments).
  SrcInfo<T>& Set(T v) {
    auto& s = emplace();
    s.Val = std::move(v);
    return s;
  }
  SrcInfo<T>& emplace() { return place(new SrcInfo<T>()); }
  SrcInfo<T>& emplace(SrcInfo<T> v) { return place(new SrcInfo<T>(std::move(v))); }
  void reset() {
    SrcInfo<T>* p = get();
    bits_ = 0;
    delete p;
  }
  // A present field whose value is empty: written as null (in YAML with its comments).
  void SetValueNull() {
    if (!has()) emplace();
    bits_ |= kNullMark;
  }
  bool ValueIsNull() const { return (bits_ & kNullMark) != 0; }
  friend bool operator==(const Opt& a, const Opt& b) {
    if (a.ValueIsNull() != b.ValueIsNull()) return false;
    return a.get() ? (b.get() && *a.get() == *b.get()) : !b.get();
  }

 private:
  static constexpr uintptr_t kNullMark = 1;
  static uintptr_t bits_of(SrcInfo<T>* p) { return reinterpret_cast<uintptr_t>(p); }
  SrcInfo<T>* get() const {
    static_assert(alignof(SrcInfo<T>) > 1, "the lowest bit of the pointer holds the null mark");
    return reinterpret_cast<SrcInfo<T>*>(bits_ & ~kNullMark);
  }
  SrcInfo<T>& place(SrcInfo<T>* p) {
    reset();
    bits_ = bits_of(p);
    return *p;
  }
  uintptr_t bits_ = 0;
};

template <class T>
using List = std::optional<std::vector<T>>;
template <class V>
using Map = std::optional<std::map<std::string, V>>;

// One entry of a record's field table.
template <class R, class M>
struct Field {
  std::string_view key;
  M R::*member;
};
template <class R, class M>
Field(const char*, M R::*) -> Field<R, M>;

template <class R>
concept Record = requires { R::Fields(); };

// ---------------------------------------------------------------------------------------------
// Errors and walk types

// Type errors of one read, each "line N: ...".
struct TypeErrors {
  std::vector<std::string> list;
  void Add(const yaml::Node& n, std::string_view what);
  bool empty() const { return list.empty(); }
  void Append(TypeErrors&& o) {
    for (auto& e : o.list) list.push_back(std::move(e));
  }
};

// The error a YAML read fails with when it met type errors; its text lists them all.
class TypeError final : public common::ErrorBase {
 public:
  explicit TypeError(std::vector<std::string> errors) : errors_(std::move(errors)) {}
  std::string Text() const override;
  const std::vector<std::string>& errors() const { return errors_; }

 private:
  std::vector<std::string> errors_;
};

// A step that a walk cannot take: reaching it ends the walk with `message` as an ordinary error.
struct StopStep {
  std::string message;
};

// One step of a path through the JSON form: a key, a list index (a negative one lies outside
// every list) or a stop.
using PathStep = std::variant<std::string, int64_t, StopStep>;

// How a walk fails when the path does not fit the value: a step of the wrong kind for the value
// (a key on a list or map, an index on a record), an index outside its list, an empty value on the
// way, or an end that is not a source-located value. Callers tell it from a stop with common::As.
class WalkFault final : public common::ErrorBase {
 public:
  explicit WalkFault(std::string text) : text_(std::move(text)) {}
  std::string Text() const override { return text_; }

 private:
  std::string text_;
};

struct Position {
  std::optional<int> Line;
  std::optional<int> Column;
};

namespace detail {
std::string describe(const yaml::Node& n);  // "a mapping", "a sequence", "\"x\""
std::string step_text(const PathStep& s);
Error walk_fault(std::string text);
// A WalkFault: the path ends at `what`.
Error walk_end_error(std::string_view what);
// The stop's own error when `s` is a stop, else a WalkFault: `s` cannot be taken in `what`.
Error walk_step_error(const PathStep& s, std::string_view what);
Error json_type_error(const Any& j, std::string_view want);
bool read_bool(const yaml::Node& n, bool& out);
bool read_double(const yaml::Node& n, double& out);
bool read_int(const yaml::Node& n, int64_t& out);
// Records a type error for every key given twice in mapping `m`; tells for each entry whether it
// repeats an earlier key.
std::vector<bool> check_duplicates(const yaml::Node& m, TypeErrors& errs);
// Mapping `m` as its merge keys ("<<") make it (yaml::WithMerges), held in `keep`; `m` itself
// when it has none. A merge key whose value is not a mapping is a type error, and `m` reads as it
// is.
const yaml::Node& merged(const yaml::Node& m, yaml::NodePtr& keep, TypeErrors& errs);
std::vector<size_t> natural_order(const std::vector<std::string>& keys);
// The text a scalar mapping key stands for: a null key ("~", "null", empty) is the empty text.
inline const std::string& key_text(const yaml::Node& k) {
  static const std::string empty;
  return yaml::IsNull(&k) ? empty : k.value;
}
void set_comments(yaml::Node& n, const CommentText& head, const CommentText& line, const CommentText& foot);
template <class T>
struct is_srcinfo : std::false_type {};
template <class T>
struct is_srcinfo<SrcInfo<T>> : std::true_type {};
template <class T>
struct is_opt : std::false_type {};
template <class T>
struct is_opt<Opt<T>> : std::true_type {};
}  // namespace detail

using Path = std::span<const PathStep>;

// ---------------------------------------------------------------------------------------------
// Codecs. `FromYAML` gets a node with aliases already followed; a null node reaches it only for
// list elements and map values (and through the top-level FromYAML).

template <class T, class Enable = void>
struct Codec;

template <class T>
struct ScalarWalk {
  static Result<Position> Walk(const T&, Path p, size_t i) {
    if (i == p.size()) return detail::walk_end_error("a value without a position");
    return detail::walk_step_error(p[i], "a plain value");
  }
};

template <>
struct Codec<std::string> : ScalarWalk<std::string> {
  static void FromYAML(const yaml::Node& n, std::string& out, TypeErrors& errs) {
    if (n.kind != yaml::Kind::Scalar) return errs.Add(n, "cannot read " + detail::describe(n) + " as text");
    out = yaml::IsNull(&n) ? std::string() : n.value;
  }
  static Result<yaml::NodePtr> ToYAML(const std::string& v) { return yaml::NewScalar(v); }
  static Error FromJSON(const Any& j, std::string& out) {
    if (j.is_null()) return nullptr;
    if (!j.is_string()) return detail::json_type_error(j, "text");
    out = j.get<std::string>();
    return nullptr;
  }
  static Error ToJSON(platform::json::Writer& w, const std::string& v) {
    w.String(v);
    return nullptr;
  }
};

// A point in time kept as its RFC 3339 text: a string in JSON, a timestamp in YAML.
struct Timestamp {
  std::string Text;
  bool operator==(const Timestamp&) const = default;
};

template <>
struct Codec<Timestamp> : ScalarWalk<Timestamp> {
  static void FromYAML(const yaml::Node& n, Timestamp& out, TypeErrors& errs) {
    Codec<std::string>::FromYAML(n, out.Text, errs);
  }
  static Result<yaml::NodePtr> ToYAML(const Timestamp& v) { return yaml::NewScalar(v.Text, yaml::kTimestampTag); }
  static Error FromJSON(const Any& j, Timestamp& out) { return Codec<std::string>::FromJSON(j, out.Text); }
  static Error ToJSON(platform::json::Writer& w, const Timestamp& v) { return Codec<std::string>::ToJSON(w, v.Text); }
};

template <>
struct Codec<bool> : ScalarWalk<bool> {
  static void FromYAML(const yaml::Node& n, bool& out, TypeErrors& errs) {
    if (!detail::read_bool(n, out)) errs.Add(n, "cannot read " + detail::describe(n) + " as a boolean");
  }
  static Result<yaml::NodePtr> ToYAML(bool v) { return yaml::NewScalar(v ? "true" : "false", yaml::kBoolTag); }
  static Error FromJSON(const Any& j, bool& out) {
    if (j.is_null()) return nullptr;
    if (!j.is_boolean()) return detail::json_type_error(j, "a boolean");
    out = j.get<bool>();
    return nullptr;
  }
  static Error ToJSON(platform::json::Writer& w, bool v) {
    w.Bool(v);
    return nullptr;
  }
};

template <>
struct Codec<double> : ScalarWalk<double> {
  static void FromYAML(const yaml::Node& n, double& out, TypeErrors& errs) {
    if (!detail::read_double(n, out)) errs.Add(n, "cannot read " + detail::describe(n) + " as a number");
  }
  static Result<yaml::NodePtr> ToYAML(double v);
  static Error FromJSON(const Any& j, double& out) {
    if (j.is_null()) return nullptr;
    if (!j.is_number()) return detail::json_type_error(j, "a number");
    out = j.get<double>();
    return nullptr;
  }
  static Error ToJSON(platform::json::Writer& w, double v) { return w.Number(v); }
};

template <class T>
struct Codec<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> : ScalarWalk<T> {
  static void FromYAML(const yaml::Node& n, T& out, TypeErrors& errs) {
    int64_t v = 0;
    if (!detail::read_int(n, v) || !in_range(v)) {
      return errs.Add(n, "cannot read " + detail::describe(n) + " as an integer");
    }
    out = static_cast<T>(v);
  }
  static Result<yaml::NodePtr> ToYAML(T v) { return yaml::NewScalar(std::to_string(v), yaml::kIntTag); }
  static Error FromJSON(const Any& j, T& out) {
    if (j.is_null()) return nullptr;
    if (!j.is_number_integer()) return detail::json_type_error(j, "an integer");
    if (j.is_number_unsigned()) {
      uint64_t u = j.get<uint64_t>();
      if (u > static_cast<uint64_t>(std::numeric_limits<T>::max())) return detail::json_type_error(j, "an integer");
      out = static_cast<T>(u);
      return nullptr;
    }
    int64_t v = j.get<int64_t>();
    if (!in_range(v)) return detail::json_type_error(j, "an integer");
    out = static_cast<T>(v);
    return nullptr;
  }
  static Error ToJSON(platform::json::Writer& w, T v) {
    if constexpr (std::is_signed_v<T>) {
      w.Int(static_cast<int64_t>(v));
    } else {
      w.Uint(static_cast<uint64_t>(v));
    }
    return nullptr;
  }

 private:
  static bool in_range(int64_t v) {
    if constexpr (std::is_signed_v<T>) {
      return v >= static_cast<int64_t>(std::numeric_limits<T>::min()) &&
             v <= static_cast<int64_t>(std::numeric_limits<T>::max());
    } else {
      return v >= 0 && static_cast<uint64_t>(v) <= static_cast<uint64_t>(std::numeric_limits<T>::max());
    }
  }
};

template <>
struct Codec<Any> : ScalarWalk<Any> {
  static void FromYAML(const yaml::Node& n, Any& out, TypeErrors& errs);
  static Result<yaml::NodePtr> ToYAML(const Any& v);
  static Error FromJSON(const Any& j, Any& out) {
    out = j;
    return nullptr;
  }
  static Error ToJSON(platform::json::Writer& w, const Any& v) { return w.Value(v); }
};

// Whether a list of T is long and made of large elements (documents): such a list, written on a
// sink, has its elements' JSON made on several threads (json::Writer::Elements).
template <class T>
struct ParallelJSON : std::false_type {};

template <class T>
struct Codec<std::vector<T>> {
  static void FromYAML(const yaml::Node& n, std::vector<T>& out, TypeErrors& errs) {
    if (n.kind != yaml::Kind::Sequence) return errs.Add(n, "cannot read " + detail::describe(n) + " as a list");
    out.clear();
    out.reserve(n.content.size());
    for (const auto& item : n.content) {
      T v{};
      if (!yaml::IsNull(item.get())) Codec<T>::FromYAML(*yaml::Resolve(item.get()), v, errs);
      out.push_back(std::move(v));
    }
  }
  static Result<yaml::NodePtr> ToYAML(const std::vector<T>& v) {
    auto s = yaml::NewSequence();
    for (const T& e : v) {
      auto n = Codec<T>::ToYAML(e);
      if (!n.ok()) return n.error();
      s->content.push_back(std::move(*n));
    }
    return s;
  }
  static Error FromJSON(const Any& j, std::vector<T>& out) {
    if (j.is_null()) {
      out.clear();
      return nullptr;
    }
    if (!j.is_array()) return detail::json_type_error(j, "a list");
    out.clear();
    out.reserve(j.size());
    for (const auto& e : j) {
      T v{};
      if (Error err = Codec<T>::FromJSON(e, v)) return err;
      out.push_back(std::move(v));
    }
    return nullptr;
  }
  static Error ToJSON(platform::json::Writer& w, const std::vector<T>& v) {
    w.BeginArray();
    if constexpr (ParallelJSON<T>::value) {
      auto element = [&v](platform::json::Writer& ew, size_t i) { return Codec<T>::ToJSON(ew, v[i]); };
      if (Error err = w.Elements(v.size(), element)) return err;
    } else {
      for (const T& e : v) {
        if (Error err = Codec<T>::ToJSON(w, e)) return err;
      }
    }
    w.EndArray();
    return nullptr;
  }
  static Result<Position> Walk(const std::vector<T>& v, Path p, size_t i) {
    if (i == p.size()) return detail::walk_end_error("a list without a position");
    const int64_t* idx = std::get_if<int64_t>(&p[i]);
    if (!idx) return detail::walk_step_error(p[i], "a list");
    if (*idx < 0 || static_cast<uint64_t>(*idx) >= v.size()) {
      return detail::walk_fault(fmt::format("index {} is out of range of a list of {}", *idx, v.size()));
    }
    return Codec<T>::Walk(v[*idx], p, i + 1);
  }
};

template <class V>
struct Codec<std::map<std::string, V>> {
  using M = std::map<std::string, V>;
  static void FromYAML(const yaml::Node& mapping, M& out, TypeErrors& errs) {
    if (mapping.kind != yaml::Kind::Mapping) {
      return errs.Add(mapping, "cannot read " + detail::describe(mapping) + " as a map");
    }
    yaml::NodePtr keep;
    const yaml::Node& n = detail::merged(mapping, keep, errs);
    out.clear();
    std::vector<bool> dup = detail::check_duplicates(n, errs);
    for (size_t i = 0; i + 1 < n.content.size(); i += 2) {
      if (dup[i / 2]) continue;
      const yaml::Node* k = yaml::Resolve(n.content[i].get());
      if (k->kind != yaml::Kind::Scalar) {
        errs.Add(*k, "cannot read " + detail::describe(*k) + " as a map key");
        continue;
      }
      V v{};
      const yaml::Node* val = n.content[i + 1].get();
      if (!yaml::IsNull(val)) Codec<V>::FromYAML(*yaml::Resolve(val), v, errs);
      out.emplace(detail::key_text(*k), std::move(v));
    }
  }
  static Result<yaml::NodePtr> ToYAML(const M& v) {
    auto m = yaml::NewMapping();
    std::vector<std::string> keys;
    std::vector<const V*> vals;
    for (const auto& [k, e] : v) {
      keys.push_back(k);
      vals.push_back(&e);
    }
    for (size_t i : detail::natural_order(keys)) {
      auto n = Codec<V>::ToYAML(*vals[i]);
      if (!n.ok()) return n.error();
      m->content.push_back(yaml::NewScalar(keys[i]));
      m->content.push_back(std::move(*n));
    }
    return m;
  }
  static Error FromJSON(const Any& j, M& out) {
    if (j.is_null()) {
      out.clear();
      return nullptr;
    }
    if (!j.is_object()) return detail::json_type_error(j, "a map");
    out.clear();
    for (const auto& [k, e] : j.items()) {
      V v{};
      if (Error err = Codec<V>::FromJSON(e, v)) return err;
      out.emplace(k, std::move(v));
    }
    return nullptr;
  }
  static Error ToJSON(platform::json::Writer& w, const M& v) {
    w.BeginObject();
    for (const auto& [k, e] : v) {
      w.Key(k);
      if (Error err = Codec<V>::ToJSON(w, e)) return err;
    }
    w.EndObject();
    return nullptr;
  }
  // Map entries are not walked: their keys are the user's, not the model's.
  static Result<Position> Walk(const M&, Path p, size_t i) {
    if (i == p.size()) return detail::walk_end_error("a map without a position");
    return detail::walk_step_error(p[i], "a map");
  }
};

// nullopt is "never given": a list or map writes as []/{} in YAML, everything writes null in JSON.
template <class T>
struct Codec<std::optional<T>> {
  static void FromYAML(const yaml::Node& n, std::optional<T>& out, TypeErrors& errs) {
    if (yaml::IsNull(&n)) {
      out.reset();
      return;
    }
    T v{};
    Codec<T>::FromYAML(n, v, errs);
    out = std::move(v);
  }
  static Result<yaml::NodePtr> ToYAML(const std::optional<T>& v) {
    if (v) return Codec<T>::ToYAML(*v);
    if constexpr (is_vector<T>::value) return yaml::NewSequence();
    if constexpr (is_map<T>::value) return yaml::NewMapping();
    return yaml::NewNull();
  }
  static Error FromJSON(const Any& j, std::optional<T>& out) {
    if (j.is_null()) {
      out.reset();
      return nullptr;
    }
    T v = out ? std::move(*out) : T{};
    Error err = Codec<T>::FromJSON(j, v);
    out = std::move(v);
    return err;
  }
  static Error ToJSON(platform::json::Writer& w, const std::optional<T>& v) {
    if (!v) {
      w.Null();
      return nullptr;
    }
    return Codec<T>::ToJSON(w, *v);
  }
  static Result<Position> Walk(const std::optional<T>& v, Path p, size_t i) {
    if (!v) {
      if (i == p.size()) return detail::walk_end_error("an empty value");
      return detail::walk_step_error(p[i], "an empty value");
    }
    return Codec<T>::Walk(*v, p, i);
  }

 private:
  template <class U>
  struct is_vector : std::false_type {};
  template <class U>
  struct is_vector<std::vector<U>> : std::true_type {};
  template <class U>
  struct is_map : std::false_type {};
  template <class U>
  struct is_map<std::map<std::string, U>> : std::true_type {};
};

template <class T>
struct Codec<Box<T>> {
  static void FromYAML(const yaml::Node& n, Box<T>& out, TypeErrors& errs) {
    if (yaml::IsNull(&n)) {
      out.reset();
      return;
    }
    T v{};
    TypeErrors local;
    Codec<T>::FromYAML(n, v, local);
    out.emplace(std::move(v));
    errs.Append(std::move(local));
  }
  static Result<yaml::NodePtr> ToYAML(const Box<T>& v) {
    if (!v) return yaml::NewNull();
    return Codec<T>::ToYAML(*v);
  }
  static Error FromJSON(const Any& j, Box<T>& out) {
    if (j.is_null()) {
      out.reset();
      return nullptr;
    }
    if (!out) out.emplace();
    return Codec<T>::FromJSON(j, *out);
  }
  static Error ToJSON(platform::json::Writer& w, const Box<T>& v) {
    if (!v) {
      w.Null();
      return nullptr;
    }
    return Codec<T>::ToJSON(w, *v);
  }
  static Result<Position> Walk(const Box<T>& v, Path p, size_t i) {
    if (!v) {
      if (i == p.size()) return detail::walk_end_error("an empty value");
      return detail::walk_step_error(p[i], "an empty value");
    }
    return Codec<T>::Walk(*v, p, i);
  }
};

// A value that its owners share and only read (the build payload shares the loaded documents this
// way; a change replaces the pointer): written and walked as the value it points to, null when it
// points to nothing. A read makes a fresh value.
template <class T>
struct Codec<std::shared_ptr<const T>> {
  using P = std::shared_ptr<const T>;
  static void FromYAML(const yaml::Node& n, P& out, TypeErrors& errs) {
    if (yaml::IsNull(&n)) {
      out.reset();
      return;
    }
    T v{};
    Codec<T>::FromYAML(n, v, errs);
    out = std::make_shared<const T>(std::move(v));
  }
  static Result<yaml::NodePtr> ToYAML(const P& v) {
    if (!v) return yaml::NewNull();
    return Codec<T>::ToYAML(*v);
  }
  static Error FromJSON(const Any& j, P& out) {
    if (j.is_null()) {
      out.reset();
      return nullptr;
    }
    T v = out ? T(*out) : T{};
    Error err = Codec<T>::FromJSON(j, v);
    out = std::make_shared<const T>(std::move(v));
    return err;
  }
  static Error ToJSON(platform::json::Writer& w, const P& v) {
    if (!v) {
      w.Null();
      return nullptr;
    }
    return Codec<T>::ToJSON(w, *v);
  }
  static Result<Position> Walk(const P& v, Path p, size_t i) {
    if (!v) {
      if (i == p.size()) return detail::walk_end_error("an empty value");
      return detail::walk_step_error(p[i], "an empty value");
    }
    return Codec<T>::Walk(*v, p, i);
  }
};

// UnmarshalYAML / MarshalYAML / UnmarshalJSON / MarshalJSON of a source-located value.
template <class T>
struct Codec<SrcInfo<T>> {
  // Reads a fresh value from the node; on success sets Val, the position (when the node has one)
  // and each non-empty comment. On type errors the record is left exactly as it was.
  static void FromYAML(const yaml::Node& n, SrcInfo<T>& out, TypeErrors& errs) {
    T v{};
    TypeErrors local;
    Codec<T>::FromYAML(n, v, local);
    if (!local.empty()) {
      errs.Append(std::move(local));
      return;
    }
    out.Val = std::move(v);
    if (n.line != 0) out.Line = n.line;
    if (n.column != 0) out.Column = n.column;
    if (!n.head_comment().empty()) out.Comments.SetHead(n.head_comment());
    if (!n.line_comment().empty()) out.Comments.SetLine(n.line_comment());
    if (!n.foot_comment().empty()) out.Comments.SetFoot(n.foot_comment());
  }
  static Result<yaml::NodePtr> ToYAML(const SrcInfo<T>& v) {
    auto n = Codec<T>::ToYAML(v.Val);
    if (!n.ok()) return n.error();
    detail::set_comments(**n, v.HeadComment(), v.LineComment(), v.FootComment());
    return n;
  }
  // Reads into the value already there; position and comments are not touched.
  static Error FromJSON(const Any& j, SrcInfo<T>& out) { return Codec<T>::FromJSON(j, out.Val); }
  static Error ToJSON(platform::json::Writer& w, const SrcInfo<T>& v) { return Codec<T>::ToJSON(w, v.Val); }
  static Result<Position> Walk(const SrcInfo<T>& v, Path p, size_t i) {
    if (i == p.size()) return Position{v.Line, v.Column};
    return Codec<T>::Walk(v.Val, p, i);
  }
};

template <class R>
struct Codec<R, std::enable_if_t<Record<R>>> {
  static void FromYAML(const yaml::Node& mapping, R& out, TypeErrors& errs) {
    if (mapping.kind != yaml::Kind::Mapping) {
      if (!yaml::IsNull(&mapping)) errs.Add(mapping, "cannot read " + detail::describe(mapping) + " as a record");
      return;
    }
    yaml::NodePtr keep;
    const yaml::Node& n = detail::merged(mapping, keep, errs);
    std::vector<bool> dup = detail::check_duplicates(n, errs);
    for (size_t i = 0; i + 1 < n.content.size(); i += 2) {
      if (dup[i / 2]) continue;
      const yaml::Node* k = yaml::Resolve(n.content[i].get());
      if (k->kind != yaml::Kind::Scalar) continue;
      const yaml::Node* v = n.content[i + 1].get();
      const std::string& key = detail::key_text(*k);
      std::apply([&](const auto&... f) { (read_field_yaml(f, key, v, out, errs) || ...); }, R::Fields());
    }
  }
  static Result<yaml::NodePtr> ToYAML(const R& v) {
    auto m = yaml::NewMapping();
    Error err;
    std::apply([&](const auto&... f) { ((err = err ? err : write_field_yaml(f, v, *m)), ...); }, R::Fields());
    if (err) return err;
    return m;
  }
  static Error FromJSON(const Any& j, R& out) {
    if (j.is_null()) return nullptr;
    if (!j.is_object()) return detail::json_type_error(j, "a record");
    Error err;
    std::apply([&](const auto&... f) { ((err = err ? err : read_field_json(f, j, out)), ...); }, R::Fields());
    return err;
  }
  static Error ToJSON(platform::json::Writer& w, const R& v) {
    w.BeginObject();
    Error err;
    std::apply([&](const auto&... f) { ((err = err ? err : write_field_json(f, v, w)), ...); }, R::Fields());
    if (err) return err;
    w.EndObject();
    return nullptr;
  }
  static Result<Position> Walk(const R& v, Path p, size_t i) {
    if (i == p.size()) return detail::walk_end_error("a record");
    const std::string* key = std::get_if<std::string>(&p[i]);
    if (!key) return detail::walk_step_error(p[i], "a record");
    std::optional<Result<Position>> found;
    std::apply([&](const auto&... f) { ((found || walk_field(f, *key, v, p, i, found)), ...); }, R::Fields());
    if (!found) return Walk(v, p, i + 1);  // a key the record lacks is passed over
    return std::move(*found);
  }

 private:
  template <class M>
  static bool read_field_yaml(const Field<R, M>& f, const std::string& key, const yaml::Node* v, R& out,
                              TypeErrors& errs) {
    if (f.key != key) return false;
    M& m = out.*(f.member);
    bool null = yaml::IsNull(v);
    const yaml::Node& n = *yaml::Resolve(v);
    if constexpr (detail::is_opt<M>::value) {
      if (null) {
        m.reset();
      } else if (m) {
        if (m.ValueIsNull()) {
          auto keep = std::move(*m);
          m.emplace(std::move(keep));
        }
        Codec<std::remove_cvref_t<decltype(*m)>>::FromYAML(n, *m, errs);
      } else {
        std::remove_cvref_t<decltype(*m)> s;
        TypeErrors local;
        Codec<std::remove_cvref_t<decltype(*m)>>::FromYAML(n, s, local);
        if (local.empty()) {
          m.emplace(std::move(s));
        } else {
          errs.Append(std::move(local));
        }
      }
    } else if (!null) {
      Codec<M>::FromYAML(n, m, errs);
    }
    return true;
  }

  template <class M>
  static Error write_field_yaml(const Field<R, M>& f, const R& v, yaml::Node& map) {
    const M& m = v.*(f.member);
    yaml::NodePtr node;
    if constexpr (detail::is_opt<M>::value) {
      if (!m) return nullptr;
      if (m.ValueIsNull()) {
        node = yaml::NewNull();
        detail::set_comments(*node, m->HeadComment(), m->LineComment(), m->FootComment());
      } else {
        auto r = Codec<std::remove_cvref_t<decltype(*m)>>::ToYAML(*m);
        if (!r.ok()) return r.error();
        node = std::move(*r);
      }
    } else {
      auto r = Codec<M>::ToYAML(m);
      if (!r.ok()) return r.error();
      node = std::move(*r);
    }
    map.content.push_back(yaml::NewScalar(std::string(f.key)));
    map.content.push_back(std::move(node));
    return nullptr;
  }

  template <class M>
  static Error read_field_json(const Field<R, M>& f, const Any& j, R& out) {
    auto it = j.find(f.key);
    if (it == j.end()) return nullptr;
    M& m = out.*(f.member);
    if constexpr (detail::is_opt<M>::value) {
      if (it->is_null()) {
        m.reset();
        return nullptr;
      }
      if (!m) {
        m.emplace();
      } else if (m.ValueIsNull()) {
        auto keep = std::move(*m);
        m.emplace(std::move(keep));
      }
      return Codec<std::remove_cvref_t<decltype(*m)>>::FromJSON(*it, *m);
    } else {
      return Codec<M>::FromJSON(*it, m);
    }
  }

  template <class M>
  static Error write_field_json(const Field<R, M>& f, const R& v, platform::json::Writer& w) {
    const M& m = v.*(f.member);
    if constexpr (detail::is_opt<M>::value) {
      if (!m) return nullptr;
      w.Key(f.key);
      if (m.ValueIsNull()) {
        w.Null();
        return nullptr;
      }
      return Codec<std::remove_cvref_t<decltype(*m)>>::ToJSON(w, *m);
    } else {
      w.Key(f.key);
      return Codec<M>::ToJSON(w, m);
    }
  }

  template <class M>
  static bool walk_field(const Field<R, M>& f, const std::string& key, const R& v, Path p, size_t i,
                         std::optional<Result<Position>>& found) {
    if (f.key != key) return false;
    const M& m = v.*(f.member);
    if constexpr (detail::is_opt<M>::value) {
      if (!m) {
        found.emplace(detail::walk_fault(fmt::format("field \"{}\" is absent", key)));
      } else {
        found.emplace(Codec<std::remove_cvref_t<decltype(*m)>>::Walk(*m, p, i + 1));
      }
    } else {
      found.emplace(Codec<M>::Walk(m, p, i + 1));
    }
    return true;
  }
};

// ---------------------------------------------------------------------------------------------
// Entry points

// Reads a YAML node (a document's root, or any node) into `out`, by the rules above. Null leaves
// `out` as it was. Fails with a TypeError listing every type error.
template <class T>
Error FromYAML(const yaml::Node& n, T& out) {
  TypeErrors errs;
  const yaml::Node* r = yaml::Resolve(&n);
  if (!r) return nullptr;
  if constexpr (detail::is_opt<T>::value) {
    if (yaml::IsNull(r)) {
      out.reset();
    } else {
      if (!out) out.emplace();
      Codec<std::remove_cvref_t<decltype(*out)>>::FromYAML(*r, *out, errs);
    }
  } else {
    Codec<T>::FromYAML(*r, out, errs);
  }
  if (!errs.empty()) return std::make_shared<TypeError>(std::move(errs.list));
  return nullptr;
}

// The node tree of a value, comments set, no positions.
template <class T>
Result<yaml::NodePtr> ToYAML(const T& v) {
  return Codec<T>::ToYAML(v);
}

// Reads a parsed JSON value into `out` (into the values already there). Fails at the first value
// of the wrong kind.
template <class T>
Error FromJSONValue(const Any& j, T& out) {
  return Codec<T>::FromJSON(j, out);
}

// Parses JSON text and reads it into `out`.
Result<Any> ParseJSON(std::string_view text);
template <class T>
Error FromJSON(std::string_view text, T& out) {
  auto j = ParseJSON(text);
  if (!j.ok()) return j.error();
  return FromJSONValue(*j, out);
}

// The JSON text of a value: compact, or indented by `indent` spaces per level.
template <class T>
Result<std::string> ToJSON(const T& v, int indent = 0) {
  platform::json::Writer w(indent);
  if (Error err = Codec<T>::ToJSON(w, v)) return err;
  return w.Take();
}

// Finds whether a value's JSON text can be written (ToJSON's failures), without writing it.
template <class T>
Error CheckJSON(const T& v) {
  platform::json::Writer w(platform::json::Writer::kCheckOnly);
  return Codec<T>::ToJSON(w, v);
}

// Writes the JSON text of a value (as ToJSON gives it) to `out` a piece at a time. A failure leaves
// part of the text written: CheckJSON first where that matters.
template <class T>
Error WriteJSON(std::ostream& out, const T& v, int indent = 0) {
  platform::json::Writer w(out, indent);
  if (Error err = Codec<T>::ToJSON(w, v)) return err;
  w.Finish();
  return nullptr;
}

// Follows a path of JSON keys and list indices from `v` (a record): a key steps to the first field
// with that JSON key in declaration order, and is passed over when the record has no such field;
// an index steps to a list element; an optional field is followed when present; a source-located
// value passes into its Val while the path goes on. The path must end at a source-located value,
// whose Line and Column it gives (both absent for a value not read from YAML). A stop ends the walk
// with its own error; any other failure is a WalkFault: another end, a key on a map, list or plain
// value, an index on anything but a list or outside it, an absent optional or empty value.
template <class T>
Result<Position> WalkPosition(const T& v, Path path) {
  return Codec<T>::Walk(v, path, 0);
}

}  // namespace vyx::pkg::types
