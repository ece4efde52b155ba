// The whole command `vyx build supergraph-manifest --dry-run` on a generated project of 40
// subgraphs x 250 documents (about 43 MB of .zqm), run as a child process the way a user runs it,
// side by side with libyaml's bare event parse of the same files (in this process, one file after
// another) and with `cat` of the files. Goals: the command's elapsed time at most 1.0x the bare
// parse; its peak resident memory at most 4x the project's size on disk. The summary after the
// table gives both ratios from the fastest run of each row. A last row runs `vyx version`, the
// time every run of the tool takes whatever it does (start, and the half second the tool always
// waits after its work before it exits); the summary also gives the dry run's time less that.
//
// A second project holds small documents instead (40 subgraphs x 12,000 scalar types of about 95
// bytes, about 44 MB), where what the loaded model keeps per document outweighs the text: the
// dry run on it has the goal of a peak resident memory at most 8x the project's size.
//
// VYX_BENCH_SUBGRAPHS and VYX_BENCH_DOCS (documents per subgraph, a multiple of ten) change the
// first project's size, VYX_BENCH_SMALL_DOCS (a multiple of a hundred) the second's documents per
// subgraph.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <limits>
#include <string>
#include <vector>

#include "bench_project.h"
#include "child_run.h"

namespace {

namespace stdfs = std::filesystem;
using namespace vyx;
using Clock = std::chrono::steady_clock;

const bench::Project& GeneratedProject() {
  static bench::Project p =
      bench::GenerateProject(bench::EnvInt("VYX_BENCH_SUBGRAPHS", 40), bench::EnvInt("VYX_BENCH_DOCS", 250));
  return p;
}

const bench::Project& SmallDocsProject() {
  static bench::Project p = bench::GenerateProject(bench::EnvInt("VYX_BENCH_SUBGRAPHS", 40),
                                                   bench::EnvInt("VYX_BENCH_SMALL_DOCS", 12000),
                                                   bench::DocShape::small_scalar_types);
  return p;
}

// A home directory for the tool: a stored token (the build verb requires a login), no telemetry,
// no update check. The dry run sends nothing, and no address the tool knows leads anywhere.
const std::string& Home() {
  static std::string home = [] {
    std::string tmpl = (stdfs::temp_directory_path() / "vyx-bench-home-XXXXXX").string();
    return std::string(mkdtemp(tmpl.data()));
  }();
  return home;
}

double best_bare = std::numeric_limits<double>::max();
double best_cat = std::numeric_limits<double>::max();
double best_command = std::numeric_limits<double>::max();
double best_trivial = std::numeric_limits<double>::max();
long command_peak_kib = 0;
long small_docs_peak_kib = 0;

void BM_Cat(benchmark::State& state) {
  const auto& p = GeneratedProject();
  std::vector<std::string> argv = {"/bin/cat"};
  argv.insert(argv.end(), p.files.begin(), p.files.end());
  for (auto _ : state) {
    bench::ChildRun r = bench::RunChild(argv, {});
    if (r.status != 0) return state.SkipWithError("cat failed");
    state.SetIterationTime(r.seconds);
    best_cat = std::min(best_cat, r.seconds);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * p.bytes));
}

void BM_BareLibyamlParse(benchmark::State& state) {
  const auto& p = GeneratedProject();
  for (auto _ : state) {
    auto start = Clock::now();
    benchmark::DoNotOptimize(bench::BareLibyamlParse(p));
    double s = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(s);
    best_bare = std::min(best_bare, s);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * p.bytes));
}

std::vector<std::string> ToolEnv() {
  return {"HOME=" + Home(),
          "PATH=/usr/bin:/bin",
          "ZORVIN_VYX_PAT=bench-token",
          "ZORVIN_VYX_ENABLE_TELEMETRY=false",
          "ZORVIN_VYX_SHOW_UPDATE_NOTIFICATION=false",
          "ZORVIN_VYX_CONTROL_PLANE_HOST=http://127.0.0.1:9",
          "ZORVIN_VYX_INTERNAL_TELEMETRY_URL=http://127.0.0.1:9",
          "ZORVIN_VYX_INTERNAL_CRASH_REPORT_URL=http://127.0.0.1:9"};
}

void BM_DryRunCommand(benchmark::State& state) {
  const auto& p = GeneratedProject();
  std::vector<std::string> argv = {VYX_BINARY, "build", "supergraph-manifest", "--dry-run", "--dir", p.dir};
  std::vector<std::string> env = ToolEnv();
  for (auto _ : state) {
    bench::ChildRun r = bench::RunChild(argv, env);
    if (r.status != 0) return state.SkipWithError("the command failed (run it by hand to see why)");
    state.SetIterationTime(r.seconds);
    best_command = std::min(best_command, r.seconds);
    command_peak_kib = std::max(command_peak_kib, r.max_rss_kib);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * p.bytes));
  state.counters["peak_rss_MiB"] = static_cast<double>(command_peak_kib) / 1024;
  state.counters["project_MiB"] = static_cast<double>(p.bytes) / (1024 * 1024);
}

void BM_DryRunSmallDocsCommand(benchmark::State& state) {
  const auto& p = SmallDocsProject();
  std::vector<std::string> argv = {VYX_BINARY, "build", "supergraph-manifest", "--dry-run", "--dir", p.dir};
  std::vector<std::string> env = ToolEnv();
  for (auto _ : state) {
    bench::ChildRun r = bench::RunChild(argv, env);
    if (r.status != 0) return state.SkipWithError("the command failed (run it by hand to see why)");
    state.SetIterationTime(r.seconds);
    small_docs_peak_kib = std::max(small_docs_peak_kib, r.max_rss_kib);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * p.bytes));
  state.counters["peak_rss_MiB"] = static_cast<double>(small_docs_peak_kib) / 1024;
  state.counters["project_MiB"] = static_cast<double>(p.bytes) / (1024 * 1024);
}

void BM_VersionCommand(benchmark::State& state) {
  std::vector<std::string> argv = {VYX_BINARY, "version"};
  std::vector<std::string> env = ToolEnv();
  for (auto _ : state) {
    bench::ChildRun r = bench::RunChild(argv, env);
    if (r.status != 0) return state.SkipWithError("vyx version failed");
    state.SetIterationTime(r.seconds);
    best_trivial = std::min(best_trivial, r.seconds);
  }
}

BENCHMARK(BM_Cat)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
BENCHMARK(BM_BareLibyamlParse)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
BENCHMARK(BM_DryRunCommand)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
BENCHMARK(BM_DryRunSmallDocsCommand)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
BENCHMARK(BM_VersionCommand)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const auto& p = GeneratedProject();
  double project_mib = static_cast<double>(p.bytes) / (1024 * 1024);
  if (best_command < std::numeric_limits<double>::max() && best_bare < std::numeric_limits<double>::max()) {
    std::printf("project: %.1f MiB in %zu files\n", project_mib, p.files.size());
    std::printf("cat: %.0f ms, bare libyaml parse: %.0f ms, dry-run command: %.0f ms\n", best_cat * 1000,
                best_bare * 1000, best_command * 1000);
    std::printf("command / bare parse: %.2fx (goal <= 1.0x)\n", best_command / best_bare);
    if (best_trivial < std::numeric_limits<double>::max()) {
      std::printf("vyx version: %.0f ms; dry-run command less that: %.0f ms = %.2fx the bare parse\n",
                  best_trivial * 1000, (best_command - best_trivial) * 1000, (best_command - best_trivial) / best_bare);
    }
    std::printf("command peak memory: %.1f MiB = %.2fx the project (goal <= 4x)\n",
                static_cast<double>(command_peak_kib) / 1024, command_peak_kib / 1024.0 / project_mib);
  }
  if (small_docs_peak_kib > 0) {
    const auto& sp = SmallDocsProject();
    double small_mib = static_cast<double>(sp.bytes) / (1024 * 1024);
    std::printf("small documents: %.1f MiB in %zu files; command peak memory: %.1f MiB = %.2fx the project "
                "(goal <= 8x)\n",
                small_mib, sp.files.size(), static_cast<double>(small_docs_peak_kib) / 1024,
                small_docs_peak_kib / 1024.0 / small_mib);
  }
  std::error_code ec;
  stdfs::remove_all(p.dir, ec);
  if (small_docs_peak_kib > 0) stdfs::remove_all(SmallDocsProject().dir, ec);
  stdfs::remove_all(Home(), ec);
  return 0;
}
