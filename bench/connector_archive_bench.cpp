// Packing a connector's build context: the tool's streamed upload archive against `tar czf` of the
// same tree (the same files left out), at the same compression level (gzip's default, 6), in one
// run on the same warm page cache. Each packer runs in a child process, so that its wall time and
// its peak resident memory are its own.
//
//   connector_archive_bench [--size-mb N] [--runs N] [--keep DIR]
//
// The generated context (default 200 MB) has many small text files, a few large ones (text and
// random bytes), and a node_modules tree and log files that the ignore file leaves out. Peak memory
// is also measured on a context a quarter of the size, to show that it does not grow with the
// context.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "commands/resource/connectormanifest/build_context.h"
#include "common/logger.h"
#include "pkg/tarutil/tarutil.h"
#include "platform/ignore/ignore.h"

namespace {

namespace cmf = vyx::commands::resource::connectormanifest;
namespace stdfs = std::filesystem;

const char kIgnoreFile[] = "node_modules\n*.log\n";

void WriteFile(const std::string& path, const std::string& data) {
  stdfs::create_directories(stdfs::path(path).parent_path());
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f || std::fwrite(data.data(), 1, data.size(), f) != data.size() || std::fclose(f) != 0) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::exit(1);
  }
}

std::string Text(std::mt19937_64& rng, size_t size) {
  static const char* words[] = {"connector", "schema", "query", "select", "from", "where", "import", "return",
                                "function", "const", "value", "table", "index", "export", "module", "type"};
  std::string s;
  s.reserve(size + 16);
  while (s.size() < size) {
    s += words[rng() % 16];
    s += (rng() % 9 == 0) ? '\n' : ' ';
    if (rng() % 7 == 0) s += std::to_string(rng() % 100000);
  }
  s.resize(size);
  return s;
}

std::string Noise(std::mt19937_64& rng, size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i + 8 <= size; i += 8) {
    uint64_t v = rng();
    std::memcpy(&s[i], &v, 8);
  }
  return s;
}

// A context of about `mb` megabytes: 55% small text files, 35% four large files (three text, one
// random), 10% left out (node_modules and logs).
void Generate(const std::string& dir, size_t mb) {
  std::mt19937_64 rng(42);
  const size_t total = mb * 1000 * 1000;
  size_t small = total * 55 / 100, large = total * 35 / 100, ignored = total - small - large;
  WriteFile(dir + "/.dockerignore", kIgnoreFile);
  for (size_t n = 0, i = 0; n < small; i++) {
    size_t sz = 512 + rng() % 16384;
    WriteFile(dir + "/src/pkg" + std::to_string(i % 97) + "/file" + std::to_string(i) + ".go", Text(rng, sz));
    n += sz;
  }
  for (int i = 0; i < 4; i++) {
    WriteFile(dir + "/assets/large" + std::to_string(i) + ".bin", i == 3 ? Noise(rng, large / 4) : Text(rng, large / 4));
  }
  for (size_t n = 0, i = 0; n < ignored; i++) {
    size_t sz = 1024 + rng() % 65536;
    WriteFile(dir + (i % 5 == 0 ? "/logs/run" + std::to_string(i) + ".log"
                                : "/node_modules/dep" + std::to_string(i % 41) + "/index" + std::to_string(i) + ".js"),
              Text(rng, sz));
    n += sz;
  }
}

struct Measure {
  double seconds = 0;
  long max_rss_kb = 0;
  int64_t bytes = 0;
};

// Runs `fn` in a child process; its wall time, peak memory and the archive's size.
template <class Fn>
Measure InChild(const std::string& out, Fn fn) {
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) _exit(fn());
  int status = 0;
  struct rusage ru {};
  if (wait4(pid, &status, 0, &ru) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "packer failed (status %d)\n", status);
    std::exit(1);
  }
  Measure m;
  m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  m.max_rss_kb = ru.ru_maxrss;
  m.bytes = static_cast<int64_t>(stdfs::file_size(out));
  return m;
}

// The tool's packer; `threads` gzip workers (0: the machine's processor count, at most 8).
Measure Ours(const std::string& dir, const std::string& out, unsigned threads) {
  return InChild(out, [&] {
    int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return 2;
    auto patterns = vyx::platform::ignore::ReadAll(kIgnoreFile);
    auto matcher = vyx::platform::ignore::Matcher::New(*patterns);
    auto w = vyx::pkg::tarutil::StreamWriter::Open(
        [fd](std::string_view piece) -> vyx::Error {
          while (!piece.empty()) {
            ssize_t n = ::write(fd, piece.data(), piece.size());
            if (n <= 0) return vyx::common::New("write failed");
            piece.remove_prefix(static_cast<size_t>(n));
          }
          return nullptr;
        },
        vyx::pkg::tarutil::HeaderStyle::FromFileInfo, vyx::platform::archive::GzipOptions{-1, threads});
    if (!w) return 3;
    vyx::common::Logger quiet;
    if (vyx::Error err = cmf::WriteBuildContext(dir, *matcher, **w, quiet)) {
      std::fprintf(stderr, "%s\n", vyx::common::TextOf(err).c_str());
      return 4;
    }
    if ((*w)->Close()) return 5;
    return ::close(fd) == 0 ? 0 : 6;
  });
}

Measure Tar(const std::string& dir, const std::string& out) {
  return InChild(out, [&] {
    execlp("tar", "tar", "--exclude=./node_modules", "--exclude=*.log", "-czf", out.c_str(), "-C", dir.c_str(), ".",
           static_cast<char*>(nullptr));
    return 127;
  });
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  size_t mb = 200;
  int runs = 3;
  std::string keep;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--size-mb") mb = std::stoul(argv[i + 1]);
    else if (a == "--runs") runs = std::stoi(argv[i + 1]);
    else if (a == "--keep") keep = argv[i + 1];
  }
  std::string base = keep.empty() ? (stdfs::temp_directory_path() / ("vyx-archive-bench-" + std::to_string(getpid()))).string() : keep;
  std::string big = base + "/ctx-big", small = base + "/ctx-small", out = base + "/out.tgz";
  if (!stdfs::exists(big)) Generate(big, mb);
  if (!stdfs::exists(small)) Generate(small, mb / 4);

  Tar(big, out);  // warms the page cache
  std::vector<double> ours, ours1, tar;
  Measure lastOurs, lastOurs1, lastTar;
  for (int r = 0; r < runs; r++) {
    lastTar = Tar(big, out);
    tar.push_back(lastTar.seconds);
    lastOurs = Ours(big, out, 0);
    ours.push_back(lastOurs.seconds);
    lastOurs1 = Ours(big, out, 1);
    ours1.push_back(lastOurs1.seconds);
  }
  Measure smallOurs = Ours(small, out, 0);
  std::printf("context: %zu MB generated (%zu MB variant for the memory check), %d runs, median wall time\n", mb, mb / 4, runs);
  std::printf("tar czf : %7.3f s  archive %10lld bytes  peak RSS %7ld KiB\n", Median(tar),
              static_cast<long long>(lastTar.bytes), lastTar.max_rss_kb);
  std::printf("vyx     : %7.3f s  archive %10lld bytes  peak RSS %7ld KiB\n", Median(ours),
              static_cast<long long>(lastOurs.bytes), lastOurs.max_rss_kb);
  std::printf("vyx, 1 thread: %7.3f s  archive %10lld bytes  peak RSS %7ld KiB\n", Median(ours1),
              static_cast<long long>(lastOurs1.bytes), lastOurs1.max_rss_kb);
  std::printf("ratio   : %.2fx the time of tar czf (1 thread: %.2fx)\n", Median(ours) / Median(tar),
              Median(ours1) / Median(tar));
  std::printf("vyx peak RSS on the %zu MB context: %ld KiB\n", mb / 4, smallOurs.max_rss_kb);
  if (keep.empty()) stdfs::remove_all(base);
  return 0;
}
