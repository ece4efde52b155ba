#include "commands/operation/verbs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "commands/resource/connectorbuild/get.h"
#include "commands/resource/connectormanifest/build.h"
#include "commands/resource/connectormanifest/logs.h"
#include "commands/resource/connectormanifest/update.h"
#include "commands/resource/command/add.h"
#include "commands/resource/command/update.h"
#include "commands/resource/connectorlink/update.h"
#include "commands/resource/connectormanifest/add.h"
#include "commands/resource/model/add.h"
#include "commands/resource/model/update.h"
#include "commands/resource/project/delete.h"
#include "commands/resource/project/get.h"
#include "commands/resource/subgraph/create.h"
#include "commands/resource/subgraph/delete.h"
#include "commands/resource/subgraph/get.h"
#include "commands/resource/supergraphbuild/apply.h"
#include "commands/resource/supergraphbuild/delete.h"
#include "commands/resource/supergraphbuild/get.h"
#include "pkg/context/context.h"
#include "testutil/testutil.h"

namespace vyx::commands::operation {
namespace {

using platform::cli::Command;
namespace resource = commands::resource;

// The texts of the verbs and of the resource commands they attach, pinned in one golden file: they
// show only in help and reference pages, where a changed blank is easy to miss. The flags, when
// there are any, are the command's own (the verbs' persistent flags come from the root).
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

TEST(VerbTexts, MatchTheGoldenFile) {
  std::ostringstream out, err;
  std::istringstream in;
  auto ec = pkg::context::ExecutionContext::New({"vyx"}, out, err, in);
  ExecutionContext* e = ec.get();
  std::string got;
  for (auto make : {AddCmd, ApplyCmd, BuildCmd, CreateCmd, DeleteCmd, GetCmd, LogsCmd, UpdateCmd}) {
    got += describe(*make(e, nullptr));
  }
  got += describe(*resource::supergraphbuild::NewApplyCmd(e));
  got += describe(*resource::subgraph::NewCreateCmd(e));
  got += describe(*resource::project::NewDeleteCmd(e));
  got += describe(*resource::subgraph::NewDeleteCmd(e));
  got += describe(*resource::supergraphbuild::NewDeleteCmd(e));
  got += describe(*resource::project::NewGetCmd(e));
  got += describe(*resource::subgraph::NewGetCmd(e));
  got += describe(*resource::supergraphbuild::NewGetCmd(e));
  got += describe(*resource::connectormanifest::NewBuildCmd(e));
  got += describe(*resource::connectorbuild::NewGetCmd(e));
  got += describe(*resource::connectormanifest::NewLogsCmd(e));
  got += describe(*resource::connectormanifest::NewUpdateCmd(e, nullptr));
  got += describe(*resource::connectormanifest::NewAddCmd(e));
  got += describe(*resource::connectorlink::NewUpdateCmd(e, nullptr));
  got += describe(*resource::model::NewAddCmd(e, nullptr));
  got += describe(*resource::command::NewAddCmd(e, nullptr));
  got += describe(*resource::model::NewUpdateCmd(e, nullptr));
  got += describe(*resource::command::NewUpdateCmd(e, nullptr));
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
