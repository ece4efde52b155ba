/*
 * Turns the leading words of a command line into plugin names and runs the first one found as a
 * child process with an extended environment. HandlePluginCommand drives the path:
 * PluginCandidates gives the names, the handler's Lookup resolves one to a file, PluginEnvironment
 * builds the variables and Execute runs it. Success ends this process inside
 * DefaultPluginHandler::Execute, so a return from there carries an error.
 */
#include "commands/plugins/handoff.h"

#include <cstdio>
#include <iostream>

#include "common/interror/interror.h"
#include "pkg/context/context.h"
#include "platform/fs/fs.h"
#include "platform/proc/exit.h"
#include "platform/proc/proc.h"

namespace vyx::commands::plugins {
namespace {

bool may_form_name(const std::string& w) {
  // The explicit length 3 keeps the NUL in the set; as a plain C string the literal would end
  // before it.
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
      // This leaves "-" as the mark between words: "my-tool sub" gives my_tool-sub, while "my tool
      // sub" gives my-tool-sub.
      if (c == '-') c = '_';
    }
    words.push_back(std::move(w));
  }
  return words;
}

std::vector<std::pair<std::string, size_t>> PluginCandidates(const std::vector<std::string>& args) {
  auto words = PluginNameWords(args);
  std::vector<std::pair<std::string, size_t>> out;
  // Without words the loop does not run, so words[0] is not read from an empty list, and n stops
  // at 0 before it could wrap.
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

Error DefaultPluginHandler::Execute(const std::string& path, const std::vector<std::string>& args,
                                    const std::vector<std::string>& env) {
  // The plugin writes to the same streams, so text still buffered here has to go out first to keep
  // its place.
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  platform::proc::Spec spec;
  spec.path = path;
  spec.args = args;
  spec.env = env;
  if (Context) spec.cancelled = [ctx = Context] { return ctx->Done(); };
  Error err;
  auto st = platform::proc::Run(std::move(spec));
  if (!st.ok()) {
    err = st.error();
  } else if (st->Success()) {
    platform::proc::Terminate(0);
  } else {
    err = platform::proc::StatusError(*st);
  }
  return common::interror::E("commands.DefaultPluginHandler.Execute", err);
}

std::pair<std::string, bool> DefaultPluginHandler::Lookup(const std::string& name, ExecutionContext* ec) {
  // Checked again because Lookup can be called with a name that did not come from PluginNameWords.
  if (!may_form_name(name) || !ec || !ec->PluginsConfig) return {"", false};
  const std::string bin = ec->PluginsConfig->Paths.BinPath();
  for (const auto& prefix : ValidPrefixes) {
    std::string candidate = platform::fs::Join(bin, prefix + "-" + name);
    if (platform::proc::IsExecutableFile(candidate)) return {candidate, true};
  }
  return {"", false};
}

Error HandlePluginCommand(PluginHandler& handler, const std::vector<std::string>& args, ExecutionContext* ec) {
  for (const auto& [name, used] : PluginCandidates(args)) {
    auto [path, found] = handler.Lookup(name, ec);
    // A miss moves on to the next shorter name. A hit is final: if that plugin fails, no shorter
    // name is tried.
    if (!found || path.empty()) continue;
    PluginEnvValues v;
    if (ec->GlobalConfig) {
      v.pat = ec->GlobalConfig->PAT;
      v.telemetry_enabled = ec->GlobalConfig->EnableTelemetry;
      v.instance_id = ec->GlobalConfig->UUID.String();
    }
    v.execution_id = ec->ID.String();
    v.control_plane_host = ec->GlobalConfig ? ec->GlobalConfig->ControlPlaneHost : "";
    // For "my-tool sub --flag x" with my_tool-sub found, used is 2 and the plugin gets "--flag x".
    std::vector<std::string> rest(args.begin() + static_cast<std::ptrdiff_t>(used), args.end());
    Error err = handler.Execute(path, rest, PluginEnvironment(platform::proc::Environ(), v));
    if (err) return common::interror::E("commands.HandlePluginCommand", err);
    return nullptr;
  }
  return nullptr;
}

}  // namespace vyx::commands::plugins
