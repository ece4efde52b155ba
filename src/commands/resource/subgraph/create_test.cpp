#include "commands/resource/subgraph/create.h"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>

#include "pkg/context/context.h"
#include "testutil/command_fixture.h"

namespace vyx::commands::resource::subgraph {
namespace {

using SubgraphCreate = testutil::CommandFixture;

TEST_F(SubgraphCreate, AddsTheAnsweredNameAndPrintsIt) {
  std::vector<std::string> added;
  CreateOptions o{.Op = "op",
                  .Name = "app",
                  .Out = Printer("json"),
                  .API = API(),
                  .LoggedIn = true,
                  .ProjectName = "p",
                  .ProjectDir = ".",
                  .AddToProject = [&](const std::string& n) -> Error {
                    added.push_back(n);
                    return nullptr;
                  }};
  ASSERT_EQ(RunCreate(o), nullptr);
  EXPECT_EQ(out.str(), "{\n \"name\": \"app\"\n}\n");
  EXPECT_EQ(added, (std::vector<std::string>{"app"}));
  EXPECT_EQ(cp.Calls("CreateSubgraph").at(0).Variables().dump(),
            R"({"name":"app","project_name":"p","description":null})");

  // An unknown format prints the table without a log line.
  out.str("");
  o.Out = Printer("xml");
  ASSERT_EQ(RunCreate(o), nullptr);
  EXPECT_EQ(out.str(),
            "+------+-----+\n"
            "| Name | app |\n"
            "+------+-----+\n");
  EXPECT_EQ(log_out.str(), "");
}

TEST_F(SubgraphCreate, Refusals) {
  int added = 0;
  auto add = [&](const std::string&) -> Error {
    ++added;
    return nullptr;
  };
  EXPECT_EQ(common::TextOf(RunCreate({.Op = "op",
                                      .Name = "app",
                                      .Out = Printer("table"),
                                      .API = API(),
                                      .LoggedIn = true,
                                      .ProjectName = "p",
                                      .ProjectDir = "there"})),
            "The directory \"there\" is not a valid Zorvin directory. Specify using `--dir`.");
  EXPECT_EQ(common::TextOf(RunCreate({.Op = "op",
                                      .Name = "../x",
                                      .Out = Printer("table"),
                                      .API = API(),
                                      .LoggedIn = true,
                                      .ProjectName = "p",
                                      .ProjectDir = ".",
                                      .AddToProject = add})),
            "invalid Subgraph name \"../x\": it must be a single path element");
  EXPECT_TRUE(cp.Calls().empty());
  // The answer's name is checked as well before the project is touched.
  cp.EnqueueData("CreateSubgraph", {{"vyxCreateSubgraph", {{"name", "a/b"}}}});
  EXPECT_EQ(common::TextOf(RunCreate({.Op = "op",
                                      .Name = "app",
                                      .Out = Printer("table"),
                                      .API = API(),
                                      .LoggedIn = true,
                                      .ProjectName = "p",
                                      .ProjectDir = ".",
                                      .AddToProject = add})),
            "invalid Subgraph name \"a/b\": it must be a single path element");
  RefuseToken("CreateSubgraph");
  EXPECT_TRUE(common::Is(RunCreate({.Op = "op",
                                    .Name = "app",
                                    .Out = Printer("table"),
                                    .API = API(),
                                    .LoggedIn = true,
                                    .ProjectName = "p",
                                    .ProjectDir = ".",
                                    .AddToProject = add}),
                         util::ErrInvalidSession));
  EXPECT_EQ(added, 0);
  EXPECT_EQ(out.str(), "");
}

TEST(NewCreateCmd, FillsTheOptions) {
  std::ostringstream out, err;
  std::istringstream in;
  auto ec = pkg::context::ExecutionContext::New({"vyx"}, out, err, in);
  ec->ProjectName = "p";
  std::optional<CreateOptions> seen;
  auto cmd = NewCreateCmd(ec.get(), [&](const CreateOptions& o) {
    seen = o;
    return nullptr;
  });
  ASSERT_EQ(cmd->Execute({"app"}), nullptr);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->Name, "app");
  EXPECT_EQ(seen->ProjectName, "p");
  EXPECT_FALSE(seen->AddToProject);  // no project file was found
  EXPECT_EQ(common::TextOf(cmd->Execute({})), "accepts 1 arg(s), received 0");
}

}  // namespace
}  // namespace vyx::commands::resource::subgraph
