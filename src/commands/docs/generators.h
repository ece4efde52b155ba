// Reference pages of the command tree, one file per available command, in five formats: MDX for
// the documentation site (with sidebar positions), reStructuredText with cross-reference labels,
// Markdown, manual pages and YAML. Every page's flag listing comes from the command tree's own
// help listing (platform::cli::FlagUsages).
#pragma once

#include <functional>
#include <map>
#include <string>

#include "common/base/errors.h"
#include "platform/cli/command.h"

namespace vyx::commands::docs {

using platform::cli::Command;

// Text written at the top of every file, given the file's path.
using FilePrepender = std::function<std::string(const std::string& filename)>;
// MDX: the site link of a page's file name.
using LinkHandler = std::function<std::string(const std::string& filename)>;
// reStructuredText: the cross-reference to a page, given its display name and label.
using RefHandler = std::function<std::string(const std::string& name, const std::string& ref)>;

// Sidebar position per command path: a pre-order numbering from 1 at `root` over every command of
// the tree (hidden ones included), each command's children in name order.
using SidebarPositions = std::map<std::string, int>;
SidebarPositions GenerateSidebarPositions(Command& root);

// "/zorvin-cli/commands/" and the file name with every blank turned into "_".
std::string MdxLinkHandler(const std::string& filename);
// ":ref:`NAME <REF>`".
std::string SphinxLinkHandler(const std::string& name, const std::string& ref);

// True when the command has a parent or a child that is available and not a help topic.
bool HasSeeAlso(Command& cmd);

// One page, in memory.
Result<std::string> GenMarkdownXCustom(Command& cmd, const LinkHandler& link, const SidebarPositions& positions);
Result<std::string> GenReSTCustom(Command& cmd, const std::string& title_prefix, const RefHandler& ref);

// Whole trees into `dir`: every page of a subtree is written before its parent's page. A failure
// stops the walk; pages already written stay.
Error GenMarkdownXTreeCustom(Command& cmd, const std::string& dir, const FilePrepender& prepender,
                             const LinkHandler& link, const SidebarPositions& positions);
Error GenReSTTreeCustom(Command& cmd, const std::string& dir, const std::string& title_prefix,
                       const FilePrepender& prepender, const RefHandler& ref);
// Markdown pages "<path_with_underscores>.md".
Error GenMarkdownTree(Command& cmd, const std::string& dir);
// Manual pages "<path-with-dashes>.<section>" with the header ".TH "<title>" "<section>" "" "" """.
struct ManHeader {
  std::string title;
  std::string section;
};
Error GenManTree(Command& cmd, const ManHeader& header, const std::string& dir);
// YAML pages "<path_with_underscores>.yaml".
Error GenYamlTree(Command& cmd, const std::string& dir);

}  // namespace vyx::commands::docs
