// Black-box tests of `add model`, `add command`, `update model` and `update command`: the built vyx
// writes out the metadata-editing tool it carries and runs it on a copy of the tool's fixture
// project (one subgraph "app" whose link "mypg" has a stored schema). No stored token is needed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <filesystem>
#include <functional>

#include "e2e/vyx_runner.h"

namespace vyx::e2e {
namespace {

using ::testing::HasSubstr;
namespace stdfs = std::filesystem;

class EntityCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    stdfs::copy(std::string(VYX_SOURCE_DIR) + "/src/iterationcli/testdata/project", project.path(),
              stdfs::copy_options::recursive);
    stdfs::create_directories(tmp);
    sb_.env["TMPDIR"] = tmp;
    sb_.workdir = project.path();
  }

  // What is left in the temporary directory: the tool's private directory is kept, empty.
  std::vector<std::string> TempEntries() const {
    const std::string own = "vyx-" + std::to_string(geteuid());
    std::vector<std::string> names;
    for (const auto& e : stdfs::directory_iterator(tmp)) {
      if (e.path().filename() != own) names.push_back(e.path().filename().string());
    }
    for (const auto& e : stdfs::directory_iterator(tmp + "/" + own)) names.push_back(e.path().filename().string());
    return names;
  }

  // The albums table of the link's stored schema gains the text column "genre".
  void AddGenreColumn() {
    const std::string link_path = project.file("app/metadata/mypg.zqm");
    std::string link = testutil::ReadFile(link_path);
    const std::string released = "            released:\n";
    ASSERT_NE(link.find(released), std::string::npos);
    link.insert(link.find(released), "            genre:\n              type:\n                type: named\n"
                                     "                name: text\n");
    testutil::WriteFile(link_path, link);
  }

  testutil::TempDir project, scratch;
  std::string tmp = scratch.file("tmp");
  Sandbox sb_;
};

TEST_F(EntityCommands, AddAndUpdateRunTheEmbeddedTool) {
  auto add = sb_.Run({"add", "model", "--data-connector-link", "mypg", "--name", "Album", "ignored"});
  ASSERT_EQ(add.exit_code, 0) << add.err;
  EXPECT_EQ(add.out, "created app/metadata/Album.zqm\n");
  std::string album = testutil::ReadFile(project.file("app/metadata/Album.zqm"));
  EXPECT_THAT(album, HasSubstr("kind: Model\n"));
  EXPECT_THAT(album, HasSubstr("collection: Album\n"));

  auto cmd = sb_.Run({"add", "command", "--dir", ".", "--subgraph", "app", "--data-connector-link", "mypg", "--name",
                      "Login"});
  ASSERT_EQ(cmd.exit_code, 0) << cmd.err;
  EXPECT_EQ(cmd.out,
            "GraphQL type \"Float\" is built in: using \"MypgFloat\" for the ScalarType of connector scalar type "
            "\"Float\"\ncreated app/metadata/Login.zqm\n");

  auto update = sb_.Run({"update", "model", "Album", "--log-level", "debug"});
  ASSERT_EQ(update.exit_code, 0) << update.err;
  EXPECT_EQ(update.out, "");
  EXPECT_THAT(update.err, HasSubstr("calling iteration cli"));
  EXPECT_THAT(update.err, HasSubstr("collection_name"));
  EXPECT_EQ(testutil::ReadFile(project.file("app/metadata/Album.zqm")), album);
  auto update_cmd = sb_.Run({"update", "command", "Login"});
  EXPECT_EQ(update_cmd.exit_code, 0) << update_cmd.err;

  // The database gains a column: the update says which field it added.
  ASSERT_NO_FATAL_FAILURE(AddGenreColumn());
  auto grown = sb_.Run({"update", "model", "Album"});
  ASSERT_EQ(grown.exit_code, 0) << grown.err;
  EXPECT_EQ(grown.out, "added field \"genre\" to ObjectType \"Album\"\nupdated app/metadata/Album.zqm\n");
  EXPECT_THAT(testutil::ReadFile(project.file("app/metadata/Album.zqm")), HasSubstr("    - name: genre\n"));
  EXPECT_TRUE(TempEntries().empty());
}

TEST_F(EntityCommands, FailuresOfTheToolAndOfTheChecksBeforeIt) {
  auto missing = sb_.Run({"add", "model", "--data-connector-link", "mypg", "--name", "Missing"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_THAT(missing.err, HasSubstr("error: collection \"Missing\" not found"));
  EXPECT_THAT(missing.err, HasSubstr("error adding model: exit status 1"));
  auto update = sb_.Run({"update", "command", "Nope"});
  EXPECT_EQ(update.exit_code, 1);
  EXPECT_THAT(update.err, HasSubstr("error updating command: exit status 1"));
  EXPECT_TRUE(TempEntries().empty());

  auto no_name = sb_.Run({"update", "command"});
  EXPECT_EQ(no_name.exit_code, 1);
  EXPECT_THAT(no_name.err, HasSubstr("accepts 1 arg(s), received 0"));
  auto no_flags = sb_.Run({"add", "command"});
  EXPECT_EQ(no_flags.exit_code, 1);
  EXPECT_THAT(no_flags.err, HasSubstr("required flag(s) \\\"data-connector-link\\\", \\\"name\\\" not set"));
  EXPECT_EQ(no_flags.out, "");

  sb_.workdir = scratch.path();
  auto no_project = sb_.Run({"update", "model", "Album"});
  EXPECT_EQ(no_project.exit_code, 1);
  EXPECT_THAT(no_project.err, HasSubstr("Project directory/zorvin.yaml not found. Please provide the path to the "
                                        "Zorvin local project via --dir flag"));
}

// vyx run with its standard output a pipe nobody reads (`vyx ... | true` once `true` has ended):
// the read end is closed before vyx starts. Standard error is captured.
VyxResult RunWithClosedOutput(const Sandbox& sb, const std::vector<std::string>& args) {
  VyxResult r;
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) {
    ADD_FAILURE() << "pipe";
    return r;
  }
  close(out[0]);
  auto spec = sb.Spec(args);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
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
  close(out[1]);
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

// What a run says is what happened: a write made is not reported as a failure when standard output
// is closed; a project file that cannot be read says why; a lock file that is no lock file and a
// write pending in a project the user may not write are named with the way on.
TEST_F(EntityCommands, WhatARunSaysIsWhatHappened) {
  ASSERT_EQ(sb_.Run({"add", "model", "--data-connector-link", "mypg", "--name", "Album"}).exit_code, 0);
  ASSERT_NO_FATAL_FAILURE(AddGenreColumn());
  const std::string album = project.file("app/metadata/Album.zqm");
  const std::string before = testutil::ReadFile(album);
  const std::string app = project.file("app");
  const std::string zorvin = project.file("zorvin.yaml");
  const std::string zorvin_text = testutil::ReadFile(zorvin);
  const bool root = geteuid() == 0;

  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::function<VyxResult()> run;
    int exit_code;
    std::string said;  // in standard error
    bool updated;      // Album.zqm has the new field
  };
  const std::vector<std::string> update = {"update", "model", "Album"};
  const Case cases[] = {
      {"standard output closed", [] {}, [&] { return RunWithClosedOutput(sb_, update); }, 0,
       "added field \\\"genre\\\" to ObjectType \\\"Album\\\"; updated app/metadata/Album.zqm (standard output is "
       "closed: the editing tool could not print it)",
       true},
      {"a project file that is not UTF-8",
       [&] { testutil::WriteFile(zorvin, "version: v1\nsubgraphs:\n  app:\n    path: ./app\xff\n"); },
       [&] { return sb_.Run(update); }, 1, "error parsing zorvin.yaml: yaml: line 4: invalid leading UTF-8 octet",
       false},
      {"a lock file that is a symbolic link",
       [&] { stdfs::create_symlink(project.file("elsewhere"), project.file(".vyx.lock")); },
       [&] { return sb_.Run(update); }, 1,
       "lock " + project.path() + ": the lock file " + project.file(".vyx.lock") +
           " is a symbolic link; if no other run is writing " + project.path() + ", it can be removed",
       false},
      {"a write pending in a project the user may not write",
       [&] {
         testutil::WriteFile(app + "/.vyx.journal", "commit\n");
         // The project readable by all and writable by its owner only; the temporary directory and
         // HOME writable by all.
         chmod(project.path().c_str(), 0755);
         for (const auto& e : stdfs::recursive_directory_iterator(project.path())) {
           if (e.is_directory()) chmod(e.path().c_str(), 0755);
         }
         stdfs::create_directories(scratch.file("nobody"));
         for (const std::string& d : {scratch.path(), tmp, scratch.file("nobody")}) chmod(d.c_str(), 01777);
       },
       [&] {
         // As the user nobody, who may read the project and not write it.
         auto spec = sb_.Spec(update, {{"HOME", scratch.file("nobody")}});
         spec.args.insert(spec.args.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", VYX_BINARY});
         spec.path = "/usr/bin/setpriv";
         auto st = platform::proc::Run(spec);
         VyxResult r;
         if (st.ok()) {
           r.exit_code = st->exit_code;
           r.err = st->err;
         }
         return r;
       },
       1,
       "a write to " + app + " is pending (the journal " + app + "/.vyx.journal of a run that ended) and this run "
       "cannot settle it: writing " + app + ": Permission denied; a run with write access to " + app + " settles it",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string(c.name).find("may not write") != std::string::npos && !root) continue;  // needs another user
    testutil::WriteFile(album, before);
    c.arrange();
    VyxResult r = c.run();
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.said));
    EXPECT_EQ(testutil::ReadFile(album).find("- name: genre") != std::string::npos, c.updated);
    testutil::WriteFile(zorvin, zorvin_text);
    stdfs::remove(project.file(".vyx.lock"));
    stdfs::remove(app + "/.vyx.journal");
  }
}

// Runs vyx with `args`, its standard output a pipe that is full already (so the editing tool, which
// prints what it wrote once its files are written, waits there), its standard error into
// `err_file`, and sends `sig` to vyx alone once `written()` holds.
VyxResult RunSignalledOnceWritten(const Sandbox& sb, const std::vector<std::string>& args, int sig,
                                  const std::function<bool()>& written, const std::string& err_file) {
  VyxResult r;
  int out[2];
  if (pipe(out) != 0) {
    ADD_FAILURE() << "pipe";
    return r;
  }
  fcntl(out[1], F_SETFL, O_NONBLOCK);
  const std::string filler(4096, 'x');
  while (write(out[1], filler.data(), filler.size()) > 0) {
  }
  fcntl(out[1], F_SETFL, 0);
  int err = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  auto spec = sb.Spec(args);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(err, 2);
    int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    for (int fd = 3; fd < 64; ++fd) close(fd);
    rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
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
  close(out[1]);
  close(err);
  int status = 0;
  bool ended = false;
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (!written() && std::chrono::steady_clock::now() < until) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      ended = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (ended) {
    ADD_FAILURE() << "vyx ended before the tool wrote";
  } else {
    EXPECT_TRUE(written()) << "the tool did not write";
    kill(pid, sig);
    waitpid(pid, &status, 0);
  }
  close(out[0]);
  r.err = testutil::ReadFile(err_file);
  if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  return r;
}

// However vyx ends once the editing tool has written its files (a hang-up, a quit, an interrupt, a
// terminate, sent to vyx alone while the tool still runs), it says what was written.
TEST_F(EntityCommands, EndedAfterTheToolWroteVyxSaysWhatWasWritten) {
  ASSERT_EQ(sb_.Run({"add", "model", "--data-connector-link", "mypg", "--name", "Album"}).exit_code, 0);
  ASSERT_NO_FATAL_FAILURE(AddGenreColumn());
  const std::string album = project.file("app/metadata/Album.zqm");
  const std::string before = testutil::ReadFile(album);
  auto written = [&] { return testutil::ReadFile(album).find("- name: genre") != std::string::npos; };
  for (int sig : {SIGHUP, SIGQUIT, SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(sig));
    testutil::WriteFile(album, before);
    VyxResult r = RunSignalledOnceWritten(sb_, {"update", "model", "Album"}, sig, written, scratch.file("err"));
    EXPECT_TRUE(written());
    EXPECT_THAT(r.err, HasSubstr("added field \\\"genre\\\" to ObjectType \\\"Album\\\"; updated app/metadata/Album.zqm"));
    // Said once.
    const std::string path = "updated app/metadata/Album.zqm";
    EXPECT_EQ(r.err.find(path), r.err.rfind(path)) << r.err;
    if (sig == SIGHUP || sig == SIGQUIT) {
      EXPECT_EQ(r.signal, sig) << r.err;
      EXPECT_THAT(r.err, HasSubstr("(the editing tool had written it when vyx was ended)"));
    } else {
      // The interrupt ends the run as interrupted.
      EXPECT_EQ(r.exit_code, 1) << r.err;
      EXPECT_TRUE(Logged(r.err, "info", "Process interrupted. Terminating gracefully...")) << r.err;
    }
  }
  EXPECT_THAT(TempEntries(), ::testing::IsEmpty());
}

}  // namespace
}  // namespace vyx::e2e
