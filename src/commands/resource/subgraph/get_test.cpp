/*
 * Feeds RunGet canned control plane answers and compares the printed JSON, YAML and table output
 * in full, with the local zone pinned to UTC so that times come out the same on any machine.
 * Refusals are checked by their messages and by the absence of output, and a last test looks at
 * the options the command passes on.
 */
#include "commands/resource/subgraph/get.h"

#include <gtest/gtest.h>

#include <ctime>
#include <optional>
#include <sstream>

#include "pkg/context/context.h"
#include "testutil/command_fixture.h"
#include "testutil/testutil.h"

namespace vyx::commands::resource::subgraph {
namespace {

// Times print in the local zone: the tests pin it.
class SubgraphGet : public testutil::CommandFixture {
 protected:
  // The variable is already set when this runs, since `tz` is built together with the fixture;
  // `tzset` makes the C library take it up.
  void SetUp() override {
    CommandFixture::SetUp();
    tzset();
  }
  // The override has to end before `tzset` is called, otherwise the library would read the pinned
  // zone once more and keep it for later tests.
  void TearDown() override {
    tz.reset();
    tzset();
  }
  // Held by pointer so that TearDown can end the override at a chosen moment, ahead of the
  // destruction of the members.
  std::unique_ptr<testutil::ScopedEnv> tz = std::make_unique<testutil::ScopedEnv>("TZ", "UTC");
};

// The two rows differ on purpose: one has an offset, a fraction of a second and a description, the
// other a UTC time and a null description.
TEST_F(SubgraphGet, ListsAndShows) {
  cp.EnqueueData("ListSubgraph", {{"vyx_subgraph",
                                   {{{"created_at", "2024-03-05T10:00:00.5+05:30"}, {"description", "main"}, {"name", "app"}},
                                    {{"created_at", "2024-03-04T01:02:03Z"}, {"description", nullptr}, {"name", "b"}}}}});
  ASSERT_EQ(
      RunGet({.Op = "op", .Name = "", .Out = Printer("json"), .API = API(), .LoggedIn = true, .ProjectName = "p"}),
      nullptr);
  // 10:00 at +05:30 is 04:30 in UTC, and the half second is kept. The second row has no
  // `description` key at all, as null counts as absent.
  EXPECT_EQ(out.str(),
            "[\n"
            "  {\n"
            "    \"name\": \"app\",\n"
            "    \"description\": \"main\",\n"
            "    \"created_at\": \"2024-03-05T04:30:00.5Z\"\n"
            "  },\n"
            "  {\n"
            "    \"name\": \"b\",\n"
            "    \"created_at\": \"2024-03-04T01:02:03Z\"\n"
            "  }\n"
            "]\n");
  out.str("");
  ASSERT_EQ(
      RunGet({.Op = "op", .Name = "app", .Out = Printer("table"), .API = API(), .LoggedIn = true, .ProjectName = "p"}),
      nullptr);
  // The table form spells the time out, and an absent description leaves an empty cell where JSON
  // would drop the key.
  EXPECT_EQ(out.str(),
            "+-------------+-------------------------------+\n"
            "| Created At  | Thu, 02 Jan 2025 03:04:05 UTC |\n"
            "+-------------+-------------------------------+\n"
            "| Description |                               |\n"
            "+-------------+-------------------------------+\n"
            "| Name        | app                           |\n"
            "+-------------+-------------------------------+\n");
  EXPECT_EQ(cp.Calls("DescribeSubgraph").at(0).Variables().dump(), R"({"projectName":"p","subgraph":"app"})");
  // Asking for a table by name is not a fallback, so nothing may be logged.
  EXPECT_EQ(log_out.str(), "");
}

// YAML writes the times as timestamps (plain), JSON as strings.
TEST_F(SubgraphGet, YamlTimesAreTimestamps) {
  cp.EnqueueData("ListSubgraph", {{"vyx_subgraph",
                                   {{{"created_at", "2024-03-05T10:00:00.5+05:30"}, {"description", "main"}, {"name", "app"}},
                                    {{"created_at", "2024-03-04T01:02:03Z"}, {"description", nullptr}, {"name", "b"}}}}});
  ASSERT_EQ(
      RunGet({.Op = "op", .Name = "", .Out = Printer("yaml"), .API = API(), .LoggedIn = true, .ProjectName = "p"}),
      nullptr);
  // The times stand without quotes, and the output ends with an empty line after the last row.
  EXPECT_EQ(out.str(),
            "- name: app\n"
            "  description: main\n"
            "  created_at: 2024-03-05T04:30:00.5Z\n"
            "- name: b\n"
            "  created_at: 2024-03-04T01:02:03Z\n\n");
  out.str("");
  cp.EnqueueData("DescribeSubgraph", {{"vyx_subgraph",
                                       {{{"created_at", "2024-03-04T01:02:03Z"}, {"description", nullptr}, {"name", "b"}}}}});
  ASSERT_EQ(
      RunGet({.Op = "op", .Name = "b", .Out = Printer("yaml"), .API = API(), .LoggedIn = true, .ProjectName = "p"}),
      nullptr);
  // A single subgraph starts with `created_at`, following the field order of DescribeSubgraph,
  // whereas a listed row starts with `name`.
  EXPECT_EQ(out.str(), "created_at: 2024-03-04T01:02:03Z\nname: b\n\n");
}

// The first two runs must stop before any request; the other two fail on what the control plane
// answers.
TEST_F(SubgraphGet, Refusals) {
  EXPECT_EQ(
      common::TextOf(RunGet(
          {.Op = "op", .Name = "", .Out = Printer("table"), .API = API(), .LoggedIn = false, .ProjectName = "p"})),
      "Not logged in. Run `vyx login` to log in to Zorvin VYX");
  // The project is missing although the login is fine, so this message comes from the second of
  // the two opening checks.
  EXPECT_EQ(common::TextOf(RunGet(
                {.Op = "op", .Name = "", .Out = Printer("table"), .API = API(), .LoggedIn = true, .ProjectName = ""})),
            "Invalid Project. Specify using `--project` or `--dir`.");
  EXPECT_TRUE(cp.Calls().empty());
  // An empty list is a valid answer to the query, and the run itself has to report the subgraph as
  // not found.
  cp.EnqueueData("DescribeSubgraph", {{"vyx_subgraph", nlohmann::json::array()}});
  EXPECT_EQ(
      common::TextOf(RunGet(
          {.Op = "op", .Name = "x", .Out = Printer("table"), .API = API(), .LoggedIn = true, .ProjectName = "p"})),
      "Subgraph \"x\" not found in Project \"p\"");
  RefuseToken("ListSubgraph");
  EXPECT_EQ(common::TextOf(RunGet(
                {.Op = "op", .Name = "", .Out = Printer("table"), .API = API(), .LoggedIn = true, .ProjectName = "p"})),
            testutil::kInvalidSession);
  // None of the four failed runs printed anything, not even the start of a table.
  EXPECT_EQ(out.str(), "");
}

// Without an argument the command still runs and passes an empty name, the sign for a listing.
TEST(NewGetCmd, FillsTheOptions) {
  std::ostringstream out, err;
  std::istringstream in;
  auto ec = pkg::context::ExecutionContext::New({"vyx"}, out, err, in);
  ec->ProjectName = "p";
  std::optional<GetOptions> seen;
  auto cmd = NewGetCmd(ec.get(), [&](const GetOptions& o) {
    seen = o;
    return nullptr;
  });
  ASSERT_EQ(cmd->Execute({}), nullptr);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->Name, "");
  EXPECT_EQ(seen->ProjectName, "p");
  // Two arguments are turned down with the count in the message, one being the most the command
  // takes.
  EXPECT_EQ(common::TextOf(cmd->Execute({"a", "b"})), "accepts at most 1 arg(s), received 2");
}

}  // namespace
}  // namespace vyx::commands::resource::subgraph
