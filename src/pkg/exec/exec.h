// Connector and helper commands run through the system shell.
//
// ShellCommand prepares (never starts) a child that runs one command text through the shell:
// `/bin/sh -c TEXT` here, `powershell TEXT` on Windows. The child starts with a copy of the tool's
// environment, no input and its output discarded; options and the caller change that before Run.
// A child runs as the leader of a process group of its own: cancelling the run context ends the
// whole group (the shell and everything it started), first with SIGTERM, then with SIGKILL after
// a short grace. Once the shell has ended, whatever it left running in the group (`sleep 9 &`)
// is killed, so that no process of a connector command outlives it or holds the tool's streams.
//
//   auto cmd = exec::ShellCommand(ec->Context, text, {exec::WithEnv({"A=1"})});
//   if (!cmd.ok()) return cmd.error();
//   cmd->Stdout = ec->Stdout;
//   cmd->Stderr = ec->Stderr;
//   if (Error err = cmd->Run()) ...;   // "exit status 2", "signal: killed", or a start failure
//
// The environment is never written to a log line or an error text: it carries the user's token.
#pragma once

#include <chrono>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/errors.h"
#include "platform/runctx/runctx.h"

namespace vyx::pkg::exec {

// The target systems whose shell forms this package knows. The Windows forms are text only here:
// they are built and tested as text, and run only on that system.
enum class Platform { Posix, Windows };

// The system this build runs on.
constexpr Platform kHostPlatform = Platform::Posix;

// The suffix of an executable's file name: "" on Posix, ".exe" on Windows.
std::string_view ExeSuffix(Platform p = kHostPlatform);

// The separator of the elements of PATH: ":" on Posix, ";" on Windows.
std::string_view PathListSeparator(Platform p = kHostPlatform);

// The shell program and its arguments that run `text`: {"/bin/sh", {"-c", text}} on Posix,
// {"powershell", {text}} on Windows (the program looked up on the tool's search path).
struct ShellInvocation {
  std::string program;
  std::vector<std::string> args;
};
ShellInvocation ShellArgs(const std::string& text, Platform p = kHostPlatform);

// `arg` quoted for the platform's shell so that it reaches the program as one argument, unchanged:
// in single quotes on both, a single quote written '\'' on Posix and doubled on Windows (where the
// typographic single quotes count as quotes too and are doubled as well).
std::string QuoteShellArg(std::string_view arg, Platform p = kHostPlatform);

// A shell command line that runs `program` with `args`, each element quoted with QuoteShellArg and
// separated by single blanks. On Windows it starts with the call operator ("& "), without which
// the shell would take a quoted program path for a text value.
std::string ShellCommandLine(const std::string& program, const std::vector<std::string>& args,
                             Platform p = kHostPlatform);

// The command line that Windows hands a new process for `argv` (program first): elements joined by
// blanks, each one that is empty or holds a blank, tab, line break or double quote put in double
// quotes, with a double quote written \" and the backslashes before a double quote or the closing
// quote doubled, so that the program's usual argument parsing gives back exactly `argv`.
std::string WindowsCommandLine(const std::vector<std::string>& argv);

// The grace a cancelled child's process group gets between SIGTERM and SIGKILL. Kept well below
// the half second the tool waits after cancelling a run before it ends.
inline constexpr std::chrono::milliseconds kKillGrace{250};

// A prepared child process. Fields are set by ShellCommand and may be changed before Run.
struct Cmd {
  // The program to start (already looked up) and its arguments after the program name.
  std::string Path;
  std::vector<std::string> Args;
  // The child's whole environment as NAME=value texts; when a name occurs more than once the child
  // sees its last occurrence.
  std::vector<std::string> Env;
  // The working directory; the tool's own when empty.
  std::string Dir;
  // The child's standard streams. Null: no input, output discarded. The tool's own std::cin,
  // std::cout and std::cerr are handed over as they are (a terminal stays a terminal); any other
  // stream is fed from or filled through a pipe while the child runs.
  std::istream* Stdin = nullptr;
  std::ostream* Stdout = nullptr;
  std::ostream* Stderr = nullptr;
  // The run context: when it is done, the child's process group is killed (see kKillGrace).
  platform::runctx::Ctx Context;
  std::chrono::milliseconds KillGrace = kKillGrace;

  // Starts the child and waits for it to end. Null on exit status 0; otherwise "exit status N",
  // "signal: <name>", "signal: killed" when the run context ended it (recognisable with
  // common::Is(err, platform::proc::Cancelled())), or the start failure.
  Error Run();
};

// An option of ShellCommand: receives the prepared child and may change it or fail.
using Option = std::function<Error(Cmd&)>;

// Prepares a child that runs `text` through the platform's shell (ShellArgs), bound to `ctx`, with
// a copy of the tool's environment, and applies `options` in order; the first failing option ends
// the call with its error. The child is not started. Fails when the shell cannot be found.
Result<Cmd> ShellCommand(const platform::runctx::Ctx& ctx, const std::string& text,
                         const std::vector<Option>& options = {});

// An option that appends NAME=value entries to the child's environment (they win over earlier
// entries of the same name).
Option WithEnv(std::vector<std::string> entries);

// An option that sets the child's working directory.
Option WithDir(std::string dir);

}  // namespace vyx::pkg::exec
