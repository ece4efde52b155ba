// The plugin manager: one base directory holding the plugin index working copy, the installed
// plugins, their install receipts and the links that make them runnable (layout in
// plugins/paths/paths.h), a temporary root for downloads, and the handle on the plugin index
// repository.
//
// Use:
//   auto cfg = plugins::New(base);          // base: absolute, e.g. <global config dir>/plugins
//   if (!cfg) ...;
//   (*cfg)->Repo->DisableCloneOrUpdate = ...;
//   if (Error err = (*cfg)->Prepare()) ...;  // makes BASE, its store/bin/receipts and the staging root
//
// Operations on manifests and receipts live in manifest.cpp, install/upgrade/uninstall in
// install.cpp, file moves in move.cpp.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/errors.h"
#include "plugins/errors.h"
#include "plugins/paths/paths.h"
#include "util/git_util.h"

namespace vyx::plugins {

class Config {
 public:
  paths::Paths Paths;
  std::shared_ptr<util::GitUtil> Repo;

  // Makes, in this order and with missing parents (mode 0755): BASE, TMP/plugins-downloads,
  // BASE/store, BASE/bin, BASE/receipts. Stops at the first failure:
  // "unable to create plugin directories: failed to ensure create directory "<dir>": <cause>".
  Error Prepare() const;
};

// Builds a manager for `base`: the layout (with a new temporary root) and the index handle with
// URI the built-in plugin index address, Path BASE/index and ReferenceName "refs/heads/" + the
// index branch setting ("HEAD" when that is empty). The temporary root's error is returned as it
// came.
Result<std::shared_ptr<Config>> New(const std::string& base);

// Makes each directory of the list, with missing parents, mode 0755, in list order; an existing
// directory is fine. Stops at the first failure.
Error ensureDirs(const std::vector<std::string>& dirs);

}  // namespace vyx::plugins
