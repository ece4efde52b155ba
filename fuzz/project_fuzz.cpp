// Fuzz target of the project file: any text reads, or fails, cleanly. When it reads, adding a
// subgraph rewrites the file so that it reads again with the new entry and every value it had,
// keeps every comment, and takes a second rewrite of what it wrote itself; a rewrite that fails
// (among them one whose text would not read back as the edited file) leaves the file as it was.
// Writing the record back reads to the same record.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/metadata/project.h"
#include "platform/yaml/reader.h"

namespace metadata = vyx::pkg::metadata;
namespace yaml = vyx::platform::yaml;

namespace {

// A scratch directory for the whole run, removed at exit. Never destroyed: the exit handler runs
// after static destructors would.
const std::string& Scratch() {
  static const std::string* dir = [] {
    char tmpl[] = "/tmp/vyx-project-fuzz-XXXXXX";
    if (!mkdtemp(tmpl)) std::abort();
    auto* d = new std::string(tmpl);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(Scratch(), ec);
    });
    return d;
  }();
  return *dir;
}

std::string File() { return Scratch() + "/zorvin.yaml"; }

void Write(std::string_view text) {
  std::ofstream out(File(), std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (!out) std::abort();
}

std::string Read() {
  std::ifstream in(File(), std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every comment line that the reader attaches to a node of `text`, without surrounding blanks.
void Comments(const yaml::Node* n, std::vector<std::string>& out) {
  if (!n) return;
  for (const std::string* c : {&n->head_comment(), &n->line_comment(), &n->foot_comment()}) {
    std::istringstream lines(*c);
    for (std::string line; std::getline(lines, line);) {
      size_t b = line.find_first_not_of(" \t\r"), e = line.find_last_not_of(" \t\r");
      if (b != std::string::npos) out.push_back(line.substr(b, e - b + 1));
    }
  }
  for (const auto& child : n->content) Comments(child.get(), out);
}

std::vector<std::string> Comments(std::string_view text) {
  std::vector<std::string> out;
  auto docs = yaml::ReadAll(text);
  if (docs.ok()) {
    for (const auto& d : *docs) Comments(d.get(), out);
  }
  return out;
}

bool SameValues(const metadata::VYXProjectConfig& a, const metadata::VYXProjectConfig& b) {
  if (a.Version.Val != b.Version.Val || a.Project.Val != b.Project.Val ||
      a.DefaultSupergraphManifest.Val != b.DefaultSupergraphManifest.Val) {
    return false;
  }
  // No subgraphs mapping and an empty one are the same project (the writer writes "subgraphs: {}").
  const size_t na = a.Subgraphs.Val ? a.Subgraphs.Val->size() : 0;
  const size_t nb = b.Subgraphs.Val ? b.Subgraphs.Val->size() : 0;
  if (na != nb) return false;
  if (na == 0) return true;
  for (const auto& [name, info] : *a.Subgraphs.Val) {
    auto it = b.Subgraphs.Val->find(name);
    if (it == b.Subgraphs.Val->end() || it->second.Path.Val != info.Path.Val) return false;
  }
  return true;
}

// Adds the subgraph `name` to the file holding `text` (read as `cfg`) and checks the result.
// Returns the new text, or nothing when the rewrite refused the file.
std::optional<std::string> AddAndCheck(const std::string& text, metadata::VYXProjectConfig cfg, const std::string& name) {
  metadata::VYXProjectConfig before = cfg;
  // A replaced entry loses its old value with that value's comments.
  const bool replaces = before.Subgraphs.Val && before.Subgraphs.Val->count(name) != 0;
  auto lock = metadata::LockProjectFile(Scratch());
  if (!lock.ok()) std::abort();  // nothing else writes the scratch project
  if (cfg.AddSubgraph(*lock, Scratch(), name)) {
    if (Read() != text) std::abort();  // a refused rewrite leaves the file alone
    return std::nullopt;
  }
  std::string written = Read();
  auto again = metadata::ParseProjectConfig(written);
  if (!again.ok()) std::abort();
  if (!again->Subgraphs.Val || again->Subgraphs.Val->count(name) != 1) std::abort();
  if (again->Subgraphs.Val->at(name).Path.Val != "./" + name) std::abort();
  // Everything else is as it was: drop the new entry from the record read back and compare.
  metadata::VYXProjectConfig rest = *again;
  rest.Subgraphs.Val->erase(name);
  if (before.Subgraphs.Val) before.Subgraphs.Val->erase(name);
  if (!before.Subgraphs.Val) before.Subgraphs.Val.emplace();
  if (!SameValues(before, rest)) std::abort();
  for (const std::string& c : replaces ? std::vector<std::string>() : Comments(text)) {
    if (written.find(c) == std::string::npos) std::abort();
  }
  return written;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  auto cfg = metadata::ParseProjectConfig(text);
  if (!cfg.ok()) return 0;
  (void)cfg->Validate();

  Write(text);
  auto first = AddAndCheck(text, *cfg, "fuzzsub");
  if (first) {
    // What the tool wrote itself always takes another rewrite.
    auto cfg2 = metadata::ParseProjectConfig(*first);
    if (!cfg2.ok() || !AddAndCheck(*first, *cfg2, "fuzzsub2")) std::abort();
  }

  Write(text);
  if (!metadata::WriteZorvinYAML(Scratch(), *cfg)) {
    auto back = metadata::ParseProjectConfig(Read());
    if (!back.ok() || !SameValues(*cfg, *back)) std::abort();
  }
  return 0;
}
