/*
 * Makes the output directory, then picks one generator by an exact match on the format name and
 * runs it over the command tree, so a failure comes back as a record carrying the caller's op.
 */
#include "commands/docs/run.h"

#include <filesystem>
#include <system_error>

#include "commands/docs/generators.h"
#include "common/interror/interror.h"

namespace vyx::commands::docs {

Error Generate(platform::cli::Command& tree, const std::string& type, const std::string& dir, const std::string& op) {
  using common::interror::E;
  std::error_code ec;
  // A directory that already exists is no error here, so a repeated run writes into the same
  // place.
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    return E(op, common::Errorf("unable to create directory: {}", common::New("mkdir " + dir + ": " + ec.message())));
  }
  Error err;
  if (type == "md") {
    err = GenMarkdownTree(tree, dir);
  } else if (type == "man") {
    err = GenManTree(tree, ManHeader{"ZORVIN", "3"}, dir);
  } else if (type == "mdx") {
    err = GenMarkdownXTreeCustom(tree, dir, nullptr, MdxLinkHandler, GenerateSidebarPositions(tree));
  } else if (type == "rest") {
    err = GenReSTTreeCustom(tree, dir, "Zorvin CLI: ", nullptr, SphinxLinkHandler);
  } else if (type == "yaml") {
    err = GenYamlTree(tree, dir);
  } else {
    return E(op, "unknown type");
  }
  if (err) return E(op, common::Errorf("generating docs failed: {}", err));
  return nullptr;
}

}  // namespace vyx::commands::docs
