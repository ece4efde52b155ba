/*
 * Joins fixed directory names onto the base directory and makes the temporary root when it is
 * first asked for. Copies of a layout share one Temp through a shared pointer, so a root made
 * through one copy shows in the others. A process-wide list owns the staging directory, which
 * therefore outlives the layouts using it.
 */
#include "plugins/paths/paths.h"

#include <errno.h>
#include <stdlib.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "platform/fs/fs.h"
#include "platform/fs/staging.h"
#include "platform/fs/temp_dir.h"

namespace vyx::plugins::paths {
namespace {

using platform::fs::Join;

// Temporary roots made in this process: staging directories that are never committed, removed at
// exit, or (after a kill) by the next run that makes one in the same directory.
struct TempRoots {
  std::mutex mu;
  std::vector<platform::fs::StagingDir> dirs;
  ~TempRoots() { RemoveAll(); }
  void RemoveAll() {
    std::lock_guard<std::mutex> lock(mu);
    dirs.clear();
  }
};

TempRoots& Roots() {
  static TempRoots roots;
  return roots;
}

}  // namespace

std::string Paths::IndexPath() const { return Join(base_, "index"); }
std::string Paths::IndexPluginsPath() const { return Join(base_, "index", "plugins"); }
std::string Paths::InstallReceiptsPath() const { return Join(base_, "receipts"); }
std::string Paths::PluginInstallReceiptPath(const std::string& name) const {
  return Join(base_, "receipts", name + ".yaml");
}
std::string Paths::BinPath() const { return Join(base_, "bin"); }
std::string Paths::InstallPath() const { return Join(base_, "store"); }
std::string Paths::PluginInstallPath(const std::string& name) const { return Join(base_, "store", name); }
std::string Paths::PluginVersionInstallPath(const std::string& name, const std::string& version) const {
  return Join(base_, "store", name, version);
}
// The temporary root of a layout and its copies, made once.
struct Paths::Temp {
  std::once_flag made;
  Error err;
  std::string path;
  platform::fs::StagingWriter files;
};

std::string Paths::DownloadPath() const { return Join(tmp_->path, "plugins-downloads"); }

const std::string& Paths::TempRoot() const { return tmp_->path; }

const platform::fs::StagingWriter& Paths::TempFiles() const { return tmp_->files; }

Error Paths::MakeTempRoot() const {
  // The flag is spent even when staging fails, because the lambda returns normally: the error is
  // kept and later calls return it without another try.
  std::call_once(tmp_->made, [t = tmp_.get()] {
    auto root = platform::fs::StageInTemp("vyx-plugins");
    if (!root.ok()) {
      t->err = root.error();
      return;
    }
    // Path and writer are taken before the directory is moved into the list below.
    t->path = root->path();
    t->files = root->Writer();
    auto& roots = Roots();
    // Each layout has its own once_flag, so two of them can reach the shared list at once.
    std::lock_guard<std::mutex> lock(roots.mu);
    roots.dirs.push_back(std::move(*root));
  });
  return tmp_->err;
}

Result<Paths> NewPaths(const std::string& base) {
  Paths p;
  p.base_ = base;
  p.tmp_ = std::make_shared<Paths::Temp>();
  return p;
}

// Layouts keep their path and spent flag, so MakeTempRoot makes no new root for them after this.
void RemoveTempRoots() { Roots().RemoveAll(); }

}  // namespace vyx::plugins::paths
