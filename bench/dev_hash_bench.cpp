// Development mode's content hash of a build context that holds one large file besides a small
// source file (goal: peak memory independent of the file's size). Each run hashes the context in
// a child process and reports the child's peak resident memory, so that runs do not share a peak;
// the argument is the large file's size in MiB (64, 256, 1024). A second benchmark puts the same
// file below node_modules and lists that in the context's ".buildignore", which leaves it out of
// the hash.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "commands/dev/services.h"
#include "commands/dev/watch.h"
#include "pkg/context/context.h"

namespace {

namespace stdfs = std::filesystem;
using namespace vyx;

// A build context with index.js, a ".buildignore" that lists node_modules, and a file of `mib` MiB
// of varied text at `big` below it.
std::string MakeContext(int64_t mib, const std::string& big) {
  std::string tmpl = (stdfs::temp_directory_path() / "vyx-hash-bench-XXXXXX").string();
  std::string dir = mkdtemp(tmpl.data());
  std::ofstream(dir + "/index.js") << "console.log('hello');\n";
  std::ofstream(dir + "/.buildignore") << "node_modules\n";
  stdfs::create_directories(stdfs::path(dir + "/" + big).parent_path());
  std::ofstream out(dir + "/" + big, std::ios::binary);
  std::string block;
  uint64_t x = 88172645463325252ull;
  for (int i = 0; i < (1 << 20) / 16; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    char line[17];
    snprintf(line, sizeof line, "%015llx\n", static_cast<unsigned long long>(x & 0xfffffffffffffffull));
    block.append(line, 16);
  }
  for (int64_t i = 0; i < mib; ++i) out.write(block.data(), static_cast<std::streamsize>(block.size()));
  return dir;
}

// Hashes `dir` in a child process; the child's peak resident memory in MiB (negative on failure).
double HashInChild(const std::string& dir) {
  pid_t pid = fork();
  if (pid == 0) {
    std::ostringstream sink;
    std::istringstream none;
    auto ec = pkg::context::ExecutionContext::New({"vyx"}, sink, sink, none);
    auto hash = commands::dev::contextHash(dir, ec->Logger, commands::dev::DefaultServices(*ec));
    if (!hash) {
      std::cerr << common::TextOf(hash.error()) << "\n";
      _exit(1);
    }
    _exit(0);
  }
  int status = 0;
  rusage ru{};
  if (wait4(pid, &status, 0, &ru) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return static_cast<double>(ru.ru_maxrss) / 1024.0;
}

void Run(benchmark::State& state, const std::string& big) {
  int64_t mib = state.range(0);
  std::string dir = MakeContext(mib, big);
  double peak = 0;
  for (auto _ : state) {
    double got = HashInChild(dir);
    if (got < 0) {
      state.SkipWithError("hashing failed");
      break;
    }
    peak = std::max(peak, got);
  }
  state.counters["file_MiB"] = static_cast<double>(mib);
  state.counters["peak_rss_MiB"] = peak;
  stdfs::remove_all(dir);
}

void BM_HashContextWithLargeFile(benchmark::State& state) { Run(state, "data/big.bin"); }
BENCHMARK(BM_HashContextWithLargeFile)->Arg(64)->Arg(256)->Arg(1024)->Iterations(1)->Unit(benchmark::kSecond);

void BM_HashContextWithLargeFileInNodeModules(benchmark::State& state) { Run(state, "node_modules/dep/big.bin"); }
BENCHMARK(BM_HashContextWithLargeFileInNodeModules)->Arg(1024)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
