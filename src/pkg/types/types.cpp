/*
 * Holds the non-template half of the record engine: reading and writing free values, parsing
 * scalars, and the helpers that the codec templates share for merges, duplicate keys, key order
 * and comments. YAML reading adds each type error to a TypeErrors list and carries on, so one pass
 * can report many of them, while writing stops at the first failure. Mappings are read in a fixed
 * order: merge keys are expanded first, then duplicates are marked on the expanded node, then the
 * entries are read with the marked ones skipped.
 */
#include "pkg/types/types.h"

#include "platform/json/parse.h"
#include "platform/yaml/reader.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <numeric>
#include <unordered_map>

namespace vyx::pkg::types {

void TypeErrors::Add(const yaml::Node& n, std::string_view what) {
  list.push_back(fmt::format("line {}: {}", n.line, what));
}

std::string TypeError::Text() const {
  std::string s = "yaml: type errors:";
  for (const auto& e : errors_) s += "\n  " + e;
  return s;
}

Result<Any> ParseJSON(std::string_view text) {
  auto j = platform::json::Parse(text, yaml::kMaxDepth);
  // The too-deep error is returned unchanged so that callers can still match it with common::Is.
  // Other failures become a new error that keeps only their text.
  if (j.ok() || common::Is(j.error(), platform::json::ErrTooDeep)) return j;
  return common::New(fmt::format("json: {}", common::TextOf(j.error())));
}

Result<yaml::NodePtr> Codec<double>::ToYAML(double v) {
  // NaN and the infinities are handled before FormatNumber because JSON has no number form for
  // them, while YAML does.
  if (std::isnan(v)) return yaml::NewScalar(".nan", yaml::kFloatTag);
  if (std::isinf(v)) return yaml::NewScalar(v > 0 ? ".inf" : "-.inf", yaml::kFloatTag);
  auto s = platform::json::FormatNumber(v);
  if (!s.ok()) return s.error();
  // The tag is resolved from the text actually written, so the two agree: a text that reads as an
  // integer is not labelled a float.
  std::string_view tag = yaml::ResolvePlain(*s);
  return yaml::NewScalar(*s, tag);
}

// The scalar's tag picks the JSON type, and a tag not listed here keeps the written text as a
// string. A scalar that cannot be read leaves out untouched and adds an error.
void Codec<Any>::FromYAML(const yaml::Node& n, Any& out, TypeErrors& errs) {
  switch (n.kind) {
    case yaml::Kind::Alias:
      return FromYAML(*yaml::Resolve(&n), out, errs);
    case yaml::Kind::Scalar: {
      std::string_view tag = yaml::ScalarTag(n);
      if (tag == yaml::kNullTag) {
        out = nullptr;
      } else if (tag == yaml::kBoolTag) {
        bool b = false;
        if (!detail::read_bool(n, b)) return errs.Add(n, "cannot read " + detail::describe(n) + " as a boolean");
        out = b;
      } else if (tag == yaml::kIntTag) {
        int64_t i = 0;
        double d = 0;
        // 9223372036854775808 is one too large for int64_t, so read_int refuses it and read_double
        // keeps it as an approximate double. A hexadecimal text that large fails both, since
        // from_chars for doubles takes no 0x prefix.
        if (detail::read_int(n, i)) {
          out = i;
        } else if (detail::read_double(n, d)) {
          out = d;  // beyond 64 bits
        } else {
          return errs.Add(n, "cannot read " + detail::describe(n) + " as an integer");
        }
      } else if (tag == yaml::kFloatTag) {
        double d = 0;
        if (!detail::read_double(n, d)) return errs.Add(n, "cannot read " + detail::describe(n) + " as a number");
        out = d;
      } else {
        out = n.value;
      }
      return;
    }
    case yaml::Kind::Sequence: {
      out = Any::array();
      for (const auto& item : n.content) {
        // Starts as null and is appended even when the read fails, so later elements keep their
        // indexes.
        Any v;
        FromYAML(*yaml::Resolve(item.get()), v, errs);
        out.push_back(std::move(v));
      }
      return;
    }
    case yaml::Kind::Mapping: {
      out = Any::object();
      // Owns the expanded mapping when there are merge keys. m may refer into it, so it has to
      // live until the loop ends.
      yaml::NodePtr keep;
      const yaml::Node& m = detail::merged(n, keep, errs);
      std::vector<bool> dup = detail::check_duplicates(m, errs);
      for (size_t i = 0; i + 1 < m.content.size(); i += 2) {
        // The first entry for a key wins; without this skip the assignment below would overwrite
        // it with the repeat.
        if (dup[i / 2]) continue;
        const yaml::Node* k = yaml::Resolve(m.content[i].get());
        if (k->kind != yaml::Kind::Scalar) {
          errs.Add(*k, "cannot read " + detail::describe(*k) + " as a map key");
          continue;
        }
        Any v;
        FromYAML(*yaml::Resolve(m.content[i + 1].get()), v, errs);
        out[detail::key_text(*k)] = std::move(v);
      }
      return;
    }
  }
}

Result<yaml::NodePtr> Codec<Any>::ToYAML(const Any& v) {
  switch (v.type()) {
    case Any::value_t::null: return yaml::NewNull();
    case Any::value_t::boolean: return Codec<bool>::ToYAML(v.get<bool>());
    case Any::value_t::number_integer: return yaml::NewScalar(std::to_string(v.get<int64_t>()), yaml::kIntTag);
    // Kept apart from the signed case because values above the int64_t maximum would not survive a
    // conversion to it.
    case Any::value_t::number_unsigned: return yaml::NewScalar(std::to_string(v.get<uint64_t>()), yaml::kIntTag);
    case Any::value_t::number_float: return Codec<double>::ToYAML(v.get<double>());
    case Any::value_t::string: return yaml::NewScalar(v.get<std::string>());
    case Any::value_t::array: {
      auto s = yaml::NewSequence();
      for (const auto& e : v) {
        auto n = ToYAML(e);
        if (!n.ok()) return n.error();
        s->content.push_back(std::move(*n));
      }
      return s;
    }
    case Any::value_t::object: {
      std::vector<std::string> keys;
      // Pointers avoid copying whole subtrees; they stay valid because v is not changed here. keys
      // and vals run in parallel, so one index from natural_order selects both.
      std::vector<const Any*> vals;
      for (const auto& [k, e] : v.items()) {
        keys.push_back(k);
        vals.push_back(&e);
      }
      auto m = yaml::NewMapping();
      for (size_t i : detail::natural_order(keys)) {
        auto n = ToYAML(*vals[i]);
        if (!n.ok()) return n.error();
        m->content.push_back(yaml::NewScalar(keys[i]));
        m->content.push_back(std::move(*n));
      }
      return m;
    }
    default:
      return common::New("yaml: cannot write a binary value");
  }
}

namespace detail {

std::string describe(const yaml::Node& n) {
  const yaml::Node* r = yaml::Resolve(&n);
  if (!r) return "nothing";
  switch (r->kind) {
    case yaml::Kind::Mapping: return "a mapping";
    case yaml::Kind::Sequence: return "a sequence";
    default: break;
  }
  // Long values are cut to keep messages short: one of 45 bytes shows its first 40 and then "...".
  std::string v = r->value.size() > 40 ? r->value.substr(0, 40) + "..." : r->value;
  return fmt::format("\"{}\"", v);
}

std::string step_text(const PathStep& s) {
  if (const auto* k = std::get_if<std::string>(&s)) return fmt::format("key \"{}\"", *k);
  if (const auto* i = std::get_if<int64_t>(&s)) return fmt::format("index {}", *i);
  return "a stop";
}

Error walk_fault(std::string text) { return std::make_shared<WalkFault>(std::move(text)); }

Error walk_end_error(std::string_view what) {
  return walk_fault(fmt::format("the path ends at {}, not at a source-located value", what));
}

Error walk_step_error(const PathStep& s, std::string_view what) {
  if (const auto* stop = std::get_if<StopStep>(&s)) return common::New(stop->message);
  return walk_fault(fmt::format("cannot take {} in {}", step_text(s), what));
}

Error json_type_error(const Any& j, std::string_view want) {
  return common::New(fmt::format("json: cannot read a JSON {} as {}", j.type_name(), want));
}

// Accepts three spellings of each value and leaves out unchanged on failure, so "yes" or "tRUE" is
// refused.
bool read_bool(const yaml::Node& n, bool& out) {
  if (n.kind != yaml::Kind::Scalar || yaml::ScalarTag(n) != yaml::kBoolTag) return false;
  const std::string& v = n.value;
  if (v == "true" || v == "True" || v == "TRUE") {
    out = true;
    return true;
  }
  if (v == "false" || v == "False" || v == "FALSE") {
    out = false;
    return true;
  }
  return false;
}

// Strips the sign, picks the base from the prefix, parses the magnitude as unsigned and checks the
// range last. "0x1F" gives base 16 and 31, "0o17" gives base 8 and 15, and "010" stays decimal 10.
// On failure out is unchanged.
bool read_int(const yaml::Node& n, int64_t& out) {
  if (n.kind != yaml::Kind::Scalar || yaml::ScalarTag(n) != yaml::kIntTag) return false;
  std::string_view s = n.value;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'o')) {
    base = s[1] == 'x' ? 16 : 8;
    s.remove_prefix(2);
  }
  uint64_t u = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), u, base);
  // from_chars stops at the first character it cannot use, so the end pointer must be checked too,
  // or "12a" would pass as 12.
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return false;
  if (neg) {
    // The negative range reaches one further than the positive one. A magnitude of exactly 2^63 is
    // the int64_t minimum and is returned directly, because that magnitude does not fit in int64_t
    // to be negated.
    if (u > uint64_t{1} << 63) return false;
    out = u == (uint64_t{1} << 63) ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(u);
  } else {
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;
    out = static_cast<int64_t>(u);
  }
  return true;
}

bool read_double(const yaml::Node& n, double& out) {
  if (n.kind != yaml::Kind::Scalar) return false;
  std::string_view tag = yaml::ScalarTag(n);
  // Integers go through read_int first, which understands hexadecimal and octal. Those beyond 64
  // bits fall through to the decimal parse below and lose precision instead of failing.
  if (tag == yaml::kIntTag) {
    int64_t i = 0;
    if (read_int(n, i)) {
      out = static_cast<double>(i);
      return true;
    }
  }
  if (tag != yaml::kFloatTag && tag != yaml::kIntTag) return false;
  std::string_view s = n.value;
  // The sign is taken off by hand because from_chars does not accept a leading plus.
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == ".inf" || s == ".Inf" || s == ".INF") {
    out = neg ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    return true;
  }
  if (s == ".nan" || s == ".NaN" || s == ".NAN") {
    out = std::numeric_limits<double>::quiet_NaN();
    return true;
  }
  double d = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), d);
  // A value outside the range of double, such as 1e999, sets an error code and is refused rather
  // than becoming infinity.
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return false;
  out = neg ? -d : d;
  return true;
}

std::vector<bool> check_duplicates(const yaml::Node& m, TypeErrors& errs) {
  size_t entries = m.content.size() / 2;
  std::vector<bool> dup(entries, false);
  if (entries < 2) return dup;
  if (entries <= 16) {
    // Small mappings (nearly all of them): compare with the earlier keys directly.
    for (size_t i = 1; i < entries; ++i) {
      const yaml::Node* k = yaml::Resolve(m.content[2 * i].get());
      if (k->kind != yaml::Kind::Scalar) continue;
      const std::string& key = key_text(*k);
      for (size_t j = 0; j < i; ++j) {
        const yaml::Node* e = yaml::Resolve(m.content[2 * j].get());
        if (e->kind != yaml::Kind::Scalar || dup[j] || key_text(*e) != key) continue;
        dup[i] = true;
        errs.Add(*k, fmt::format("mapping key \"{}\" already defined at line {}", key, e->line));
        break;
      }
    }
    return dup;
  }
  // The views borrow the nodes' own text, or the static empty string for a null key. This works
  // only because key_text returns a reference; a returned copy would leave them dangling.
  std::unordered_map<std::string_view, int> seen;
  seen.reserve(entries);
  for (size_t i = 0; i < entries; ++i) {
    const yaml::Node* k = yaml::Resolve(m.content[2 * i].get());
    if (k->kind != yaml::Kind::Scalar) continue;
    const std::string& key = key_text(*k);
    // emplace keeps the existing entry when the key is already there, so the stored line remains
    // that of the first occurrence.
    auto [it, fresh] = seen.emplace(key, k->line);
    if (!fresh) {
      dup[i] = true;
      errs.Add(*k, fmt::format("mapping key \"{}\" already defined at line {}", key, it->second));
    }
  }
  return dup;
}

// The result refers either to m or to the node now held by keep, so both must outlive its use.
// After a bad merge value the error is recorded and m is read unexpanded, which lets its other
// entries still be checked.
const yaml::Node& merged(const yaml::Node& m, yaml::NodePtr& keep, TypeErrors& errs) {
  auto with = yaml::WithMerges(m);
  if (!with.ok()) {
    errs.Add(m, "map merge requires map or sequence of maps as the value");
    return m;
  }
  if (!*with) return m;
  keep = std::move(*with);
  return *keep;
}

// Returns positions instead of sorted keys so that callers can reorder a parallel list of values:
// {"app10", "app2"} gives {1, 0}. The stable sort keeps the input order of keys that compare as
// equal.
std::vector<size_t> natural_order(const std::vector<std::string>& keys) {
  std::vector<size_t> idx(keys.size());
  std::iota(idx.begin(), idx.end(), 0);
  std::stable_sort(idx.begin(), idx.end(),
                   [&](size_t a, size_t b) { return yaml::NaturalLess(keys[a], keys[b]); });
  return idx;
}

// An absent comment leaves the node's own one alone and does not call extra(); a present but empty
// comment is still set.
void set_comments(yaml::Node& n, const CommentText& head, const CommentText& line, const CommentText& foot) {
  if (head) n.extra().head_comment = *head;
  if (line) n.extra().line_comment = *line;
  if (foot) n.extra().foot_comment = *foot;
}

}  // namespace detail
}  // namespace vyx::pkg::types
