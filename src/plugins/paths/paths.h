// The on-disk layout of the plugin manager. Every path is derived lexically from the plugin base
// directory (BASE) and a temporary root (TMP), made on the first need (MakeTempRoot: an install's
// download), so that a command that installs nothing never looks at the temporary directory:
//
//   BASE                         BasePath
//   BASE/index                   IndexPath: working copy of the plugin index repository
//   BASE/index/plugins           IndexPluginsPath: manifests of the index, at any depth
//   BASE/receipts                InstallReceiptsPath: one install receipt per installed plugin
//   BASE/receipts/NAME.yaml      PluginInstallReceiptPath(NAME)
//   BASE/bin                     BinPath: one link per installed plugin
//   BASE/store                   InstallPath
//   BASE/store/NAME              PluginInstallPath(NAME)
//   BASE/store/NAME/VERSION      PluginVersionInstallPath(NAME, VERSION), VERSION as written
//   TMP/plugins-downloads        DownloadPath: download staging
//
// The accessors touch no file. Callers check that NAME and VERSION are single safe path elements
// before using a path made from them.
#pragma once

#include <memory>
#include <string>

#include "common/base/errors.h"
#include "platform/fs/staging_writer.h"

namespace vyx::plugins::paths {

class Paths {
 public:
  const std::string& BasePath() const { return base_; }
  std::string IndexPath() const;
  std::string IndexPluginsPath() const;
  std::string InstallReceiptsPath() const;
  std::string PluginInstallReceiptPath(const std::string& name) const;
  std::string BinPath() const;
  std::string InstallPath() const;
  std::string PluginInstallPath(const std::string& name) const;
  std::string PluginVersionInstallPath(const std::string& name, const std::string& version) const;
  // TMP/plugins-downloads ("plugins-downloads" before the root is made).
  std::string DownloadPath() const;
  // Makes the temporary root on the first call (a new, uniquely named directory in the tool's
  // private directory under the system's temporary directory: a staging directory that is never
  // committed, platform/fs/temp_dir.h), for this layout and every copy of it; later calls give
  // the first one's result. Its error names the temporary directory and TMPDIR.
  Error MakeTempRoot() const;
  // The temporary root of this layout: empty until MakeTempRoot has made it.
  const std::string& TempRoot() const;
  // The writer of everything below the temporary root (downloads, unpacked archives, their
  // removal): each change a final step, so that the exit path's removal of the root never runs
  // beside one (platform/fs/staging_writer.h). A writer of nothing until MakeTempRoot has made it.
  const platform::fs::StagingWriter& TempFiles() const;

 private:
  friend Result<Paths> NewPaths(const std::string& base);
  struct Temp;
  std::string base_;
  std::shared_ptr<Temp> tmp_;
};

// The layout for `base`, which should be absolute; nothing is made (the temporary root is made by
// MakeTempRoot). Temporary roots are removed, with what they hold, when the process ends (see
// RemoveTempRoots); those of a killed run are removed by the next run that makes one.
Result<Paths> NewPaths(const std::string& base);

// Removes every temporary root made by NewPaths in this process. Failures are ignored. (The exit
// path removes those still there as it removes every staging directory of the run: once no final
// step is under way, platform/fs/staging.h.)
void RemoveTempRoots();

}  // namespace vyx::plugins::paths
