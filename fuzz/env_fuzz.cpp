// Fuzz target of env files and `--env` entries. The input is an env file's text, then (after the
// first NUL byte) `--env` entries, one a line. Any file reads or fails cleanly; the entries merge
// into what was read or fail with a message that shows an entry only up to its first equals sign,
// never a value; a merged subgraph map written back as entries merges to the same map.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "common/metadata/cli_manifest/env.h"

namespace cli_manifest = vyx::common::metadata::cli_manifest;

namespace {

std::vector<std::string> Lines(std::string_view s) {
  std::vector<std::string> out;
  while (!s.empty()) {
    size_t nl = s.find('\n');
    out.emplace_back(s.substr(0, nl));
    s = nl == std::string_view::npos ? std::string_view() : s.substr(nl + 1);
  }
  return out;
}

// A failed merge names one entry up to its first "=" in one of the two fixed messages.
void CheckMessage(const vyx::Error& err, const std::vector<std::string>& entries, bool scoped) {
  const std::string text = vyx::common::TextOf(err);
  for (const auto& e : entries) {
    std::string shown = e.substr(0, e.find('='));
    std::string want = scoped ? "env var " + shown +
                                    " is invalid. should be of the form "
                                    "<supergraph|subgraph-name>.<env-var-key>=<env-var-value>"
                              : "env var " + shown + " is invalid. <env-var-key>=<env-var-value>";
    if (text == want) return;
  }
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  size_t cut = text.find('\0');
  std::string_view file = text.substr(0, cut);
  std::vector<std::string> entries =
      Lines(cut == std::string_view::npos ? std::string_view() : text.substr(cut + 1));

  auto vars = cli_manifest::ParseEnvFile(file);
  cli_manifest::OptEnv supergraph;
  cli_manifest::OptSubgraphEnvs subgraphs;
  if (vars.ok()) {
    supergraph = vars->Supergraph;
    subgraphs = vars->Subgraphs;
  }
  auto merged = cli_manifest::MergeSupergraphEnvVars(supergraph, subgraphs, entries);
  if (!merged.ok()) CheckMessage(merged.error(), entries, true);

  auto one = cli_manifest::MergeSubgraphEnvVars(supergraph, entries);
  if (!one.ok()) {
    CheckMessage(one.error(), entries, false);
    return 0;
  }
  bool plain = true;  // names holding "=" cannot be written as entries
  for (const auto& [k, v] : *one) plain = plain && !k.empty() && k.find('=') == std::string::npos;
  if (plain) {
    auto again = cli_manifest::MergeSubgraphEnvVars(std::nullopt, cli_manifest::ConvertToEnvInput(*one));
    if (!again.ok() || *again != *one) std::abort();
  }
  return 0;
}
