// Development mode's watching, on a generated project of 20 subgraphs x 25 directories (500
// watched directories, 2,500 .zqm files): (1) the time from a change of a .zqm file to the
// supergraph rebuild request, beyond the 1 s debounce (goal: at most 50 ms), through the same
// watcher, loop and debouncer development mode runs; (2) the CPU time the process uses while
// watching an idle project for 10 s, as a share of one core (goal: under 1%).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <thread>

#include "commands/dev/watch.h"
#include "pkg/context/context.h"
#include "platform/debounce/debounce.h"

namespace {

namespace stdfs = std::filesystem;
using namespace vyx;
using Clock = std::chrono::steady_clock;

constexpr auto kDebounce = std::chrono::seconds(1);

const std::string& GeneratedProject() {
  static std::string dir = [] {
    std::string tmpl = (stdfs::temp_directory_path() / "vyx-dev-bench-XXXXXX").string();
    std::string d = mkdtemp(tmpl.data());
    for (int s = 0; s < 20; ++s) {
      for (int k = 0; k < 25; ++k) {
        std::string sub = d + "/sg" + std::to_string(s) + "/dir" + std::to_string(k);
        stdfs::create_directories(sub);
        for (int f = 0; f < 5; ++f) {
          std::ofstream(sub + "/doc" + std::to_string(f) + ".zqm") << "kind: Model\nversion: v1\ndefinition:\n  name: M\n";
        }
      }
    }
    return d;
  }();
  return dir;
}

// The project watcher with development mode's loop and a debouncer whose run records its time.
struct Watching {
  std::mutex mu;
  std::condition_variable cv;
  int runs = 0;
  Clock::time_point last_run;
  std::unique_ptr<pkg::context::ExecutionContext> ec;
  std::shared_ptr<platform::fswatch::Watcher> watcher;
  std::unique_ptr<platform::debounce::Debouncer> debouncer;
  std::thread loop;

  Watching() {
    static std::ostringstream sink;
    static std::istringstream none;
    ec = pkg::context::ExecutionContext::New({"vyx"}, sink, sink, none);
    auto w = commands::dev::createSupergraphWatcher({GeneratedProject()});
    if (!w) {
      std::cerr << common::TextOf(w.error()) << "\n";
      std::exit(1);
    }
    watcher = *w;
    debouncer = std::make_unique<platform::debounce::Debouncer>(kDebounce, [this] {
      std::lock_guard lock(mu);
      runs++;
      last_run = Clock::now();
      cv.notify_all();
    });
    loop = std::thread([this] {
      commands::dev::debouncedLoop(ec->Logger, *watcher, "watch error",
                                   [](const platform::fswatch::Event& e) { return commands::dev::isMetadataFile(e.Name); },
                                   *debouncer);
    });
  }
  ~Watching() {
    watcher->Close();
    loop.join();
  }
  Clock::time_point awaitRun(int n) {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return runs >= n; });
    return last_run;
  }
};

void BM_ChangeToRebuildRequest(benchmark::State& state) {
  Watching w;
  const std::string file = GeneratedProject() + "/sg7/dir13/doc2.zqm";
  int n = 0;
  double worst = 0;
  for (auto _ : state) {
    auto written = Clock::now();
    std::ofstream(file) << "kind: Model\nversion: v1\ndefinition:\n  name: M" << n << "\n";
    auto ran = w.awaitRun(++n);
    double beyond = std::chrono::duration<double>(ran - written - kDebounce).count();
    worst = std::max(worst, beyond);
    state.SetIterationTime(beyond);
  }
  state.counters["worst_ms"] = worst * 1000;
}
BENCHMARK(BM_ChangeToRebuildRequest)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

double ProcessCPUSeconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

void BM_IdleWatchingCPU(benchmark::State& state) {
  Watching w;
  for (auto _ : state) {
    double cpu0 = ProcessCPUSeconds();
    auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(10));
    double cpu = ProcessCPUSeconds() - cpu0;
    double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    state.counters["cpu_percent_of_one_core"] = 100.0 * cpu / wall;
    state.counters["watched_dirs"] = static_cast<double>(w.watcher->WatchList().size());
  }
}
BENCHMARK(BM_IdleWatchingCPU)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
