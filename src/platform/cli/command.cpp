/*
 * Runs a tree of commands from a list of words. Execute adds the default help and completion
 * commands, lets Find walk down the tree to the command the words name, and passes the remaining
 * words to executeFound, which parses flags, checks arguments and calls the hooks and Run in a
 * fixed order. Flags, output streams and the persistent hook are looked up through the parent
 * links, so a setting on one command serves those below it. The usage and help texts and the bash
 * completion script are made from the same tree.
 */
#include "platform/cli/command.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <iostream>
#include <set>
#include <stdexcept>

namespace vyx::platform::cli {

using common::New;

// Reports the first stray word as an unknown command, in the same words executeFound uses for a
// command that cannot run.
ArgsRule NoArgs() {
  return [](Command& cmd, const ArgList& args) -> Error {
    if (!args.empty()) {
      return New(fmt::format("unknown command \"{}\" for \"{}\"", args[0], cmd.CommandPath()));
    }
    return nullptr;
  };
}

ArgsRule ArbitraryArgs() {
  return [](Command&, const ArgList&) -> Error { return nullptr; };
}

// The count must match exactly: with `n` 2 and three words the error reads "accepts 2 arg(s),
// received 3".
ArgsRule ExactArgs(int n) {
  return [n](Command&, const ArgList& args) -> Error {
    if (static_cast<int>(args.size()) != n) {
      return New(fmt::format("accepts {} arg(s), received {}", n, args.size()));
    }
    return nullptr;
  };
}

ArgsRule MaximumNArgs(int n) {
  return [n](Command&, const ArgList& args) -> Error {
    if (static_cast<int>(args.size()) > n) {
      return New(fmt::format("accepts at most {} arg(s), received {}", n, args.size()));
    }
    return nullptr;
  };
}

ArgsRule MinimumNArgs(int n) {
  return [n](Command&, const ArgList& args) -> Error {
    if (static_cast<int>(args.size()) < n) {
      return New(fmt::format("requires at least {} arg(s), only received {}", n, args.size()));
    }
    return nullptr;
  };
}

// `flags_` holds flags for this command alone, `pflags_` those that commands below it also inherit
// through InheritedFlags.
Command::Command() : flags_(std::make_shared<FlagSet>()), pflags_(std::make_shared<FlagSet>()) {}

// The child is shared but its link back is a plain pointer, so the parent must stay in place for
// as long as the child is used. Adding a child to a second parent redirects that link, and with it
// the child's path and inherited flags.
void Command::AddCommand(std::shared_ptr<Command> child) {
  if (!child || child.get() == this) throw std::logic_error("a command cannot be its own child");
  child->parent_ = this;
  children_.push_back(std::move(child));
  sorted_ = false;
}

// Sorts `children_` in place on first use after an addition; equal names keep their order. The
// result is a reference to the live list, so no command may be added while a caller loops over it.
// Changing a child's `Use` later does not cause a new sort.
const std::vector<std::shared_ptr<Command>>& Command::Commands() {
  if (!sorted_) {
    std::stable_sort(children_.begin(), children_.end(),
                     [](const auto& a, const auto& b) { return a->Name() < b->Name(); });
    sorted_ = true;
  }
  return children_;
}

Command* Command::Root() {
  Command* c = this;
  while (c->parent_) c = c->parent_;
  return c;
}

void Command::AddGroup(Group g) { groups_.push_back(std::move(g)); }

bool Command::ContainsGroup(const std::string& id) const {
  return std::any_of(groups_.begin(), groups_.end(), [&](const Group& g) { return g.ID == id; });
}

std::shared_ptr<Command> Command::Snapshot() const { return std::make_shared<Command>(*this); }

// The first word of `Use`: "help [command]" gives "help". Without a space, find returns npos and
// the whole text is the name.
std::string Command::Name() const {
  size_t sp = Use.find(' ');
  return Use.substr(0, sp);
}

bool Command::HasAlias(const std::string& s) const {
  return std::find(Aliases.begin(), Aliases.end(), s) != Aliases.end();
}

std::string Command::NameAndAliases() const {
  std::string out = Name();
  for (const auto& a : Aliases) out += ", " + a;
  return out;
}

// Builds from the root down, so a nested command gives a path like "app remote add".
std::string Command::CommandPath() const {
  if (parent_) return parent_->CommandPath() + " " + Name();
  return Name();
}

// Uses the full `Use` text, with its argument hints, after the parent's path. A `Use` that already
// places "[flags]" itself does not get a second one.
std::string Command::UseLine() const {
  std::string line = parent_ ? parent_->CommandPath() + " " + Use : Use;
  if (HasAvailableFlags() && line.find("[flags]") == std::string::npos) line += " [flags]";
  return line;
}

// A command that cannot run still counts when something below it does, found by recursion through
// HasAvailableSubCommands. The default help command is left out, so it does not by itself make its
// parent look as if it had subcommands; UsageString lists it separately.
bool Command::IsAvailableCommand() {
  if (Hidden || is_default_help_) return false;
  return Runnable() || HasAvailableSubCommands();
}

bool Command::HasAvailableSubCommands() {
  for (const auto& c : Commands()) {
    if (c->IsAvailableCommand()) return true;
  }
  return false;
}

// True for a command that exists just for its help text: it cannot run, is not hidden, and the
// same holds for everything below it. A leaf without Run passes, as its loop is empty.
bool Command::IsAdditionalHelpTopicCommand() {
  if (Runnable() || Hidden) return false;
  for (const auto& c : Commands()) {
    if (!c->IsAdditionalHelpTopicCommand()) return false;
  }
  return true;
}

// The set is built anew, but its flags are the command's own. ValidateRequiredFlags relies on
// this: it builds another set and still sees which flags the parser marked as changed.
FlagSet Command::LocalFlags() const {
  FlagSet s;
  for (const auto& f : flags_->All()) s.AddFlag(f);
  for (const auto& f : pflags_->All()) s.AddFlag(f);
  return s;
}

// Goes from the nearest parent up to the root. A local flag hides an inherited one with the same
// name or the same shorthand, and a shorthand clash drops the whole flag: a local "-v" removes a
// parent's "--verbose, -v" altogether.
FlagSet Command::InheritedFlags() const {
  FlagSet local = LocalFlags();
  FlagSet s;
  for (const Command* p = parent_; p; p = p->parent_) {
    for (const auto& f : p->pflags_->All()) {
      if (local.Lookup(f->Name)) continue;
      if (!f->Shorthand.empty() && local.LookupShort(f->Shorthand[0])) continue;
      s.AddFlag(f);
    }
  }
  return s;
}

FlagSet Command::AllFlags() const {
  FlagSet s = LocalFlags();
  FlagSet inherited = InheritedFlags();
  for (const auto& f : inherited.All()) s.AddFlag(f);
  return s;
}

// Can be called repeatedly, since an existing "help" flag, inherited ones included, is left alone.
// When "-h" is already taken, only the long form is added.
void Command::InitDefaultHelpFlag() {
  FlagSet all = AllFlags();
  if (all.Lookup("help")) return;
  std::string sh = all.LookupShort('h') ? "" : "h";
  flags_->Bool("help", sh, false, "help for " + Name());
}

// Does nothing for a command without children or one that has its own "help", which also makes
// repeated calls harmless.
void Command::InitDefaultHelpCmd() {
  if (children_.empty()) return;
  for (const auto& c : children_) {
    if (c->Name() == "help") return;
  }
  auto help = std::make_shared<Command>();
  help->Use = "help [command]";
  help->Short = "Help about any command";
  help->Long = fmt::format(
      "Help provides help for any command in the application.\n"
      "Simply type {} help [path to command] for full details.",
      Name());
  help->GroupID = help_group_;
  help->is_default_help_ = true;
  help->Run = [](Command& cmd, const ArgList& args) -> Error {
    Command* root = cmd.Root();
    auto [target, rest] = root->Find(args);
    bool found = true;
    // Find hands back the words it could not match. For "help remote bogus" it stops at "remote"
    // with "bogus" left over, so the topic is unknown; leftover flags are ignored.
    for (const auto& w : rest) {
      if (!w.empty() && w[0] != '-') found = false;
    }
    if (!found) {
      cmd.OutOrStdout() << fmt::format("Unknown help topic \"{}\"\n", fmt::join(args, " "));
      // An unknown topic shows the root's help and still returns no error.
      target = root;
    }
    // The target has not gone through executeFound, which would have added the flag; without this
    // its help would not list "--help".
    target->InitDefaultHelpFlag();
    target->Help();
    return nullptr;
  };
  AddCommand(std::move(help));
}

namespace {

// Every command path below (and including) c with its child names and flag names, for the shell
// completion script.
void CompletionCases(Command& c, std::string& out) {
  // Added first so that "--help" is among the suggestions for every path.
  c.InitDefaultHelpFlag();
  std::vector<std::string> words;
  for (const auto& k : c.Commands()) {
    if (k->IsAvailableCommand()) words.push_back(k->Name());
  }
  for (const auto& f : c.AllFlags().Sorted()) {
    if (f->Hidden) continue;
    words.push_back("--" + f->Name);
  }
  // Writes one case branch per path, such as "app remote") words="add list --help" ;; for a
  // command with two children.
  out += fmt::format("    \"{}\") words=\"{}\" ;;\n", c.CommandPath(), fmt::join(words, " "));
  for (const auto& k : c.Commands()) {
    if (k->IsAvailableCommand()) CompletionCases(*k, out);
  }
}

}  // namespace

// A "completion" command the program defines itself takes precedence over this one.
void Command::InitDefaultCompletionCmd() {
  if (DisableDefaultCompletionCmd || children_.empty()) return;
  for (const auto& c : children_) {
    if (c->Name() == "completion") return;
  }
  auto comp = std::make_shared<Command>();
  comp->Use = "completion [bash]";
  comp->Short = "Generate the autocompletion script for bash";
  comp->Long = fmt::format(
      "Generate the autocompletion script for {0} for the bash shell.\n\n"
      "To load completions in your current shell session:\n\n"
      "\tsource <({0} completion bash)\n",
      Name());
  comp->Hidden = HiddenDefaultCompletionCmd;
  comp->GroupID = completion_group_;
  // The shell may be left out: no argument gives the bash script too.
  comp->Args = [](Command&, const ArgList& args) -> Error {
    if (args.size() > 1) return New(fmt::format("accepts at most 1 arg(s), received {}", args.size()));
    if (args.size() == 1 && args[0] != "bash") {
      return New(fmt::format("unsupported shell \"{}\"", args[0]));
    }
    return nullptr;
  };
  comp->Run = [](Command& cmd, const ArgList&) -> Error {
    Command* root = cmd.Root();
    std::string fn = "__" + root->Name() + "_complete";
    // Makes the name usable as a shell function: "my-app" becomes "__my_app_complete".
    for (char& ch : fn) {
      if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    }
    std::string cases;
    CompletionCases(*root, cases);
    // The script joins the words before the cursor, minus flags, into a command path and picks
    // that path's suggestions. For an unknown path the list is empty, and "-o default" makes bash
    // fall back to file names.
    cmd.OutOrStdout() << "# bash completion for " << root->Name() << "\n"
                      << fn << "() {\n"
                      << "  local cur path words w\n"
                      << "  cur=\"${COMP_WORDS[COMP_CWORD]}\"\n"
                      << "  path=\"" << root->Name() << "\"\n"
                      << "  for w in \"${COMP_WORDS[@]:1:COMP_CWORD-1}\"; do\n"
                      << "    case \"$w\" in -*) ;; *) path=\"$path $w\" ;; esac\n"
                      << "  done\n"
                      << "  case \"$path\" in\n"
                      << cases << "    *) words=\"\" ;;\n"
                      << "  esac\n"
                      << "  COMPREPLY=($(compgen -W \"$words\" -- \"$cur\"))\n"
                      << "}\n"
                      << "complete -o default -F " << fn << " " << root->Name() << "\n";
    return nullptr;
  };
  AddCommand(std::move(comp));
}

// Returns the deepest command the words lead to and the words left for it, in order. If "--config"
// takes a value, "--config f remote add x" gives the command "add" with "--config f x" left. Flags
// are looked up on the command reached so far, so one defined further down is not yet known here.
std::pair<Command*, ArgList> Command::Find(const ArgList& words) {
  Command* cur = this;
  ArgList rest;
  size_t i = 0;
  for (; i < words.size(); ++i) {
    const std::string& w = words[i];
    // "--" ends the search and stays in the remaining words, so the flag parser sees it as well.
    if (w == "--") break;
    // A lone "-" is no flag; it is treated like a plain word.
    if (w.size() >= 2 && w[0] == '-') {
      rest.push_back(w);
      // Skip the value of a flag that takes one and was not given with "=" or attached.
      FlagSet all = cur->AllFlags();
      Flag* f = nullptr;
      if (w[1] == '-') {
        if (w.find('=') == std::string::npos) f = all.Lookup(std::string_view(w).substr(2));
      } else if (w.find('=') == std::string::npos) {
        // In a group of short flags only the last can take the next word: in "-vp 80", with "-v" a
        // switch, "p" gets "80".
        f = all.LookupShort(w.back());
        // "-pVALUE": the value is attached when an earlier letter takes a value.
        for (size_t j = 1; f && j + 1 < w.size(); ++j) {
          Flag* g = all.LookupShort(w[j]);
          if (!g || !g->Val->IsBool()) f = nullptr;
        }
      }
      // Moves the value along with its flag; otherwise "--name add" could be taken for the
      // subcommand "add".
      if (f && !f->Val->IsBool() && i + 1 < words.size()) rest.push_back(words[++i]);
      continue;
    }
    Command* next = nullptr;
    for (const auto& c : cur->children_) {
      if (c->Name() == w || c->HasAlias(w)) {
        next = c.get();
        break;
      }
    }
    // The first word that names no child ends the search, so later words stay arguments even if
    // they match a command's name.
    if (!next) break;
    cur = next;
  }
  rest.insert(rest.end(), words.begin() + static_cast<std::ptrdiff_t>(i), words.end());
  return {cur, rest};
}

// Meant to be called on the root, because Find starts at this command. A child with an undefined
// group is a mistake in the program rather than in the input, so it throws instead of returning an
// Error.
Error Command::Execute(const ArgList& words, Command** executed) {
  for (const auto& c : children_) {
    if (!c->GroupID.empty() && !ContainsGroup(c->GroupID)) {
      throw std::logic_error(fmt::format("group id '{}' is not defined for subcommand '{}'", c->GroupID,
                                         c->CommandPath()));
    }
  }
  InitDefaultHelpCmd();
  InitDefaultCompletionCmd();
  auto [cmd, rest] = Find(words);
  // Set before the command runs, so the caller knows which command it was even when it fails.
  if (executed) *executed = cmd;
  return cmd->executeFound(rest);
}

// A command without a rule accepts any arguments.
Error Command::ValidateArgs(const ArgList& args) {
  if (!Args) return nullptr;
  return Args(*this, args);
}

// Names all missing flags at once, each in its own quotes: required flag(s) "a", "b" not set.
Error Command::ValidateRequiredFlags() const {
  std::vector<std::string> missing;
  for (const auto& f : AllFlags().Sorted()) {
    if (f->Required && !f->Changed) missing.push_back(f->Name);
  }
  if (missing.empty()) return nullptr;
  return New(fmt::format("required flag(s) \"{}\" not set", fmt::join(missing, "\", \"")));
}

Error Command::executeFound(const ArgList& words) {
  // Has to come before AllFlags, or the parser would not know "--help".
  InitDefaultHelpFlag();
  FlagSet all = AllFlags();
  auto parsed = ParseFlags(all, words);
  if (!parsed) return parsed.error();
  const ArgList& args = *parsed;

  // Checked ahead of arguments and required flags, so "--help" works on an incomplete command
  // line. A flag that fails to parse is still reported first.
  if (all.Changed("help")) {
    Help();
    return nullptr;
  }
  // A command that only groups others shows its help when called bare, but a leftover word means a
  // mistyped subcommand.
  if (!Runnable()) {
    if (!args.empty()) {
      return New(fmt::format("unknown command \"{}\" for \"{}\"", args[0], CommandPath()));
    }
    Help();
    return nullptr;
  }
  if (Error e = ValidateArgs(args)) return e;
  // Only the nearest hook runs: a command's own PersistentPreRun replaces its parents'. It
  // receives the command being executed, not the one that defines it.
  for (Command* p = this; p; p = p->parent_) {
    if (p->PersistentPreRun) {
      if (Error e = p->PersistentPreRun(*this, args)) return e;
      break;
    }
  }
  if (PreRun) {
    if (Error e = PreRun(*this, args)) return e;
  }
  // Comes after the hooks, so an error from a hook is reported before a missing flag.
  if (Error e = ValidateRequiredFlags()) return e;
  if (Error e = Run(*this, args)) return e;
  // Reached only when Run succeeded, so it is no place for cleanup that must happen on failure.
  if (PostRun) {
    if (Error e = PostRun(*this, args)) return e;
  }
  return nullptr;
}

// The nearest command with a stream set wins, so setting one on the root covers the whole tree.
std::ostream& Command::OutOrStdout() const {
  for (const Command* c = this; c; c = c->parent_) {
    if (c->out_) return *c->out_;
  }
  return std::cout;
}

std::ostream& Command::ErrOrStderr() const {
  for (const Command* c = this; c; c = c->parent_) {
    if (c->err_) return *c->err_;
  }
  return std::cerr;
}

namespace {

std::string TrimRight(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\t' || s.back() == '\r')) {
    s.pop_back();
  }
  return s;
}

// `width` must be at least the longest name's length, or the unsigned subtraction wraps around.
// With width 10, "help" is followed by 9 spaces, which puts the descriptions in one column.
std::string Listed(const std::vector<Command*>& cmds, size_t width) {
  std::string out;
  for (Command* c : cmds) {
    std::string name = c->Name();
    out += "\n  " + name + std::string(width - name.size() + 3, ' ') + c->Short;
  }
  return out;
}

}  // namespace

// Each section brings its own leading blank line and has no trailing one, so a section can be left
// out without leaving a gap; the single final newline is added at the end.
std::string Command::UsageString() {
  std::string out = "Usage:";
  if (Runnable()) out += "\n  " + UseLine();
  bool subs = HasAvailableSubCommands();
  if (subs) out += "\n  " + CommandPath() + " [command]";
  if (!Aliases.empty()) out += "\n\nAliases:\n  " + NameAndAliases();
  if (HasExample()) out += "\n\nExamples:\n" + TrimRight(Example);
  if (subs) {
    // Listed: available commands and the help command, by name, under their group's title.
    std::vector<Command*> listed;
    // Measured over all listed commands, not per group, so that the columns line up across groups.
    size_t width = 0;
    for (const auto& c : Commands()) {
      if (c->IsAvailableCommand() || c->is_default_help_) {
        listed.push_back(c.get());
        width = std::max(width, c->Name().size());
      }
    }
    if (groups_.empty()) {
      out += "\n\nAvailable Commands:" + Listed(listed, width);
    } else {
      for (const auto& g : groups_) {
        std::vector<Command*> in;
        for (Command* c : listed) {
          if (c->GroupID == g.ID) in.push_back(c);
        }
        // Groups appear in the order they were added, and one with no listed command gets no
        // title.
        if (!in.empty()) out += "\n\n" + g.Title + Listed(in, width);
      }
      std::vector<Command*> rest;
      for (Command* c : listed) {
        // Also catches commands whose group is not defined here, which would otherwise be missing
        // from the list.
        if (c->GroupID.empty() || !ContainsGroup(c->GroupID)) rest.push_back(c);
      }
      if (!rest.empty()) out += "\n\nAdditional Commands:" + Listed(rest, width);
    }
  }
  FlagSet local = LocalFlags();
  if (local.HasAvailable()) out += "\n\nFlags:\n" + TrimRight(FlagUsages(local));
  FlagSet inherited = InheritedFlags();
  if (inherited.HasAvailable()) out += "\n\nGlobal Flags:\n" + TrimRight(FlagUsages(inherited));
  if (subs) {
    out += fmt::format("\n\nUse \"{} [command] --help\" for more information about a command.", CommandPath());
  }
  return out + "\n";
}

// `Long` is preferred over `Short`. A pure help topic, with neither Run nor children, shows just
// its text without a usage part.
std::string Command::HelpString() {
  std::string out;
  std::string top = TrimRight(Long.empty() ? Short : Long);
  if (!top.empty()) out += top + "\n\n";
  if (Runnable() || HasSubCommands()) out += UsageString();
  return out;
}

void Command::Help() { OutOrStdout() << HelpString(); }

}  // namespace vyx::platform::cli
