#include "plugins/config.h"

#include <sys/stat.h>

#include <cerrno>

#include "common/interror/interror.h"
#include "platform/fs/fs.h"
#include "version/settings.h"

namespace vyx::plugins {

using common::interror::E;

namespace {
// Makes `dir` and its missing parents with `mode`; an existing directory is fine.
Error MkdirAll(const std::string& dir, mode_t mode) {
  std::string clean = platform::fs::Clean(dir);
  struct stat st {};
  if (::stat(clean.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return nullptr;
    return MakePathError("mkdir", clean, ENOTDIR);
  }
  auto slash = clean.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    if (Error err = MkdirAll(clean.substr(0, slash), mode)) return err;
  }
  if (::mkdir(clean.c_str(), mode) != 0) {
    int err = errno;
    if (err == EEXIST && ::stat(clean.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return nullptr;
    return MakePathError("mkdir", clean, err);
  }
  return nullptr;
}
}  // namespace

Error ensureDirs(const std::vector<std::string>& dirs) {
  for (const auto& d : dirs) {
    if (Error err = MkdirAll(d, 0755)) {
      return E("plugins.ensureDirs", common::Errorf("failed to ensure create directory {:?}: {}", d, err));
    }
  }
  return nullptr;
}

Error Config::Prepare() const {
  Error err = ensureDirs({Paths.BasePath(), Paths.DownloadPath(), Paths.InstallPath(), Paths.BinPath(),
                          Paths.InstallReceiptsPath()});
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
