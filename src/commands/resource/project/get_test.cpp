/*
 * Checks the get command in two steps. The first test replaces the run function to see which
 * options the command builds; the others call RunGet directly with options from the fixture and a
 * fake control plane. They cover the encoded output, the fallback to a table and the wording of
 * failures.
 */
#include "commands/resource/project/get.h"

#include <gtest/gtest.h>

#include <sstream>

#include "pkg/context/context.h"
#include "testutil/command_fixture.h"

namespace vyx::commands::resource::project {
namespace {

using testutil::CommandFixture;

TEST(NewGetCmd, FillsTheOptionsFromTheArgumentsAndTheContext) {
  std::ostringstream out, err;
  std::istringstream in;
  auto ec = pkg::context::ExecutionContext::New({"vyx"}, out, err, in);
  ec->OutPutFormat = "yaml";
  std::optional<GetOptions> seen;
  auto cmd = NewGetCmd(ec.get(), [&](const GetOptions& o) {
    // Copies the options out, because the reference is good only during the call while the checks
    // follow it.
    seen = o;
    return nullptr;
  });
  ASSERT_EQ(cmd->Execute({"pet-lion"}), nullptr);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->Op, "command: project.RunE");
  EXPECT_EQ(seen->Name, "pet-lion");
  EXPECT_EQ(seen->Out.Out, &out);
  EXPECT_EQ(seen->Out.Format, "yaml");
  // The text comes from the argument check, which turns down two names.
  EXPECT_EQ(common::TextOf(cmd->Execute({"a", "b"})), "Only one Project can be specified at a time.");
}

class GetProject : public CommandFixture {
 protected:
  GetOptions Options(std::string name, std::string format) {
    return GetOptions{.Op = "op",
                      .Name = std::move(name),
                      .Out = Printer(std::move(format)),
                      .API = API(),
                      .ConsoleHost = "https://console"};
  }
};

TEST_F(GetProject, ListAndDetailsInTheEncodedFormats) {
  struct Case {
    std::string name, format, want;
  };
  const std::vector<Case> cases = {
      {"", "JSON",
       "[\n"
       "  {\n"
       "    \"name\": \"p\",\n"
       "    \"project_id\": \"5a0c3c1e-8d1f-4f0a-9b7e-2f6d1c9e4a10\",\n"
       "    \"console_url\": \"https://console/project/p\",\n"
       "    \"created_at\": \"02 Jan 2025\"\n"
       "  }\n"
       "]\n"},
      {"p", "yaml",
       "name: p\n"
       "project_id: \"5a0c3c1e-8d1f-4f0a-9b7e-2f6d1c9e4a10\"\n"
       "console_url: https://console/project/p\n"
       "build_count: 2\n"
       "domain: p.fake\n"
       "\n"},
  };
  for (const auto& c : cases) {
    // The buffer is shared by the cases; without clearing it, the second comparison would also see
    // the first case's output.
    out.str("");
    ASSERT_EQ(RunGet(Options(c.name, c.format)), nullptr) << c.name;
    EXPECT_EQ(out.str(), c.want) << c.name;
  }
  // Both spellings, "JSON" and "yaml", are accepted without the warning about an invalid format.
  EXPECT_EQ(log_out.str(), "");
  EXPECT_EQ(cp.Calls("DescribeProject").at(0).Variables().dump(), R"({"projectName":"p"})");
}

TEST_F(GetProject, UnknownFormatLogsAndPrintsTheTable) {
  ASSERT_EQ(RunGet(Options("", "csv")), nullptr);
  EXPECT_NE(log_out.str().find("Invalid output format, defaulting to table."), std::string::npos) << log_out.str();
  // The creation day is the first column, and "p" is padded to the width of the header "Name".
  EXPECT_NE(out.str().find("| 02 Jan 2025 | p    |"), std::string::npos) << out.str();
}

TEST_F(GetProject, NotFoundNotAllowedAndRefusedToken) {
  // A successful answer with no projects, which is how an unknown name looks to RunGet.
  cp.EnqueueData("DescribeProject", {{"vyx_projects", nlohmann::json::array()}});
  EXPECT_EQ(common::TextOf(RunGet(Options("nope", "table"))), "Project name \"nope\" is invalid.");
  cp.EnqueueErrors("DescribeProject", {{{"message", "operation not allowed"}}});
  EXPECT_EQ(common::TextOf(RunGet(Options("nope", "table"))), "Project name is invalid.");
  cp.EnqueueErrors("DescribeProject", {{{"message", "boom"}}});
  // The newline belongs to the GraphQL error's text and is kept in the message.
  EXPECT_EQ(common::TextOf(RunGet(Options("nope", "table"))), "Describing Project failed: input: boom\n");
  for (const char* name : {"", "p"}) {
    // Tests the first character: "" takes the list path and "p" the describe path, and both must
    // give the same session error.
    RefuseToken(*name ? "DescribeProject" : "ListProjects");
    Error err = RunGet(Options(name, "table"));
    EXPECT_TRUE(common::Is(err, util::ErrInvalidSession)) << common::TextOf(err);
    EXPECT_EQ(common::TextOf(err), testutil::kInvalidSession);
  }
  EXPECT_EQ(out.str(), "");
}

}  // namespace
}  // namespace vyx::commands::resource::project
