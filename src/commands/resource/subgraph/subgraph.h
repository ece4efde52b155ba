// What the subgraph commands (create, get, delete) share: the checks their runs start with.
#pragma once

#include <string>

#include "common/base/errors.h"

namespace vyx::commands::resource::subgraph {

// A stored token ("Not logged in..."), then a project name ("Invalid Project..."), as records
// under `op`.
Error CheckLoggedInWithProject(const std::string& op, bool logged_in, const std::string& project_name);

// A subgraph name becomes a directory of the project: it must be one safe path element, else
// "invalid Subgraph name <name quoted>: it must be a single path element" under `op`.
Error CheckSubgraphName(const std::string& op, const std::string& name);

}  // namespace vyx::commands::resource::subgraph
