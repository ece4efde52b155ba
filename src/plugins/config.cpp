#include "plugins/config.h"

#include <sys/stat.h>

#include <cerrno>

#include "common/interror/interror.h"
#include "common/base/quote.h"
#include "platform/fs/fs.h"
#include "platform/fs/path_error.h"
#include "plugins/move.h"
#include "version/settings.h"

namespace vyx::plugins {

using common::interror::E;


Error ensureDirs(const std::vector<std::string>& dirs) {
  for (const auto& d : dirs) {
    if (Error err = platform::fs::MkdirAll(d, 0755)) {
      return E("plugins.ensureDirs", common::Errorf("failed to ensure create directory {}: {}", common::Quote(d), err));
    }
  }
  return nullptr;
}

Error Config::Prepare() const {
  Error err = ensureDirs({Paths.BasePath(), Paths.InstallPath(), Paths.BinPath(), Paths.InstallReceiptsPath()});
  // The download directory lies in the temporary root: made through the root's writer.
  if (!err) {
    if (Error made = Paths.TempFiles().MkdirAll(Paths.DownloadPath(), 0755)) {
      err = E("plugins.ensureDirs",
              common::Errorf("failed to ensure create directory {}: {}", common::Quote(Paths.DownloadPath()), made));
    }
  }
  if (err) return E("plugins.Config.Prepare", common::Errorf("unable to create plugin directories: {}", err));
  return nullptr;
}

Result<std::shared_ptr<Config>> New(const std::string& base) {
  auto p = paths::NewPaths(base);
  if (!p) return p.error();
  auto cfg = std::make_shared<Config>();
  cfg->Paths = *p;
  cfg->Repo = std::make_shared<util::GitUtil>();
  cfg->Repo->URI = version::PluginIndexURL();
  cfg->Repo->Path = cfg->Paths.IndexPath();
  std::string branch = version::PluginIndexBranch();
  cfg->Repo->ReferenceName = branch.empty() ? "HEAD" : "refs/heads/" + branch;
  return cfg;
}

}  // namespace vyx::plugins
