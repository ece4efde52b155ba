/*
 * Defines, stores, parses and prints command-line flags. Each definition function wraps a typed
 * value, which writes to the caller's variable or to storage of its own, and passes it to add,
 * which registers it in the set. ParseFlags walks the words, looks flags up and sends their texts
 * through SetFlag to the value, returning the positional words; FlagUsages renders the set as help
 * text. Sets hold shared pointers to flags, so a flag placed in several sets has one value and one
 * Changed bit. Mistakes in a definition throw std::logic_error, while bad input comes back as an
 * error.
 */
#include "platform/cli/flags.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <stdexcept>

namespace vyx::platform::cli {

using common::New;

// Accepts just these spellings, so "yes", "on" or "tRUE" fail. The error has no flag name in it;
// SetFlag puts that in front.
Result<bool> ParseBool(std::string_view t) {
  if (t == "1" || t == "t" || t == "T" || t == "TRUE" || t == "true" || t == "True") return true;
  if (t == "0" || t == "f" || t == "F" || t == "FALSE" || t == "false" || t == "False") return false;
  return New(fmt::format("parsing \"{}\": invalid syntax", t));
}

// Splits at commas outside quotes: a,"b,c",d gives a / b,c / d. Empty text gives no fields, but
// "a," gives two, the second one empty.
Result<std::vector<std::string>> SplitList(std::string_view text) {
  std::vector<std::string> out;
  if (text.empty()) return out;
  std::string cur;
  bool quoted = false;
  // Remembers that the current field began with a quote, even after the quote closes. An empty cur
  // alone could not tell a finished "" from a field that has not started.
  bool was_quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (quoted) {
      if (c == '"') {
        // Inside quotes a doubled quote stands for one quote character, so "a""b" reads as a"b;
        // the extra step skips its second half.
        if (i + 1 < text.size() && text[i + 1] == '"') {
          cur += '"';
          ++i;
        } else {
          quoted = false;
        }
      } else {
        cur += c;
      }
    } else if (c == '"' && cur.empty() && !was_quoted) {
      quoted = true;
      was_quoted = true;
    } else if (c == ',') {
      out.push_back(std::move(cur));
      // Brings the moved-from string back to a known empty state before the next field is
      // collected.
      cur.clear();
      was_quoted = false;
    } else if (was_quoted) {
      return New(fmt::format("parsing \"{}\": extraneous text after a quoted field", text));
    } else {
      cur += c;
    }
  }
  if (quoted) return New(fmt::format("parsing \"{}\": unterminated quoted field", text));
  // The last field has no comma after it, so it is added here.
  out.push_back(std::move(cur));
  return out;
}

namespace {

// Storage: the caller's variable, or one held by the value itself.
template <class T>
class Holder {
 public:
  // A null p selects own_. Since p_ may point into the object itself, a holder must stay in place;
  // the values below are built inside a shared pointer and passed on by pointer, which keeps this
  // true.
  explicit Holder(T* p) : p_(p ? p : &own_) {}
  T& get() { return *p_; }
  const T& get() const { return *p_; }

 private:
  T own_{};
  T* p_;
};

class StringValue final : public Value {
 public:
  // Writes the default at once, so the caller's variable holds it even when no command line is
  // ever parsed. The other value types do the same.
  StringValue(std::string* p, std::string def) : h_(p) { h_.get() = std::move(def); }
  Error Set(const std::string& text) override {
    h_.get() = text;
    return nullptr;
  }
  std::string Type() const override { return "string"; }
  std::string String() const override { return h_.get(); }

 private:
  Holder<std::string> h_;
};

class BoolValue final : public Value {
 public:
  BoolValue(bool* p, bool def) : h_(p) { h_.get() = def; }
  Error Set(const std::string& text) override {
    auto b = ParseBool(text);
    if (!b) return b.error();
    h_.get() = *b;
    return nullptr;
  }
  std::string Type() const override { return "bool"; }
  std::string String() const override { return h_.get() ? "true" : "false"; }
  // Tells the parser that the flag stands alone: it takes no following word, and its bare form
  // means "true".
  bool IsBool() const override { return true; }

 private:
  Holder<bool> h_;
};

class IntValue final : public Value {
 public:
  IntValue(int* p, int def) : h_(p) { h_.get() = def; }
  Error Set(const std::string& text) override {
    // Needed because strtoll reads no digits from an empty text and stops at its end, which the
    // check below would take for a complete number 0.
    if (text.empty()) return New("parsing \"\": invalid syntax");
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
    // reject a good number.
    errno = 0;
    char* end = nullptr;
    // Base 0 takes the base from the prefix: "0x10" is 16 and "010" is 8.
    long long v = std::strtoll(text.c_str(), &end, 0);
    // The whole text must be used up, so "5s" fails. strtoll skips leading blanks by itself, hence
    // the extra test that rejects " 5".
    if (end != text.c_str() + text.size() || std::isspace(static_cast<unsigned char>(text[0]))) {
      return New(fmt::format("parsing \"{}\": invalid syntax", text));
    }
    // Checks the wide result before narrowing: 3000000000 fits in a long long but not in a 32-bit
    // int, and a cast alone would change the value.
    if (errno == ERANGE || v < INT_MIN || v > INT_MAX) {
      return New(fmt::format("parsing \"{}\": value out of range", text));
    }
    h_.get() = static_cast<int>(v);
    return nullptr;
  }
  std::string Type() const override { return "int"; }
  std::string String() const override { return std::to_string(h_.get()); }

 private:
  Holder<int> h_;
};

// A list: the first Set on the command line replaces the default, later ones append; each text
// is a comma-separated list.
class StringListValue final : public Value {
 public:
  StringListValue(std::vector<std::string>* p, std::vector<std::string> def) : h_(p) {
    h_.get() = std::move(def);
  }
  Error Set(const std::string& text) override {
    auto parts = SplitList(text);
    if (!parts) return parts.error();
    // Parsing comes first, so a malformed text leaves the list as it was. With default [x], the
    // texts "a,b" and then "c" give [a,b,c]. An empty text as the first one clears the default.
    if (!set_) {
      h_.get().clear();
      set_ = true;
    }
    for (auto& s : *parts) h_.get().push_back(std::move(s));
    return nullptr;
  }
  std::string Type() const override { return "strings"; }
  std::string String() const override {
    std::string out = "[";
    for (size_t i = 0; i < h_.get().size(); ++i) {
      if (i) out += ",";
      out += h_.get()[i];
    }
    return out + "]";
  }
  const std::vector<std::string>& get() const { return h_.get(); }

 private:
  Holder<std::vector<std::string>> h_;
  // Belongs to the value and is never reset, so parsing a second command line into the same flag
  // appends to the first result.
  bool set_ = false;
};

std::string FlagTitle(const Flag& f) {
  if (f.Shorthand.empty()) return "--" + f.Name;
  return "-" + f.Shorthand + ", --" + f.Name;
}

}  // namespace

// Every definition ends here. The value must not be null. All checks come before the flag is
// stored, so a throw leaves the set unchanged.
Flag& FlagSet::add(std::shared_ptr<Value> v, std::string name, std::string shorthand,
                   std::string usage) {
  if (name.empty()) throw std::logic_error("flag without a name");
  if (shorthand.size() > 1) {
    throw std::logic_error(fmt::format("flag shorthand \"{}\" is more than one character", shorthand));
  }
  if (Lookup(name)) throw std::logic_error(fmt::format("flag redefined: {}", name));
  if (!shorthand.empty() && LookupShort(shorthand[0])) {
    throw std::logic_error(fmt::format("unable to redefine shorthand \"{}\" for flag \"{}\"", shorthand, name));
  }
  auto f = std::make_shared<Flag>();
  f->Name = std::move(name);
  f->Shorthand = std::move(shorthand);
  f->Usage = std::move(usage);
  // Works as the default because the value's constructor has already stored it and nothing has
  // been parsed yet. The text is kept for the help, where later changes of the value must not
  // show.
  f->DefValue = v->String();
  f->Val = std::move(v);
  flags_.push_back(f);
  // The reference survives later additions, since the vector holds pointers and growing it does
  // not move the flags.
  return *f;
}

Flag& FlagSet::StringVar(std::string* p, std::string name, std::string shorthand, std::string def,
                         std::string usage) {
  return add(std::make_shared<StringValue>(p, std::move(def)), std::move(name), std::move(shorthand),
             std::move(usage));
}
Flag& FlagSet::BoolVar(bool* p, std::string name, std::string shorthand, bool def, std::string usage) {
  return add(std::make_shared<BoolValue>(p, def), std::move(name), std::move(shorthand), std::move(usage));
}
Flag& FlagSet::IntVar(int* p, std::string name, std::string shorthand, int def, std::string usage) {
  return add(std::make_shared<IntValue>(p, def), std::move(name), std::move(shorthand), std::move(usage));
}
Flag& FlagSet::StringListVar(std::vector<std::string>* p, std::string name, std::string shorthand,
                             std::vector<std::string> def, std::string usage) {
  return add(std::make_shared<StringListValue>(p, std::move(def)), std::move(name),
             std::move(shorthand), std::move(usage));
}
Flag& FlagSet::Var(std::shared_ptr<Value> v, std::string name, std::string shorthand,
                   std::string usage) {
  // Callers bring their own value here, so null is caught before add reads its text.
  if (!v) throw std::logic_error("flag without a value");
  return add(std::move(v), std::move(name), std::move(shorthand), std::move(usage));
}

// Shares the flag instead of copying it, so a value parsed through one set is seen in the other. A
// clash is no error here: the first flag stays and the new one is left out entirely, even when
// only its shorthand is taken.
bool FlagSet::AddFlag(const std::shared_ptr<Flag>& f) {
  if (!f || Lookup(f->Name)) return false;
  if (!f->Shorthand.empty() && LookupShort(f->Shorthand[0])) return false;
  flags_.push_back(f);
  return true;
}

Flag* FlagSet::Lookup(std::string_view name) const {
  for (const auto& f : flags_) {
    if (f->Name == name) return f.get();
  }
  return nullptr;
}

// Like Lookup, but gives shared ownership, as needed to hand the flag to AddFlag; null for an
// unknown name, which AddFlag answers with false.
std::shared_ptr<Flag> FlagSet::Shared(std::string_view name) const {
  for (const auto& f : flags_) {
    if (f->Name == name) return f;
  }
  return nullptr;
}

Flag* FlagSet::LookupShort(char c) const {
  for (const auto& f : flags_) {
    if (f->Shorthand.size() == 1 && f->Shorthand[0] == c) return f.get();
  }
  return nullptr;
}

namespace {
Result<Flag*> Need(const FlagSet& s, std::string_view name) {
  Flag* f = s.Lookup(name);
  if (!f) return New(fmt::format("no such flag -{}", name));
  return f;
}
}  // namespace

// Only records the mark; ParseFlags does not look at it, so checking is up to the caller, after
// parsing.
Error FlagSet::MarkRequired(std::string_view name) {
  auto f = Need(*this, name);
  if (!f) return f.error();
  (*f)->Required = true;
  return nullptr;
}
// Affects the help text and HasAvailable alone: lookups still find a hidden flag, so it can be
// given on the command line.
Error FlagSet::MarkHidden(std::string_view name) {
  auto f = Need(*this, name);
  if (!f) return f.error();
  (*f)->Hidden = true;
  return nullptr;
}
Error FlagSet::MarkDirname(std::string_view name) {
  auto f = Need(*this, name);
  if (!f) return f.error();
  (*f)->Dirname = true;
  return nullptr;
}

bool FlagSet::Changed(std::string_view name) const {
  Flag* f = Lookup(name);
  // An unknown name gives false, the same answer as a flag that was not set.
  return f && f->Changed;
}

namespace {
template <class T>
Result<Flag*> Typed(const FlagSet& s, std::string_view name, std::string_view type) {
  auto f = Need(s, name);
  if (!f) return f.error();
  // Tests the class of the value, not its type name: a value added through Var whose Type() also
  // says "string" is still refused.
  if (!dynamic_cast<const T*>((*f)->Val.get())) {
    return New(fmt::format("trying to get {} value of flag of type {}", type, (*f)->Val->Type()));
  }
  return *f;
}
}  // namespace

Result<std::string> FlagSet::GetString(std::string_view name) const {
  auto f = Typed<StringValue>(*this, name, "string");
  if (!f) return f.error();
  return (*f)->Val->String();
}
Result<bool> FlagSet::GetBool(std::string_view name) const {
  auto f = Typed<BoolValue>(*this, name, "bool");
  if (!f) return f.error();
  return (*f)->Val->String() == "true";
}
Result<int> FlagSet::GetInt(std::string_view name) const {
  auto f = Typed<IntValue>(*this, name, "int");
  if (!f) return f.error();
  // The text comes from std::to_string and is plain decimal within int range, so atoi cannot fail
  // on it; "0x10" was already turned into "16" by Set.
  return std::atoi((*f)->Val->String().c_str());
}
Result<std::vector<std::string>> FlagSet::GetStringList(std::string_view name) const {
  auto f = Typed<StringListValue>(*this, name, "strings");
  if (!f) return f.error();
  // The cast is valid because Typed has just checked the class. The list is read directly, as the
  // joined text could not be split back when an element contains a comma.
  return static_cast<const StringListValue*>((*f)->Val.get())->get();
}

namespace {
// The single way by which a value is changed, from the parser or from FlagSet::Set. Changed is set
// only after success, so a rejected text does not mark the flag.
Error SetFlag(Flag& f, const std::string& value) {
  if (Error e = f.Val->Set(value)) {
    return common::Wrap(fmt::format("invalid argument \"{}\" for \"{}\" flag: {}", value, FlagTitle(f),
                                    common::TextOf(e)),
                        e);
  }
  f.Changed = true;
  return nullptr;
}
}  // namespace

Error FlagSet::Set(std::string_view name, const std::string& value) {
  auto f = Need(*this, name);
  if (!f) return f.error();
  return SetFlag(**f, value);
}

std::vector<std::shared_ptr<Flag>> FlagSet::Sorted() const {
  // Sorts a copy of the pointers: the set keeps its order of definition, and the result still
  // refers to the live flags.
  auto out = flags_;
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a->Name < b->Name; });
  return out;
}

bool FlagSet::HasAvailable() const {
  return std::any_of(flags_.begin(), flags_.end(), [](const auto& f) { return !f->Hidden; });
}

// Flags and positional words may be mixed. Flags are applied as they are met, so after an error
// those before the faulty word keep their new values.
Result<std::vector<std::string>> ParseFlags(FlagSet& set, const std::vector<std::string>& words) {
  std::vector<std::string> args;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    // Ends flag parsing: the marker is dropped and the rest is positional, even words that begin
    // with a dash.
    if (w == "--") {
      args.insert(args.end(), words.begin() + static_cast<std::ptrdiff_t>(i) + 1, words.end());
      break;
    }
    // A lone "-" and an empty word are too short to be flags and count as arguments.
    if (w.size() < 2 || w[0] != '-') {
      args.push_back(w);
      continue;
    }
    if (w[1] == '-') {
      std::string body = w.substr(2);
      // Cuts at the first "=", so "--name=a=b" gives the value "a=b" and "--name=" an empty one.
      size_t eq = body.find('=');
      std::string name = body.substr(0, eq);
      Flag* f = set.Lookup(name);
      if (!f || name.empty()) return New(fmt::format("unknown flag: --{}", name));
      if (eq != std::string::npos) {
        if (Error e = SetFlag(*f, body.substr(eq + 1))) return e;
      } else if (f->Val->IsBool()) {
        if (Error e = SetFlag(*f, "true")) return e;
      } else if (i + 1 < words.size()) {
        // Takes the next word whatever it looks like, so "--dir --all" sets dir to "--all". The
        // increment keeps the outer loop from reading that word again.
        if (Error e = SetFlag(*f, words[++i])) return e;
      } else {
        return New(fmt::format("flag needs an argument: --{}", name));
      }
      continue;
    }
    // One or more shorthands: "-abc", "-pvalue", "-p value", "-p=value".
    for (size_t j = 1; j < w.size(); ++j) {
      char c = w[j];
      Flag* f = set.LookupShort(c);
      if (!f) return New(fmt::format("unknown shorthand flag: '{}' in {}", c, w));
      // Tested before the boolean case so that "-a=false" works; otherwise "=" would be looked up
      // as a shorthand.
      if (j + 1 < w.size() && w[j + 1] == '=') {
        if (Error e = SetFlag(*f, w.substr(j + 2))) return e;
        break;
      }
      if (f->Val->IsBool()) {
        if (Error e = SetFlag(*f, "true")) return e;
        // Goes on to the next letter of the same word: in "-ap demo" a becomes true and p then
        // takes "demo".
        continue;
      }
      if (j + 1 < w.size()) {
        // The first flag that needs a value takes the rest of the word, so "-pget" gives "get" and
        // no further letters are read as flags.
        if (Error e = SetFlag(*f, w.substr(j + 1))) return e;
        break;
      }
      if (i + 1 < words.size()) {
        if (Error e = SetFlag(*f, words[++i])) return e;
        break;
      }
      return New(fmt::format("flag needs an argument: '{}' in {}", c, w));
    }
  }
  return args;
}

namespace {
// Decides by text whether a default is worth showing; types without a rule here count as zero only
// when the text is empty.
bool IsZeroDefault(const Flag& f) {
  const std::string t = f.Val->Type();
  if (t == "bool") return f.DefValue == "false";
  if (t == "int") return f.DefValue == "0";
  if (t == "strings") return f.DefValue == "[]";
  return f.DefValue.empty();
}
}  // namespace

std::string FlagUsages(const FlagSet& set) {
  std::vector<std::pair<std::string, std::string>> lines;  // left column, usage
  size_t width = 0;
  for (const auto& f : set.Sorted()) {
    if (f->Hidden) continue;
    // Both forms put the name at column 8, so long names line up with or without a shorthand.
    std::string left = f->Shorthand.empty() ? "      --" + f->Name : "  -" + f->Shorthand + ", --" + f->Name;
    std::string type = f->Val->Type();
    if (!f->Val->IsBool() && !type.empty()) left += " " + type;
    std::string usage = f->Usage;
    if (!IsZeroDefault(*f)) {
      if (type == "string") {
        usage += fmt::format(" (default \"{}\")", f->DefValue);
      } else {
        usage += fmt::format(" (default {})", f->DefValue);
      }
    }
    // Measured over the visible flags only, and complete before the first line is written, which
    // is why the lines are collected first.
    width = std::max(width, left.size());
    lines.emplace_back(std::move(left), std::move(usage));
  }
  std::string out;
  for (auto& [left, usage] : lines) {
    // With "  -p, --project string" as the widest at 22 characters, "  -h, --help" at 12 gets 13
    // blanks, so all usage texts start at column 25.
    std::string pad(width - left.size() + 3, ' ');
    // Continuation lines of a multi-line usage text line up with its first line.
    std::string indented;
    for (char c : usage) {
      indented += c;
      if (c == '\n') indented += std::string(width + 3, ' ');
    }
    out += left + pad + indented + "\n";
  }
  return out;
}

}  // namespace vyx::platform::cli
