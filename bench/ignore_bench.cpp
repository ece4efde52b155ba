// Ignore-pattern matching on long patterns and paths: time per match and the bytes a match
// allocates, for pattern lengths from 1 KiB to 16 MiB against paths of 64 to 4096 bytes. Goal: no
// allocation at all for the patterns of ordinary ignore files, and time that grows with the
// pattern or the path, not with their product, for patterns that fail early or match in one pass.
//
//   build/bench/ignore_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "platform/ignore/ignore.h"

namespace {

std::atomic<size_t> g_allocated{0};

}  // namespace

// Every allocation of the process is counted, so that a benchmark can report what one match took.
// (g++ takes the inlined free of a replaced operator delete for a mismatch.)
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void* operator new(size_t n) {
  g_allocated.fetch_add(n, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

using vyx::platform::ignore::Match;

std::string Repeat(std::string_view s, size_t bytes) {
  std::string out;
  while (out.size() < bytes) out += s;
  out.resize(bytes);
  return out;
}

// The path: `bytes` of "dir/" elements ending in "file.log".
std::string PathOf(size_t bytes) { return Repeat("dir/", bytes > 8 ? bytes - 8 : 0) + "file.log"; }

void Report(benchmark::State& state, size_t allocated) {
  state.counters["pattern_bytes"] = static_cast<double>(state.range(0));
  state.counters["path_bytes"] = static_cast<double>(state.range(1));
  state.counters["alloc_bytes_per_match"] =
      benchmark::Counter(static_cast<double>(allocated), benchmark::Counter::kAvgIterations);
}

// One long literal line that differs from the path at its end: the whole pattern is read.
void BM_LongLiteral(benchmark::State& state) {
  const std::string path = PathOf(static_cast<size_t>(state.range(1)));
  const std::string pattern = Repeat("dir/", static_cast<size_t>(state.range(0)) - 1) + "x";
  size_t allocated = 0;
  for (auto _ : state) {
    size_t before = g_allocated.load();
    benchmark::DoNotOptimize(Match(pattern, path));
    allocated += g_allocated.load() - before;
  }
  Report(state, allocated);
}

// A long line of "*/" elements and a "**/": every star and the "**" are tried.
void BM_LongStars(benchmark::State& state) {
  const std::string path = PathOf(static_cast<size_t>(state.range(1)));
  const std::string pattern = "**/" + Repeat("*/", static_cast<size_t>(state.range(0)) - 8) + "*.txt";
  size_t allocated = 0;
  for (auto _ : state) {
    size_t before = g_allocated.load();
    benchmark::DoNotOptimize(Match(pattern, path));
    allocated += g_allocated.load() - before;
  }
  Report(state, allocated);
}

// A pattern of the usual kind against long paths, the parent directories included.
void BM_UsualPatternDeepPath(benchmark::State& state) {
  auto m = vyx::platform::ignore::Matcher::New({"**/node_modules", "*.tmp", "build/", "!keep/**/*.log"});
  const std::string path = PathOf(static_cast<size_t>(state.range(1)));
  size_t allocated = 0;
  for (auto _ : state) {
    size_t before = g_allocated.load();
    benchmark::DoNotOptimize(m->MatchesOrParentMatches(path));
    allocated += g_allocated.load() - before;
  }
  Report(state, allocated);
}

void Sizes(benchmark::internal::Benchmark* b) {
  for (int64_t pattern : {1 << 10, 1 << 16, 1 << 20, 1 << 24}) {
    for (int64_t path : {64, 4096}) b->Args({pattern, path});
  }
  b->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_LongLiteral)->Apply(Sizes);
BENCHMARK(BM_LongStars)->Apply(Sizes);
BENCHMARK(BM_UsualPatternDeepPath)->Args({0, 64})->Args({0, 4096})->Args({0, 65536})->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
