/*
 * Holds the opening checks of the subgraph commands; each returns null when the run may go on and
 * otherwise an error under the caller's op.
 */
#include "commands/resource/subgraph/subgraph.h"

#include "common/interror/interror.h"
#include "common/base/quote.h"
#include "platform/fs/fs.h"
#include "util/util.h"

namespace vyx::commands::resource::subgraph {

using common::interror::E;

// The login is checked first, so a user who lacks both is told to log in.
Error CheckLoggedInWithProject(const std::string& op, bool logged_in, const std::string& project_name) {
  if (!logged_in) return E(op, util::GetLoggedOutMsg());
  if (project_name.empty()) return E(op, util::RequireProject());
  return nullptr;
}

Error CheckSubgraphName(const std::string& op, const std::string& name) {
  if (platform::fs::IsSingleElement(name)) return nullptr;
  return E(op, "invalid Subgraph name " + common::Quote(name) + ": it must be a single path element");
}

}  // namespace vyx::commands::resource::subgraph
