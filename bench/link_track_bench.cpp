// `vyx update data-connector-link db` (the link refresh alone) and `vyx update data-connector-link
// db --add-all-resources` (the refresh, then the editing tool tracking every collection), run as
// child processes the way a user runs them, on generated schemas served by the loopback data
// connector fake. Each run starts from a fresh subgraph holding only the link, with an empty schema
// stored; one more row refreshes a link that already holds the schema of one collection fewer (the
// usual refresh: the old schema is read, the new one differs). Goals:
//   - tracking all of 2,000 collections takes at most 3x the link refresh alone;
//   - 2,000 collections take at most 10x the time of 250 (tracking is linear in the link's size);
//   - the link refresh's peak resident memory is at most 40x the size of the /schema answer, from an
//     empty link and over a stored schema.
//   - one `update model` in a subgraph of the larger schema's Models peaks at no more memory than the
//     link refresh;
//   - an update that keeps the documents of half the tables (lost from the database, still named by
//     their Models) is linear: 2,000 collections within 10x the time of 250.
// The summary after the table gives the ratios from the fastest run of each row (and the peak
// memory of the largest), and each time less that of `vyx version`, which every run of the tool
// takes whatever it does (start, and the half second it waits after its work before it exits).
//
// Each collection has an object type of ten columns of five scalar types, a primary key and a
// foreign key to the collection before it (about 1.4 KB of JSON each). VYX_BENCH_COLLECTIONS changes
// the larger size (2,000); the smaller is an eighth of it. VYX_BENCH_VYX names another `vyx` to run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "bench_project.h"
#include "child_run.h"
#include "fakes/data_connector.h"

namespace {

namespace stdfs = std::filesystem;
using namespace vyx;

// The tool measured: the build's, or VYX_BENCH_VYX (another build, for a comparison).
std::string Vyx() {
  const char* v = getenv("VYX_BENCH_VYX");
  return v && *v ? v : VYX_BINARY;
}

int Large() { return bench::EnvInt("VYX_BENCH_COLLECTIONS", 2000); }
int Small() { return std::max(1, Large() / 8); }

// The /schema answer of a database of `n` tables; table `grown`, if any, has one column more.
std::string Schema(int n, int grown = -1) {
  std::string s =
      R"({"scalar_types":{)"
      R"("int4":{"representation":{"type":"int32"},"aggregate_functions":{"max":{"result_type":{"type":"named","name":"int4"}}},"comparison_operators":{"_eq":{"type":"equal"},"_gt":{"type":"custom","argument_type":{"type":"named","name":"int4"}}}},)"
      R"("text":{"representation":{"type":"string"},"aggregate_functions":{},"comparison_operators":{"_eq":{"type":"equal"},"_like":{"type":"custom","argument_type":{"type":"named","name":"text"}}}},)"
      R"("numeric":{"representation":{"type":"bigdecimal"},"aggregate_functions":{},"comparison_operators":{"_eq":{"type":"equal"}}},)"
      R"("timestamp":{"representation":{"type":"timestamp"},"aggregate_functions":{},"comparison_operators":{"_eq":{"type":"equal"}}},)"
      R"("bool":{"representation":{"type":"boolean"},"aggregate_functions":{},"comparison_operators":{"_eq":{"type":"equal"}}}},)"
      R"("object_types":{)";
  const char* types[] = {"int4", "text", "numeric", "timestamp", "bool"};
  auto column = [](const std::string& name, const char* type, bool nullable) {
    std::string t = std::string(R"({"type":"named","name":")") + type + "\"}";
    if (nullable) t = R"({"type":"nullable","underlying_type":)" + t + "}";
    return "\"" + name + R"(":{"description":"the )" + name + R"( column","type":)" + t + "}";
  };
  for (int i = 0; i < n; ++i) {
    std::string t = "table_" + std::to_string(i);
    s += (i ? ",\"" : "\"") + t + R"(":{"description":"the rows of )" + t + R"(","fields":{)";
    s += column(t + "_id", "int4", false) + ",";
    s += column("parent_id", "int4", true);
    for (int c = 0; c < 8; ++c) s += "," + column("col_" + std::to_string(c), types[c % 5], c % 2 == 1);
    if (i == grown) s += "," + column("col_new", "text", true);
    s += "}}";
  }
  s += R"(},"collections":[)";
  for (int i = 0; i < n; ++i) {
    std::string t = "table_" + std::to_string(i);
    s += (i ? ",{" : "{") + std::string(R"("name":")") + t + R"(","description":"the table )" + t +
         R"(","arguments":{},"type":")" + t + R"(","uniqueness_constraints":{")" + t + R"(_pkey":{"unique_columns":[")" +
         t + R"(_id"]}},"foreign_keys":{)";
    if (i > 0) {
      std::string p = "table_" + std::to_string(i - 1);
      s += "\"" + t + R"(_parent_fkey":{"column_mapping":{"parent_id":")" + p + R"(_id"},"foreign_collection":")" + p +
           "\"}";
    }
    s += "}}";
  }
  s += R"(],"functions":[],"procedures":[]})";
  return s;
}

struct Fixture {
  std::string dir;  // the project
  fakes::DataConnector connector;
  std::map<int, std::string> schemas;  // by number of collections
};

Fixture& TheFixture() {
  static Fixture* f = [] {
    auto* f = new Fixture;
    std::string tmpl = (stdfs::temp_directory_path() / "vyx-bench-link-XXXXXX").string();
    f->dir = mkdtemp(tmpl.data());
    stdfs::create_directories(f->dir + "/home/tmp");
    f->connector.Start();
    return f;
  }();
  return *f;
}

const std::string& SchemaOf(int n) {
  auto& f = TheFixture();
  auto it = f.schemas.find(n);
  if (it == f.schemas.end()) it = f.schemas.emplace(n, Schema(n)).first;
  return it->second;
}

// A project of one subgraph "app" that holds only the link "db" with an empty schema, its URL the
// fake's, which answers with the schema of `n` collections.
std::string FreshProject(int n) {
  auto& f = TheFixture();
  std::string p = f.dir + "/proj";
  stdfs::remove_all(p);
  stdfs::create_directories(p + "/app");
  std::ofstream(p + "/zorvin.yaml") << "version: v1\nproject: bench\nsubgraphs:\n  app:\n    path: ./app\n"
                                       "defaultSupergraphManifest: base\n";
  std::ofstream(p + "/base.supergraph.zqm")
      << "kind: SupergraphManifest\nversion: v1\ndefinition:\n  name: base\n  envfile: base.env.yaml\n";
  std::ofstream(p + "/base.env.yaml") << "subgraphs:\n  app:\n    DB_URL: " << f.connector.URL() << "\n";
  std::ofstream(p + "/app/db.zqm")
      << "kind: DataConnectorLink\nversion: v1\ndefinition:\n  name: db\n  url:\n    singleUrl:\n"
         "      valueFromEnv: DB_URL\n  schema:\n    version: v0.1\n"
         "    schema: {scalar_types: {}, object_types: {}, collections: [], functions: [], procedures: []}\n"
         "    capabilities: {version: \"\", capabilities: {query: {}, mutation: {}}}\n";
  f.connector.SetSchema(fakes::Reply{200, SchemaOf(n)});
  return p;
}

std::vector<std::string> ToolEnv() {
  const std::string home = TheFixture().dir + "/home";
  return {"HOME=" + home,
          "TMPDIR=" + home + "/tmp",
          "PATH=/usr/bin:/bin",
          "ZORVIN_VYX_PAT=bench-token",
          "ZORVIN_VYX_ENABLE_TELEMETRY=false",
          "ZORVIN_VYX_SHOW_UPDATE_NOTIFICATION=false",
          "ZORVIN_VYX_CONTROL_PLANE_HOST=http://127.0.0.1:9",
          "ZORVIN_VYX_INTERNAL_TELEMETRY_URL=http://127.0.0.1:9",
          "ZORVIN_VYX_INTERNAL_CRASH_REPORT_URL=http://127.0.0.1:9"};
}

struct Best {
  double seconds = std::numeric_limits<double>::max();
  long peak_kib = 0;
  bool ran() const { return seconds < std::numeric_limits<double>::max(); }
  void Add(const bench::ChildRun& r) {
    seconds = std::min(seconds, r.seconds);
    peak_kib = std::max(peak_kib, r.max_rss_kib);
  }
};

// The row's counters: its size, the answer's and the run's peak memory.
void Count(benchmark::State& state, int n, const Best& b) {
  state.counters["collections"] = n;
  state.counters["schema_MiB"] = static_cast<double>(SchemaOf(n).size()) / (1024 * 1024);
  state.counters["peak_rss_MiB"] = static_cast<double>(b.peak_kib) / 1024;
}
std::map<std::pair<bool, int>, Best> best;  // by (tracking, collections)
Best version_best, over_schema_best;

// The number of files the run left in the subgraph, for a check that tracking made every Model.
size_t FilesIn(const std::string& dir) {
  size_t n = 0;
  for (const auto& e : stdfs::directory_iterator(dir)) n += e.is_regular_file() ? 1 : 0;
  return n;
}

void RunLink(benchmark::State& state, bool track) {
  const int n = static_cast<int>(state.range(0)) == 0 ? Small() : Large();
  std::vector<std::string> argv = {Vyx(), "update", "data-connector-link", "db"};
  if (track) argv.push_back("--add-all-resources");
  Best& b = best[{track, n}];
  for (auto _ : state) {
    state.PauseTiming();
    std::string p = FreshProject(n);
    argv.resize(track ? 5 : 4);
    argv.insert(argv.end(), {"--dir", p});
    state.ResumeTiming();
    bench::ChildRun r = bench::RunChild(argv, ToolEnv());
    if (r.status != 0) return state.SkipWithError("the command failed (run it by hand to see why)");
    // Tracking writes one file per collection beside the link's.
    size_t files = FilesIn(p + "/app");
    if (files != (track ? static_cast<size_t>(n) + 1 : 1)) return state.SkipWithError("not every collection tracked");
    state.SetIterationTime(r.seconds);
    b.Add(r);
  }
  Count(state, n, b);
}

// The refresh of the larger schema over a link that holds the schema of one collection fewer.
void BM_LinkRefreshOverSchema(benchmark::State& state) {
  const int n = Large();
  auto& f = TheFixture();
  for (auto _ : state) {
    state.PauseTiming();
    std::string p = FreshProject(n);
    std::vector<std::string> argv = {Vyx(), "update", "data-connector-link", "db", "--dir", p};
    f.connector.SetSchema(fakes::Reply{200, SchemaOf(n - 1)});
    if (bench::RunChild(argv, ToolEnv()).status != 0) return state.SkipWithError("the first refresh failed");
    f.connector.SetSchema(fakes::Reply{200, SchemaOf(n)});
    state.ResumeTiming();
    bench::ChildRun r = bench::RunChild(argv, ToolEnv());
    if (r.status != 0) return state.SkipWithError("the command failed (run it by hand to see why)");
    state.SetIterationTime(r.seconds);
    over_schema_best.Add(r);
  }
  Count(state, n, over_schema_best);
}

// A subgraph of the larger schema's Models (six documents each) whose link was refreshed with
// `after` (the stored schema: every file made before it is loaded again by the update).
std::string TrackedProject(int n, const std::string& after) {
  auto& f = TheFixture();
  std::string p = FreshProject(n);
  if (bench::RunChild({Vyx(), "update", "data-connector-link", "db", "--add-all-resources", "--dir", p}, ToolEnv())
          .status != 0) {
    return "";
  }
  f.connector.SetSchema(fakes::Reply{200, after});
  if (bench::RunChild({Vyx(), "update", "data-connector-link", "db", "--dir", p}, ToolEnv()).status != 0) return "";
  return p;
}

// `vyx update model Table<k>` in that subgraph; `what` is the row's best.
void RunUpdate(benchmark::State& state, int n, const std::string& after, int k, Best& what) {
  for (auto _ : state) {
    state.PauseTiming();
    std::string p = TrackedProject(n, after);
    if (p.empty()) return state.SkipWithError("tracking the link failed");
    state.ResumeTiming();
    bench::ChildRun r =
        bench::RunChild({Vyx(), "update", "model", "Table" + std::to_string(k), "--dir", p}, ToolEnv());
    if (r.status != 0) return state.SkipWithError("the update failed (run it by hand to see why)");
    state.SetIterationTime(r.seconds);
    what.Add(r);
  }
  Count(state, n, what);
}

// One Model's update among the larger schema's, whose table got a column.
Best update_best;
void BM_UpdateModel(benchmark::State& state) {
  const int n = Large();
  RunUpdate(state, n, Schema(n, n / 2), n / 2, update_best);
}

// One Model's update after the database lost half its tables: the documents the tool wrote for
// each lost table are kept, since its Model still names them (each a candidate of the update's
// sweep that others name).
std::map<int, Best> kept_best;  // by collections
void BM_UpdateKeepingLostTypes(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0)) == 0 ? Small() : Large();
  RunUpdate(state, n, Schema(n / 2), 0, kept_best[n]);
}

void BM_LinkRefresh(benchmark::State& state) { RunLink(state, false); }
void BM_TrackAll(benchmark::State& state) { RunLink(state, true); }

void BM_VersionCommand(benchmark::State& state) {
  for (auto _ : state) {
    bench::ChildRun r = bench::RunChild({Vyx(), "version"}, ToolEnv());
    if (r.status != 0) return state.SkipWithError("vyx version failed");
    state.SetIterationTime(r.seconds);
    version_best.Add(r);
  }
}

// Argument 0 is the smaller schema, 1 the larger.
BENCHMARK(BM_LinkRefresh)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
BENCHMARK(BM_LinkRefreshOverSchema)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
BENCHMARK(BM_TrackAll)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
BENCHMARK(BM_UpdateModel)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
BENCHMARK(BM_UpdateKeepingLostTypes)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
BENCHMARK(BM_VersionCommand)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const int large = Large(), small = Small();
  const double fixed = version_best.ran() ? version_best.seconds : 0;
  auto ms = [](double s) { return s * 1000; };
  const Best& refresh = best[{false, large}];
  const Best& track_large = best[{true, large}];
  const Best& track_small = best[{true, small}];
  if (version_best.ran()) std::printf("vyx version: %.0f ms\n", ms(fixed));
  if (refresh.ran() && track_large.ran()) {
    std::printf("%d collections: link refresh %.0f ms, --add-all-resources %.0f ms: %.2fx (goal <= 3x); "
                "less vyx version: %.2fx\n",
                large, ms(refresh.seconds), ms(track_large.seconds), track_large.seconds / refresh.seconds,
                (track_large.seconds - fixed) / (refresh.seconds - fixed));
  }
  if (track_small.ran() && track_large.ran()) {
    std::printf("--add-all-resources: %d collections %.0f ms, %d collections %.0f ms: %.2fx (goal <= 10x); "
                "less vyx version: %.2fx\n",
                small, ms(track_small.seconds), large, ms(track_large.seconds),
                track_large.seconds / track_small.seconds,
                (track_large.seconds - fixed) / (track_small.seconds - fixed));
  }
  if (refresh.ran()) {
    double schema_mib = static_cast<double>(SchemaOf(large).size()) / (1024 * 1024);
    std::printf("link refresh of %d collections: /schema answer %.2f MiB, peak memory %.1f MiB = %.1fx (goal <= 40x)\n",
                large, schema_mib, refresh.peak_kib / 1024.0, refresh.peak_kib / 1024.0 / schema_mib);
  }
  if (over_schema_best.ran()) {
    double schema_mib = static_cast<double>(SchemaOf(large).size()) / (1024 * 1024);
    std::printf("link refresh of %d collections over a stored schema: peak memory %.1f MiB = %.1fx (goal <= 40x)\n",
                large, over_schema_best.peak_kib / 1024.0, over_schema_best.peak_kib / 1024.0 / schema_mib);
  }
  if (update_best.ran()) {
    std::printf("update model in %d collections' Models: %.0f ms, peak memory %.1f MiB", large,
                ms(update_best.seconds), update_best.peak_kib / 1024.0);
    if (refresh.ran()) std::printf(" (goal <= the link refresh's %.1f MiB)", refresh.peak_kib / 1024.0);
    std::printf("\n");
  }
  if (kept_best[small].ran() && kept_best[large].ran()) {
    std::printf("update model keeping the documents of half the tables: %d collections %.0f ms, %d collections "
                "%.0f ms: %.2fx (goal <= 10x: linear); less vyx version: %.2fx\n",
                small, ms(kept_best[small].seconds), large, ms(kept_best[large].seconds),
                kept_best[large].seconds / kept_best[small].seconds,
                (kept_best[large].seconds - fixed) / (kept_best[small].seconds - fixed));
  }
  auto& f = TheFixture();
  f.connector.Stop();
  std::error_code ec;
  stdfs::remove_all(f.dir, ec);
  return 0;
}
