/*
 * Renders each documented command as one page of text and writes it to a flat directory. Each tree
 * function hands WriteTree a page function and a file-name function; WriteTree walks the tree,
 * children first, puts the optional prepended text in front and writes the file. A page is built
 * up in a string, section by section, and optional sections with nothing to show are left out.
 * Links are formed from command paths by the same character replacement as the file names, so the
 * two must change together.
 */
#include "commands/docs/generators.h"

#include <fmt/format.h>

#include <cerrno>
#include <fstream>
#include <nlohmann/json.hpp>
#include <system_error>
#include <vector>

#include "common/interror/interror.h"
#include "platform/fs/fs.h"

namespace vyx::commands::docs {
namespace {

using common::interror::E;
using platform::cli::FlagSet;
using platform::cli::FlagUsages;

// The name the reStructuredText footer gives as the pages' generator.
constexpr const char* kGeneratorName = "vyx";

std::string Replace(std::string s, char from, char to) {
  for (char& c : s) {
    if (c == from) c = to;
  }
  return s;
}

std::string Underscored(const std::string& s) { return Replace(s, ' ', '_'); }

std::string JoinTexts(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += sep;
    out += items[i];
  }
  return out;
}

// The lines of a text as a line scanner sees them: a final line end adds no empty line, and a
// carriage return before a line end is dropped.
std::vector<std::string> ScanLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // Drops a single carriage return, also from a last line that has no line end: "a\r\n\nb\r"
    // gives "a", "" and "b".
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    if (end == std::string_view::npos) break;
    // For a text that ends in a line end, start now equals the size and the loop stops, so no
    // empty line is added.
    start = end + 1;
  }
  return lines;
}

// WriteTree and the SEE ALSO sections both select children through this test, so a child is linked
// exactly when the walk from its parent writes a page for it.
bool Documented(Command& c) { return c.IsAvailableCommand() && !c.IsAdditionalHelpTopicCommand(); }

// The children that get pages, in name order.
std::vector<std::shared_ptr<Command>> DocumentedChildren(Command& cmd) {
  std::vector<std::shared_ptr<Command>> out;
  for (const auto& c : cmd.Commands()) {
    if (Documented(*c)) out.push_back(c);
  }
  return out;
}

void PrintOptionsMarkdownX(std::string& b, Command& cmd) {
  FlagSet local = cmd.LocalFlags();
  if (local.HasAvailable()) {
    b += "## Options\n\n```sass\n";
    for (const auto& line : ScanLines(FlagUsages(local))) {
      // Lines with fewer than two leading blanks are kept whole, so no text is cut off.
      b += line.starts_with("  ") ? line.substr(2) : line;
      b += "\n";
    }
    b += "```\n\n";
  }
  FlagSet inherited = cmd.InheritedFlags();
  if (inherited.HasAvailable()) {
    b += "## Options inherited from parent commands\n\n```sass\n";
    for (const auto& line : ScanLines(FlagUsages(inherited))) {
      // Here six leading blanks are removed or none: "      --out string" becomes "--out string",
      // while a line such as "  -p, --project string", with only two, keeps its indentation.
      b += line.size() > 5 && line.starts_with("      ") ? line.substr(6) : line;
      b += "\n";
    }
    b += "```\n\n";
  }
}

void PrintOptionsReST(std::string& b, Command& cmd) {
  FlagSet local = cmd.LocalFlags();
  if (!local.Empty()) {
    b += "Options\n~~~~~~~\n\n::\n\n";
    // The listing goes in without stripping, because a reStructuredText literal block after "::"
    // is recognised by its indentation.
    b += FlagUsages(local);
    b += "\n";
  }
  FlagSet inherited = cmd.InheritedFlags();
  if (!inherited.Empty()) {
    b += "Options inherited from parent commands\n";
    // 38 is the length of the heading above; a section underline must not be shorter than its
    // title, so change both together.
    b += std::string(38, '~');
    b += "\n\n::\n\n";
    b += FlagUsages(inherited);
    b += "\n";
  }
}

Error WriteFile(const std::string& path, const std::string& content) {
  // Binary mode keeps line ends as they were built on every platform, and truncation removes the
  // rest of a longer earlier page.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return common::New(fmt::format("open {}: {}", path, std::generic_category().message(errno)));
  out << content;
  // Closing flushes the buffer, so a write that fails only at that point, for example on a full
  // disk, is still seen by the check below.
  out.close();
  if (!out) return common::New(fmt::format("write {}: {}", path, std::generic_category().message(errno)));
  return nullptr;
}

using PageFn = std::function<Result<std::string>(Command&)>;
using FileNameFn = std::function<std::string(Command&)>;

// Writes the pages of the documented children's subtrees, then the command's own page.
Error WriteTree(Command& cmd, const std::string& dir, const char* tree_op, const char* page_op,
                const FileNameFn& file_name, const FilePrepender& prepender, const PageFn& page) {
  for (const auto& child : DocumentedChildren(cmd)) {
    // Each level on the way up wraps the error once more. If the page of "vyx add thing" cannot be
    // written in a walk from "vyx", tree_op is added three times, for thing, add and vyx, around a
    // single page_op.
    if (Error err = WriteTree(*child, dir, tree_op, page_op, file_name, prepender, page)) return E(tree_op, err);
  }
  // All pages share one directory; the file name carries the full command path, which keeps
  // commands of the same name under different parents apart.
  const std::string path = platform::fs::Join(dir, file_name(cmd));
  auto text = page(cmd);
  // A page that cannot be built gets only tree_op; page_op marks a failed write. Nothing has been
  // opened at this point, so an existing file stays as it was.
  if (!text) return E(tree_op, text.error());
  std::string content = prepender ? prepender(path) : std::string();
  content += *text;
  if (Error err = WriteFile(path, content)) return E(tree_op, E(page_op, err));
  return nullptr;
}

// Keeps text from being read as roff markup. A dot or an apostrophe at the start of a line would
// begin a request, so the zero-width \& goes before it, and a backslash becomes \e: ".a\b" turns
// into "\&.a\eb". The first character counts as a line start even if the caller inserts the text
// in mid-line, where the extra \& prints nothing.
std::string RoffEscape(std::string_view text) {
  std::string out;
  bool line_start = true;
  for (char c : text) {
    if (line_start && (c == '.' || c == '\'')) out += "\\&";
    if (c == '\\') {
      out += "\\e";
    } else {
      out += c;
    }
    line_start = c == '\n';
  }
  return out;
}

// A JSON string is also a valid double-quoted YAML scalar, so colons, quotes and line ends need no
// further care and each value stays on one line. Invalid UTF-8 is replaced, because the default
// error handler of dump would throw.
std::string Yaml(const std::string& s) {
  return nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void YamlOptions(std::string& b, const char* key, const FlagSet& set) {
  std::vector<std::shared_ptr<platform::cli::Flag>> shown;
  for (const auto& f : set.Sorted()) {
    if (!f->Hidden) shown.push_back(f);
  }
  // Returning before the key is written avoids an "options:" with no value, which YAML would read
  // as null.
  if (shown.empty()) return;
  b += fmt::format("{}:\n", key);
  for (const auto& f : shown) {
    b += fmt::format("- name: {}\n", Yaml(f->Name));
    if (!f->Shorthand.empty()) b += fmt::format("  shorthand: {}\n", Yaml(f->Shorthand));
    b += fmt::format("  default_value: {}\n", Yaml(f->DefValue));
    b += fmt::format("  usage: {}\n", Yaml(f->Usage));
  }
}

// The fallback keeps the synopsis filled for commands that have only a short text.
std::string SynopsisText(const Command& cmd) { return cmd.Long.empty() ? cmd.Short : cmd.Long; }

}  // namespace

SidebarPositions GenerateSidebarPositions(Command& root) {
  SidebarPositions positions;
  int counter = 0;
  // The walk is a std::function so that it can call itself. It visits every child, not just the
  // documented ones, so the numbers on the written pages can have gaps: a hidden command between
  // two others still uses up a number.
  std::function<void(Command&)> walk = [&](Command& c) {
    positions[c.CommandPath()] = ++counter;
    for (const auto& child : c.Commands()) walk(*child);
  };
  walk(root);
  return positions;
}

// The replacement also covers names that still contain blanks: "vyx add.mdx" gives
// "/zorvin-cli/commands/vyx_add.mdx", and a name that already has underscores passes unchanged.
std::string MdxLinkHandler(const std::string& filename) { return "/zorvin-cli/commands/" + Underscored(filename); }

std::string SphinxLinkHandler(const std::string& name, const std::string& ref) {
  return fmt::format(":ref:`{} <{}>`", name, ref);
}

bool HasSeeAlso(Command& cmd) { return cmd.HasParent() || !DocumentedChildren(cmd).empty(); }

Result<std::string> GenMarkdownXCustom(Command& cmd, const LinkHandler& link, const SidebarPositions& positions) {
  // Runs before the flag sets are read below, so that a flag it adds is part of the listing.
  cmd.InitDefaultHelpFlag();
  const std::string path = cmd.CommandPath();
  auto pos = positions.find(path);
  std::string b;
  b += "---\n";
  b += fmt::format("sidebar_label: {}\n", path);
  // Real positions start at 1, so 0 marks a command that is missing from the map, as happens with
  // an empty map.
  b += fmt::format("sidebar_position: {}\n", pos == positions.end() ? 0 : pos->second);
  b += fmt::format("description: {} using the Zorvin CLI\n", cmd.Short);
  b += "keywords:\n  - zorvin\n  - VYX\n  - docs\n  - CLI\n";
  b += fmt::format("  - {}\n", path);
  b += "---\n\n";
  b += fmt::format("# Zorvin CLI: {}\n\n", path);
  b += cmd.Short + ".\n\n";
  b += "## Synopsis\n\n";
  b += SynopsisText(cmd) + "\n\n";
  if (cmd.Runnable()) b += fmt::format("```bash\n{}\n```\n\n", cmd.UseLine());
  if (!cmd.Aliases.empty()) b += fmt::format("**Alias:** {}\n\n", JoinTexts(cmd.Aliases, ", "));
  if (cmd.HasExample()) {
    b += "## Examples\n\n```bash\n";
    for (const auto& line : ScanLines(cmd.Example)) {
      // At most two blanks go, which keeps deeper indentation relative to the rest: "    x"
      // becomes "  x", and " x" stays.
      b += line.starts_with("  ") ? line.substr(2) : line;
      b += "\n";
    }
    b += "```\n\n";
  }
  PrintOptionsMarkdownX(b, cmd);
  if (HasSeeAlso(cmd)) {
    b += "## SEE ALSO\n\n";
    if (Command* parent = cmd.Parent()) {
      const std::string p = parent->CommandPath();
      // The parent's file name is passed with its blanks, the child's below with underscores, so a
      // link handler has to accept both forms.
      b += fmt::format("- [{}]({}) - {}\n", p, link(p + ".mdx"), parent->Short);
    }
    for (const auto& child : DocumentedChildren(cmd)) {
      // This must equal the child's own CommandPath(), from which its file is named: "vyx add" and
      // "thing" give "vyx add thing" and the file vyx_add_thing.mdx.
      const std::string name = path + " " + child->Name();
      b += fmt::format("- [{}]({}) - {}\n", name, link(Underscored(name) + ".mdx"), child->Short);
    }
    b += "\n";
  }
  return b;
}

Result<std::string> GenReSTCustom(Command& cmd, const std::string& title_prefix, const RefHandler& ref) {
  cmd.InitDefaultHelpFlag();
  const std::string path = cmd.CommandPath();
  const std::string title = title_prefix + path;
  std::string b;
  b += ".. meta::\n";
  b += "   :description: " + cmd.Short + " using the Zorvin CLI\n";
  b += "   :keywords: zorvin, VYX, docs, CLI, " + path + "\n";
  b += "\n";
  // This label is the target of the references on other pages, which pass the same underscored
  // path to ref. The title prefix is not part of it, so changing the prefix breaks no reference.
  b += ".. _" + Underscored(path) + ":\n\n";
  // The underline is as long as the whole title including the prefix: "Zorvin CLI: vyx" gets 15
  // dashes.
  b += title + "\n" + std::string(title.size(), '-') + "\n\n";
  b += cmd.Short + ".\n\n";
  b += "Synopsis\n~~~~~~~~\n\n";
  b += "\n";
  b += SynopsisText(cmd);
  b += ".\n\n";
  if (cmd.Runnable()) b += fmt::format("::\n\n  {}\n\n", cmd.UseLine());
  if (!cmd.Aliases.empty()) b += "Alias: " + JoinTexts(cmd.Aliases, ", ") + "\n\n";
  if (cmd.HasExample()) {
    b += "Examples\n~~~~~~~~\n\n::\n\n";
    std::string indented;
    size_t start = 0;
    // Indents the example by two blanks so that it stays inside the literal block. Empty lines get
    // no blanks, and a final line end is kept, since the piece after it is empty: "a\n\nb\n"
    // becomes "  a\n\n  b\n". Unlike ScanLines, this loop leaves carriage returns in place.
    for (;;) {
      size_t end = cmd.Example.find('\n', start);
      std::string line = cmd.Example.substr(start, end == std::string::npos ? std::string::npos : end - start);
      if (!line.empty()) indented += "  ";
      indented += line;
      if (end == std::string::npos) break;
      indented += "\n";
      start = end + 1;
    }
    b += indented + "\n\n";
  }
  PrintOptionsReST(b, cmd);
  if (HasSeeAlso(cmd)) {
    b += "SEE ALSO\n~~~~~~~~\n\n";
    if (Command* parent = cmd.Parent()) {
      const std::string p = parent->CommandPath();
      b += fmt::format("* {} \t - {}\n", ref(p, Underscored(p)), parent->Short);
    }
    for (const auto& child : DocumentedChildren(cmd)) {
      const std::string name = path + " " + child->Name();
      b += fmt::format("* {} \t - {}\n", ref(name, Underscored(name)), child->Short);
    }
    b += "\n";
  }
  b += fmt::format("*Auto generated by {}*\n", kGeneratorName);
  return b;
}

Error GenMarkdownXTreeCustom(Command& cmd, const std::string& dir, const FilePrepender& prepender,
                             const LinkHandler& link, const SidebarPositions& positions) {
  // The page function captures link and positions by reference, which holds because WriteTree
  // calls it only before returning.
  return WriteTree(
      cmd, dir, "commands.genMarkdownXTreeCustom", "commands.genMarkdownXCustom",
      [](Command& c) { return Underscored(c.CommandPath()) + ".mdx"; }, prepender,
      [&](Command& c) { return GenMarkdownXCustom(c, link, positions); });
}

Error GenReSTTreeCustom(Command& cmd, const std::string& dir, const std::string& title_prefix,
                       const FilePrepender& prepender, const RefHandler& ref) {
  return WriteTree(
      cmd, dir, "commands.genReSTTreeCustom", "commands.genReSTCustom",
      [](Command& c) { return Underscored(c.CommandPath()) + ".rst"; }, prepender,
      [&](Command& c) { return GenReSTCustom(c, title_prefix, ref); });
}

Error GenMarkdownTree(Command& cmd, const std::string& dir) {
  auto page = [](Command& c) -> Result<std::string> {
    c.InitDefaultHelpFlag();
    const std::string path = c.CommandPath();
    std::string b = fmt::format("## {}\n\n{}\n\n### Synopsis\n\n{}\n\n", path, c.Short, SynopsisText(c));
    if (c.Runnable()) b += fmt::format("```\n{}\n```\n\n", c.UseLine());
    if (!c.Aliases.empty()) b += fmt::format("**Aliases:** {}\n\n", JoinTexts(c.Aliases, ", "));
    if (c.HasExample()) {
      // Trailing line ends are removed from a copy, so the closing fence follows the last line of
      // the example without a gap.
      std::string ex = c.Example;
      while (!ex.empty() && (ex.back() == '\n' || ex.back() == '\r')) ex.pop_back();
      b += fmt::format("### Examples\n\n```\n{}\n```\n\n", ex);
    }
    FlagSet local = c.LocalFlags();
    // The closing fence comes straight after the listing, so this relies on FlagUsages ending its
    // text with a line end.
    if (local.HasAvailable()) b += fmt::format("### Options\n\n```\n{}```\n\n", FlagUsages(local));
    FlagSet inherited = c.InheritedFlags();
    if (inherited.HasAvailable()) {
      b += fmt::format("### Options inherited from parent commands\n\n```\n{}```\n\n", FlagUsages(inherited));
    }
    if (HasSeeAlso(c)) {
      b += "### SEE ALSO\n\n";
      if (Command* parent = c.Parent()) {
        const std::string p = parent->CommandPath();
        // The link is a bare file name and works because the pages lie side by side in one
        // directory.
        b += fmt::format("* [{}]({}.md)\t - {}\n", p, Underscored(p), parent->Short);
      }
      for (const auto& child : DocumentedChildren(c)) {
        const std::string name = path + " " + child->Name();
        b += fmt::format("* [{}]({}.md)\t - {}\n", name, Underscored(name), child->Short);
      }
      b += "\n";
    }
    return b;
  };
  return WriteTree(
      cmd, dir, "commands.genMarkdownTree", "commands.genMarkdown",
      [](Command& c) { return Underscored(c.CommandPath()) + ".md"; }, nullptr, page);
}

Error GenManTree(Command& cmd, const ManHeader& header, const std::string& dir) {
  // Shared by file names, the NAME section and the references, so that they agree: "vyx add thing"
  // in section 3 is the file vyx-add-thing.3 and appears as vyx-add-thing(3).
  auto dashed = [](Command& c) { return Replace(c.CommandPath(), ' ', '-'); };
  auto page = [&](Command& c) -> Result<std::string> {
    c.InitDefaultHelpFlag();
    std::string b = fmt::format(".TH \"{}\" \"{}\" \"\" \"\" \"\"\n.nh\n.ad l\n", header.title, header.section);
    b += fmt::format(".SH NAME\n{} \\- {}\n", RoffEscape(dashed(c)), RoffEscape(c.Short));
    b += fmt::format(".SH SYNOPSIS\n.PP\n\\fB{}\\fP\n", RoffEscape(c.UseLine()));
    b += fmt::format(".SH DESCRIPTION\n.PP\n{}\n", RoffEscape(SynopsisText(c)));
    // Appends to the page through the captured b, and adds no heading when the set has nothing
    // available.
    auto listing = [&](const char* title, const FlagSet& set) {
      if (!set.HasAvailable()) return;
      b += fmt::format(".SH {}\n.PP\n.RS\n.nf\n{}.fi\n.RE\n", title, RoffEscape(FlagUsages(set)));
    };
    listing("OPTIONS", c.LocalFlags());
    listing("OPTIONS INHERITED FROM PARENT COMMANDS", c.InheritedFlags());
    if (c.HasExample()) {
      std::string ex = c.Example;
      // The .fi after the example is a request only at the start of a line; without this line end
      // it would be printed as text and the no-fill mode would stay on.
      if (!ex.ends_with("\n")) ex += "\n";
      b += fmt::format(".SH EXAMPLE\n.PP\n.RS\n.nf\n{}.fi\n.RE\n", RoffEscape(ex));
    }
    if (HasSeeAlso(c)) {
      std::vector<std::string> refs;
      // Only the name is escaped, before the font codes are put around it; escaping the finished
      // string would turn \fB into visible text.
      if (Command* parent = c.Parent()) refs.push_back(fmt::format("\\fB{}({})\\fP", RoffEscape(dashed(*parent)), header.section));
      for (const auto& child : DocumentedChildren(c)) {
        refs.push_back(fmt::format("\\fB{}({})\\fP", RoffEscape(dashed(*child)), header.section));
      }
      b += ".SH SEE ALSO\n.PP\n" + JoinTexts(refs, ", ") + "\n";
    }
    return b;
  };
  return WriteTree(
      cmd, dir, "commands.genManTree", "commands.genMan",
      [&](Command& c) { return dashed(c) + "." + header.section; }, nullptr, page);
}

Error GenYamlTree(Command& cmd, const std::string& dir) {
  auto page = [](Command& c) -> Result<std::string> {
    c.InitDefaultHelpFlag();
    const std::string path = c.CommandPath();
    // Each value passes through Yaml, so a long text of several lines becomes one quoted scalar
    // with \n escapes.
    std::string b = fmt::format("name: {}\nsynopsis: {}\ndescription: {}\n", Yaml(path), Yaml(c.Short),
                                Yaml(SynopsisText(c)));
    if (c.Runnable()) b += fmt::format("usage: {}\n", Yaml(c.UseLine()));
    YamlOptions(b, "options", c.LocalFlags());
    YamlOptions(b, "inherited_options", c.InheritedFlags());
    if (c.HasExample()) b += fmt::format("example: {}\n", Yaml(c.Example));
    if (HasSeeAlso(c)) {
      b += "see_also:\n";
      // Path and short text are joined before quoting, so the entry is one string even if the
      // short text contains a colon.
      if (Command* parent = c.Parent()) b += fmt::format("- {}\n", Yaml(parent->CommandPath() + " - " + parent->Short));
      for (const auto& child : DocumentedChildren(c)) {
        b += fmt::format("- {}\n", Yaml(path + " " + child->Name() + " - " + child->Short));
      }
    }
    return b;
  };
  return WriteTree(
      cmd, dir, "commands.genYamlTree", "commands.genYaml",
      [](Command& c) { return Underscored(c.CommandPath()) + ".yaml"; }, nullptr, page);
}

}  // namespace vyx::commands::docs
