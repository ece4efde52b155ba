/*
 * Pins the parts of the plugin hand-off that need no file system or child process: how command
 * words become candidate names, and how the plugin's environment entries are built and merged into
 * an inherited environment.
 */
#include "commands/plugins/handoff.h"

#include <gtest/gtest.h>

namespace vyx::commands::plugins {
namespace {

using Words = std::vector<std::string>;
using Cands = std::vector<std::pair<std::string, size_t>>;

TEST(PluginCandidates, LongestFirstFromTheLeadingWords) {
  struct Case {
    std::string name;
    Words args;
    Cands want;
  };
  // The wanted pairs are compared in order, so a, b, c must give the three-word name first. The
  // NUL row passes its length, 4, since the literal would otherwise be cut at the NUL. The ".."
  // row is accepted because Lookup puts a prefix and "-" before the name, which makes it part of a
  // plain file name.
  const std::vector<Case> cases = {
      {"words up to the first flag, dashes to underscores", {"my-tool", "sub", "--flag", "x"},
       {{"my_tool-sub", 2}, {"my_tool", 1}}},
      {"underscore spelling is the same plugin", {"my_tool"}, {{"my_tool", 1}}},
      {"three words", {"a", "b", "c"}, {{"a-b-c", 3}, {"a-b", 2}, {"a", 1}}},
      {"a flag first gives no names", {"--log-level", "debug", "my-tool"}, {}},
      {"short flag first", {"-p", "x", "foo"}, {}},
      {"a lone dash is a flag word too", {"foo", "-", "bar"}, {{"foo", 1}}},
      {"no arguments", {}, {}},
      {"a word with a slash never forms a name", {"x/../../usr/bin/id"}, {}},
      {"a slash word ends the names", {"foo", "../bar", "baz"}, {{"foo", 1}}},
      {"backslash", {"foo\\bar"}, {}},
      {"an empty word never forms a name", {"", "foo"}, {}},
      {"empty word after a name", {"foo", "", "bar"}, {{"foo", 1}}},
      {"NUL", {std::string("fo\0o", 4)}, {}},
      {"dots alone stay inside the directory", {".."}, {{"..", 1}}},
  };
  for (const auto& c : cases) {
    // The case name tells which row of the table failed.
    EXPECT_EQ(PluginCandidates(c.args), c.want) << c.name;
  }
}

TEST(PluginEnvironment, AppendsTheSixEntriesInOrderAndReplacesInheritedOnes) {
  PluginEnvValues v{.pat = "tok",
                    .telemetry_enabled = false,
                    .instance_id = "6f1c1a0e-3c4b-4a8e-9d51-2b7a0a5b9c11",
                    .execution_id = "0b0c3a56-5d6e-4f70-8a9b-c0d1e2f30405",
                    .control_plane_host = "https://data.example.test"};
  // The stale token stands between two unrelated entries to show that a replaced entry keeps its
  // place, while the other five are appended after HOME.
  auto env = PluginEnvironment({"PATH=/bin", "ZORVIN_PLUGIN_VYX_PAT=stale", "HOME=/h"}, v);
  EXPECT_EQ(env, (Words{
                     "PATH=/bin",
                     "ZORVIN_PLUGIN_VYX_PAT=tok",
                     "HOME=/h",
                     "ZORVIN_PLUGIN_PARENT_CLI=vyx",
                     "ZORVIN_PLUGIN_DISABLE_TELEMETRY=true",
                     "ZORVIN_PLUGIN_INSTANCE_ID=6f1c1a0e-3c4b-4a8e-9d51-2b7a0a5b9c11",
                     "ZORVIN_PLUGIN_EXECUTION_ID=0b0c3a56-5d6e-4f70-8a9b-c0d1e2f30405",
                     "ZORVIN_PLUGIN_DATA_API_URL=https://data.example.test/v1/graphql",
                 }));
}

TEST(PluginEnvironment, EmptyTokenIsStillPresentAndTelemetryOnSaysFalse) {
  auto e = PluginEnvEntries({.pat = "", .telemetry_enabled = true});
  // An assertion that stops the test, since the lines below index into the vector.
  ASSERT_EQ(e.size(), 6u);
  EXPECT_EQ(e[0], "ZORVIN_PLUGIN_VYX_PAT=");
  EXPECT_EQ(e[2], "ZORVIN_PLUGIN_DISABLE_TELEMETRY=false");
}

}  // namespace
}  // namespace vyx::commands::plugins
