// Fuzz target of plugin archive extraction (zip, gzip-compressed tar, single file): whatever the
// archive holds, nothing is ever written outside the target directory, nothing written is a link,
// and no setuid, setgid or sticky bit comes from the archive. The first input byte chooses the
// form: odd gzip-compresses the rest first (so that the fuzzer reaches the tar reader behind the
// compression), even hands the rest over as it is.
#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/fs/staging.h"
#include "plugins/download/download.h"

namespace stdfs = std::filesystem;

namespace {

// The scratch tree: BASE/a holds a staging directory S (as the plugin manager's temporary root is
// one) and S/target is the target; BASE, BASE/a, S and its marker must stay as they are.
// Never destroyed: the exit handler that removes the tree runs after static destructors would.
const std::string& Base() {
  static const std::string* dir = [] {
    char tmpl[] = "/tmp/vyx-extract-fuzz-XXXXXX";
    if (!mkdtemp(tmpl)) std::abort();
    auto* d = new std::string(tmpl);
    stdfs::create_directories(*d + "/a");
    std::atexit([] {
      std::error_code ec;
      stdfs::remove_all(Base(), ec);
    });
    return d;
  }();
  return *dir;
}

// The staging directory the target lies in. Never destroyed, as Base().
const vyx::platform::fs::StagingDir& Stage() {
  static const auto* stage = [] {
    auto made = vyx::platform::fs::StagingDir::Create(Base() + "/a/b");
    if (!made.ok()) std::abort();
    return new vyx::platform::fs::StagingDir(std::move(*made));
  }();
  return *stage;
}

std::string Gzip(std::string_view data) {
  std::string out;
  struct archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_raw(a);
  size_t used = 0;
  out.resize(data.size() + data.size() / 2 + 1024);
  if (archive_write_open_memory(a, out.data(), out.size(), &used) != ARCHIVE_OK) std::abort();
  struct archive_entry* e = archive_entry_new();
  archive_entry_set_pathname(e, "data");
  archive_entry_set_filetype(e, AE_IFREG);
  archive_entry_set_size(e, static_cast<la_int64_t>(data.size()));
  if (archive_write_header(a, e) != ARCHIVE_OK) std::abort();
  if (!data.empty() && archive_write_data(a, data.data(), data.size()) < 0) std::abort();
  archive_entry_free(e);
  if (archive_write_close(a) != ARCHIVE_OK) std::abort();
  archive_write_free(a);
  out.resize(used);
  return out;
}

void CheckTree() {
  const std::string target = Stage().path() + "/target";
  std::error_code ec;
  for (auto it = stdfs::recursive_directory_iterator(Base(), ec); !ec && it != stdfs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string p = it->path().string();
    if (p == Base() + "/a" || p == Stage().path() || p == Stage().path() + "/" + vyx::platform::fs::kStagingMarker) {
      continue;
    }
    if (p != target && p.compare(0, target.size() + 1, target + "/") != 0) std::abort();  // outside the target
    struct stat st {};
    if (lstat(p.c_str(), &st) != 0) std::abort();
    if (S_ISLNK(st.st_mode)) std::abort();
    if (st.st_mode & 07000) std::abort();
    if (S_ISDIR(st.st_mode)) chmod(p.c_str(), 0700);  // so that it can be walked and removed
  }
  if (ec) std::abort();
  stdfs::remove_all(target, ec);
  if (ec) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string archive = (data[0] & 1) ? Gzip(rest) : std::string(rest);
  (void)vyx::plugins::download::extractArchive(Stage().Writer(), Stage().path() + "/target", "plugin", archive);
  CheckTree();
  return 0;
}
