/*
 * Runs RunDelete through its guards, its success and its failures, then checks the argument rule
 * of NewDeleteCmd. A small factory builds the parameters from the three inputs that matter:
 * project, prompt setting and answer. The order matters, because the check that no request was
 * sent must come before the first confirmed deletion.
 */
#include "commands/resource/supergraphbuild/delete.h"

#include <gtest/gtest.h>

#include <sstream>

#include "pkg/context/context.h"
#include "pkg/telemetry/telemetry.h"
#include "testutil/command_fixture.h"

namespace vyx::commands::resource::supergraphbuild {
namespace {

using SupergraphBuildDelete = testutil::CommandFixture;

TEST_F(SupergraphBuildDelete, NeedsAProjectAndAConfirmation) {
  auto options = [this](std::string project, bool no_prompt, bool yes) {
    // The asker ignores its question and gives the fixed answer `yes`, so no terminal is needed.
    return deleteBuildParams{.Op = "op",
                         .Version = "b1",
                         .Out = &out,
                         .Log = &log,
                         .API = API(),
                         .ProjectName = std::move(project),
                         .NoPrompt = no_prompt,
                         .Ask = [yes](const std::string&) -> Result<bool> { return yes; },
                         .Telemetry = event};
  };
  // The prompt is off and the answer would be yes, so the empty project name alone stops this run.
  EXPECT_EQ(common::TextOf(RunDelete(options("", true, true))), "Specify a Project name using --project.");
  ASSERT_EQ(RunDelete(options("p", false, false)), nullptr);
  // The quotes around b1 are searched for with backslashes because the log line holds them
  // escaped.
  EXPECT_NE(log_out.str().find("Operation cancelled. SupergraphBuild \\\"b1\\\" was not deleted."), std::string::npos)
      << log_out.str();
  // Neither the missing project nor the declined prompt may have produced a request.
  EXPECT_TRUE(cp.Calls().empty());

  ASSERT_EQ(RunDelete(options("p", false, true)), nullptr);
  EXPECT_EQ(out.str(), "SupergraphBuild \"b1\" deleted successfully.\n");
  EXPECT_EQ(Recorded("build_version"), "b1");
  // The request succeeds here, but any message other than "success" counts as a failed deletion.
  cp.EnqueueData("DeleteBuild", {{"vyxDeleteBuild", {{"message", "failed"}}}});
  EXPECT_EQ(common::TextOf(RunDelete(options("p", true, true))), "Delete SupergraphBuild failed.");
  cp.EnqueueErrors("DeleteBuild", {{{"message", "boom"}}});
  EXPECT_EQ(common::TextOf(RunDelete(options("p", true, true))), "Delete SupergraphBuild failed: input: boom\n.");
}

TEST(NewDeleteCmd, ArgumentRuleAndOptions) {
  std::ostringstream out, err;
  std::istringstream in;
  auto ec = pkg::context::ExecutionContext::New({"vyx"}, out, err, in);
  std::vector<std::string> seen;
  auto cmd = NewDeleteCmd(ec.get(), [&](const deleteBuildParams& o) {
    seen.push_back(o.Version);
    return nullptr;
  });
  // Too few and too many arguments have different messages. Only the single "v2" reaches the
  // callback.
  const std::vector<std::pair<platform::cli::ArgList, std::string>> cases = {
      {{}, "Specify a SupergraphBuild version to delete."},
      {{"a", "b"}, "Should specify only one SupergraphBuild version."},
      {{"v2"}, "<nil>"},
  };
  for (const auto& [args, want] : cases) EXPECT_EQ(common::TextOf(cmd->Execute(args)), want) << args.size();
  EXPECT_EQ(seen, (std::vector<std::string>{"v2"}));
}

}  // namespace
}  // namespace vyx::commands::resource::supergraphbuild
