// Finding the project file: the named file in a directory or any of its parents.
#pragma once

#include <string>
#include <string_view>

#include "common/base/errors.h"

namespace vyx::pkg::context {

// Finds `name` starting at `start` (an absolute path). When the last element of `start` is
// `name`, `start` itself is the candidate: "zorvin.yaml not found in the provided path" when it
// cannot be examined, "error looking for zorvin.yaml: not a directory" when it is not a regular
// file. Otherwise `name` is looked for in `start` and each parent: a regular file is the answer,
// anything else of that name fails with "error looking for zorvin.yaml: not a directory", an
// error other than non-existence is returned as it is, and reaching the root fails with
// "zorvin.yaml not found in current directory and all its parents". Symbolic links are followed.
Result<std::string> FileExistsInDirOrParentDirs(std::string_view name, const std::string& start);

}  // namespace vyx::pkg::context
