// The work of `vyx docs`: the reference pages of a documented tree in one of the five formats.
#pragma once

#include <string>

#include "common/base/errors.h"
#include "platform/cli/command.h"

namespace vyx::commands::docs {

// Makes `dir` (with missing parents) and writes the pages of `tree` in the format named by `type`,
// exactly one of "man", "md", "mdx", "rest" or "yaml". Errors: "unable to create directory: %w",
// "unknown type" (after the directory was made) and "generating docs failed: %w", each in a record
// of the operation `op`.
Error Generate(platform::cli::Command& tree, const std::string& type, const std::string& dir, const std::string& op);

}  // namespace vyx::commands::docs
