/*
 * Sets up the plugin configuration and guards what it shares with other runs. New fills in the
 * paths and describes the index repository; Prepare makes the directories, and RefreshIndex does
 * the git work under the index lock. Locks go through one helper that reports when it has to wait,
 * and errors are wrapped with the name of the operation that failed.
 */
#include "plugins/config.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>

#include "common/interror/interror.h"
#include "common/base/quote.h"
#include "platform/fs/fs.h"
#include "platform/fs/path_error.h"
#include "plugins/move.h"
#include "version/settings.h"

namespace vyx::plugins {

using common::interror::E;

// Stops at the first directory that fails; those made before it stay.
Error ensureDirs(const std::vector<std::string>& dirs) {
  for (const auto& d : dirs) {
    if (Error err = platform::fs::MkdirAll(d, 0755)) {
      return E("plugins.ensureDirs", common::Errorf("failed to ensure create directory {}: {}", common::Quote(d), err));
    }
  }
  return nullptr;
}

Error Config::Prepare() const {
  // The download directory lies in the temporary root, made by the install that needs it: a
  // command that installs nothing never looks at the temporary directory.
  Error err = ensureDirs({Paths.BasePath(), Paths.InstallPath(), Paths.BinPath(), Paths.InstallReceiptsPath()});
  if (err) return E("plugins.Config.Prepare", common::Errorf("unable to create plugin directories: {}", err));
  return nullptr;
}

// Tries once without waiting, so that the debug message and the seam call come before the second
// attempt and not after it. The caller gets the result of that second attempt.
Result<platform::fs::FileLock> Config::takeLock(const std::string& path, const std::string& what) const {
  auto lock = platform::fs::FileLock::Acquire(path, std::chrono::milliseconds(0));
  if (lock.ok()) return lock;
  platform::fs::AtSeam(FsSeam, &platform::fs::Seam::LockBusy, platform::fs::LockPathOf(path));
  debug(fmt::format("waiting for another run that holds the lock of {}", what));
  return platform::fs::FileLock::Acquire(path);
}

Result<platform::fs::FileLock> Config::LockPlugin(const std::string& name) const {
  // Checked before the name becomes part of a path, so a refused name creates no lock.
  if (!IsSafePluginName(name)) {
    return E("plugins.Config.LockPlugin", common::New(fmt::format("plugin name {} not allowed", common::Quote(name))));
  }
  auto lock = takeLock(Paths.PluginInstallPath(name), fmt::format("plugin {}", common::Quote(name)));
  if (!lock.ok()) return E("plugins.Config.LockPlugin", lock.error());
  return lock;
}

Error Config::RefreshIndex(bool clone_only) const {
  const char* op = "plugins.Config.RefreshIndex";
  // Without a repository there is nothing to refresh, which counts as success and takes no lock.
  if (!Repo) return nullptr;
  // Held in a local until the return, so it covers the clone or update below.
  auto lock = takeLock(Paths.IndexPath(), "the plugin index");
  if (!lock.ok()) return E(op, lock.error());
  Error err = clone_only ? Repo->EnsureCloned() : Repo->EnsureUpdated();
  return err ? E(op, err) : nullptr;
}

// Failing to get the lock does not stop a read: the reason goes to the debug log and the caller
// gets an empty result.
std::optional<platform::fs::FileLock> Config::indexReadLock() const {
  auto lock = takeLock(Paths.IndexPath(), "the plugin index");
  if (lock.ok()) return std::move(*lock);
  debug(fmt::format("reading the plugin index without its lock: {}", common::TextOf(lock.error())));
  return std::nullopt;
}

Result<std::shared_ptr<Config>> New(const std::string& base) {
  auto p = paths::NewPaths(base);
  if (!p) return p.error();
  auto cfg = std::make_shared<Config>();
  cfg->Paths = *p;
  cfg->Repo = std::make_shared<util::GitUtil>();
  cfg->Repo->URI = version::PluginIndexURL();
  // The same path that RefreshIndex locks; the two must stay equal for the lock to cover the
  // clone.
  cfg->Repo->Path = cfg->Paths.IndexPath();
  std::string branch = version::PluginIndexBranch();
  // A branch "main" gives "refs/heads/main"; with none set, HEAD is used.
  cfg->Repo->ReferenceName = branch.empty() ? "HEAD" : "refs/heads/" + branch;
  return cfg;
}

}  // namespace vyx::plugins
