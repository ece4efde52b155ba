// The plugin manager: one base directory holding the plugin index working copy, the installed
// plugins, their install receipts and the links that make them runnable (layout in
// plugins/paths/paths.h), a temporary root for downloads, and the handle on the plugin index
// repository.
//
// Use:
//   auto cfg = plugins::New(base);          // base: absolute, e.g. <global config dir>/plugins
//   if (!cfg) ...;
//   (*cfg)->Repo->DisableCloneOrUpdate = ...;
//   if (Error err = (*cfg)->Prepare()) ...;  // makes BASE and its store/bin/receipts
//
// Operations on manifests and receipts live in manifest.cpp, install/upgrade/uninstall in
// install.cpp, file moves in move.cpp.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/base/errors.h"
#include "common/logger.h"
#include "plugins/errors.h"
#include "platform/fs/lock.h"
#include "platform/fs/seam.h"
#include "plugins/paths/paths.h"
#include "plugins/system.h"
#include "plugins/types.h"
#include "util/git_util.h"

namespace vyx::plugins {

// The choice given to GetPlugin.
struct FetchOpts {
  std::string ManifestFile;  // a local manifest file; when set, the index and receipt are not consulted
  std::optional<platform::semver::Version> Version;  // the wanted version, keeping the text it was parsed from
};

// A plugin record together with an error; some operations return both (the record chosen and why
// nothing was done with it).
struct PluginResult {
  std::optional<Plugin> Record;
  Error Err;
};

// The name of a plugin's link in the bin directory: "zorvin-" + the name with "-" turned into "_",
// + ".exe" on Windows.
std::string PluginNameToBin(const std::string& name, bool isWindows);

class Config {
 public:
  paths::Paths Paths;
  std::shared_ptr<util::GitUtil> Repo;
  // Diagnostics of the manager, all at debug level; set by the caller after New.
  common::Logger Logger;
  // The system plugins are installed for: the running one (a test may describe another).
  System Host = ThisSystem();
  // Tests: where they step into the manager's file operations (platform/fs/seam.h: RenameFault,
  // SymlinkFault, LockBusy, Written); null in every real run.
  const platform::fs::Seam* FsSeam = nullptr;

  // Makes, in this order and with missing parents (mode 0755): BASE, TMP/plugins-downloads,
  // BASE/store, BASE/bin, BASE/receipts. Stops at the first failure:
  // "unable to create plugin directories: failed to ensure create directory "<dir>": <cause>".
  Error Prepare() const;

  // ---- manifests and receipts ----

  // Reads, decodes, version-parses and validates one manifest (or receipt) file. A missing file
  // gives the system's does-not-exist error (see IsNotExist).
  Result<Plugin> ReadPluginFromFile(const std::string& path) const;
  // ReadPluginFromFile under "plugins.Config.LoadManifest".
  Result<Plugin> LoadManifest(const std::string& path) const;
  // Writes the record as YAML to `path` (mode 0644) atomically: a temporary file in the same
  // directory renamed over the old receipt.
  Error StoreManifest(const Plugin& p, const std::string& path) const;
  // Regular "*.yaml" files under `dir`, depth first, entries of each directory in lexical order,
  // links not followed.
  Result<std::vector<std::string>> findPluginManifestFiles(const std::string& dir) const;
  // Reads every file; bad manifests and duplicate versions are logged at debug level and left out.
  // With `names`, only records of those names are kept.
  Plugins LoadPlugins(const std::vector<std::string>& files,
                      const std::optional<std::vector<std::string>>& names = std::nullopt) const;
  Result<Plugins> LoadPluginListFromFS(const std::string& dir) const;
  // The versions of one plugin in the index; the does-not-exist error when it is not there.
  Result<PluginVersions> LoadPluginByName(const std::string& name) const;
  Result<Plugins> ListPlugins() const;
  // Installed plugin name to the version text its receipt records. One bad receipt fails the call.
  Result<std::map<std::string, std::string>> ListInstalledPlugins() const;
  Result<bool> CheckIfPluginInstalled(const std::string& name, const std::string& version) const;

  // ---- locks ----

  // The lock of the plugin `name` (platform/fs/lock.h: the lock file BASE/store/.NAME.lock). Every
  // run that changes one plugin (install, upgrade, uninstall, a connector's plugin fetched) holds
  // it from its index refresh to its receipt, so that such runs take turns on its version
  // directory, its link and its receipt. Waits for another holder as FileLock does (logging it);
  // a name that is no safe plugin name is refused.
  Result<platform::fs::FileLock> LockPlugin(const std::string& name) const;
  // Brings the index up to date (Repo->EnsureUpdated; EnsureCloned with `clone_only`) under the
  // index's lock (BASE/.index.lock), which every reading of the index (LoadPluginByName,
  // ListPlugins) holds too: a reading never sees a refresh half done. A lock held by another is
  // waited for, as FileLock does.
  Error RefreshIndex(bool clone_only = false) const;

  // ---- install, upgrade, uninstall ----

  // Chooses the record to install (see the decision table in install.cpp); ErrIsAlreadyInstalled
  // when the wanted plugin is installed.
  PluginResult GetPlugin(const std::string& name, const FetchOpts& opts) const;
  // Installs the record's platform for this system: version directory, link, receipt.
  Error Install(const Plugin& p) const;
  Error installPlugin(const Plugin& p, const Platform& platform) const;
  // Installs the newest (or the wanted) index version in place of the installed one. The target
  // record comes back from the receipt step on, also with ErrIsAlreadyUpgraded.
  PluginResult Upgrade(const std::string& name, const std::optional<platform::semver::Version>& wanted) const;
  // Removes the link, every version and the receipt of the plugin.
  Error Uninstall(const std::string& name) const;

 private:
  void debug(const std::string& line) const;
  // Takes the lock of `path`, telling the seam and the log when another holds it first.
  Result<platform::fs::FileLock> takeLock(const std::string& path, const std::string& what) const;
  // The index's lock for a reading; none when it cannot be had at all (a base directory this run
  // may not write: the reading goes on without it).
  std::optional<platform::fs::FileLock> indexReadLock() const;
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
