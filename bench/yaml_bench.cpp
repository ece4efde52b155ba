// Speed of the YAML layer on a generated ~20 MB stream of metadata documents: libyaml's bare event
// parse of the bytes (the floor), our reader (events + node tree + positions + comments), and our
// emitter writing the trees back. All three report bytes of YAML per second, so the MB/s columns
// compare directly. Goals: the reader within 1.5x the bare parse time, the emitter at least as
// fast as the reader.
#include <benchmark/benchmark.h>
#include <yaml.h>

#include <cstdio>
#include <string>

#include "platform/yaml/emitter.h"
#include "platform/yaml/reader.h"

namespace {

using namespace vyx::platform::yaml;

// A data connector link document with comments, nested mappings, lists and quoted texts.
void AppendDocument(std::string& out, int i) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%d", i);
  std::string n = buf;
  out += "# link number " + n + "\n";
  out += "kind: DataConnectorLink # the kind\n";
  out += "version: v1\n";
  out += "definition:\n";
  out += "  # the name the models use\n";
  out += "  name: db_" + n + " # line comment\n";
  out += "  url:\n";
  out += "    readWriteUrls:\n";
  out += "      read: {valueFromEnv: DB_READ_URL_" + n + "}\n";
  out += "      write:\n";
  out += "        value: \"http://localhost:" + n + "/write?a=1&b=2\"\n";
  out += "  headers:\n";
  out += "    Authorization: {value: \"Bearer token-" + n + "\"}\n";
  out += "  schema:\n";
  out += "    version: v0.1\n";
  out += "    schema:\n";
  out += "      scalar_types:\n";
  out += "        Int: {aggregate_functions: {}, comparison_operators: {_eq: {type: equal}}}\n";
  out += "      object_types:\n";
  for (int t = 0; t < 4; ++t) {
    std::string tn = "Table" + std::to_string(t);
    out += "        " + tn + ":\n";
    out += "          description: 'A table, with \"quotes\" and # marks'\n";
    out += "          fields:\n";
    for (int f = 0; f < 6; ++f) {
      out += "            col" + std::to_string(f) + ":\n";
      out += "              type:\n";
      out += "                type: named\n";
      out += "                name: Int\n";
    }
  }
  out += "      collections:\n";
  for (int c = 0; c < 3; ++c) {
    out += "        - name: coll" + std::to_string(c) + "\n";
    out += "          arguments: {}\n";
    out += "          type: Table" + std::to_string(c) + "\n";
    out += "          uniqueness_constraints: {pk: {unique_columns: [col0, col1]}}\n";
    out += "          foreign_keys: {}\n";
  }
  out += "      functions: []\n";
  out += "      procedures: []\n";
  out += "    capabilities:\n";
  out += "      version: 0.1.0\n";
  out += "      capabilities: {query: {aggregates: {}, variables: {}}, mutation: {}}\n";
  out += "  # end of definition\n";
  out += "---\n";
}

const std::string& Stream() {
  static const std::string s = [] {
    std::string out;
    out.reserve(21 << 20);
    for (int i = 0; out.size() < (20u << 20); ++i) AppendDocument(out, i);
    return out;
  }();
  return s;
}

void BM_LibyamlEventParse(benchmark::State& state) {
  const std::string& s = Stream();
  for (auto _ : state) {
    yaml_parser_t p;
    yaml_parser_initialize(&p);
    yaml_parser_set_input_string(&p, reinterpret_cast<const unsigned char*>(s.data()), s.size());
    size_t events = 0;
    for (;;) {
      yaml_event_t ev;
      if (!yaml_parser_parse(&p, &ev)) {
        state.SkipWithError("parse failed");
        break;
      }
      bool end = ev.type == YAML_STREAM_END_EVENT;
      yaml_event_delete(&ev);
      ++events;
      if (end) break;
    }
    yaml_parser_delete(&p);
    benchmark::DoNotOptimize(events);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.size()));
}

void BM_ReadTree(benchmark::State& state) {
  const std::string& s = Stream();
  for (auto _ : state) {
    auto docs = ReadAll(s);
    if (!docs.ok()) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(docs);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.size()));
}

// The reader without the time to free the trees it made.
void BM_ReadTreeNoFree(benchmark::State& state) {
  const std::string& s = Stream();
  for (auto _ : state) {
    auto docs = ReadAll(s);
    if (!docs.ok()) state.SkipWithError("read failed");
    state.PauseTiming();
    { auto gone = std::move(docs); }
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.size()));
}

void BM_EmitTree(benchmark::State& state) {
  const std::string& s = Stream();
  auto docs = ReadAll(s);
  if (!docs.ok()) {
    state.SkipWithError("read failed");
    return;
  }
  size_t out_bytes = 0;
  for (auto _ : state) {
    Emitter e;
    for (const auto& d : *docs) {
      if (e.Add(*d)) state.SkipWithError("emit failed");
    }
    out_bytes = e.str().size();
    benchmark::DoNotOptimize(out_bytes);
  }
  // Measured against the input bytes, so that the column compares with the reader's.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.size()));
  state.counters["output_MB"] = static_cast<double>(out_bytes) / (1 << 20);
}

BENCHMARK(BM_LibyamlEventParse)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ReadTree)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ReadTreeNoFree)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_EmitTree)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
