// The generated projects the benchmarks load: N subgraphs of D documents, a project file and one
// supergraph manifest; and libyaml's bare event parse of their files, the yardstick the loading
// goals use. Two shapes of document: large object types (ten to a file, each with 40 fields and a
// data connector type mapping, about 4.3 KB) and small scalar types (a hundred to a file, a name
// and a GraphQL type name, about 95 bytes), where what the loaded model keeps per document counts
// most.
#pragma once

#include <stdlib.h>
#include <yaml.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "platform/fs/fs.h"

namespace vyx::bench {

// A positive integer from the environment, else `fallback`.
inline int EnvInt(const char* name, int fallback) {
  const char* v = getenv(name);
  int n = v ? atoi(v) : 0;
  return n > 0 ? n : fallback;
}

inline std::string ObjectTypeDoc(int s, int d) {
  std::string n = std::to_string(s) + "_" + std::to_string(d);
  std::string out;
  out += "kind: ObjectType\nversion: v1\ndefinition:\n  name: Type" + n + " # the type\n";
  out += "  description: 'generated type with \"quotes\"'\n  fields:\n";
  for (int f = 0; f < 40; ++f) {
    out += "    - name: field" + std::to_string(f) + "\n      type: String!\n";
    out += "      description: the field number " + std::to_string(f) + "\n";
  }
  out += "  graphql:\n    typeName: Type" + n + "\n    inputTypeName: Type" + n + "Input\n";
  out += "  dataConnectorTypeMapping:\n    - dataConnectorName: db\n      dataConnectorObjectType: t" + n + "\n";
  out += "      fieldMapping:\n";
  for (int f = 0; f < 40; ++f) {
    out += "        field" + std::to_string(f) + ":\n          column:\n            name: col" + std::to_string(f) + "\n";
  }
  return out;
}

// A scalar type of about 95 bytes.
inline std::string ScalarTypeDoc(int s, int d) {
  std::string n = "S" + std::to_string(s) + "_" + std::to_string(d);
  return "kind: ScalarType\nversion: v1\ndefinition:\n  name: " + n + "\n  graphql:\n    typeName: " + n + "\n";
}

enum class DocShape { large_object_types, small_scalar_types };

struct Project {
  std::string dir;
  std::vector<std::string> files;  // every .zqm file
  size_t bytes = 0;                // their size
};

// Writes the project into a new temporary directory (the caller removes it). `docs_per_subgraph`
// is rounded down to whole files (ten large or a hundred small documents each).
inline Project GenerateProject(int subgraphs, int docs_per_subgraph,
                               DocShape shape = DocShape::large_object_types) {
  const bool small = shape == DocShape::small_scalar_types;
  const int per_file = small ? 100 : 10;
  namespace fs = std::filesystem;
  Project p;
  std::string tmpl = (fs::temp_directory_path() / "vyx-bench-XXXXXX").string();
  p.dir = mkdtemp(tmpl.data());
  std::string y = "version: v1\nproject: bench\nsubgraphs:\n";
  for (int s = 0; s < subgraphs; ++s) y += "  sg" + std::to_string(s) + ":\n    path: ./sg" + std::to_string(s) + "\n";
  std::ofstream(p.dir + "/zorvin.yaml") << y + "defaultSupergraphManifest: base\n";
  std::ofstream(p.dir + "/base.supergraph.zqm") << "kind: SupergraphManifest\nversion: v1\ndefinition:\n  name: base\n";
  p.files.push_back(p.dir + "/base.supergraph.zqm");
  for (int s = 0; s < subgraphs; ++s) {
    std::string sg = p.dir + "/sg" + std::to_string(s);
    fs::create_directories(sg);
    for (int f = 0; f < docs_per_subgraph / per_file; ++f) {
      std::string path = sg + (small ? "/scalars" : "/types") + std::to_string(f) + ".zqm";
      std::string text;
      for (int d = 0; d < per_file; ++d) {
        int n = f * per_file + d;
        text += (d ? "---\n" : "") + (small ? ScalarTypeDoc(s, n) : ObjectTypeDoc(s, n));
      }
      std::ofstream(path) << text;
      p.files.push_back(path);
    }
  }
  for (const auto& f : p.files) p.bytes += fs::file_size(f);
  std::cerr << "generated project: " << p.files.size() << " files, " << p.bytes / (1024 * 1024) << " MiB in " << p.dir
            << "\n";
  return p;
}

// libyaml's event parse of every file, one after another; the number of events.
inline size_t BareLibyamlParse(const Project& p) {
  size_t events = 0;
  for (const auto& f : p.files) {
    std::string text = *platform::fs::ReadFile(f);
    yaml_parser_t parser;
    yaml_parser_initialize(&parser);
    yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    yaml_event_t ev;
    bool done = false;
    while (!done && yaml_parser_parse(&parser, &ev)) {
      done = ev.type == YAML_STREAM_END_EVENT;
      yaml_event_delete(&ev);
      ++events;
    }
    yaml_parser_delete(&parser);
  }
  return events;
}

}  // namespace vyx::bench
