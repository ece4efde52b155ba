// A command's start with a crowded temporary directory: `vyx version` (the start every command
// makes, with the plugin manager's temporary root, and the half second every run waits before it
// exits) run as a child process the way a user runs it, once with an empty TMPDIR and once with a
// TMPDIR that holds 100,000 directories others left there, named as the tool's staging directories
// are, each kept (unmarked, with a file in it). Goal: the crowded start within 5% of the empty one
// (the summary gives the ratio of the fastest run of each row). VYX_BENCH_ENTRIES sets the number
// of directories.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "bench_project.h"
#include "child_run.h"

namespace {

namespace stdfs = std::filesystem;
using namespace vyx;

std::string MakeDir(const std::string& name) {
  std::string tmpl = (stdfs::temp_directory_path() / (name + "-XXXXXX")).string();
  return std::string(mkdtemp(tmpl.data()));
}

const std::string& Home() {
  static std::string home = MakeDir("vyx-start-bench-home");
  return home;
}

const std::string& EmptyTmp() {
  static std::string dir = MakeDir("vyx-start-bench-empty");
  return dir;
}

// Directories of others' names: ".<name>.partial-<pid>-XXXXXX" with pids that no process has.
const std::string& CrowdedTmp() {
  static std::string dir = [] {
    std::string d = MakeDir("vyx-start-bench-crowded");
    const int n = bench::EnvInt("VYX_BENCH_ENTRIES", 100000);
    for (int i = 0; i < n; ++i) {
      std::string sub = d + "/.vyx-plugins.partial-" + std::to_string(900000000 + i) + "-Ab12Cd";
      mkdir(sub.c_str(), 0755);
      if (FILE* f = std::fopen((sub + "/kept").c_str(), "w")) std::fclose(f);
    }
    return d;
  }();
  return dir;
}

std::vector<std::string> ToolEnv(const std::string& tmp) {
  return {"HOME=" + Home(),
          "TMPDIR=" + tmp,
          "PATH=/usr/bin:/bin",
          "ZORVIN_VYX_ENABLE_TELEMETRY=false",
          "ZORVIN_VYX_SHOW_UPDATE_NOTIFICATION=false",
          "ZORVIN_VYX_CONTROL_PLANE_HOST=http://127.0.0.1:9",
          "ZORVIN_VYX_INTERNAL_TELEMETRY_URL=http://127.0.0.1:9",
          "ZORVIN_VYX_INTERNAL_CRASH_REPORT_URL=http://127.0.0.1:9"};
}

double best_empty = std::numeric_limits<double>::max();
double best_crowded = std::numeric_limits<double>::max();

void Run(benchmark::State& state, const std::string& tmp, double& best) {
  std::vector<std::string> argv = {VYX_BINARY, "version"};
  std::vector<std::string> env = ToolEnv(tmp);
  for (auto _ : state) {
    bench::ChildRun r = bench::RunChild(argv, env);
    if (r.status != 0) return state.SkipWithError("vyx version failed (run it by hand to see why)");
    state.SetIterationTime(r.seconds);
    best = std::min(best, r.seconds);
  }
}

void BM_StartEmptyTmpdir(benchmark::State& state) { Run(state, EmptyTmp(), best_empty); }
void BM_StartCrowdedTmpdir(benchmark::State& state) {
  const std::string& tmp = CrowdedTmp();  // made before the first measured run
  Run(state, tmp, best_crowded);
}

BENCHMARK(BM_StartEmptyTmpdir)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();
BENCHMARK(BM_StartCrowdedTmpdir)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (best_empty < std::numeric_limits<double>::max() && best_crowded < std::numeric_limits<double>::max()) {
    std::printf("vyx version: %.0f ms with an empty TMPDIR, %.0f ms with %d directories of others in it: %.3fx "
                "(goal <= 1.05x)\n",
                best_empty * 1000, best_crowded * 1000, bench::EnvInt("VYX_BENCH_ENTRIES", 100000),
                best_crowded / best_empty);
  }
  std::error_code ec;
  for (const std::string& d : {Home(), EmptyTmp(), CrowdedTmp()}) stdfs::remove_all(d, ec);
  return 0;
}
