// Refreshing the arguments of a Model or Command from its connector's, argument by argument through
// the argument mapping: an argument whose connector argument is gone goes, one that stays takes its
// type, and new connector arguments become arguments with names free among the others.
#pragma once

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/base/errors.h"
#include "iterationcli/update/run.h"

namespace vyx::iterationcli::update {

class ArgumentRefresh {
 public:
  explicit ArgumentRefresh(Run& run) : run_(run) {}

  struct Count {
    size_t before = 0, after = 0;
  };
  // The arguments of a Model or Command and their mapping; how many there were and are.
  Result<Count> Refresh(const NodePtr& def, yaml::Editor& ed, const md::SrcInfo<md::Map<md::ArgumentInfo>>& args,
                        bool& changed);

 private:
  // The arguments there are: each with the connector's argument it maps to (its own name when the
  // mapping has no entry for it), their names and connector arguments, and those whose connector
  // argument is gone.
  struct Present {
    std::vector<std::pair<NodePtr, std::string>> items;
    std::set<std::string> names, mapped, gone;
  };
  // Each argument follows the connector's: gone with it, or typed as it is now.
  Result<Present> Follow(const NodePtr& def, yaml::Editor& ed,
                         const std::map<std::string, md::ArgumentInfo>& connector_args, bool& changed);
  // The arguments of the connector arguments that have none, with their mapping entries.
  struct Added {
    std::vector<NodePtr> items;
    std::vector<std::pair<std::string, NodePtr>> mapping;
  };
  Result<Added> New(const std::map<std::string, md::ArgumentInfo>& connector_args, const Present& present);

  Run& run_;
};

}  // namespace vyx::iterationcli::update
