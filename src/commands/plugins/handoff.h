// Hand-off of a command line whose first word names no built-in command to an installed plugin.
//
// The leading words of the command line (up to the first one beginning with "-") are plugin name
// words, each with "-" turned into "_"; the candidates are those words joined with "-", longest
// first. The first candidate that exists as an executable "zorvin-<name>" in the plugins' bin
// directory runs with the remaining words, the tool's standard streams and the tool's environment
// plus six ZORVIN_PLUGIN_* entries. A plugin that succeeds ends the tool with status 0 at once.
//
// A word that is empty or contains a path separator ("/" or "\") or NUL never becomes part of a
// plugin name, so a candidate can only ever name a file directly inside the bin directory.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "common/base/errors.h"
#include "platform/runctx/runctx.h"

namespace vyx::pkg::context {
class ExecutionContext;
}

namespace vyx::commands::plugins {

using pkg::context::ExecutionContext;

// How the hand-off reaches the file system and the process table.
class PluginHandler {
 public:
  virtual ~PluginHandler() = default;
  // Runs the executable at `path` with `args` and exactly the environment `env`, with the tool's
  // standard streams. Does not return when the plugin succeeds (the tool ends with status 0).
  virtual Error Execute(const std::string& path, const std::vector<std::string>& args,
                        const std::vector<std::string>& env) = 0;
  // The path of the plugin called `name`, and whether it was found.
  virtual std::pair<std::string, bool> Lookup(const std::string& name, ExecutionContext* ec) = 0;
};

class DefaultPluginHandler final : public PluginHandler {
 public:
  explicit DefaultPluginHandler(std::vector<std::string> prefixes) : ValidPrefixes(std::move(prefixes)) {}
  // Ends the process with status 0 on success (cleanups run; no telemetry, no crash-report
  // flush); otherwise an error of op "commands.DefaultPluginHandler.Execute" whose text is
  // "exit status N", "signal: NAME" or why the plugin could not start. The plugin is killed when
  // the run context is cancelled.
  Error Execute(const std::string& path, const std::vector<std::string>& args,
                const std::vector<std::string>& env) override;
  // For each prefix in order: "<prefix>-<name>" directly inside the plugins' bin directory, when
  // it is an executable file.
  std::pair<std::string, bool> Lookup(const std::string& name, ExecutionContext* ec) override;

  std::vector<std::string> ValidPrefixes;
  // The run context: a plugin still running when it is cancelled is killed.
  platform::runctx::Ctx Context;
};

// Runs the first plugin that the candidates of `args` (the words after the program name) name,
// with the words after the name and the plugin environment of the prepared context. No error when
// no plugin is found; an error of op "commands.HandlePluginCommand" when the plugin failed; does
// not return when it succeeded.
Error HandlePluginCommand(PluginHandler& handler, const std::vector<std::string>& args, ExecutionContext* ec);

// The plugin name words of `args` (the words after the program name): the leading words up to
// the first non-empty one that begins with "-", or up to the first word that may not form a name,
// each with "-" replaced by "_".
std::vector<std::string> PluginNameWords(const std::vector<std::string>& args);

// The candidate names with the number of words each uses up, longest first.
std::vector<std::pair<std::string, size_t>> PluginCandidates(const std::vector<std::string>& args);

// The values the plugin environment is made of.
struct PluginEnvValues {
  std::string pat{};                 // stored token; empty when none
  bool telemetry_enabled = true;     // enable_telemetry
  std::string instance_id{};         // the configuration's uuid, canonical lower-case form
  std::string execution_id{};        // this run's id
  std::string control_plane_host{};  // control_plane_host
};

// The six ZORVIN_PLUGIN_* entries, in their fixed order.
std::vector<std::string> PluginEnvEntries(const PluginEnvValues& v);

// `process_env` followed by the six entries; an inherited entry of one of those names is replaced,
// so every name appears once and the plugin sees the tool's value.
std::vector<std::string> PluginEnvironment(const std::vector<std::string>& process_env, const PluginEnvValues& v);

}  // namespace vyx::commands::plugins
