// Fuzz target of plugin manifests: any file reads, or fails, cleanly; a manifest that reads and
// validates is written back as an install receipt that reads again to the same record.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "plugins/config.h"

namespace plugins = vyx::plugins;

namespace {

// A scratch directory for the whole run, removed at exit. Never destroyed: the exit handler runs
// after static destructors would.
const std::string& Scratch() {
  static const std::string* dir = [] {
    char tmpl[] = "/tmp/vyx-manifest-fuzz-XXXXXX";
    if (!mkdtemp(tmpl)) std::abort();
    auto* d = new std::string(tmpl);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(Scratch(), ec);
    });
    return d;
  }();
  return *dir;
}

bool SameFiles(const std::optional<std::vector<plugins::FileOperation>>& a,
               const std::optional<std::vector<plugins::FileOperation>>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  if (a->size() != b->size()) return false;
  for (size_t i = 0; i < a->size(); ++i) {
    if ((*a)[i].From != (*b)[i].From || (*a)[i].To != (*b)[i].To) return false;
  }
  return true;
}

bool Same(const plugins::Plugin& a, const plugins::Plugin& b) {
  if (a.Name != b.Name || a.Version != b.Version || a.ShortDescription != b.ShortDescription ||
      a.Homepage != b.Homepage || a.Hidden != b.Hidden || a.Platforms.size() != b.Platforms.size()) {
    return false;
  }
  for (size_t i = 0; i < a.Platforms.size(); ++i) {
    const auto &p = a.Platforms[i], &q = b.Platforms[i];
    if (p.URI != q.URI || p.Sha256 != q.Sha256 || p.Selector != q.Selector || p.Bin != q.Bin ||
        !SameFiles(p.Files, q.Files)) {
      return false;
    }
  }
  return a.ParsedVersion.String() == b.ParsedVersion.String();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string manifest = Scratch() + "/manifest.yaml", receipt = Scratch() + "/receipt.yaml";
  {
    std::ofstream out(manifest, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out) std::abort();
  }
  plugins::Config cfg;
  auto read = cfg.ReadPluginFromFile(manifest);
  if (!read.ok()) return 0;
  if (cfg.StoreManifest(*read, receipt)) std::abort();
  auto again = cfg.ReadPluginFromFile(receipt);
  if (!again.ok() || !Same(*read, *again)) std::abort();
  return 0;
}
