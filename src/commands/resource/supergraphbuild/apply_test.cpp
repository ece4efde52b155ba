/*
 * Checks RunApply against the fixture's control plane and NewApplyCmd through a callback that only
 * notes the version it receives. The first test runs one build through success, an unknown output
 * format, a refused token and a server error, sharing the fixture's output buffers between steps.
 * The second executes the command itself to show which argument lists reach the run.
 */
#include "commands/resource/supergraphbuild/apply.h"

#include <gtest/gtest.h>

#include <sstream>

#include "pkg/context/context.h"
#include "pkg/telemetry/telemetry.h"
#include "testutil/command_fixture.h"

namespace vyx::commands::resource::supergraphbuild {
namespace {

using SupergraphBuildApply = testutil::CommandFixture;

TEST_F(SupergraphBuildApply, PrintsTheAPIAddressAndRecordsTheVersion) {
  ASSERT_EQ(
      RunApply(
          {.Op = "op", .Version = "b7", .Out = Printer("yaml"), .API = API(), .ProjectName = "p", .Telemetry = event}),
      nullptr);
  EXPECT_EQ(out.str(), "api_url: https://api.fake/graphql\n\n");
  EXPECT_EQ(Recorded("build_version"), "b7");
  // The request carries the version and the project name as its two variables, compared here as
  // compact JSON text.
  EXPECT_EQ(cp.Calls("ApplyBuild").at(0).Variables().dump(), R"({"buildVersion":"b7","projectName":"p"})");

  // The apply fallback line has no final period.
  out.str("");
  // No telemetry event is passed from here on, so these runs also cover the null event.
  ASSERT_EQ(RunApply({.Op = "op", .Version = "b7", .Out = Printer("csv"), .API = API(), .ProjectName = "p"}), nullptr);
  EXPECT_NE(log_out.str().find("\"Invalid output format, defaulting to table\""), std::string::npos) << log_out.str();
  EXPECT_EQ(out.str(),
            "+---------+--------------------------+\n"
            "| API URL | https://api.fake/graphql |\n"
            "+---------+--------------------------+\n");

  // A refused token has to come back with its plain text and still match ErrInvalidSession,
  // without the "Apply SupergraphBuild failed: " prefix that the next error gets.
  RefuseToken("ApplyBuild");
  Error err = RunApply({.Op = "op", .Version = "b7", .Out = Printer("json"), .API = API(), .ProjectName = "p"});
  EXPECT_TRUE(common::Is(err, util::ErrInvalidSession));
  EXPECT_EQ(common::TextOf(err), testutil::kInvalidSession);
  cp.EnqueueErrors("ApplyBuild", {{{"message", "boom"}}});
  EXPECT_EQ(
      common::TextOf(RunApply({.Op = "op", .Version = "b7", .Out = Printer("json"), .API = API(), .ProjectName = "p"})),
      "Apply SupergraphBuild failed: input: boom\n");
}

TEST(NewApplyCmd, ArgumentRuleAndOptions) {
  std::ostringstream out, err;
  std::istringstream in;
  auto ec = pkg::context::ExecutionContext::New({"vyx"}, out, err, in);
  std::vector<std::string> seen;
  auto cmd = NewApplyCmd(ec.get(), [&](const applyBuildParams& o) {
    seen.push_back(o.Version);
    return nullptr;
  });
  // "<nil>" is the text of a null error. The lists of zero and two arguments are refused before
  // the run, so `seen` ends up holding "v1" alone.
  const std::vector<std::pair<platform::cli::ArgList, std::string>> cases = {
      {{}, "Specify a SupergraphBuild version to apply."},
      {{"a", "b"}, "Specify a SupergraphBuild version to apply."},
      {{"v1"}, "<nil>"},
  };
  for (const auto& [args, want] : cases) EXPECT_EQ(common::TextOf(cmd->Execute(args)), want) << args.size();
  EXPECT_EQ(seen, (std::vector<std::string>{"v1"}));
}

}  // namespace
}  // namespace vyx::commands::resource::supergraphbuild
