/*
 * Checks RunGet for a single build, for answers with no build or two, and for a refused token
 * while listing, then the argument rule of NewGetCmd. Answers queued on the fake control plane
 * replace its default one for the request that follows, so each is queued just before the run that
 * uses it.
 */
#include "commands/resource/supergraphbuild/get.h"

#include <gtest/gtest.h>

#include <sstream>

#include "pkg/context/context.h"
#include "pkg/telemetry/telemetry.h"
#include "testutil/command_fixture.h"

namespace vyx::commands::resource::supergraphbuild {
namespace {

using SupergraphBuildGet = testutil::CommandFixture;

TEST_F(SupergraphBuildGet, FindsExactlyOneBuild) {
  ASSERT_EQ(
      RunGet(
          {.Op = "op", .Version = "v1", .Out = Printer("json"), .API = API(), .ProjectName = "p", .Telemetry = event}),
      nullptr);
  // The empty description is still printed, and the creation time keeps its milliseconds and its
  // zone because JSON shows the stored text and not the table format.
  EXPECT_EQ(out.str(),
            "{\n"
            "  \"version\": \"v1\",\n"
            "  \"description\": \"\",\n"
            "  \"fqdn\": \"p.fake\",\n"
            "  \"is_applied\": true,\n"
            "  \"created_at\": \"2025-01-02T03:04:05.123Z\"\n"
            "}\n");
  EXPECT_EQ(Recorded("build_version"), "v1");

  cp.EnqueueData("DescribeBuild", {{"vyx_build", nlohmann::json::array()}});
  EXPECT_EQ(
      common::TextOf(RunGet({.Op = "op", .Version = "v9", .Out = Printer("json"), .API = API(), .ProjectName = "p"})),
      "Could not find SupergraphBuild information.");
  // Doubles the build of the default answer: two matches for one version must be refused, not cut
  // down to the first.
  auto two = cp.DefaultData("DescribeBuild", cp.URL());
  two["vyx_build"].push_back(two["vyx_build"][0]);
  cp.EnqueueData("DescribeBuild", two);
  EXPECT_EQ(
      common::TextOf(RunGet({.Op = "op", .Version = "v1", .Out = Printer("json"), .API = API(), .ProjectName = "p"})),
      "Invalid get SupergraphBuild response.");
  // The empty version below selects the list, so the refusal is set on the list query. Its text
  // must come back without the "Get SupergraphBuilds failed: " prefix.
  RefuseToken("ListBuildsByProjectName");
  EXPECT_EQ(
      common::TextOf(RunGet({.Op = "op", .Version = "", .Out = Printer("json"), .API = API(), .ProjectName = "p"})),
      testutil::kInvalidSession);
}

TEST(NewGetCmd, ArgumentRuleAndOptions) {
  std::ostringstream out, err;
  std::istringstream in;
  auto ec = pkg::context::ExecutionContext::New({"vyx"}, out, err, in);
  std::vector<std::string> seen;
  auto cmd = NewGetCmd(ec.get(), [&](const GetOptions& o) {
    seen.push_back(o.Version);
    return nullptr;
  });
  // No argument is accepted and reaches the callback as an empty version, which is why `seen`
  // starts with "".
  const std::vector<std::pair<platform::cli::ArgList, std::string>> cases = {
      {{"a", "b"}, "Specify one SupergraphBuild version."},
      {{}, "<nil>"},
      {{"v3"}, "<nil>"},
  };
  for (const auto& [args, want] : cases) EXPECT_EQ(common::TextOf(cmd->Execute(args)), want) << args.size();
  EXPECT_EQ(seen, (std::vector<std::string>{"", "v3"}));
}

}  // namespace
}  // namespace vyx::commands::resource::supergraphbuild
