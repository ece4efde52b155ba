// Speed of loading a whole project: a generated project of 20 subgraphs x 250 documents (~28 MiB of
// .zqm files) loaded by both passes of the project loader and turned into the build payload's
// JSON, side by side with (a) libyaml's bare event parse of the same files and (b) only reading
// the files. Between them: our YAML reader alone, the load alone and the payload alone. Every
// benchmark reports bytes of .zqm per second, so the columns compare directly. The loader reads
// subgraph files on several threads: its rows give wall time and the CPU time of the whole
// process. The load-and-payload row also reports the process's peak resident memory. Goals: load
// + payload within 2x the bare parse; peak memory under 4x the project's size on disk.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "bench_project.h"

#include "pkg/context/context.h"
#include "pkg/metadata/entrypoint/loader.h"
#include "platform/fs/fs.h"
#include "platform/yaml/reader.h"

namespace {

namespace stdfs = std::filesystem;
using namespace vyx;

// The project's size; VYX_BENCH_SUBGRAPHS and VYX_BENCH_DOCS (documents per subgraph, a multiple of
// ten) make it smaller for profiling.
using bench::Project;
const int kSubgraphs = bench::EnvInt("VYX_BENCH_SUBGRAPHS", 20);
const int kDocsPerSubgraph = bench::EnvInt("VYX_BENCH_DOCS", 250);

const Project& GeneratedProject() {
  static Project p = bench::GenerateProject(kSubgraphs, kDocsPerSubgraph);
  return p;
}

// An execution context on the generated project, as a command has it after reading zorvin.yaml.
struct ProjectContext {
  explicit ProjectContext(const Project& p, const pkg::metadata::VYXProjectConfig& cfg)
      : ctx(pkg::context::ExecutionContext::New({"vyx"}, out, err, in)) {
    ctx->ZorvinProjectConfig = cfg;
    ctx->ActualProjectDirPath = p.dir;
  }
  std::ostringstream out, err;
  std::istringstream in;
  std::unique_ptr<pkg::context::ExecutionContext> ctx;
};

pkg::metadata::VYXProjectConfig ProjectFile(const Project& p) {
  return *pkg::metadata::ParseProjectConfig(*platform::fs::ReadFile(p.dir + "/zorvin.yaml"));
}

void BM_ReadFiles(benchmark::State& state) {
  const Project& p = GeneratedProject();
  for (auto _ : state) {
    size_t n = 0;
    for (const auto& f : p.files) n += platform::fs::ReadFile(f)->size();
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * p.bytes));
}

void BM_BareLibyamlParse(benchmark::State& state) {
  const Project& p = GeneratedProject();
  for (auto _ : state) benchmark::DoNotOptimize(bench::BareLibyamlParse(p));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * p.bytes));
}

// Our YAML reader alone (node tree with positions and comments), the first step of the load.
void BM_ReaderOnly(benchmark::State& state) {
  const Project& p = GeneratedProject();
  for (auto _ : state) {
    size_t docs = 0;
    for (const auto& f : p.files) {
      auto read = platform::yaml::ReadAll(*platform::fs::ReadFile(f));
      if (!read.ok()) return state.SkipWithError("read");
      docs += read->size();
    }
    benchmark::DoNotOptimize(docs);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * p.bytes));
}

// Both passes of the loader without the payload.
void BM_LoadOnly(benchmark::State& state) {
  const Project& p = GeneratedProject();
  ProjectContext pc(p, ProjectFile(p));
  auto& ctx = pc.ctx;
  for (auto _ : state) {
    if (!pkg::metadata::entrypoint::RefreshSourceMappedSupergraphManifest(*ctx).ok()) state.SkipWithError("load");
    if (!pkg::metadata::entrypoint::RefreshSourceMappedSubgraphMetadata(*ctx).ok()) state.SkipWithError("load");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * p.bytes));
}

// The payload of a project loaded beforehand: the copy of the loaded documents and its JSON.
void BM_PayloadOnly(benchmark::State& state) {
  const Project& p = GeneratedProject();
  ProjectContext pc(p, ProjectFile(p));
  auto& ctx = pc.ctx;
  if (!pkg::metadata::entrypoint::GetSourceMappedMetadata(*ctx).ok()) state.SkipWithError("load");
  for (auto _ : state) {
    auto payload = pkg::metadata::entrypoint::GetMbsMetadata(*ctx);
    if (!payload.ok()) state.SkipWithError("payload");
    auto json = pkg::types::ToJSON(*payload);
    benchmark::DoNotOptimize(json->size());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * p.bytes));
}

// One run of the tool's loading as a command does it: a fresh context loads the project and
// makes the payload's JSON; everything is let go at the end of the iteration (timed too). Peak
// memory is the process's; run this benchmark alone (--benchmark_filter=LoadAndPayload) for the
// figure of one load, and compare with rss_before_MiB, the peak before the first load.
void BM_LoadAndPayload(benchmark::State& state) {
  const Project& p = GeneratedProject();
  const auto cfg = ProjectFile(p);
  struct rusage before {};
  getrusage(RUSAGE_SELF, &before);
  size_t json_bytes = 0;
  for (auto _ : state) {
    ProjectContext pc(p, cfg);
    auto& ctx = pc.ctx;
    if (!pkg::metadata::entrypoint::RefreshSourceMappedSupergraphManifest(*ctx).ok()) state.SkipWithError("load");
    auto payload = pkg::metadata::entrypoint::GetMbsMetadata(*ctx);
    if (!payload.ok()) state.SkipWithError("payload");
    auto json = pkg::types::ToJSON(*payload);
    json_bytes = json->size();
  }
  struct rusage ru {};
  getrusage(RUSAGE_SELF, &ru);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * p.bytes));
  state.counters["payload_MiB"] = static_cast<double>(json_bytes) / (1024 * 1024);
  state.counters["rss_before_MiB"] = static_cast<double>(before.ru_maxrss) / 1024;
  state.counters["peak_rss_MiB"] = static_cast<double>(ru.ru_maxrss) / 1024;
  state.counters["project_MiB"] = static_cast<double>(p.bytes) / (1024 * 1024);
}

BENCHMARK(BM_ReadFiles)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BareLibyamlParse)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReaderOnly)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LoadOnly)->Unit(benchmark::kMillisecond)->Iterations(3)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_PayloadOnly)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LoadAndPayload)->Unit(benchmark::kMillisecond)->Iterations(3)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  stdfs::remove_all(GeneratedProject().dir, ec);
  return 0;
}
