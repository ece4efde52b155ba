// Command-line flags: typed values, flag records, flag sets, GNU-style parsing and the help listing
// of a flag set. A flag's value is shared between every set that holds the flag, so a persistent
// flag declared on one command and inherited by another is the same object in both.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/errors.h"

namespace vyx::platform::cli {

// A flag's value: parsed from text by Set, described by Type (the word shown in help, empty for
// booleans) and shown by String.
class Value {
 public:
  virtual ~Value() = default;
  virtual Error Set(const std::string& text) = 0;
  virtual std::string Type() const = 0;
  virtual std::string String() const = 0;
  // True when a bare "--name" means "--name=true" (boolean values).
  virtual bool IsBool() const { return false; }
};

// Parses the words 1, t, T, TRUE, true, True (true) and 0, f, F, FALSE, false, False (false);
// any other text is an error.
Result<bool> ParseBool(std::string_view text);

// Splits a comma-separated list; a field in double quotes may hold commas ("a,\"b,c\"" gives a and
// b,c). An empty text gives no fields.
Result<std::vector<std::string>> SplitList(std::string_view text);

struct Flag {
  std::string Name;       // long name, used as --Name
  std::string Shorthand;  // one character or empty, used as -S
  std::string Usage;      // help text
  std::string DefValue;   // the value's text when the flag was declared
  std::shared_ptr<Value> Val;
  bool Changed = false;   // set on the command line
  bool Hidden = false;    // left out of help
  bool Required = false;  // the run fails when it was not set
  bool Dirname = false;   // completion should offer directory names (no effect on parsing)
};

// Flags in declaration order, looked up by long or short name.
class FlagSet {
 public:
  // Typed declarations. A bound variable receives the default at once; without one the value is
  // held by the flag and read back with the getters below. A long name declared twice, or a
  // shorthand longer than one character, is a programming error (std::logic_error).
  Flag& StringVar(std::string* p, std::string name, std::string shorthand, std::string def,
                  std::string usage);
  Flag& BoolVar(bool* p, std::string name, std::string shorthand, bool def, std::string usage);
  Flag& IntVar(int* p, std::string name, std::string shorthand, int def, std::string usage);
  Flag& StringListVar(std::vector<std::string>* p, std::string name, std::string shorthand,
                      std::vector<std::string> def, std::string usage);
  Flag& String(std::string name, std::string shorthand, std::string def, std::string usage) {
    return StringVar(nullptr, std::move(name), std::move(shorthand), std::move(def), std::move(usage));
  }
  Flag& Bool(std::string name, std::string shorthand, bool def, std::string usage) {
    return BoolVar(nullptr, std::move(name), std::move(shorthand), def, std::move(usage));
  }
  Flag& Int(std::string name, std::string shorthand, int def, std::string usage) {
    return IntVar(nullptr, std::move(name), std::move(shorthand), def, std::move(usage));
  }
  Flag& StringList(std::string name, std::string shorthand, std::vector<std::string> def,
                   std::string usage) {
    return StringListVar(nullptr, std::move(name), std::move(shorthand), std::move(def),
                         std::move(usage));
  }
  // A custom value; its current String() is the default.
  Flag& Var(std::shared_ptr<Value> v, std::string name, std::string shorthand, std::string usage);

  // Adds an existing flag (shared, not copied), only when neither its long name nor its shorthand
  // is taken already; this is how a command's own flag shadows an inherited one of the same name.
  // Returns whether it was added.
  bool AddFlag(const std::shared_ptr<Flag>& f);

  Flag* Lookup(std::string_view name) const;
  // The owning pointer of a flag, for holders that must keep it alive (null when unknown).
  std::shared_ptr<Flag> Shared(std::string_view name) const;
  Flag* LookupShort(char c) const;

  // Marks; an unknown name gives the error "no such flag -NAME".
  Error MarkRequired(std::string_view name);
  Error MarkHidden(std::string_view name);
  Error MarkDirname(std::string_view name);

  // Whether the named flag was set on the command line (false for an unknown name).
  bool Changed(std::string_view name) const;

  // Typed reads; a wrong type or an unknown name is an error.
  Result<std::string> GetString(std::string_view name) const;
  Result<bool> GetBool(std::string_view name) const;
  Result<int> GetInt(std::string_view name) const;
  Result<std::vector<std::string>> GetStringList(std::string_view name) const;

  // Sets a flag by name as the command line would (marks it changed).
  Error Set(std::string_view name, const std::string& value);

  // Declaration order.
  const std::vector<std::shared_ptr<Flag>>& All() const { return flags_; }
  // Byte order of long names.
  std::vector<std::shared_ptr<Flag>> Sorted() const;
  bool Empty() const { return flags_.empty(); }
  // Whether any flag is not hidden.
  bool HasAvailable() const;

 private:
  Flag& add(std::shared_ptr<Value> v, std::string name, std::string shorthand, std::string usage);
  std::vector<std::shared_ptr<Flag>> flags_;
};

// Parses command-line words against a set, GNU style: "--name=v", "--name v", "-n v", "-nv",
// "-n=v", "--bool", "--bool=false", grouped short booleans ("-ab"), flags and arguments mixed,
// and "--" ending the flags (a lone "-" is an argument). Returns the arguments in order.
// Errors: "unknown flag: --NAME", "unknown shorthand flag: 'c' in -WORD",
// "flag needs an argument: --NAME" (or "'c' in -WORD"), and
// "invalid argument \"V\" for \"-s, --NAME\" flag: REASON".
Result<std::vector<std::string>> ParseFlags(FlagSet& set, const std::vector<std::string>& words);

// The help listing of a set: one line per flag that is not hidden, in byte order of long names:
// two spaces and "-s, " (or six spaces without a shorthand), "--name", the type word for flags
// that take a value, the usage text in an aligned column and, when the default is not the zero
// value of the type, " (default V)" (a string default in double quotes). Every line ends in "\n".
// Help, usage and the reference-page generator all use this one listing.
std::string FlagUsages(const FlagSet& set);

}  // namespace vyx::platform::cli
