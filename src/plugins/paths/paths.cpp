#include "plugins/paths/paths.h"

#include <errno.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

#include "platform/fs/fs.h"
#include "platform/proc/exit.h"

namespace vyx::plugins::paths {
namespace {

using platform::fs::Join;

// Temporary roots made in this process, removed at exit.
struct TempRoots {
  std::mutex mu;
  std::vector<std::string> dirs;
  ~TempRoots() { RemoveAll(); }
  void RemoveAll() {
    std::lock_guard<std::mutex> lock(mu);
    for (const auto& d : dirs) {
      std::error_code ec;
      std::filesystem::remove_all(d, ec);
    }
    dirs.clear();
  }
};

TempRoots& Roots() {
  static TempRoots roots;
  static std::once_flag registered;
  std::call_once(registered, [] { platform::proc::AtTerminate([] { RemoveTempRoots(); }); });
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
std::string Paths::DownloadPath() const { return Join(tmp_, "plugins-downloads"); }

Result<Paths> NewPaths(const std::string& base) {
  std::error_code ec;
  std::string sysTmp = std::filesystem::temp_directory_path(ec).string();
  if (ec) return common::New(fmt::format("temporary directory: {}", ec.message()));
  std::string tmpl = Join(sysTmp, "vyx-plugins-XXXXXX");
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (::mkdtemp(buf.data()) == nullptr) {
    int err = errno;
    return common::New(fmt::format("mkdir {}: {}", tmpl, std::strerror(err)));
  }
  Paths p;
  p.base_ = base;
  p.tmp_ = buf.data();
  {
    auto& roots = Roots();
    std::lock_guard<std::mutex> lock(roots.mu);
    roots.dirs.push_back(p.tmp_);
  }
  return p;
}

void RemoveTempRoots() { Roots().RemoveAll(); }

}  // namespace vyx::plugins::paths
