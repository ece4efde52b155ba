/*
 * Builds a small command tree by hand and compares the op text of several command and hook pairs
 * with fixed strings. The tree matters because the op holds the whole path from the root down, so
 * a lone command would not show the joining.
 */
#include "commands/cmdutil/cmdutil.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/cli/command.h"

namespace vyx::commands::cmdutil {
namespace {

// The op texts reach telemetry and crash reports, so each hook's text is pinned.
TEST(OpName, CommandPathAndHook) {
  auto root = std::make_shared<platform::cli::Command>();
  root->Use = "vyx";
  auto get = std::make_shared<platform::cli::Command>();
  get->Use = "get";
  auto project = std::make_shared<platform::cli::Command>();
  // The wanted texts end in "project.RunE", without "[name]": only the first word of Use belongs
  // to the path.
  project->Use = "project [name]";
  root->AddCommand(get);
  get->AddCommand(project);
  const struct {
    const platform::cli::Command& cmd;
    Hook hook;
    std::string want;
  } cases[] = {
      {*project, Hook::Run, "command: vyx get project.RunE"},
      {*project, Hook::PreRun, "command: vyx get project.PreRunE"},
      {*get, Hook::PersistentPreRun, "command: vyx get.PersistentPreRunE"},
      {*project, Hook::Args, "command: vyx get project.Args"},
      {*root, Hook::PersistentPreRun, "command: vyx.PersistentPreRunE"},
  };
  for (const auto& c : cases) EXPECT_EQ(OpName(c.cmd, c.hook), c.want);
}

}  // namespace
}  // namespace vyx::commands::cmdutil
