// Fetching a hub connector package into the package cache, as `add connector-manifest` does: the
// download streamed to a file and unpacked from it a piece at a time. Each install runs in a child
// process, so that its wall time and peak resident memory are its own; the package store is the
// loopback fake, in a process of its own.
//
//   hub_package_bench [--size-mb N]
//
// Packages of N/8 and N MB (default 200) of files are installed under a bound above both, then a
// gzip bomb (1 GiB of zeros, about 1 MB to download) under the build's own bound, which refuses it.
// The peak memory should be the same for all three.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>

#include "fakes/package_store.h"
#include "pkg/connector/connector.h"
#include "pkg/context/context.h"
#include "pkg/tarutil/tarutil.h"
#include "version/settings.h"

namespace {

namespace stdfs = std::filesystem;
namespace tarutil = vyx::pkg::tarutil;

// A package of about `mb` MB: a metadata file, many small text files and a few large ones of
// random bytes (which do not compress), or, for the bomb, zeros in one file.
std::string Package(size_t mb, bool bomb) {
  std::string out;
  auto w = tarutil::StreamWriter::Open(
      [&](std::string_view piece) -> vyx::Error {
        out.append(piece);
        return nullptr;
      },
      tarutil::HeaderStyle::Minimal);
  auto add = [&](const std::string& name, const std::string& content) {
    (void)(*w)->Begin(name, nullptr, static_cast<int64_t>(content.size()));
    (void)(*w)->Write(content);
  };
  add(".zorvin-connector/connector-metadata.yaml", "supportedEnvironmentVariables: []\ncommands: {}\n");
  const size_t total = mb << 20;
  if (bomb) {
    const std::string block(1 << 20, '\0');
    (void)(*w)->Begin("zeros", nullptr, static_cast<int64_t>(total));
    for (size_t i = 0; i < mb; ++i) (void)(*w)->Write(block);
  } else {
    std::mt19937_64 rng(42);
    size_t done = 0;
    for (int i = 0; done < total / 4; ++i) {
      std::string text;
      while (text.size() < 4000) text += "export const value" + std::to_string(rng() % 1000) + " = query(table);\n";
      add("src/f" + std::to_string(i) + ".ts", text);
      done += text.size();
    }
    for (int i = 0; done < total; ++i) {
      std::string data(std::min<size_t>(16 << 20, total - done), '\0');
      for (size_t j = 0; j + 8 <= data.size(); j += 8) {
        uint64_t v = rng();
        std::memcpy(&data[j], &v, 8);
      }
      add("assets/blob" + std::to_string(i), data);
      done += data.size();
    }
  }
  (void)(*w)->Close();
  return out;
}

struct Measure {
  double seconds = 0;
  long max_rss_kb = 0;
  int status = 0;
  std::string error;
};

// Installs acme/pkg:<version> into a fresh HOME in a child process.
Measure Install(const std::string& store_url, const std::string& bucket, const std::string& version,
                const std::string& home, const char* bound) {
  int pipefd[2];
  if (pipe(pipefd) != 0) std::exit(1);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    close(pipefd[0]);
    setenv("HOME", home.c_str(), 1);
    setenv("ZORVIN_VYX_ENABLE_TELEMETRY", "false", 1);
    setenv("ZORVIN_VYX_CONNECTOR_DEFINITION_BUCKET", bucket.c_str(), 1);
    setenv("ZORVIN_VYX_INTERNAL_CONNECTOR_PACKAGE_STORE_URL", store_url.c_str(), 1);
    if (bound) setenv("ZORVIN_VYX_INTERNAL_HUB_PACKAGE_MAX_UNPACKED_SIZE", bound, 1);
    std::ostringstream out, err;
    std::istringstream in;
    auto ec = vyx::pkg::context::ExecutionContext::New({"vyx"}, out, err, in);
    if (vyx::Error e = ec->Prepare()) _exit(2);
    auto pkg = vyx::pkg::connector::EnsureConnectorPackageInstalled(*ec, "acme/pkg:" + version);
    if (!pkg) {
      std::string text = vyx::common::TextOf(pkg.error());
      (void)!write(pipefd[1], text.data(), text.size());
      _exit(3);
    }
    _exit(0);
  }
  close(pipefd[1]);
  Measure m;
  char buf[4096];
  ssize_t n;
  while ((n = read(pipefd[0], buf, sizeof buf)) > 0) m.error.append(buf, static_cast<size_t>(n));
  close(pipefd[0]);
  struct rusage ru {};
  if (wait4(pid, &m.status, 0, &ru) != pid) std::exit(1);
  m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  m.max_rss_kb = ru.ru_maxrss;
  return m;
}

uint64_t TreeBytes(const std::string& dir) {
  uint64_t n = 0;
  std::error_code ec;
  for (auto it = stdfs::recursive_directory_iterator(dir, ec); !ec && it != stdfs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_regular_file()) n += it->file_size();
  }
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  size_t mb = 200;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--size-mb") mb = std::stoul(argv[i + 1]);
  }
  std::string base = (stdfs::temp_directory_path() / ("vyx-hub-bench-" + std::to_string(getpid()))).string();
  stdfs::create_directories(base);

  // The store runs in a child of its own, so that the installs fork from a process without threads.
  const size_t sizes[] = {mb / 8, mb, 1024};
  size_t downloads[3] = {};
  int ready[2];
  if (pipe(ready) != 0) return 1;
  pid_t store_pid = fork();
  if (store_pid == 0) {
    close(ready[0]);
    vyx::fakes::PackageStore store;
    std::string report;
    for (int i = 0; i < 3; ++i) {
      std::string pkg = Package(sizes[i], i == 2);
      report += std::to_string(pkg.size()) + " ";
      store.PutRaw("acme", "pkg", "v1.0." + std::to_string(i), vyx::fakes::Reply{200, pkg, "application/gzip"});
    }
    store.Start();
    report += store.URL() + " " + store.bucket() + "\n";
    (void)!write(ready[1], report.data(), report.size());
    pause();
    _exit(0);
  }
  close(ready[1]);
  std::string line;
  char buf[512];
  ssize_t n;
  while (line.find('\n') == std::string::npos && (n = read(ready[0], buf, sizeof buf)) > 0) line.append(buf, n);
  std::istringstream fields(line);
  std::string url, bucket;
  fields >> downloads[0] >> downloads[1] >> downloads[2] >> url >> bucket;
  if (url.empty()) return 1;

  const std::string bound = std::to_string((mb + 64) << 20);
  std::printf("build bound: %llu bytes\n", static_cast<unsigned long long>(vyx::version::HubPackageMaxUnpackedSize()));
  for (int i = 0; i < 3; ++i) {
    std::string home = base + "/home" + std::to_string(i);
    stdfs::create_directories(home);
    Measure m = Install(url, bucket, "v1.0." + std::to_string(i), home, i == 2 ? nullptr : bound.c_str());
    uint64_t written = TreeBytes(home);
    std::printf("%-6s %5zu MB unpacked, %10zu bytes download: %6.2f s, peak RSS %7ld KiB, %11llu bytes left on disk, %s\n",
                i == 2 ? "bomb" : "files", sizes[i], downloads[i], m.seconds, m.max_rss_kb,
                static_cast<unsigned long long>(written),
                m.status == 0 ? "installed" : ("refused: " + m.error).c_str());
  }
  kill(store_pid, SIGTERM);
  waitpid(store_pid, nullptr, 0);
  stdfs::remove_all(base);
  return 0;
}
