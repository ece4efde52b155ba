#include "commands/operation/verbs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <sstream>
#include <vector>

#include "pkg/context/context.h"
#include "testutil/testutil.h"

namespace vyx::commands::operation {
namespace {

using platform::cli::Command;

// The texts of the verbs and of every command below them, pinned in one golden file: they show
// only in help and reference pages, where a changed blank is easy to miss. The flags, when there
// are any, are the command's own (the verbs' persistent flags come from the root).
std::string describe(Command& c) {
  std::string out = "== " + c.Use + "\n";
  out += "aliases: " + ::testing::PrintToString(c.Aliases) + "\n";
  out += "group: " + c.GroupID + "\n";
  out += "short: " + c.Short + "\n";
  out += "long: " + c.Long + "\n";
  out += "example:\n" + c.Example + "--\n";
  const std::string flags = platform::cli::FlagUsages(c.Flags());
  if (!flags.empty()) out += "flags:\n" + flags + "--\n";
  return out;
}

// The commands below `c`, each followed by those below it, in the tree's order (sorted by name).
void describe_below(Command& c, std::string& out) {
  for (const auto& child : c.Commands()) {
    out += describe(*child);
    describe_below(*child, out);
  }
}

TEST(VerbTexts, MatchTheGoldenFile) {
  std::ostringstream out, err;
  std::istringstream in;
  auto ec = pkg::context::ExecutionContext::New({"vyx"}, out, err, in);
  std::vector<std::shared_ptr<Command>> verbs;
  for (auto make : {AddCmd, ApplyCmd, BuildCmd, CreateCmd, DeleteCmd, GetCmd, LogsCmd, UpdateCmd}) {
    verbs.push_back(make(ec.get(), nullptr));
  }
  std::string got;
  for (const auto& v : verbs) got += describe(*v);
  for (const auto& v : verbs) describe_below(*v, got);
  const std::string golden = std::string(VYX_TEST_SRCDIR) + "/testdata/verbs.golden";
  if (std::getenv("VYX_UPDATE_GOLDEN")) testutil::WriteFile(golden, got);
  EXPECT_EQ(got, testutil::ReadFile(golden));
}

TEST(VerbPreRun, RunsTheRootsPreRunFirstAndNeedsALogin) {
  std::ostringstream out, err;
  std::istringstream in;
  testutil::TempDir home;
  testutil::ScopedEnv h("HOME", home.path());
  testutil::ScopedEnv pat("ZORVIN_VYX_PAT", std::nullopt);
  auto ec = pkg::context::ExecutionContext::New({"vyx"}, out, err, in);
  int root_runs = 0;
  auto get = GetCmd(ec.get(), [&](Command&, const platform::cli::ArgList&) -> Error {
    ++root_runs;
    return nullptr;
  });
  Error e = get->Execute({"project"});
  EXPECT_EQ(root_runs, 1);
  EXPECT_EQ(common::TextOf(e), "Not logged in. Run `vyx login` to log in to Zorvin VYX");
}

}  // namespace
}  // namespace vyx::commands::operation
