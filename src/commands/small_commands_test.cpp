// The runs of `version`, `logout`, `internal print-pat` and `docs` on hand-filled records, and the
// records their constructors fill.
#include <gtest/gtest.h>

#include <optional>
#include <sstream>

#include "commands/docs.h"
#include "commands/internal/internal.h"
#include "commands/logout.h"
#include "commands/version.h"
#include "common/interror/interror.h"
#include "pkg/context/context.h"
#include "testutil/testutil.h"

namespace vyx::commands {
namespace {

using platform::cli::ArgList;
using platform::cli::Command;

// Members are initialised in the order written, so the streams must stay above the logger and the
// context that are built on them. Tests therefore read output from strings instead of the real
// terminal.
struct Streams {
  std::ostringstream out, err, log_out;
  std::istringstream in;
  common::Logger log{log_out, common::Logger::Format::Json};
  std::unique_ptr<pkg::context::ExecutionContext> ec = pkg::context::ExecutionContext::New({"vyx"}, out, err, in);
};

TEST(Version, PrintsTheRecordsVersionAndTheConstructorTakesTheContexts) {
  Streams s;
  ASSERT_EQ(RunVersion({.Out = &s.out, .Version = "2024.05.23"}), nullptr);
  EXPECT_EQ(s.out.str(), "VYX CLI Version: 2024.05.23\n");

  s.ec->Version = version::FromText("2031.01.02");
  std::optional<VersionOptions> seen;
  auto cmd = NewVersionCmd(s.ec.get(), [&](const VersionOptions& o) {
    seen = o;
    return Error();
  });
  cmd->PreRun = nullptr;  // the preparation would read this user's configuration
  ASSERT_EQ(cmd->Execute({}), nullptr);
  ASSERT_TRUE(seen.has_value());
  // Compares addresses: the record must point at the context's own output stream.
  EXPECT_EQ(seen->Out, s.ec->Stdout);
  EXPECT_EQ(seen->Version, "2031.01.02");
}

// The token must vanish while the other settings survive the rewrite; the uuid and the telemetry
// switch are checked as samples.
TEST(Logout, RemovesOnlyTheTokenAndAMissingFileIsFine) {
  Streams s;
  testutil::TempDir tmp;
  const std::string file = tmp.file("config.yaml");
  testutil::WriteFile(file,
                      "uuid: 0f0e0d0c-0b0a-4908-8706-050403020100\nenable_telemetry: false\n"
                      "show_update_notification: true\ncli_environment: default\npat: secret-token\n");
  ASSERT_EQ(RunLogout({.Op = "op", .ConfigFile = file, .Log = &s.log}), nullptr);
  const std::string after = testutil::ReadFile(file);
  EXPECT_EQ(after.find("secret-token"), std::string::npos) << after;
  EXPECT_NE(after.find("0f0e0d0c-0b0a-4908-8706-050403020100"), std::string::npos) << after;
  EXPECT_NE(after.find("enable_telemetry: false"), std::string::npos) << after;
  EXPECT_NE(s.log_out.str().find("Successfully logged out..."), std::string::npos) << s.log_out.str();

  // Empties the log first, otherwise the message of the first logout would satisfy the search
  // after the second one.
  s.log_out.str("");
  ASSERT_EQ(RunLogout({.Op = "op", .ConfigFile = tmp.file("none.yaml"), .Log = &s.log}), nullptr);
  EXPECT_NE(s.log_out.str().find("Successfully logged out..."), std::string::npos);
}

// The bracket in the uuid value is never closed, so the file exists but cannot be parsed as YAML.
TEST(Logout, AnUnreadableFileIsAFailureUnderTheRunsOp) {
  Streams s;
  testutil::TempDir tmp;
  const std::string file = tmp.file("config.yaml");
  testutil::WriteFile(file, "uuid: [not, a, uuid\n");
  Error err = RunLogout({.Op = "op", .ConfigFile = file, .Log = &s.log});
  ASSERT_NE(err, nullptr);
  EXPECT_TRUE(common::TextOf(err).starts_with("Logout failed: reading global config file failed: "))
      << common::TextOf(err);
  EXPECT_EQ(common::interror::Ops(err).front(), "op");
  // A failed logout must leave the file exactly as it was, and the next check makes sure that no
  // success is logged beside the error.
  EXPECT_EQ(testutil::ReadFile(file), "uuid: [not, a, uuid\n");
  EXPECT_EQ(s.log_out.str().find("Successfully logged out"), std::string::npos);
}

TEST(Logout, TheConstructorFillsTheConfigFileAndLogger) {
  Streams s;
  s.ec->GlobalConfigFile = "/somewhere/config.yaml";
  std::optional<LogoutOptions> seen;
  auto cmd = NewLogoutCmd(s.ec.get(), [&](const LogoutOptions& o) {
    seen = o;
    return Error();
  });
  // Without this the preparation would run first and could replace the path set above.
  cmd->PreRun = nullptr;
  ASSERT_EQ(cmd->Execute({}), nullptr);
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(seen->Op, "command: logout.RunE");
  EXPECT_EQ(seen->ConfigFile, "/somewhere/config.yaml");
  // The logger must be the context's own, not the separate one that this fixture writes to
  // log_out.
  EXPECT_EQ(seen->Log, &s.ec->Logger);
}

TEST(PrintPatRun, PrintsTheRecordsTokenInItsFormat) {
  Streams s;
  ASSERT_EQ(internal::RunPrintPat({.Op = "op", .Out = &s.out, .PAT = "tok", .Format = "json"}), nullptr);
  // The expected JSON is indented by one space and ends with a line break, so a change of the
  // printer's layout fails here.
  EXPECT_EQ(s.out.str(), "{\n \"pat\": \"tok\"\n}\n");

  // The configuration is optional and has to be created before its token can be assigned.
  s.ec->GlobalConfig.emplace();
  s.ec->GlobalConfig->PAT = "stored";
  s.ec->OutPutFormat = "yaml";
  std::optional<internal::PrintPatOptions> seen;
  auto cmd = internal::InternalCmd(s.ec.get(), [&](const internal::PrintPatOptions& o) {
    seen = o;
    return Error();
  });
  // print-pat is run through its parent, so here it is the parent's persistent hook that is
  // cleared, not a PreRun.
  cmd->PersistentPreRun = nullptr;
  ASSERT_EQ(cmd->Execute({"print-pat"}), nullptr);
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(seen->Op, "command: internal print-pat.RunE");
  EXPECT_EQ(seen->Out, s.ec->Stdout);
  EXPECT_EQ(seen->PAT, "stored");
  EXPECT_EQ(seen->Format, "yaml");
}

TEST(DocsRun, DocumentsTheRecordsTreeAndLogs) {
  Streams s;
  testutil::TempDir tmp;
  auto root = std::make_shared<Command>();
  root->Use = "vyx";
  root->Short = "VYX Command Line Interface";
  // The directory ref does not exist yet in the fresh temporary directory, so the run has to
  // create it. The page is named after the command: vyx gives vyx.md.
  ASSERT_EQ(RunDocs({.Op = "op", .Type = "md", .Directory = tmp.file("ref"), .Root = root, .Log = &s.log}), nullptr);
  EXPECT_NE(testutil::ReadFile(tmp.file("ref/vyx.md")).find("VYX Command Line Interface"), std::string::npos);
  EXPECT_NE(s.log_out.str().find("[md] docs generated in [" + tmp.file("ref") + "]"), std::string::npos);

  // An unknown type must fail with the plain text alone, while the operation name travels
  // separately in the error's list of operations.
  Error bad = RunDocs({.Op = "op", .Type = "pdf", .Directory = tmp.file("x"), .Root = root, .Log = &s.log});
  EXPECT_EQ(common::TextOf(bad), "unknown type");
  EXPECT_EQ(common::interror::Ops(bad).front(), "op");
}

}  // namespace
}  // namespace vyx::commands
