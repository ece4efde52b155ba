// Black-box tests of a result that standard output cannot take: a command whose output is its
// result fails when its standard output is a full device or was closed, with a line naming
// standard output; a pipe nobody reads ends the run quietly, not with status 0.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "e2e/vyx_runner.h"
#include "fakes/control_plane.h"

namespace vyx::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

enum class Output { kFullDevice, kClosed, kUnreadPipe };

// Runs vyx with its standard output as `output`, its standard error captured.
VyxResult RunWithOutput(const Sandbox& sb, const std::vector<std::string>& args, Output output) {
  VyxResult r;
  int err[2], unread[2];
  if (pipe(err) != 0 || pipe(unread) != 0) {
    ADD_FAILURE() << "pipe";
    return r;
  }
  close(unread[0]);  // nobody reads it
  auto spec = sb.Spec(args);
  pid_t pid = fork();
  if (pid == 0) {
    if (output == Output::kFullDevice) {
      int full = open("/dev/full", O_WRONLY);
      dup2(full, 1);
    } else if (output == Output::kClosed) {
      close(1);
    } else {
      dup2(unread[1], 1);
    }
    dup2(err[1], 2);
    int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    for (int fd = 3; fd < 64; ++fd) close(fd);
    if (chdir(spec.dir.c_str()) != 0) _exit(126);
    std::vector<char*> argv{const_cast<char*>("vyx")}, envp;
    for (auto& a : spec.args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : *spec.env) envp.push_back(e.data());
    envp.push_back(nullptr);
    signal(SIGPIPE, SIG_DFL);
    execve(VYX_BINARY, argv.data(), envp.data());
    _exit(127);
  }
  close(unread[1]);
  close(err[1]);
  char buf[4096];
  for (ssize_t n; (n = read(err[0], buf, sizeof buf)) > 0;) r.err.append(buf, static_cast<size_t>(n));
  close(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  return r;
}

TEST(StandardOutput, AResultStandardOutputCannotTakeFailsTheRun) {
  fakes::ControlPlane cp;
  cp.Start();
  Sandbox sb;
  sb.env["ZORVIN_VYX_CONTROL_PLANE_HOST"] = cp.URL();
  sb.env["ZORVIN_VYX_PAT"] = "TOKEN";
  sb.workdir = sb.home.path() + "/proj";
  testutil::WriteFile(sb.workdir + "/zorvin.yaml",
                      "version: v1\nproject: p\nsubgraphs:\n  app:\n    path: ./app\ndefaultSupergraphManifest: base\n");
  testutil::WriteFile(sb.workdir + "/base.supergraph.zqm",
                      "kind: SupergraphManifest\nversion: v1\ndefinition:\n  name: base\n");
  testutil::WriteFile(sb.workdir + "/app/models.zqm",
                      "kind: Model\nversion: v1\ndefinition:\n  name: Users\n  objectType: User\n");
  // Each writes its result to standard output and succeeds when it can.
  const std::vector<std::vector<std::string>> commands = {
      {"version"},
      {"--help"},
      {"build", "supergraph-manifest", "--dry-run"},
  };
  for (const auto& args : commands) {
    SCOPED_TRACE(args.front() + (args.size() > 1 ? " " + args[1] : ""));
    ASSERT_EQ(sb.Run(args).exit_code, 0);
    struct Case {
      const char* name;
      Output output;
      const char* reason;
    };
    for (const Case& c : {Case{"a full device", Output::kFullDevice, "No space left on device"},
                          Case{"closed", Output::kClosed, "Bad file descriptor"}}) {
      SCOPED_TRACE(c.name);
      VyxResult r = RunWithOutput(sb, args, c.output);
      EXPECT_EQ(r.exit_code, 1) << r.err;
      EXPECT_THAT(PlainLines(r.err), HasSubstr(std::string("vyx: write error: standard output: ") + c.reason));
    }
    // A pipe nobody reads: quietly, and not with status 0.
    VyxResult r = RunWithOutput(sb, args, Output::kUnreadPipe);
    EXPECT_TRUE(r.signal == SIGPIPE || (r.signal == 0 && r.exit_code > 0)) << r.exit_code << " " << r.signal;
    EXPECT_THAT(r.err, Not(HasSubstr("standard output")));
    EXPECT_FALSE(LoggedAtLevel(r.err, "error")) << r.err;
  }
}

}  // namespace
}  // namespace vyx::e2e
