// The command tree: commands with use text, aliases, help texts, groups, argument rules, hooks,
// local and persistent flags and children; finding a command from the command line, running it,
// and the generated help and usage text.
//
// Running a command (Execute on the root):
//   1. the default help command ("help [command]") and the hidden-able completion command are added
//      to a root that has children; every command gets a "-h, --help" flag;
//   2. the command is found from the leading non-flag words (Find);
//   3. its flags (own, then inherited persistent ones not shadowed by its own) are parsed;
//   4. with --help, or when the command has no run of its own, its help is printed and the run
//      succeeds; a command without a run given arguments fails with "unknown command";
//   5. then: the argument rule, the nearest persistent pre-run (the command's own, else the nearest
//      ancestor's; only that one), the pre-run, the required-flag check, the run, the post-run.
// The framework prints no error and no usage text of its own: errors are returned to the caller.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "common/base/errors.h"
#include "platform/cli/flags.h"

namespace vyx::platform::cli {

class Command;

using ArgList = std::vector<std::string>;
// A hook or a run: the command being run and its positional arguments.
using Hook = std::function<Error(Command& cmd, const ArgList& args)>;
// An argument rule: an error when the arguments do not fit.
using ArgsRule = std::function<Error(Command& cmd, const ArgList& args)>;

// Argument rules with their fixed error texts.
ArgsRule NoArgs();                 // "unknown command %q for %q" (first argument, command path)
ArgsRule ArbitraryArgs();          // never fails
ArgsRule ExactArgs(int n);         // "accepts %d arg(s), received %d"
ArgsRule MaximumNArgs(int n);      // "accepts at most %d arg(s), received %d"
ArgsRule MinimumNArgs(int n);      // "requires at least %d arg(s), only received %d"

struct Group {
  std::string ID;
  std::string Title;
};

class Command {
 public:
  Command();
  // A copy shares children, flag sets and the parent with the original; it owns its own list of
  // children (see Snapshot).
  Command(const Command&) = default;
  Command& operator=(const Command&) = default;

  // ----- the record -----
  std::string Use;      // "name [args]": the first word is the name
  std::vector<std::string> Aliases;
  std::string Short;    // one line, shown in lists
  std::string Long;     // shown at the top of the command's help
  std::string Example;  // shown under "Examples:" as written
  std::string GroupID;  // one of the parent's groups, or empty
  bool Hidden = false;  // left out of help lists and reference pages
  ArgsRule Args;        // absent: any arguments are accepted
  Hook PersistentPreRun;
  Hook PreRun;
  Hook Run;
  Hook PostRun;

  // Settings of the root's default commands.
  bool HiddenDefaultCompletionCmd = false;
  bool DisableDefaultCompletionCmd = false;

  // ----- the tree -----
  // Appends children (their parent becomes this command).
  void AddCommand(std::shared_ptr<Command> child);
  // The children, sorted by name (the list is sorted in place the first time after a change).
  const std::vector<std::shared_ptr<Command>>& Commands();
  Command* Parent() const { return parent_; }
  bool HasParent() const { return parent_ != nullptr; }
  Command* Root();
  void AddGroup(Group g);
  const std::vector<Group>& Groups() const { return groups_; }
  bool ContainsGroup(const std::string& id) const;
  // The group of the default help command (and of the completion command).
  void SetHelpCommandGroupID(std::string id) { help_group_ = std::move(id); }
  void SetCompletionCommandGroupID(std::string id) { completion_group_ = std::move(id); }
  // A record copy of this command with a copy of its list of children at this moment; children,
  // flag sets and parent links are shared with the live tree.
  std::shared_ptr<Command> Snapshot() const;

  // ----- names and texts -----
  std::string Name() const;
  bool HasAlias(const std::string& s) const;
  // "name, alias1, alias2".
  std::string NameAndAliases() const;
  // Names from the root down to this command, separated by single blanks.
  std::string CommandPath() const;
  // The parent's path and the use text, plus " [flags]" when the command has flags to show and
  // the use text does not already say so.
  std::string UseLine() const;
  bool Runnable() const { return static_cast<bool>(Run); }
  bool HasSubCommands() const { return !children_.empty(); }
  bool HasExample() const { return !Example.empty(); }
  // Not hidden, and runnable or with at least one available child. The default help command is
  // never available.
  bool IsAvailableCommand();
  bool HasAvailableSubCommands();
  // Not runnable, not hidden, and every child (if any) a help topic too.
  bool IsAdditionalHelpTopicCommand();

  // ----- flags -----
  // Flags that this command alone parses.
  FlagSet& Flags() { return *flags_; }
  // Flags that this command and every command below it parse.
  FlagSet& PersistentFlags() { return *pflags_; }
  // Own flags (local and persistent, with the help flag once added).
  FlagSet LocalFlags() const;
  // Persistent flags of the ancestors, nearest first, leaving out names this command declares.
  FlagSet InheritedFlags() const;
  // Everything this command parses: LocalFlags then InheritedFlags.
  FlagSet AllFlags() const;
  bool HasAvailableLocalFlags() const { return LocalFlags().HasAvailable(); }
  bool HasAvailableInheritedFlags() const { return InheritedFlags().HasAvailable(); }
  bool HasAvailableFlags() const { return AllFlags().HasAvailable(); }
  // Adds "-h, --help" ("help for NAME") to the own flags when no flag "help" exists; the shorthand
  // only when "h" is free.
  void InitDefaultHelpFlag();
  // Adds the "help [command]" child to a command with children, once.
  void InitDefaultHelpCmd();
  // Adds the hidden-able "completion" child to a command with children, once.
  void InitDefaultCompletionCmd();

  // ----- running -----
  // Finds the command named by the leading non-flag words (a value of a flag that takes one is
  // skipped with it; "--" ends the search) and returns it with the words that were not command
  // names, flags included. Never fails: a word that names no child stops the search.
  std::pair<Command*, ArgList> Find(const ArgList& words);
  // Runs the command line (the words after the program name) from this command as the root.
  // `executed`, when given, receives the command that ran (or was found).
  Error Execute(const ArgList& words, Command** executed = nullptr);
  // The rule of this command, or the default (any arguments).
  Error ValidateArgs(const ArgList& args);
  // Error "required flag(s) \"a\", \"b\" not set" when required flags of this command (own or
  // inherited) were not set on the command line.
  Error ValidateRequiredFlags() const;

  // ----- output -----
  void SetOut(std::ostream* out) { out_ = out; }
  void SetErr(std::ostream* err) { err_ = err; }
  std::ostream& OutOrStdout() const;
  std::ostream& ErrOrStderr() const;
  std::string UsageString();
  std::string HelpString();
  // Writes HelpString() to OutOrStdout().
  void Help();

 private:
  Error executeFound(const ArgList& words);

  std::vector<std::shared_ptr<Command>> children_;
  bool sorted_ = false;
  Command* parent_ = nullptr;
  std::vector<Group> groups_;
  std::string help_group_;
  std::string completion_group_;
  std::shared_ptr<FlagSet> flags_;
  std::shared_ptr<FlagSet> pflags_;
  bool is_default_help_ = false;
  std::ostream* out_ = nullptr;
  std::ostream* err_ = nullptr;
};

}  // namespace vyx::platform::cli
