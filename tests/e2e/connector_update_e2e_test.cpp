// Black-box tests of `vyx update connector-manifest`: the connector's update command runs through
// the shell with the connector environment, and an interrupt, a closed terminal or any other signal
// that ends the tool leaves no process it started behind.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "e2e/vyx_runner.h"
#include "fakes/package_store.h"

namespace vyx::e2e {
namespace {

using testing::HasSubstr;
using testing::Not;

constexpr const char* kToken = "e2e-token-90210";

class ConnectorUpdateE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    project = sb.home.file("proj");
    record = sb.home.file("record.txt");
    testutil::WriteFile(project + "/zorvin.yaml",
                        "version: v1\nproject: p\nsubgraphs:\n  app:\n    path: ./app\ndefaultSupergraphManifest: base\n");
    testutil::WriteFile(project + "/base.supergraph.zqm",
                        "kind: SupergraphManifest\nversion: v1\ndefinition:\n  name: base\n");
    testutil::WriteFile(project + "/app/connector/mydb/connector.zqm",
                        "kind: ConnectorManifest\nversion: v1\ndefinition:\n  name: mydb\n  type: cloud\n"
                        "  connector:\n    type: hub\n    name: acme/pg:v1.0.0\n  deployments:\n    - context: .\n"
                        "      env:\n        RECORD:\n          value: " + record + "\n");
    ASSERT_GT(store.Start(), 0);
    sb.env["ZORVIN_VYX_PAT"] = kToken;
    sb.env["ZORVIN_VYX_ENABLE_TELEMETRY"] = "false";
    sb.env["ZORVIN_VYX_CONNECTOR_DEFINITION_BUCKET"] = store.bucket();
    sb.env["ZORVIN_VYX_INTERNAL_CONNECTOR_PACKAGE_STORE_URL"] = store.URL();
  }

  void Package(const std::string& metadata) {
    store.Put("acme", "pg", "v1.0.0", {{".zorvin-connector/connector-metadata.yaml", metadata}});
  }

  Sandbox sb;
  fakes::PackageStore store;
  std::string project, record;
};

TEST_F(ConnectorUpdateE2E, TheUpdateCommandGetsTheConnectorEnvironment) {
  Package("commands:\n  update: env > \"$RECORD\"; echo done\n");
  auto r = sb.Run({"update", "connector-manifest", "mydb", "--dir", project, "--log-level", "DEBUG"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "done\n");
  std::string env = testutil::ReadFile(record);
  EXPECT_THAT(env, HasSubstr(std::string("ZORVIN_PLUGIN_VYX_PAT=") + kToken + "\n"));
  EXPECT_THAT(env, HasSubstr("ZORVIN_PLUGIN_DISABLE_TELEMETRY=true\n"));
  EXPECT_THAT(env, HasSubstr("ZORVIN_PLUGIN_LOG_LEVEL=DEBUG\n"));
  EXPECT_THAT(env, HasSubstr("ZORVIN_PLUGIN_CONNECTOR_CONTEXT_PATH=" + project + "/app/connector/mydb\n"));
  EXPECT_TRUE(Logged(r.err, "info", "Updating ConnectorManifest \"mydb\" in Subgraph \"app\"")) << r.err;
  EXPECT_TRUE(Logged(r.err, "info", "ConnectorManifest \"mydb\" updated successfully")) << r.err;
  EXPECT_THAT(r.err, Not(HasSubstr(kToken)));

  Package("commands:\n  update: exit 3\n");
  std::filesystem::remove_all(sb.home.file(".vyx/hub-connectors"));  // fetched again
  r = sb.Run({"update", "cm", "mydb", "--dir", project, "--log-level", "DEBUG"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(FinalError(r.err), "\"update\" failed with error: exit status 3") << r.err;
  EXPECT_THAT(r.err, Not(HasSubstr(kToken)));
}

TEST_F(ConnectorUpdateE2E, ABackgroundJobOfTheCommandEndsWithIt) {
  Package("commands:\n  update: sleep 1002 & echo $! > \"$RECORD.tmp\"; mv \"$RECORD.tmp\" \"$RECORD\"; exit 0\n");
  auto r = sb.Run({"update", "connector-manifest", "mydb", "--dir", project});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  pid_t background = std::stoi(testutil::ReadFile(record));
  EXPECT_TRUE(testutil::WaitProcessGone(background)) << background;
  ::kill(background, SIGKILL);  // should the check fail, leave nothing behind
}

TEST_F(ConnectorUpdateE2E, AnInterruptLeavesNoProcessOfTheCommandBehind) {
  Package("commands:\n  update: sleep 60 & echo $! > \"$RECORD.tmp\"; mv \"$RECORD.tmp\" \"$RECORD\"; wait\n");
  auto child = platform::proc::Start(sb.Spec({"update", "connector-manifest", "mydb", "--dir", project}));
  ASSERT_TRUE(child.ok()) << child.error();
  // The grandchild's id appears once the command runs.
  ASSERT_TRUE(testutil::WaitFileExists(record));
  pid_t grandchild = std::stoi(testutil::ReadFile(record));
  child->Signal(SIGINT);
  auto st = child->Wait();
  ASSERT_TRUE(st.ok()) << st.error();
  EXPECT_EQ(st->exit_code, 1) << st->err;
  EXPECT_TRUE(testutil::WaitProcessGone(grandchild)) << grandchild;
}

// vyx started as a shell in a terminal window is: the leader of its own session, whose controlling
// terminal is a pseudo-terminal on its standard input. Its standard output is a pipe that the test
// reads, its standard error a file; it dumps no core.
struct OnTerminal {
  pid_t pid = -1;
  int master = -1;  // the terminal's other side: closing it closes the terminal
  int out = -1;     // the reading end of vyx's standard output
};

OnTerminal StartOnTerminal(const Sandbox& sb, const std::vector<std::string>& args, const std::string& err_file) {
  OnTerminal t;
  t.master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (t.master < 0 || ::grantpt(t.master) != 0 || ::unlockpt(t.master) != 0) {
    ADD_FAILURE() << "no pseudo-terminal: " << std::strerror(errno);
    return t;
  }
  const std::string terminal = ::ptsname(t.master);
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return t;
  }
  // Everything the child needs is made before the fork: after it, only system calls.
  platform::proc::Spec spec = sb.Spec(args);
  std::vector<std::string> argv_s = {spec.argv0};
  argv_s.insert(argv_s.end(), spec.args.begin(), spec.args.end());
  std::vector<char*> argv, envp;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : *spec.env) envp.push_back(e.data());
  envp.push_back(nullptr);
  t.pid = ::fork();
  if (t.pid == 0) {
    ::setsid();
    int tty = ::open(terminal.c_str(), O_RDWR);
    if (tty < 0 || ::ioctl(tty, TIOCSCTTY, 0) != 0) ::_exit(126);
    int err = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (err < 0 || ::dup2(tty, 0) < 0 || ::dup2(out[1], 1) < 0 || ::dup2(err, 2) < 0) ::_exit(126);
    rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    // As a shell starts it: no signal held back, and a broken pipe at its default action (the test
    // process, whose fakes ignore it, would hand its own disposition on).
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    if (::chdir(spec.dir.c_str()) != 0) ::_exit(126);
    ::execve(spec.path.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out[1]);
  t.out = out[0];
  if (t.pid < 0) ADD_FAILURE() << "fork: " << std::strerror(errno);
  return t;
}

// Reads `fd` to its end, which comes once every process holding its other end has closed it;
// false when that has not happened within a minute (someone still holds it).
bool ReadsToEnd(int fd) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  char buf[4096];
  while (std::chrono::steady_clock::now() < give_up) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
  return false;
}

TEST_F(ConnectorUpdateE2E, HoweverASignalEndsTheToolTheCommandItRunsEndsWithIt) {
  // The update command runs in a process group of its own, which the terminal's hang-up does not
  // reach; it holds the tool's standard output open for as long as it runs.
  Package("commands:\n  update: echo $$ > \"$RECORD.tmp\"; mv \"$RECORD.tmp\" \"$RECORD\"; exec sleep 1004\n");
  struct Case {
    std::string what;
    int send;         // the signal sent to the tool; 0: its terminal is closed instead
    int ends_by;      // the signal that ends the tool; 0: it exits with status 1
  };
  const std::vector<Case> cases = {
      {"the terminal is closed", 0, SIGHUP},
      {"hang-up", SIGHUP, SIGHUP},
      {"quit", SIGQUIT, SIGQUIT},
      {"broken pipe", SIGPIPE, SIGPIPE},
      {"terminate", SIGTERM, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(record);
    OnTerminal t = StartOnTerminal(sb, {"update", "connector-manifest", "mydb", "--dir", project}, sb.home.file("err.txt"));
    ASSERT_GT(t.pid, 0);
    ASSERT_TRUE(testutil::WaitFileExists(record)) << testutil::ReadFile(sb.home.file("err.txt"));
    pid_t command = std::stoi(testutil::ReadFile(record));

    if (c.send == 0) {
      ::close(t.master);
      t.master = -1;
    } else {
      ASSERT_EQ(::kill(t.pid, c.send), 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(t.pid, &status, 0), t.pid);
    if (c.ends_by != 0) {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.ends_by) << "wait status " << status;
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "wait status " << status;
    }
    // A caller reading the tool's output to its end is not kept waiting, and nothing is left.
    EXPECT_TRUE(ReadsToEnd(t.out));
    bool gone = testutil::WaitProcessGone(command);
    EXPECT_TRUE(gone) << command;

    if (!gone) ::kill(command, SIGKILL);  // leave nothing behind
    ::close(t.out);
    if (t.master >= 0) ::close(t.master);
  }
}

}  // namespace
}  // namespace vyx::e2e
