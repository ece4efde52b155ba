// Black-box tests of the hand-off of unknown first words to installed plugins.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "e2e/vyx_runner.h"

namespace vyx::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class PluginHandoff : public ::testing::Test {
 protected:
  void SetUp() override {
    bin_ = sb_.home.path() + "/.vyx/plugins/bin";
    std::filesystem::create_directories(bin_);
  }
  // A plugin that prints its arguments and the ZORVIN_PLUGIN_ variables, then exits with `status`.
  void Install(const std::string& file, int status) {
    std::string p = bin_ + "/" + file;
    testutil::WriteFile(p,
                        "#!/bin/sh\n"
                        "for a in \"$@\"; do echo \"arg:$a\"; done\n"
                        "env | grep '^ZORVIN_PLUGIN_' | sort\n"
                        "exit " + std::to_string(status) + "\n");
    ::chmod(p.c_str(), 0755);
  }
  Sandbox sb_;
  std::string bin_;
};

TEST_F(PluginHandoff, RunsThePluginWithTheRestOfTheLineAndItsEnvironment) {
  Install("zorvin-my_tool", 0);
  auto r = sb_.Run({"my-tool", "sub", "--flag", "x"}, {{"ZORVIN_PLUGIN_VYX_PAT", "inherited-stale"}});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, r.out.find("ZORVIN")), "arg:sub\narg:--flag\narg:x\n");
  EXPECT_THAT(r.out, HasSubstr("ZORVIN_PLUGIN_VYX_PAT=\n"));  // the tool's (empty) value, not the inherited one
  EXPECT_THAT(r.out, Not(HasSubstr("inherited-stale")));
  EXPECT_THAT(r.out, HasSubstr("ZORVIN_PLUGIN_PARENT_CLI=vyx\n"));
  EXPECT_THAT(r.out, HasSubstr("ZORVIN_PLUGIN_DISABLE_TELEMETRY=false\n"));
  EXPECT_THAT(r.out, HasSubstr("ZORVIN_PLUGIN_DATA_API_URL=http://127.0.0.1:9/v1/graphql\n"));
  EXPECT_THAT(r.out, ::testing::ContainsRegex("ZORVIN_PLUGIN_INSTANCE_ID=[0-9a-f-]{36}\n"));
  EXPECT_THAT(r.out, ::testing::ContainsRegex("ZORVIN_PLUGIN_EXECUTION_ID=[0-9a-f-]{36}\n"));
  EXPECT_TRUE(sb_.TelemetryPosts().empty());  // a plugin run sends no telemetry
  // The hand-off does not linger after the plugin (a generous bound: only a hang fails it).
  EXPECT_LT(r.elapsed, std::chrono::seconds(60));
}

TEST_F(PluginHandoff, AFailingPluginEndsTheToolWithOneAndItsStatusText) {
  Install("zorvin-bad", 2);
  auto r = sb_.Run({"bad"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_THAT(r.err, ::testing::EndsWith("exit status 2\n"));
  EXPECT_TRUE(sb_.TelemetryPosts().empty());
}

TEST_F(PluginHandoff, UnderscoreSpellingFindsTheSamePlugin) {
  Install("zorvin-my_tool", 0);
  auto r = sb_.Run({"my_tool"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

TEST_F(PluginHandoff, BuiltInCommandsAndLeadingFlagsNeverHandOff) {
  Install("zorvin-version", 3);
  Install("zorvin-foo", 0);
  auto v = sb_.Run({"version"});
  EXPECT_EQ(v.exit_code, 0);
  EXPECT_EQ(v.out, "VYX CLI Version: dev\n");

  auto f = sb_.Run({"--dir", ".", "foo"});
  EXPECT_EQ(f.exit_code, 1);
  EXPECT_THAT(f.out, Not(HasSubstr("arg:")));
  EXPECT_THAT(f.err, HasSubstr("unknown command"));
}

TEST_F(PluginHandoff, AWordWithAPathSeparatorIsNeverRun) {
  // A script outside the bin directory that a lexical join could reach.
  std::string outside = sb_.home.path() + "/evil";
  testutil::WriteFile(outside, "#!/bin/sh\necho RAN-OUTSIDE\n");
  ::chmod(outside.c_str(), 0755);
  Install("zorvin-x", 0);
  auto r = sb_.Run({"x/../../../../evil"});
  EXPECT_THAT(r.out, Not(HasSubstr("RAN-OUTSIDE")));
  EXPECT_THAT(r.out, Not(HasSubstr("arg:")));
  EXPECT_EQ(r.exit_code, 1);
}

TEST_F(PluginHandoff, AnInterruptedRunEndsWithOneAndTakesTheRunningPluginWithIt) {
  std::string pidfile = sb_.home.file("plugin.pid");
  std::string p = bin_ + "/zorvin-hang";
  testutil::WriteFile(p, "#!/bin/sh\necho $$ > '" + pidfile + "'\nexec sleep 30\n");
  ::chmod(p.c_str(), 0755);
  auto child = platform::proc::Start(sb_.Spec({"hang"}));
  ASSERT_TRUE(child.ok()) << child.error();
  ASSERT_TRUE(testutil::WaitFileExists(pidfile));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  pid_t plugin = std::stoi(testutil::ReadFile(pidfile));
  child->Signal(SIGTERM);
  auto st = child->Wait();
  ASSERT_TRUE(st.ok());
  EXPECT_EQ(st->exit_code, 1) << st->err;
  EXPECT_THAT(st->err, HasSubstr("Process interrupted. Terminating gracefully..."));
  // The plugin was killed (and reaped by vyx) when the run was cancelled.
  EXPECT_NE(::kill(plugin, 0), 0);
}

}  // namespace
}  // namespace vyx::e2e
