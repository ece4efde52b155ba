/*
 * Checks the command helpers in two ways: the Posix forms by running real shell children in
 * temporary directories, the Windows forms as text only. The child tests observe effects from
 * outside, through captured output, marker files and process ids, so a wrong quote or an early
 * start leaves a trace. tricky_args feeds both halves: it goes through a real shell, and through
 * WindowsCommandLine followed by split_windows_command_line, which undoes it. Each child test
 * makes its own TempDir or uses none, so marker names can repeat between tests.
 */
#include "pkg/exec/exec.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <sstream>
#include <thread>

#include "platform/proc/proc.h"
#include "testutil/testutil.h"

namespace vyx::pkg::exec {
namespace {

using platform::runctx::Background;
using platform::runctx::WithCancel;
using testutil::ReadFile;
using testutil::ScopedEnv;
using testutil::TempDir;
using testutil::WriteFile;

// The texts that tend to break a command line: each must reach the child as one argument, unchanged.
const std::vector<std::string>& tricky_args() {
  // The entries with "touch pwned" would create a file of that name if a shell ever ran them
  // instead of passing them on, which a test can then look for.
  static const std::vector<std::string> args = {
      "plain",       "two words",   "  edges  ", "",         "it's",       "say \"hi\"", "$(touch pwned)",
      "`touch pwned`", "a; touch pwned", "a && b | c", "$HOME ${X}", "*",     "back\\slash\\", "line\nbreak",
      "tab\there",   "'''",         "\"",        "-c",       "%PATH% & echo", "\xE2\x80\x98quoted\xE2\x80\x99",
  };
  return args;
}

// Runs `cmd` and returns what it wrote on standard output (failing the test on an error).
std::string run_output(Cmd& cmd) {
  // Both streams are local and `cmd` still points at them after the return, so set its streams
  // again before another Run.
  std::ostringstream out, err;
  cmd.Stdout = &out;
  cmd.Stderr = &err;
  Error e = cmd.Run();
  EXPECT_EQ(e, nullptr) << common::TextOf(e) << "\nstderr: " << err.str();
  return out.str();
}

TEST(ShellCommand, EachQuotedArgumentReachesTheChildUnchanged) {
  TempDir d;
  // The program's own path holds a blank and a quote as well.
  std::string dir = d.file("dir with 'blank'");
  std::filesystem::create_directories(dir);
  std::string program = dir + "/print args.sh";
  // The script ends each argument with a NUL byte, the one byte an argument cannot hold; a line
  // break would not do, since one of the arguments contains it.
  WriteFile(program, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done\n");
  chmod(program.c_str(), 0755);

  // The working directory is set so that a stray "touch pwned" would land in `d`, where the last
  // check looks.
  auto cmd = ShellCommand(Background(), ShellCommandLine(program, tricky_args()), {WithDir(d.path())});
  ASSERT_TRUE(cmd.ok()) << cmd.error();
  std::string out = run_output(*cmd);
  std::vector<std::string> got;
  size_t start = 0;
  // Takes the text before each NUL as one argument. An empty argument shows up as two NULs in a
  // row and gives an empty string, so a dropped one would be noticed: "a", NUL, NUL, "b", NUL
  // gives "a", "" and "b".
  for (size_t nul; (nul = out.find('\0', start)) != std::string::npos; start = nul + 1) {
    got.push_back(out.substr(start, nul - start));
  }
  EXPECT_EQ(got, tricky_args());
  EXPECT_FALSE(std::filesystem::exists(d.file("pwned")));
}

TEST(ShellCommand, PreparesTheShellWithoutStartingIt) {
  TempDir d;
  std::string marker = d.file("started");
  auto cmd = ShellCommand(Background(), "touch '" + marker + "'");
  ASSERT_TRUE(cmd.ok()) << cmd.error();
  EXPECT_EQ(cmd->Path, "/bin/sh");
  EXPECT_EQ(cmd->Args, (std::vector<std::string>{"-c", "touch '" + marker + "'"}));
  EXPECT_TRUE(cmd->Dir.empty());
  EXPECT_EQ(cmd->Stdin, nullptr);
  EXPECT_EQ(cmd->Stdout, nullptr);
  // Checked before and after Run: the first check shows that preparing has no effect, the second
  // that the marker would have appeared had the shell been started.
  EXPECT_FALSE(std::filesystem::exists(marker));
  EXPECT_EQ(cmd->Run(), nullptr);
  EXPECT_TRUE(std::filesystem::exists(marker));
}

TEST(ShellCommand, OptionsApplyInOrderAndTheFirstFailureEndsTheCall) {
  std::vector<std::string> seen;
  // Makes an option that succeeds and notes its name, so `seen` records which options were called
  // and in what order.
  auto record = [&](std::string name) -> Option {
    return [&seen, name](Cmd&) -> Error {
      seen.push_back(name);
      return nullptr;
    };
  };
  Option fail = [&](Cmd&) -> Error {
    seen.push_back("fail");
    return common::New("option broke");
  };
  // The failing option stands in the middle: "a" shows that earlier options have run, and the
  // absence of "b" that later ones are not tried.
  auto cmd = ShellCommand(Background(), "true", {record("a"), fail, record("b")});
  ASSERT_FALSE(cmd.ok());
  EXPECT_EQ(common::TextOf(cmd.error()), "option broke");
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "fail"}));
}

TEST(ShellCommand, ChildGetsTheToolsEnvironmentWithLaterEntriesWinning) {
  ScopedEnv tool_var("VYX_EXEC_TEST_TOOL", "from-tool");
  ScopedEnv replaced("VYX_EXEC_TEST_REPLACED", "old");
  // The replaced name occurs three times in the list: "old" from the tool, then "first", then
  // "last", and the child must see "last". The value "a=b" shows that an entry is divided at its
  // first equals sign only.
  auto cmd = ShellCommand(Background(),
                          "printf '%s|%s|%s' \"$VYX_EXEC_TEST_TOOL\" \"$VYX_EXEC_TEST_REPLACED\" \"$VYX_EXEC_TEST_NEW\"",
                          {WithEnv({"VYX_EXEC_TEST_REPLACED=first", "VYX_EXEC_TEST_NEW=a=b"}),
                           WithEnv({"VYX_EXEC_TEST_REPLACED=last"})});
  ASSERT_TRUE(cmd.ok()) << cmd.error();
  // The prepared environment starts with the tool's own, in its order.
  std::vector<std::string> tool_env = platform::proc::Environ();
  ASSERT_GE(cmd->Env.size(), tool_env.size());
  EXPECT_TRUE(std::equal(tool_env.begin(), tool_env.end(), cmd->Env.begin()));
  EXPECT_EQ(run_output(*cmd), "from-tool|last|a=b");
}

TEST(Cmd, StreamsWorkingDirectoryAndExitStatus) {
  TempDir d;
  // One script exercises everything at once: pwd shows the directory, cat copies the input, echo
  // writes to standard error, and the status is not zero. What was captured must be complete even
  // though Run returns an error.
  auto cmd = ShellCommand(Background(), "pwd; cat; echo problem >&2; exit 2", {WithDir(d.path())});
  ASSERT_TRUE(cmd.ok()) << cmd.error();
  std::istringstream in("typed input\n");
  std::ostringstream out, err;
  cmd->Stdin = &in;
  cmd->Stdout = &out;
  cmd->Stderr = &err;
  Error e = cmd->Run();
  EXPECT_EQ(common::TextOf(e), "exit status 2");
  // The shell is expected to print the directory with symbolic links resolved, hence the canonical
  // path.
  EXPECT_EQ(out.str(), std::filesystem::canonical(d.path()).string() + "\ntyped input\n");
  EXPECT_EQ(err.str(), "problem\n");

  // Without input the child reads end of input at once; output nobody asked for is discarded.
  auto quiet = ShellCommand(Background(), "cat; echo lost");
  ASSERT_TRUE(quiet.ok()) << quiet.error();
  EXPECT_EQ(quiet->Run(), nullptr);

  // The shell itself is found and starts, so preparing succeeds. The missing program shows only in
  // the shell's own exit status, 127 for a command not found.
  auto missing = ShellCommand(Background(), "exec /no/such/program");
  ASSERT_TRUE(missing.ok()) << missing.error();
  EXPECT_EQ(common::TextOf(missing->Run()), "exit status 127");
}

TEST(Cmd, CancellationEndsTheShellAndEveryProcessItStarted) {
  TempDir d;
  // The process id is written under the temporary name and then renamed, so once `pidfile` exists
  // it holds the whole number. In the script below "$0" is `tmp` and "$1" is `pidfile`.
  std::string pidfile = d.file("grandchild"), tmp = pidfile + ".tmp";
  auto ctx = WithCancel(Background());
  // The grandchild ignores SIGTERM, so only the SIGKILL after the grace ends it.
  std::string text = "sh -c 'trap \"\" TERM; echo $$ > \"$0\"; mv \"$0\" \"$1\"; while :; do sleep 0.05; done' '" +
                     tmp + "' '" + pidfile + "' & wait";
  auto cmd = ShellCommand(ctx, text);
  ASSERT_TRUE(cmd.ok()) << cmd.error();
  // Cancels only once the grandchild has published its id. The script sets its trap before that,
  // so SIGTERM cannot arrive while the grandchild would still obey it.
  std::thread canceller([&] {
    if (testutil::WaitFileExists(pidfile)) ctx->Cancel();
  });
  Error e = cmd->Run();
  canceller.join();
  EXPECT_EQ(common::TextOf(e), "signal: killed");
  EXPECT_TRUE(common::Is(e, platform::proc::Cancelled()));
  pid_t grandchild = std::stoi(ReadFile(pidfile));
  // The id belongs to the grandchild, not to the shell that Run waited for, so this shows that the
  // whole process group was ended.
  EXPECT_TRUE(testutil::WaitProcessGone(grandchild)) << grandchild;

  // A run context that is already done starts nothing.
  std::string marker = d.file("late");
  // Reuses the cancelled context. ShellCommand does not look at its state and still succeeds; it
  // is Run that refuses to start the child.
  auto late = ShellCommand(ctx, "touch '" + marker + "'");
  ASSERT_TRUE(late.ok()) << late.error();
  EXPECT_EQ(common::TextOf(late->Run()), "signal: killed");
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(WindowsForms, ShellInvocationAndQuoting) {
  EXPECT_EQ(ShellArgs("p update --x", Platform::Windows).program, "powershell");
  EXPECT_EQ(ShellArgs("p update --x", Platform::Windows).args, (std::vector<std::string>{"p update --x"}));
  EXPECT_EQ(ShellArgs("p update --x", Platform::Posix).args, (std::vector<std::string>{"-c", "p update --x"}));
  EXPECT_EQ(ExeSuffix(Platform::Windows), ".exe");
  EXPECT_EQ(ExeSuffix(Platform::Posix), "");
  EXPECT_EQ(PathListSeparator(Platform::Windows), ";");
  EXPECT_EQ(PathListSeparator(Platform::Posix), ":");

  struct Case {
    std::string arg, windows, posix;
  };
  // The typographic single quotes are doubled for Windows and left alone for Posix; the
  // typographic double quotes in the last case change on neither. Its literals are split after
  // \x9C because the "d" of "double" is a hex digit and would be read as part of the escape.
  const std::vector<Case> cases = {
      {"plain", "'plain'", "'plain'"},
      {"", "''", "''"},
      {"it's", "'it''s'", "'it'\\''s'"},
      {"$(x); `y` \"z\"", "'$(x); `y` \"z\"'", "'$(x); `y` \"z\"'"},
      {"\xE2\x80\x98q\xE2\x80\x99", "'\xE2\x80\x98\xE2\x80\x98q\xE2\x80\x99\xE2\x80\x99'",
       "'\xE2\x80\x98q\xE2\x80\x99'"},
      {"\xE2\x80\x9C" "double\xE2\x80\x9D", "'\xE2\x80\x9C" "double\xE2\x80\x9D'", "'\xE2\x80\x9C" "double\xE2\x80\x9D'"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QuoteShellArg(c.arg, Platform::Windows), c.windows) << c.arg;
    EXPECT_EQ(QuoteShellArg(c.arg, Platform::Posix), c.posix) << c.arg;
  }
  EXPECT_EQ(ShellCommandLine("C:\\Temp dir\\tool.exe", {"a b", "it's"}, Platform::Windows),
            "& 'C:\\Temp dir\\tool.exe' 'a b' 'it''s'");
  EXPECT_EQ(ShellCommandLine("/tmp/tool", {"a b"}, Platform::Posix), "'/tmp/tool' 'a b'");
}

// How a Windows program splits its command line into arguments (the usual runtime rules).
std::vector<std::string> split_windows_command_line(const std::string& line) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size()) break;
    std::string arg;
    bool quoted = false;
    while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
      // A run of backslashes has meaning only before a double quote: half of them are kept, and an
      // odd one left over makes the quote a plain character. Three and a quote give one backslash
      // and a quote; two and a quote give one backslash and switch `quoted`.
      size_t backslashes = 0;
      while (i < line.size() && line[i] == '\\') {
        ++backslashes;
        ++i;
      }
      if (i < line.size() && line[i] == '"') {
        arg.append(backslashes / 2, '\\');
        if (backslashes % 2 == 1) {
          arg += '"';
        } else {
          quoted = !quoted;
        }
        ++i;
      } else {
        arg.append(backslashes, '\\');
        if (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) arg += line[i++];
      }
    }
    // Added even when empty, so that a bare pair of double quotes counts as an argument.
    out.push_back(std::move(arg));
  }
  return out;
}

TEST(WindowsForms, CommandLineGivesBackEveryArgument) {
  EXPECT_EQ(WindowsCommandLine({"powershell", "p.exe update --x"}), "powershell \"p.exe update --x\"");
  EXPECT_EQ(WindowsCommandLine({"a", "", "C:\\dir\\"}), "a \"\" C:\\dir\\");
  EXPECT_EQ(WindowsCommandLine({"a", "say \"hi\"", "C:\\my dir\\"}), "a \"say \\\"hi\\\"\" \"C:\\my dir\\\\\"");
  for (const auto& arg : tricky_args()) {
    std::vector<std::string> argv = {"powershell", arg};
    EXPECT_EQ(split_windows_command_line(WindowsCommandLine(argv)), argv) << WindowsCommandLine(argv);
  }
  // The whole PowerShell form of a command with quoted arguments survives the trip.
  std::string text = ShellCommandLine("C:\\Temp dir\\tool.exe", tricky_args(), Platform::Windows);
  // Two layers of quoting meet here: `text` is already quoted for the shell, and
  // WindowsCommandLine wraps it again as one argument. The split undoes only the outer layer and
  // must give back `text` exactly.
  std::vector<std::string> argv = {"powershell", text};
  EXPECT_EQ(split_windows_command_line(WindowsCommandLine(argv)), argv);
}

}  // namespace
}  // namespace vyx::pkg::exec
