#include "commands/plugins/handoff.h"

#include "platform/proc/proc.h"

namespace vyx::commands::plugins {
namespace {

bool may_form_name(const std::string& w) {
  return !w.empty() && w.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

}  // namespace

std::vector<std::string> PluginNameWords(const std::vector<std::string>& args) {
  std::vector<std::string> words;
  for (const auto& a : args) {
    if (!a.empty() && a[0] == '-') break;
    if (!may_form_name(a)) break;
    std::string w = a;
    for (char& c : w) {
      if (c == '-') c = '_';
    }
    words.push_back(std::move(w));
  }
  return words;
}

std::vector<std::pair<std::string, size_t>> PluginCandidates(const std::vector<std::string>& args) {
  auto words = PluginNameWords(args);
  std::vector<std::pair<std::string, size_t>> out;
  for (size_t n = words.size(); n >= 1; --n) {
    std::string name = words[0];
    for (size_t i = 1; i < n; ++i) name += "-" + words[i];
    out.emplace_back(std::move(name), n);
  }
  return out;
}

std::vector<std::string> PluginEnvEntries(const PluginEnvValues& v) {
  return {
      "ZORVIN_PLUGIN_VYX_PAT=" + v.pat,
      "ZORVIN_PLUGIN_PARENT_CLI=vyx",
      std::string("ZORVIN_PLUGIN_DISABLE_TELEMETRY=") + (v.telemetry_enabled ? "false" : "true"),
      "ZORVIN_PLUGIN_INSTANCE_ID=" + v.instance_id,
      "ZORVIN_PLUGIN_EXECUTION_ID=" + v.execution_id,
      "ZORVIN_PLUGIN_DATA_API_URL=" + v.control_plane_host + "/v1/graphql",
  };
}

std::vector<std::string> PluginEnvironment(const std::vector<std::string>& process_env, const PluginEnvValues& v) {
  return platform::proc::MergeEnv(process_env, PluginEnvEntries(v));
}

}  // namespace vyx::commands::plugins
