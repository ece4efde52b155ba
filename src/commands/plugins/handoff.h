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

#include "common/errors.h"

namespace vyx::commands::plugins {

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
