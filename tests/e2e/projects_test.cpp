// Black-box tests of the project, subgraph and supergraph-build commands and of project
// scaffolding: the built vyx against the fake control plane, in the UTC zone.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "e2e/vyx_runner.h"
#include "fakes/control_plane.h"

namespace vyx::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
namespace stdfs = std::filesystem;

// The message the fake control plane is told to answer with when a session is refused; the user
// must see kInvalidSession in its place.
constexpr const char kAuthError[] = "Authentication hook unauthorized this request";
constexpr const char kInvalidSession[] = "Invalid user session. Login with `vyx login` to continue.";

// Two comments and a key after the subgraphs are there on purpose: tests that rewrite the file
// check that all of them survive, and SubgraphDelete compares the whole text with this constant.
constexpr const char kProjectFile[] =
    "version: v1\n"
    "# the project\n"
    "project: p\n"
    "subgraphs:\n"
    "  app:\n"
    "    path: ./app # the first\n"
    "defaultSupergraphManifest: base\n";

// Gives each test its own fake control plane and its own sandbox. A test queues answers by
// operation name, runs vyx, and then reads the recorded calls back through Calls. Where nothing is
// queued the fake answers with defaults, such as project "proj-1" for CreateProject.
class Resources : public ::testing::Test {
 protected:
  void SetUp() override {
    // Started first, because the address handed to vyx just below is that of the running server.
    cp_.Start();
    sb_.env["ZORVIN_VYX_CONTROL_PLANE_HOST"] = cp_.URL();
    sb_.env["ZORVIN_VYX_CONSOLE_HOST"] = "https://console.fake";
    sb_.env["ZORVIN_VYX_PAT"] = "TOKEN";
    // List tables print times in the local zone, so a fixed zone keeps the expected text the same
    // on every machine.
    sb_.env["TZ"] = "UTC";
  }

  VyxResult Run(const std::vector<std::string>& args) { return sb_.Run(args); }

  // Runs vyx on a terminal (through script(1)) answering `answer` to its question.
  VyxResult RunAnswering(const std::vector<std::string>& args, const std::string& answer) {
    // Each argument is wrapped in single quotes, and the whole command later sits inside double
    // quotes. Arguments must therefore hold no quotes, dollar signs, backquotes or backslashes.
    std::string cmd = VYX_BINARY;
    for (const auto& a : args) cmd += " '" + a + "'";
    // For {"delete", "project", "p"} and "no" the shell runs printf 'no\n' | script -qec "<vyx>
    // 'delete' 'project' 'p'" /dev/null. The -e flag passes on the exit code of vyx, and /dev/null
    // discards the typescript. The answer is printf's format string, so it must hold no percent
    // sign or single quote. On the terminal both output streams of vyx come back as one, which is
    // why callers look for messages in r.out.
    std::string sh = "printf '" + answer + "\\n' | script -qec \"" + cmd + "\" /dev/null";
    // Starts from the sandbox's own spec and replaces just the program and its arguments, so the
    // rest of the setup stays that of an ordinary Run.
    auto spec = sb_.Spec({});
    spec.path = "/bin/sh";
    spec.argv0 = "sh";
    spec.args = {"-c", sh};
    auto st = platform::proc::Run(spec);
    VyxResult r;
    // ASSERT macros return without a value and can't be used in a function that returns a result.
    // A failed start is therefore recorded as a test failure, and the caller goes on with an empty
    // result.
    if (!st.ok()) {
      ADD_FAILURE() << common::TextOf(st.error());
      return r;
    }
    r.exit_code = st->exit_code;
    r.out = st->out;
    r.err = st->err;
    return r;
  }

  // A project directory holding kProjectFile; runs happen in it.
  std::string MakeProject() {
    std::string dir = sb_.home.path() + "/proj";
    // Creates the directory that the "app" entry of kProjectFile points to, so the file and the
    // tree agree.
    stdfs::create_directories(dir + "/app");
    testutil::WriteFile(dir + "/zorvin.yaml", kProjectFile);
    // From here on the test's runs start inside the project, so commands find the project name "p"
    // in zorvin.yaml without -p or --dir.
    sb_.workdir = dir;
    return dir;
  }

  fakes::ControlPlane cp_;
  Sandbox sb_;
};

// ------------------------------------------------------------------------------------------
// Supergraph builds

nlohmann::json Build(const std::string& version, const std::string& at, bool applied, nlohmann::json description) {
  // Shapes one build as the control plane sends it. Being applied is expressed by a list: one
  // environment when applied, an empty list when not. The host name follows from the version, so
  // "b2" gives "b2.p.fake". The description is a JSON value so that a test can pass null.
  return {{"created_at", at},
          {"description", description},
          {"id", fakes::ControlPlane::kDefaultUUID},
          {"version", version},
          {"environment", {{"name", "default"}}},
          {"fqdn", version + ".p.fake"},
          {"isApplied", applied ? nlohmann::json::array({{{"name", "default"}}}) : nlohmann::json::array()}};
}

TEST_F(Resources, SupergraphBuildListInEveryFormat) {
  // The two builds differ in each respect that the formats treat specially: an offset with a
  // fraction of a second against plain UTC, applied against not applied, and a text against a null
  // description.
  auto builds = nlohmann::json{{"builds",
                                {Build("b2", "2024-03-05T10:00:00.5+05:30", true, "second"),
                                 Build("b1", "2024-03-04T01:02:03Z", false, nullptr)}}};
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  // The table converts times to the local zone and drops the fraction, so 10:00:00.5+05:30 becomes
  // 04:30:00 UTC, while JSON and YAML repeat the received text. A null description turns into an
  // empty string in all three. The cases also cover the short name "sb" and a format name in
  // capitals, and the YAML output ends with an extra blank line.
  const std::vector<Case> cases = {
      {{"get", "supergraph-build", "-p", "p"},
       "+---------------+------------+-----------+-------------+-------------------------------+\n"
       "| BUILD VERSION | IS APPLIED |   FQDN    | DESCRIPTION |          CREATED AT           |\n"
       "+---------------+------------+-----------+-------------+-------------------------------+\n"
       "| b2            | true       | b2.p.fake | second      | Tue, 05 Mar 2024 04:30:00 UTC |\n"
       "+---------------+------------+-----------+-------------+-------------------------------+\n"
       "| b1            | false      | b1.p.fake |             | Mon, 04 Mar 2024 01:02:03 UTC |\n"
       "+---------------+------------+-----------+-------------+-------------------------------+\n"},
      {{"get", "sb", "-p", "p", "--out", "JSON"},
       "[\n"
       "  {\n"
       "    \"version\": \"b2\",\n"
       "    \"description\": \"second\",\n"
       "    \"fqdn\": \"b2.p.fake\",\n"
       "    \"is_applied\": true,\n"
       "    \"created_at\": \"2024-03-05T10:00:00.5+05:30\"\n"
       "  },\n"
       "  {\n"
       "    \"version\": \"b1\",\n"
       "    \"description\": \"\",\n"
       "    \"fqdn\": \"b1.p.fake\",\n"
       "    \"is_applied\": false,\n"
       "    \"created_at\": \"2024-03-04T01:02:03Z\"\n"
       "  }\n"
       "]\n"},
      {{"get", "supergraph-build", "-p", "p", "--out", "yaml"},
       "- version: b2\n"
       "  description: second\n"
       "  fqdn: b2.p.fake\n"
       "  is_applied: true\n"
       "  created_at: \"2024-03-05T10:00:00.5+05:30\"\n"
       "- version: b1\n"
       "  description: \"\"\n"
       "  fqdn: b1.p.fake\n"
       "  is_applied: false\n"
       "  created_at: \"2024-03-04T01:02:03Z\"\n"
       "\n"},
  };
  for (const auto& c : cases) {
    // An answer serves one request, so the same list is queued again for each case.
    cp_.EnqueueData("ListBuildsByProjectName", builds);
    auto r = Run(c.args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, c.out) << c.args.back();
  }
  auto calls = cp_.Calls("ListBuildsByProjectName");
  ASSERT_EQ(calls.size(), 3u);
  // The variables are compared as text, which pins their names and order as well as their values
  // and makes an extra variable fail the test.
  EXPECT_EQ(calls[0].Variables().dump(), R"({"projectName":"p"})");

  // An unknown format logs the fallback line and prints the table; no builds: header only or [].
  cp_.EnqueueData("ListBuildsByProjectName", {{"builds", nlohmann::json::array()}});
  auto r = Run({"get", "supergraph-build", "-p", "p", "--out", "text"});
  EXPECT_TRUE(Logged(r.err, "error", "Invalid output format, defaulting to table.")) << r.err;
  // Without rows the column widths come from the headings alone, so FQDN shrinks to its four
  // letters.
  EXPECT_EQ(r.out,
            "+---------------+------------+------+-------------+------------+\n"
            "| BUILD VERSION | IS APPLIED | FQDN | DESCRIPTION | CREATED AT |\n"
            "+---------------+------------+------+-------------+------------+\n");
  cp_.EnqueueData("ListBuildsByProjectName", {{"builds", nlohmann::json::array()}});
  EXPECT_EQ(Run({"get", "supergraph-build", "-p", "p", "--out", "json"}).out, "[]\n");
}

TEST_F(Resources, SupergraphBuildDescribeAndApply) {
  cp_.EnqueueData("DescribeBuild", {{"vyx_build", {Build("b2", "2024-03-05T10:00:00.5+05:30", true, "second")}}});
  auto r = Run({"get", "supergraph-build", "b2", "-p", "p"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // Unlike the list, the description of a single build keeps the offset it received: the same
  // instant that the list shows as 04:30:00 UTC is 10:00:00 +0530 here.
  EXPECT_EQ(r.out,
            "+---------------+---------------------------------+\n"
            "| Build Version | b2                              |\n"
            "+---------------+---------------------------------+\n"
            "| FQDN          | b2.p.fake                       |\n"
            "+---------------+---------------------------------+\n"
            "| Description   | second                          |\n"
            "+---------------+---------------------------------+\n"
            "| Is Applied    | true                            |\n"
            "+---------------+---------------------------------+\n"
            "| Created At    | Tue, 05 Mar 2024 10:00:00 +0530 |\n"
            "+---------------+---------------------------------+\n");
  EXPECT_EQ(cp_.Calls("DescribeBuild").at(0).Variables().dump(), R"({"projectName":"p","version":"b2"})");

  // The control plane reports an unknown version as an empty list and not as an error, so vyx
  // itself has to turn that into a failure.
  cp_.EnqueueData("DescribeBuild", {{"vyx_build", nlohmann::json::array()}});
  r = Run({"get", "supergraph-build", "b9", "-p", "p"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(FinalError(r.err), "Could not find SupergraphBuild information.");

  // No answer is queued for this and the next three runs; the API URL comes from the fake's
  // default ApplyBuild answer.
  r = Run({"apply", "supergraph-build", "b2", "-p", "p"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "+---------+--------------------------+\n"
            "| API URL | https://api.fake/graphql |\n"
            "+---------+--------------------------+\n");
  r = Run({"apply", "sb", "b2", "-p", "p", "--out", "json"});
  EXPECT_EQ(r.out, "{\n  \"api_url\": \"https://api.fake/graphql\"\n}\n");
  r = Run({"apply", "sb", "b2", "-p", "p", "--out", "yaml"});
  EXPECT_EQ(r.out, "api_url: https://api.fake/graphql\n\n");
  r = Run({"apply", "sb", "b2", "-p", "p", "--out", "xml"});
  // The text expected here has no full stop at the end, whereas the one for the build list has.
  EXPECT_TRUE(Logged(r.err, "error", "Invalid output format, defaulting to table")) << r.err;
  EXPECT_EQ(cp_.Calls("ApplyBuild").at(0).Variables().dump(), R"({"buildVersion":"b2","projectName":"p"})");

  // An answer that carries no error but a null payload must still end in an error, as there is no
  // API URL to print.
  cp_.EnqueueData("ApplyBuild", {{"vyxApplyMetadata", nullptr}});
  r = Run({"apply", "sb", "b2", "-p", "p"});
  EXPECT_EQ(FinalError(r.err), "Invalid apply SupergraphBuild response");

  // Argument errors come before any login or request.
  auto before = cp_.Calls().size();
  r = Run({"apply", "supergraph-build"});
  EXPECT_EQ(FinalError(r.err), "Specify a SupergraphBuild version to apply.");
  r = Run({"delete", "supergraph-build", "a", "b"});
  EXPECT_EQ(FinalError(r.err), "Should specify only one SupergraphBuild version.");
  EXPECT_EQ(cp_.Calls().size(), before);
}

TEST_F(Resources, SupergraphBuildDelete) {
  // The sandbox holds no project here, so without -p there is nowhere to take the project name
  // from, and the run must fail.
  auto r = Run({"delete", "supergraph-build", "b1", "--no-prompt"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(FinalError(r.err), "Specify a Project name using --project.");

  // Asking for JSON makes no difference to a delete: it prints the same plain sentence.
  r = Run({"delete", "supergraph-build", "b1", "-p", "p", "--no-prompt", "--out", "json"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "SupergraphBuild \"b1\" deleted successfully.\n");

  // A delete can be refused without a GraphQL error. The message in the payload then tells it from
  // a success, and the user gets a fixed text without that message.
  cp_.EnqueueData("DeleteBuild", {{"vyxDeleteBuild", {{"message", "not found"}}}});
  r = Run({"delete", "supergraph-build", "b1", "-p", "p", "--no-prompt"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(FinalError(r.err), "Delete SupergraphBuild failed.");

  // With a real GraphQL error the server's text is carried into the final message, between a fixed
  // beginning and a closing full stop.
  cp_.EnqueueErrors("DeleteBuild", {{{"message", "boom"}}});
  r = Run({"delete", "supergraph-build", "b1", "-p", "p", "--no-prompt"});
  EXPECT_THAT(FinalError(r.err), ::testing::AllOf(::testing::StartsWith("Delete SupergraphBuild failed: "),
                                                  HasSubstr("boom"), ::testing::EndsWith(".")));

  // Without a terminal the question fails and nothing is deleted.
  auto deletes = cp_.Calls("DeleteBuild").size();
  r = Run({"delete", "supergraph-build", "b1", "-p", "p"});
  EXPECT_EQ(r.exit_code, 1);
  // A "no" on the terminal is a success that deletes nothing.
  r = RunAnswering({"delete", "supergraph-build", "b1", "-p", "p"}, "n");
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("Operation cancelled. SupergraphBuild \"b1\" was not deleted."));
  EXPECT_EQ(cp_.Calls("DeleteBuild").size(), deletes);
}

TEST_F(Resources, InvalidSessionTextForEveryCommand) {
  // Pairs each operation with a command that sends it. Every operation appears once, which lets
  // the loop read its call with at(0). The deletes carry --no-prompt because these runs have no
  // terminal, and the question would fail before any request was made.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"ApplyBuild", {"apply", "sb", "b", "-p", "p"}},
      {"DeleteBuild", {"delete", "sb", "b", "-p", "p", "--no-prompt"}},
      {"ListBuildsByProjectName", {"get", "sb", "-p", "p"}},
      {"DescribeBuild", {"get", "sb", "b", "-p", "p"}},
      {"ListProjects", {"get", "project"}},
      {"DescribeProject", {"get", "project", "p"}},
      {"DeleteProject", {"delete", "project", "p", "--no-prompt"}},
      {"CreateProject", {"create", "project", "--no-dir"}},
      {"ListSubgraph", {"get", "subgraph", "-p", "p"}},
      {"DescribeSubgraph", {"get", "subgraph", "app", "-p", "p"}},
      {"DeleteSubgraph", {"delete", "subgraph", "app", "-p", "p", "--no-prompt"}},
  };
  for (const auto& [op, args] : cases) {
    cp_.EnqueueErrors(op, {{{"message", kAuthError}}});
    auto r = Run(args);
    EXPECT_EQ(r.exit_code, 1) << op;
    EXPECT_EQ(FinalError(r.err), kInvalidSession) << op;
    // The personal access token set in SetUp has to arrive with the "pat" scheme in front of it,
    // also on a request that is then refused.
    EXPECT_EQ(cp_.Calls(op).at(0).request.Header("Authorization"), "pat TOKEN") << op;
  }
}

// ------------------------------------------------------------------------------------------
// Projects

TEST_F(Resources, ProjectListAndDescribe) {
  // The first time is chosen close to midnight: 23:30 at -05:00 is already 6 March in UTC, yet the
  // table must show 05 Mar 2024, the date in the offset that was received.
  cp_.EnqueueData("ListProjects",
                  {{"vyx_projects",
                    {{{"id", fakes::ControlPlane::kDefaultUUID}, {"name", "pet-lion"}, {"created_at", "2024-03-05T23:30:00-05:00"}},
                     {{"id", fakes::ControlPlane::kDefaultUUID}, {"name", "old"}, {"created_at", "2023-01-02T00:00:00Z"}}}}});
  // The list covers all projects, so --project is accepted but has no effect; the check on
  // HasVariables below confirms that the name is not sent.
  auto r = Run({"get", "projects", "--project", "ignored"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // Standard error is no console: the spinner draws nothing between the log lines.
  EXPECT_EQ(r.err.find("\r\x1b[K"), std::string::npos) << r.err;
  EXPECT_EQ(r.out,
            "+-------------+----------+--------------------------------------+---------------------------------------+\n"
            "| CREATED AT  |   NAME   |                  ID                  |              CONSOLE URL              |\n"
            "+-------------+----------+--------------------------------------+---------------------------------------+\n"
            "| 05 Mar 2024 | pet-lion | 5a0c3c1e-8d1f-4f0a-9b7e-2f6d1c9e4a10 | https://console.fake/project/pet-lion |\n"
            "+-------------+----------+--------------------------------------+---------------------------------------+\n"
            "| 02 Jan 2023 | old      | 5a0c3c1e-8d1f-4f0a-9b7e-2f6d1c9e4a10 | https://console.fake/project/old      |\n"
            "+-------------+----------+--------------------------------------+---------------------------------------+\n");
  auto list = cp_.Calls("ListProjects");
  ASSERT_EQ(list.size(), 1u);
  // The request must leave out the variables altogether, since this query takes none.
  EXPECT_FALSE(list[0].HasVariables());

  cp_.EnqueueData("ListProjects", {{"vyx_projects", nlohmann::json::array()}});
  EXPECT_EQ(Run({"get", "project", "--out", "yaml"}).out, "[]\n\n");

  // Nothing is queued, so the two builds and the domain p.fake are the fake's default answer.
  r = Run({"get", "project", "p", "--out", "json"});
  EXPECT_EQ(r.out,
            "{\n"
            "  \"name\": \"p\",\n"
            "  \"project_id\": \"5a0c3c1e-8d1f-4f0a-9b7e-2f6d1c9e4a10\",\n"
            "  \"console_url\": \"https://console.fake/project/p\",\n"
            "  \"build_count\": 2,\n"
            "  \"domain\": \"p.fake\"\n"
            "}\n");
  EXPECT_EQ(cp_.Calls("DescribeProject").at(0).Variables().dump(), R"({"projectName":"p"})");

  // No build aggregate and no "default" environment; an unknown format logs with a full stop.
  cp_.EnqueueData("DescribeProject",
                  {{"vyx_projects",
                    {{{"id", fakes::ControlPlane::kDefaultUUID},
                      {"name", "p"},
                      {"builds_aggregate", {{"aggregate", nullptr}}},
                      {"environments", nlohmann::json::array()},
                      {"created_at", fakes::ControlPlane::kDefaultTime},
                      {"updated_at", fakes::ControlPlane::kDefaultTime},
                      {"owner", {{"email", "a@b.c"}}}}}}});
  r = Run({"get", "project", "p", "--out", "xml"});
  EXPECT_TRUE(Logged(r.err, "error", "Invalid output format, defaulting to table.")) << r.err;
  // Missing parts of the answer don't fail the command: a null aggregate counts as 0 builds, and
  // without a "default" environment the domain stays empty.
  EXPECT_EQ(r.out,
            "+-------------+--------------------------------------+\n"
            "| Name        | p                                    |\n"
            "+-------------+--------------------------------------+\n"
            "| ID          | 5a0c3c1e-8d1f-4f0a-9b7e-2f6d1c9e4a10 |\n"
            "+-------------+--------------------------------------+\n"
            "| Console URL | https://console.fake/project/p       |\n"
            "+-------------+--------------------------------------+\n"
            "| Build Count | 0                                    |\n"
            "+-------------+--------------------------------------+\n"
            "| Domain      |                                      |\n"
            "+-------------+--------------------------------------+\n");

  // An unknown project can show up in two ways. An empty list gives a message that quotes the
  // name, while an "operation not allowed" error from the server gives the same sentence without
  // the name.
  cp_.EnqueueData("DescribeProject", {{"vyx_projects", nlohmann::json::array()}});
  EXPECT_EQ(FinalError(Run({"get", "project", "nope"}).err), "Project name \"nope\" is invalid.");
  cp_.EnqueueErrors("DescribeProject", {{{"message", "operation not allowed on this project"}}});
  EXPECT_EQ(FinalError(Run({"get", "project", "nope"}).err), "Project name is invalid.");
  EXPECT_EQ(FinalError(Run({"get", "project", "a", "b"}).err), "Only one Project can be specified at a time.");
}

TEST_F(Resources, ProjectDelete) {
  auto r = Run({"delete", "project", "p", "--no-prompt"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Project \"p\" deleted successfully.\n");
  // The variable is called "name" here, although describing a project sends "projectName".
  EXPECT_EQ(cp_.Calls("DeleteProject").at(0).Variables().dump(), R"({"name":"p"})");

  // Two kinds of server error are told apart: "operation not allowed" is reported as an invalid
  // name, and anything else follows a general prefix.
  cp_.EnqueueErrors("DeleteProject", {{{"message", "operation not allowed"}}});
  EXPECT_EQ(FinalError(Run({"delete", "project", "p", "--no-prompt"}).err), "Project name is invalid.");
  cp_.EnqueueErrors("DeleteProject", {{{"message", "boom"}}});
  EXPECT_THAT(FinalError(Run({"delete", "project", "p", "--no-prompt"}).err),
              ::testing::StartsWith("Project deletion failed: "));

  r = RunAnswering({"delete", "project", "p"}, "no");
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_THAT(r.out, HasSubstr("Operation cancelled. Project \"p\" was not deleted."));
  // One successful and two refused deletes make three calls; the cancelled run must not add a
  // fourth.
  EXPECT_EQ(cp_.Calls("DeleteProject").size(), 3u);
}

TEST_F(Resources, ProjectCreateWithoutDirectory) {
  auto r = Run({"create", "project", "--no-dir", "--out", "yaml"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "name: proj-1\n"
            "project_id: \"5a0c3c1e-8d1f-4f0a-9b7e-2f6d1c9e4a10\"\n"
            "console_url: https://console.fake/project/proj-1\n"
            "\n");
  auto calls = cp_.Calls("CreateProject");
  ASSERT_EQ(calls.size(), 1u);
  // Without --vyx-id the variable is still sent, as an explicit null.
  EXPECT_EQ(calls[0].Variables().dump(), R"({"vyxId":null})");

  r = Run({"create", "project", "--no-dir", "--vyx-id", "11111111-2222-3333-4444-555555555555", "--out", "csv"});
  EXPECT_TRUE(Logged(r.err, "error", "Invalid output format, defaulting to table")) << r.err;
  // The two spaces after the address are padding. The column is as wide as the 36-character
  // project id, and this address has 35 characters.
  EXPECT_THAT(r.out, HasSubstr("| Console URL | https://console.fake/project/proj-1  |"));
  EXPECT_EQ(cp_.Calls("CreateProject").at(1).Variables().dump(),
            R"({"vyxId":"11111111-2222-3333-4444-555555555555"})");

  const std::string need =
      "Specify the VYX Project directory path with the --dir flag, or use --no-dir to create a Project on Zorvin VYX "
      "without initializing a local directory.";
  // Giving neither flag and giving both are refused with the same text, since exactly one of --dir
  // and --no-dir must be chosen. Neither run may create the directory or send a request, so the
  // count stays at two.
  EXPECT_EQ(FinalError(Run({"create", "project"}).err), need);
  EXPECT_EQ(FinalError(Run({"create", "project", "--no-dir", "--dir", "x"}).err), need);
  EXPECT_FALSE(stdfs::exists(sb_.home.path() + "/x"));
  EXPECT_EQ(cp_.Calls("CreateProject").size(), 2u);
}

// ------------------------------------------------------------------------------------------
// Scaffolding

std::string Golden(const std::string& name) {
  // VYX_TEST_SRCDIR is set by the build, so the expected files are found whatever directory the
  // tests run from.
  return testutil::ReadFile(std::string(VYX_TEST_SRCDIR) + "/testdata/scaffold/" + name);
}

TEST_F(Resources, ProjectCreateScaffoldsTheTree) {
  // The name is queued instead of left to the default because it ends up in zorvin.yaml, which is
  // compared with a golden file further down.
  cp_.EnqueueData("CreateProject", {{"vyxCreateProject", {{"id", fakes::ControlPlane::kDefaultUUID}, {"name", "pet-lion-2649"}}}});
  // Neither "new" nor "new/proj" exists, so the run has to create the parent directory as well.
  auto r = Run({"create", "project", "--dir", "new/proj", "--out", "json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "{\n"
            "  \"name\": \"pet-lion-2649\",\n"
            "  \"project_id\": \"5a0c3c1e-8d1f-4f0a-9b7e-2f6d1c9e4a10\",\n"
            "  \"console_url\": \"https://console.fake/project/pet-lion-2649\"\n"
            "}\n");
  // Progress goes to standard error, which leaves standard output as pure JSON. The order matters
  // too: .gitattributes and .vscode are written before the project is requested, so a refused
  // request leaves files to clean up, as ProjectCreateRefusesAndCleansUp checks.
  EXPECT_EQ(PlainLines(r.err),
            "Creating .gitattributes file...\n"
            "Creating .vscode directory and its contents...\n"
            "Creating a new Project\n"
            "Creating zorvin.yaml...\n"
            "Creating SupergraphManifest...\n"
            "Creating scaffold files...\n"
            "Creating .devcontainer/devcontainer.json...\n"
            "HINT Run `vyx add connector-manifest mypg --type cloud --hub-connector zorvin/postgres` to add a "
            "Postgres data source.\n");
  const std::string dir = sb_.home.path() + "/new/proj";
  EXPECT_TRUE(Logged(r.err, "info", "Project pet-lion-2649 is created at " + dir)) << r.err;

  std::vector<std::string> tree;
  // Directories get a trailing slash, so the empty "app/" is listed and can't be mistaken for a
  // file. The iterator gives no fixed order, hence the sort before comparing.
  for (auto it = stdfs::recursive_directory_iterator(dir); it != stdfs::recursive_directory_iterator(); ++it) {
    tree.push_back(stdfs::relative(it->path(), dir).string() + (it->is_directory() ? "/" : ""));
  }
  std::sort(tree.begin(), tree.end());
  // The whole tree is compared, so a file too many fails the test just as a missing one does.
  EXPECT_EQ(tree, (std::vector<std::string>{".devcontainer/", ".devcontainer/devcontainer.json", ".gitattributes",
                                            ".vscode/", ".vscode/extensions.json", ".vscode/launch.json",
                                            ".vscode/tasks.json", "app/", "base.env.yaml", "base.supergraph.zqm",
                                            "supergraph/", "supergraph/auth-config.zqm",
                                            "supergraph/compatibility-config.zqm", "supergraph/graphql-config.zqm",
                                            "zorvin.yaml"}));
  // These files must match the golden copies byte for byte. The compatibility config is left out
  // because it contains a date, and it is checked by pattern below.
  for (const char* f : {".devcontainer/devcontainer.json", ".gitattributes", ".vscode/extensions.json",
                        ".vscode/launch.json", ".vscode/tasks.json", "base.env.yaml", "base.supergraph.zqm",
                        "supergraph/auth-config.zqm", "supergraph/graphql-config.zqm", "zorvin.yaml"}) {
    EXPECT_EQ(testutil::ReadFile(dir + "/" + f), Golden(f)) << f;
  }
  auto compat = testutil::ReadFile(dir + "/supergraph/compatibility-config.zqm");
  // MatchesRegex has to match the entire text, so the file may hold these two lines and nothing
  // else; the date is checked for its form, not for its value.
  EXPECT_THAT(compat, ::testing::MatchesRegex("kind: CompatibilityConfig\ndate: \"[0-9]{4}-[0-9]{2}-[0-9]{2}\"\n"));
  struct stat st{};
  ASSERT_EQ(::stat((dir + "/app").c_str(), &st), 0);
  // 0022 masks the write bits of group and others. A mode of 0755 passes, whereas 0775 leaves 0020
  // and fails.
  EXPECT_EQ(st.st_mode & 0022, 0u);

  // The new project is one the tool can use: its file is found and read from --dir.
  r = Run({"get", "subgraph", "--dir", "new/proj", "--out", "json"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // No -p was given, so this name can only have come from the new zorvin.yaml.
  EXPECT_EQ(cp_.Calls("ListSubgraph").at(0).Variables().dump(), R"({"projectName":"pet-lion-2649"})");
}

TEST_F(Resources, ProjectCreateRefusesAndCleansUp) {
  // A directory with any entry is refused before any request.
  stdfs::create_directories(sb_.home.path() + "/full");
  testutil::WriteFile(sb_.home.path() + "/full/.hidden", "x");
  auto r = Run({"create", "project", "--dir", "full"});
  EXPECT_THAT(FinalError(r.err), ::testing::StartsWith("The specified path for creating the VYX local Project must be"));
  EXPECT_TRUE(cp_.Calls("CreateProject").empty());

  // A refused session: the directory this run made is gone again.
  cp_.EnqueueErrors("CreateProject", {{{"message", kAuthError}}});
  // Files are written before the request, so the refusal arrives when made/here already exists and
  // has content.
  r = Run({"create", "project", "--dir", "made/here"});
  EXPECT_EQ(FinalError(r.err), kInvalidSession);
  EXPECT_FALSE(stdfs::exists(sb_.home.path() + "/made/here"));

  // An empty directory that existed before stays, emptied of what the run wrote.
  stdfs::create_directories(sb_.home.path() + "/mine");
  cp_.EnqueueErrors("CreateProject", {{{"message", "quota reached"}}});
  r = Run({"create", "project", "--dir", "mine"});
  EXPECT_THAT(FinalError(r.err), ::testing::StartsWith("Failed creating a project "));
  EXPECT_TRUE(stdfs::is_directory(sb_.home.path() + "/mine"));
  EXPECT_TRUE(stdfs::is_empty(sb_.home.path() + "/mine"));

  // A path taken by an ordinary file fails when the directory is to be created, and the message
  // names the path as the user typed it.
  testutil::WriteFile(sb_.home.path() + "/plain-file", "x");
  r = Run({"create", "project", "--dir", "plain-file"});
  EXPECT_THAT(FinalError(r.err), ::testing::StartsWith("error creating directory plain-file: "));
}

// A hostile project name from the platform cannot change the project file's structure.
TEST_F(Resources, ProjectNameIsQuotedWhenNeeded) {
  // Written without quotes, the line break in this name would end the project line and start a
  // second top-level "subgraphs" key.
  cp_.EnqueueData("CreateProject",
                  {{"vyxCreateProject", {{"id", fakes::ControlPlane::kDefaultUUID}, {"name", "x\nsubgraphs: {}"}}}});
  auto r = Run({"create", "project", "--dir", "odd"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The file must hold a backslash followed by n, not a real line break, so that the name stays a
  // single double-quoted YAML value.
  EXPECT_THAT(testutil::ReadFile(sb_.home.path() + "/odd/zorvin.yaml"),
              HasSubstr("project: \"x\\nsubgraphs: {}\"\n"));
}

// ------------------------------------------------------------------------------------------
// Subgraphs

TEST_F(Resources, SubgraphCreateRecordsItInTheProjectFile) {
  std::string dir = MakeProject();
  cp_.EnqueueData("CreateSubgraph", {{"vyxCreateSubgraph", {{"id", fakes::ControlPlane::kDefaultUUID}, {"name", "app2"}, {"project_id", fakes::ControlPlane::kDefaultUUID}}}});
  auto r = Run({"create", "subgraph", "app2", "--out", "json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // This JSON is indented by one space, whereas creating a project indents by two.
  EXPECT_EQ(r.out, "{\n \"name\": \"app2\"\n}\n");
  auto call = cp_.Calls("CreateSubgraph").at(0);
  // The order checked here is not alphabetical, as description comes last; it is sent as null when
  // the user gives none. The project is passed as "project_name" in this request.
  EXPECT_EQ(call.Variables().dump(), R"({"name":"app2","project_name":"p","description":null})");
  // The new entry goes after the last subgraph and before the next top-level key, and the comments
  // and all other lines stay as they were.
  EXPECT_EQ(testutil::ReadFile(dir + "/zorvin.yaml"),
            "version: v1\n"
            "# the project\n"
            "project: p\n"
            "subgraphs:\n"
            "  app:\n"
            "    path: ./app # the first\n"
            "  app2:\n"
            "    path: ./app2\n"
            "defaultSupergraphManifest: base\n");
  EXPECT_TRUE(stdfs::is_directory(dir + "/app2"));

  // Every other format prints the one-row table without a log line.
  cp_.EnqueueData("CreateSubgraph", {{"vyxCreateSubgraph", {{"id", fakes::ControlPlane::kDefaultUUID}, {"name", "app3"}, {"project_id", fakes::ControlPlane::kDefaultUUID}}}});
  // Also covers "s" as a short name for subgraph.
  r = Run({"create", "s", "app3", "--out", "xml"});
  EXPECT_EQ(r.out, "+------+------+\n| Name | app3 |\n+------+------+\n");
  EXPECT_FALSE(LoggedAtLevel(r.err, "error")) << r.err;
}

TEST_F(Resources, ConcurrentSubgraphCreatesAllLand) {
  // Runs started together each add their entry: the project file is read and rewritten under its
  // lock, so no run works from a text that another is replacing.
  std::string dir = MakeProject();
  // What a killed run left: its lock file (nobody holds it) and the half-written temporary it
  // records; beside them, files of the user's named like temporaries.
  testutil::WriteFile(dir + "/.zorvin.yaml.lock", "4194305 gone.example\ntemp .zorvin.yaml.tmp-Ab12Cd zorvin.yaml\n");
  testutil::WriteFile(dir + "/.zorvin.yaml.tmp-Ab12Cd", "version: v1\nproj");
  // Both names end in six letters or digits, just like the real temporary's "Ab12Cd". The form of
  // a name therefore can't tell the files apart; the record in the lock file can.
  const std::vector<std::string> users = {".zorvin.yaml.tmp-backup", ".zorvin.yaml.tmp-2024v1"};
  for (const auto& n : users) testutil::WriteFile(dir + "/" + n, "user's");
  // Ten rounds of four runs add 40 entries in total, and each round gives the runs a new chance to
  // collide.
  constexpr int kRounds = 10, kRuns = 4;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<std::string> names;
    for (int i = 0; i < kRuns; ++i) {
      names.push_back(fmt::format("sg{}x{}", round, i));
      // All four answers are queued before any run starts. Which run receives which answer depends
      // on the order of arrival, so the checks below look for the names and not for the run that
      // added them.
      cp_.EnqueueData("CreateSubgraph", {{"vyxCreateSubgraph", {{"id", fakes::ControlPlane::kDefaultUUID},
                                                                {"name", names.back()},
                                                                {"project_id", fakes::ControlPlane::kDefaultUUID}}}});
    }
    // All children are started before the first Wait; waiting inside the starting loop would run
    // them one after another and test nothing concurrent.
    std::vector<platform::proc::Child> runs;
    for (const auto& name : names) {
      auto child = platform::proc::Start(sb_.Spec({"create", "subgraph", name, "--out", "json"}));
      ASSERT_TRUE(child.ok()) << child.error();
      runs.push_back(std::move(*child));
    }
    for (auto& run : runs) {
      auto st = run.Wait();
      ASSERT_TRUE(st.ok()) << st.error();
      EXPECT_EQ(st->exit_code, 0) << st->err;
    }
    const std::string text = testutil::ReadFile(dir + "/zorvin.yaml");
    // Goes back to round 0 every time, because a lost update can also drop an older entry: after
    // round 2, for example, 12 names have to be present.
    for (int r = 0; r <= round; ++r) {
      for (int i = 0; i < kRuns; ++i) {
        std::string name = fmt::format("sg{}x{}", r, i);
        EXPECT_THAT(text, HasSubstr("  " + name + ":\n    path: ./" + name + "\n")) << "round " << round;
      }
    }
    // The expectations above don't stop the test, so it ends here after the first bad round
    // instead of repeating the failure in each later one.
    if (HasFailure()) break;
  }
  // The first entry and its comment must have come through all the rewrites.
  EXPECT_THAT(testutil::ReadFile(dir + "/zorvin.yaml"), HasSubstr("    path: ./app # the first\n"));
  // Neither a lock file nor a temporary is left beside it; the user's files are all there.
  for (const auto& e : stdfs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (std::find(users.begin(), users.end(), name) != users.end()) continue;
    // Calling rfind with position 0 asks whether the name starts with the prefix. The project file
    // itself has no leading dot and passes, while the lock file and the temporaries would be
    // caught.
    EXPECT_EQ(name.rfind(".zorvin.yaml", 0), std::string::npos) << e.path();
  }
  for (const auto& n : users) EXPECT_EQ(testutil::ReadFile(dir + "/" + n), "user's") << n;
}

TEST_F(Resources, SubgraphCreateRefusals) {
  // Outside a project: the RequireLocalProject text, nothing sent.
  auto r = Run({"create", "subgraph", "app2"});
  EXPECT_EQ(FinalError(r.err), "The directory \".\" is not a valid Zorvin directory. Specify using `--dir`.");
  // The argument count is checked before the project: this run is outside a project too, yet it
  // reports the missing argument.
  EXPECT_EQ(FinalError(Run({"create", "subgraph"}).err), "accepts 1 arg(s), received 0");

  std::string dir = MakeProject();
  // Kept for the comparison at the end, which shows that none of the refused runs changed the
  // file.
  const std::string before = testutil::ReadFile(dir + "/zorvin.yaml");
  // The subgraph's name becomes a directory under the project, so names that point at the project
  // itself, above it or further down are refused before a request is sent.
  for (const char* bad : {"..", "a/b", "."}) {
    r = Run({"create", "subgraph", bad});
    EXPECT_EQ(r.exit_code, 1) << bad;
    EXPECT_THAT(FinalError(r.err), HasSubstr("single path element")) << bad;
  }
  EXPECT_TRUE(cp_.Calls("CreateSubgraph").empty());

  // An answer without a name, or with one that is no single path element, touches nothing.
  cp_.EnqueueData("CreateSubgraph", {{"vyxCreateSubgraph", nullptr}});
  r = Run({"create", "subgraph", "app2"});
  EXPECT_EQ(FinalError(r.err), "Invalid Subgraph creation response");
  // The name in the answer needs the same check as the typed one. Joined to the project directory,
  // "../escape" would lead to "escape" in the home directory, which is the path tested below.
  cp_.EnqueueData("CreateSubgraph", {{"vyxCreateSubgraph", {{"id", fakes::ControlPlane::kDefaultUUID}, {"name", "../escape"}, {"project_id", fakes::ControlPlane::kDefaultUUID}}}});
  r = Run({"create", "subgraph", "app2"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(testutil::ReadFile(dir + "/zorvin.yaml"), before);
  EXPECT_FALSE(stdfs::exists(sb_.home.path() + "/escape"));
}

TEST_F(Resources, SubgraphListAndDescribe) {
  // Shared by the list and describe runs below, which queue it whole or take out a single element.
  auto subgraphs = nlohmann::json{
      {"vyx_subgraph",
       {{{"created_at", "2024-03-05T10:00:00.5+05:30"}, {"description", "main"}, {"name", "app"}},
        {{"created_at", "2024-03-04T01:02:03Z"}, {"description", nullptr}, {"name", "b"}}}}};
  cp_.EnqueueData("ListSubgraph", subgraphs);
  auto r = Run({"get", "subgraph", "-p", "p"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "+------+-------------+-------------------------------+\n"
            "| NAME | DESCRIPTION |          CREATED AT           |\n"
            "+------+-------------+-------------------------------+\n"
            "| app  | main        | Tue, 05 Mar 2024 04:30:00 UTC |\n"
            "+------+-------------+-------------------------------+\n"
            "| b    |             | Mon, 04 Mar 2024 01:02:03 UTC |\n"
            "+------+-------------+-------------------------------+\n");
  EXPECT_FALSE(LoggedAtLevel(r.err, "error")) << r.err;
  cp_.EnqueueData("ListSubgraph", subgraphs);
  r = Run({"get", "subgraph", "-p", "p", "--out", "json"});
  // Times are converted to UTC with the fraction kept, so 10:00:00.5+05:30 becomes 04:30:00.5Z,
  // whereas the build list repeats the received text. A null description is left out here and not
  // printed as an empty string.
  EXPECT_EQ(r.out,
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
  cp_.EnqueueData("ListSubgraph", {{"vyx_subgraph", nlohmann::json::array()}});
  EXPECT_EQ(Run({"get", "subgraph", "-p", "p", "--out", "json"}).out, "[]\n");

  cp_.EnqueueData("DescribeSubgraph", {{"vyx_subgraph", {subgraphs["vyx_subgraph"][1]}}});
  r = Run({"get", "subgraph", "b", "-p", "p", "--out", "json"});
  // A single subgraph is printed with an indent of one space and its keys in alphabetical order,
  // unlike the list. The YAML and table forms below follow the same key order.
  EXPECT_EQ(r.out, "{\n \"created_at\": \"2024-03-04T01:02:03Z\",\n \"name\": \"b\"\n}\n");
  EXPECT_EQ(cp_.Calls("DescribeSubgraph").at(0).Variables().dump(), R"({"projectName":"p","subgraph":"b"})");
  cp_.EnqueueData("DescribeSubgraph", {{"vyx_subgraph", {subgraphs["vyx_subgraph"][0]}}});
  r = Run({"get", "subgraph", "app", "-p", "p", "--out", "yaml"});
  EXPECT_EQ(r.out, "created_at: 2024-03-05T04:30:00.5Z\ndescription: main\nname: app\n\n");
  cp_.EnqueueData("DescribeSubgraph", {{"vyx_subgraph", {subgraphs["vyx_subgraph"][0]}}});
  r = Run({"get", "subgraph", "app", "-p", "p"});
  EXPECT_EQ(r.out,
            "+-------------+-------------------------------+\n"
            "| Created At  | Tue, 05 Mar 2024 04:30:00 UTC |\n"
            "+-------------+-------------------------------+\n"
            "| Description | main                          |\n"
            "+-------------+-------------------------------+\n"
            "| Name        | app                           |\n"
            "+-------------+-------------------------------+\n");

  cp_.EnqueueData("DescribeSubgraph", {{"vyx_subgraph", nlohmann::json::array()}});
  // The name contains a printf conversion to show that it is inserted as plain text: "%s" must
  // reach the message unchanged.
  EXPECT_EQ(FinalError(Run({"get", "subgraph", "x%s", "-p", "p"}).err), "Subgraph \"x%s\" not found in Project \"p\"");
  // With no flag and no project in the working directory there is nothing to name the project. The
  // next run has no project either, but its surplus argument is reported first.
  EXPECT_EQ(FinalError(Run({"get", "subgraph"}).err), "Invalid Project. Specify using `--project` or `--dir`.");
  EXPECT_EQ(FinalError(Run({"get", "subgraph", "a", "b"}).err), "accepts at most 1 arg(s), received 2");
}

TEST_F(Resources, SubgraphDelete) {
  std::string dir = MakeProject();
  auto r = Run({"delete", "subgraph", "app", "--no-prompt"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The success message of this delete goes to standard error, whereas deleting a project or a
  // build prints it on standard output.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(PlainLines(r.err), "Successfully deleted Subgraph \"app\"\n");
  EXPECT_EQ(cp_.Calls("DeleteSubgraph").at(0).Variables().dump(), R"({"projectName":"p","subgraph":"app"})");

  cp_.EnqueueData("DeleteSubgraph", {{"vyxDeleteSubgraph", {{"message", "nope"}}}});
  r = Run({"delete", "subgraph", "app", "--no-prompt"});
  EXPECT_EQ(FinalError(r.err), "Failed to delete the Subgraph app");
  // By now one delete has succeeded and one has been refused, and the project file is still the
  // original text. Deleting a subgraph acts on the control plane and leaves both the local entry
  // and the "app" directory in place.
  EXPECT_EQ(testutil::ReadFile(dir + "/zorvin.yaml"), kProjectFile);
  EXPECT_TRUE(stdfs::is_directory(dir + "/app"));

  r = RunAnswering({"delete", "subgraph", "app"}, "n");
  EXPECT_EQ(r.exit_code, 0) << r.out;
  // The question names the subgraph and the project, and "p" was read from the project file
  // because no flag gave it.
  EXPECT_THAT(r.out, HasSubstr("Are you sure that you want to delete Subgraph \"app\" in Project \"p\"?"));
  EXPECT_THAT(r.out, Not(HasSubstr("Successfully")));
  // The two calls are the successful and the refused delete; answering "n" must not send another.
  EXPECT_EQ(cp_.Calls("DeleteSubgraph").size(), 2u);
}

}  // namespace
}  // namespace vyx::e2e
