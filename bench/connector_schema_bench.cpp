// Reading a data connector's schema answer, as the link refresh of `update data-connector-link`
// (and development mode's endpoint poll) reads it: the JSON text decoded into the schema record,
// against the JSON library's own parse of the same bytes into a tree. A schema has one member per
// object type in one object, so the reading must stay linear in the members of one object.
//
//   connector_schema_bench [--benchmark_filter=...]
//
// Each case runs on schemas of 12,500 and 50,000 object types (about 400 bytes of JSON each; the
// "bytes" counter gives the size of the text).
#include <benchmark/benchmark.h>

#include <string>

#include "common/metadata/schema.h"
#include "pkg/types/types.h"

namespace {

namespace md = vyx::common::metadata;

// A schema of `types` object types, each with a few fields of named, nullable and array types,
// with one scalar type and one collection per ten object types.
std::string Schema(int types) {
  std::string s = R"({"scalar_types":{"Int":{"representation":{"type":"int32"},"aggregate_functions":{"max":)"
                  R"({"result_type":{"type":"named","name":"Int"}}},"comparison_operators":{"_eq":{"type":"equal"}}},)"
                  R"("Text":{"aggregate_functions":{},"comparison_operators":{}}},"object_types":{)";
  for (int i = 0; i < types; ++i) {
    if (i > 0) s += ',';
    std::string n = "table_" + std::to_string(i);
    s += "\"" + n + "\":{\"description\":\"The rows of " + n + "\",\"fields\":{";
    s += R"("id":{"type":{"type":"named","name":"Int"}},)";
    s += R"("name":{"description":"a \"quoted\" name","type":{"type":"nullable","underlying_type":{"type":"named","name":"Text"}}},)";
    s += R"("tags":{"type":{"type":"array","element_type":{"type":"named","name":"Text"}}},)";
    s += R"("owner_id":{"type":{"type":"named","name":"Int"}}}})";
  }
  s += R"(},"collections":[)";
  for (int i = 0; i < types; i += 10) {
    if (i > 0) s += ',';
    std::string n = "table_" + std::to_string(i);
    s += "{\"name\":\"" + n + "\",\"arguments\":{},\"type\":\"" + n +
         R"(","uniqueness_constraints":{"pk":{"unique_columns":["id"]}},"foreign_keys":{}})";
  }
  s += R"(],"functions":[],"procedures":[]})";
  return s;
}

const std::string& SchemaText(int types) {
  static std::string small = Schema(12500);
  static std::string large = Schema(50000);
  return types == 12500 ? small : large;
}

// The JSON library's parse into a tree, nothing else.
void BM_BareParse(benchmark::State& state) {
  const std::string& text = SchemaText(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto j = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(j);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["bytes"] = static_cast<double>(text.size());
}

// What the link refresh does with the connector's answer: parse (depth bounded) and decode.
void BM_SchemaRead(benchmark::State& state) {
  const std::string& text = SchemaText(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    md::SchemaResponse out;
    if (vyx::Error err = vyx::pkg::types::FromJSON(text, out)) {
      state.SkipWithError(vyx::common::TextOf(err).c_str());
      return;
    }
    if (!out.ObjectTypes.Val || out.ObjectTypes.Val->size() != static_cast<size_t>(state.range(0))) {
      state.SkipWithError("wrong number of object types");
      return;
    }
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

BENCHMARK(BM_BareParse)->Arg(12500)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SchemaRead)->Arg(12500)->Arg(50000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
