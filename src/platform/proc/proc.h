// Child processes: finding executables, building their environment, starting them (optionally in a
// process group of their own), waiting with cancellation, and reading how they ended.
//
// Typical use:
//   auto path = proc::LookPath("git");                       // search PATH
//   proc::Spec spec{.path = *path, .args = {"status"}};
//   spec.env = proc::MergeEnv(proc::Environ(), {"GIT_DIR=/x"});  // extend the tool's environment
//   spec.cancelled = [&] { return ctx.Done(); };              // killed when this turns true
//   auto st = proc::Run(spec);                                 // start and wait
//   if (!st.ok()) ...;            // could not start (or was cancelled)
//   else if (!st->Success()) ...;  // ran, failed: st->String() is "exit status 2" or "signal: killed"
//
// Children start with the signal mask cleared and SIGINT/SIGTERM/SIGPIPE at their default action,
// even though the tool itself blocks or handles those signals (see platform/signals).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/errors.h"
#include "platform/proc/exit.h"

namespace vyx::platform::proc {

// ---- Finding executables -------------------------------------------------------------------

// What a path names, as far as LookPath and ResolveWithExtensions care.
enum class FileKind { Missing, Directory, File, ExecutableFile };

// The kind of `path` on this system (symbolic links followed).
FileKind Stat(const std::string& path);

// True when `path` is an existing non-directory with an execute bit for this user.
bool IsExecutableFile(const std::string& path);

// Finds an executable. A name containing "/" is checked as it is; any other name is searched in
// the directories of PATH in order (an empty element means the working directory). Fails with
// `exec: "<name>": executable file not found in $PATH` when nothing fits.
Result<std::string> LookPath(const std::string& name);

// The command search of systems whose executables carry file extensions: `candidate` itself when
// its last element has an extension and it names an existing non-directory; otherwise `candidate`
// with each extension of `pathext` (";"-separated, lower-cased; ".com;.exe;.bat;.cmd" when empty)
// appended, in that order, the first existing non-directory winning. `stat` tells the kind of a
// path. Returns nullopt when nothing fits. Pure, so it can be tested anywhere.
std::optional<std::string> ResolveWithExtensions(const std::string& candidate, const std::string& pathext,
                                                 const std::function<FileKind(const std::string&)>& stat);

// ---- Environment ------------------------------------------------------------------------------

// The process environment as "NAME=value" entries, in the order the system keeps them.
std::vector<std::string> Environ();

// How environment names compare: exactly on this system, without regard to case on systems whose
// environment ignores it (used when forming such a system's environment as text).
enum class EnvNames { CaseSensitive, CaseInsensitive };

// `base` followed by `extra`, with every name kept once: a later entry replaces an earlier one of
// the same name in place of the first occurrence (names compared as `names` says; case-sensitively,
// as on this system, by default). Entries without "=" are kept as they are.
std::vector<std::string> MergeEnv(std::vector<std::string> base, const std::vector<std::string>& extra,
                                  EnvNames names = EnvNames::CaseSensitive);

// ---- Running ----------------------------------------------------------------------------------

// What to connect a child's standard stream to.
enum class Stdio {
  Inherit,  // the tool's own stream
  Null,     // /dev/null
  Capture,  // a pipe read into Status::out / Status::err, or handed to a sink (stdout and stderr only)
  Feed,     // a stream the child reads Spec::in_data from, then end of input (stdin only)
};

struct Spec {
  std::string path{};               // executable to start (not searched; see LookPath)
  std::vector<std::string> args{};  // arguments after argv[0]
  std::string argv0{};              // argv[0]; `path` when empty
  // The complete environment of the child; the tool's own when absent.
  std::optional<std::vector<std::string>> env{};
  std::string dir{};  // working directory; the tool's own when empty
  Stdio in = Stdio::Inherit, out = Stdio::Inherit, err = Stdio::Inherit;
  // What the child reads on standard input with Stdio::Feed. A child that stops reading early
  // simply does not get the rest.
  std::string in_data{};
  // With Stdio::Capture: when set, output is handed to the sink as it arrives (on the waiting
  // thread) instead of being collected in Status.
  std::function<void(std::string_view)> out_sink{}, err_sink{};
  // Start the child as the leader of a new process group, so that signals reach its descendants.
  // When the leader ends, whatever is left in its group (a job it put in the background) is
  // killed with SIGKILL before Wait returns, and the group is ended likewise when the tool ends
  // while its leader still runs (the exit path, platform/proc/exit.h: SIGTERM, `kill_grace`, then
  // SIGKILL): nothing of the group outlives the tool.
  bool new_process_group = false;
  // Polled while waiting; when it returns true the child (or its group) is killed and the wait
  // fails with Cancelled(). A child whose run is cancelled already is not started: Start fails
  // with Cancelled().
  std::function<bool()> cancelled{};
  // How a cancelled child is killed: with no grace, SIGKILL at once; otherwise SIGTERM first and
  // SIGKILL once the grace has passed. With a process group, members that outlive the leader are
  // waited for until the grace ends and then killed as well, so nothing of the group survives.
  // The exit path gives a group the same grace.
  std::chrono::milliseconds kill_grace{0};
  // How often `cancelled` is polled.
  std::chrono::milliseconds poll_interval{20};
};

// How a child ended.
struct Status {
  int exit_code = -1;   // when it exited normally
  int signal = 0;       // the signal that ended it, else 0
  std::string out, err;  // captured streams (Stdio::Capture)

  bool Success() const { return signal == 0 && exit_code == 0; }
  // "exit status N" or "signal: <name>" (for example "signal: killed").
  std::string String() const;
};

// The error a cancelled wait returns (recognise it with common::Is).
const Error& Cancelled();

// A started child. Not copyable; destroying a child that was not waited for kills and reaps it.
class Child {
 public:
  Child(Child&&) noexcept;
  Child& operator=(Child&&) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  pid_t pid() const { return pid_; }
  // Waits for the end, serving the child's streams (serve_streams) and polling the launch
  // options' `cancelled` (check_cancelled) every poll interval; a group leader's group is ended
  // with it (end_group). Then reads what the streams still hold and gives how the child ended, or
  // Cancelled() when the wait was cancelled, or "wait: <reason>" when the child cannot be waited
  // for.
  Result<Status> Wait();
  // Sends `sig` to the child, or to its whole group when it leads one.
  void Signal(int sig);
  // SIGKILL to the child (or group).
  void Kill();

 private:
  friend Result<Child> Start(Spec spec);
  explicit Child(Spec spec);

  // Where a cancelled wait stands: the child asked to end (SIGTERM) at `cancelled`, killed once
  // `kill_at` has passed (or at once without a grace).
  struct Cancel {
    bool cancelled = false, killed = false;
    std::chrono::steady_clock::time_point kill_at{};
  };
  // Writes what the child's input (Stdio::Feed) still lacks, as far as the socket takes it without
  // waiting; closes it when all is written or the child no longer reads.
  void feed_input();
  // Waits at most one poll interval for the child's streams and serves them: feeds its input and
  // reads its output into `st` (or the sinks). Returns at once when no stream is open.
  void serve_streams(Status& st);
  // Polls the child's `Spec::cancelled`: on the first true, SIGTERM to the child (or group) with a grace,
  // SIGKILL without; SIGKILL once the grace has passed.
  void check_cancelled(Cancel& c);
  // After the leader of a group has ended (left a zombie, so the group id stays taken): the
  // members of a cancelled group get the rest of the grace, then whatever is left of the group is
  // killed, the group taken off the list and the leader reaped.
  void end_group(const Cancel& c);

  Spec spec_;
  pid_t pid_ = -1;
  int in_fd_ = -1, out_fd_ = -1, err_fd_ = -1;
  size_t in_written_ = 0;
  bool reaped_ = false;
};

// Starts a child: connects its streams and working directory, clears its signal mask and puts
// SIGINT/SIGTERM/SIGPIPE back to their defaults, spawns it (as the leader of a group of its own
// when asked, put on the list of started groups before the exit path can miss it). Fails when the
// executable cannot be started: "start <path>: <reason>"; with Cancelled() (recognise it with
// common::Is) when `cancelled` is true already, when an interrupt has arrived or when the process
// is ending (NewWorkStopped, exit.h): nothing starts then.
Result<Child> Start(Spec spec);

// Start and Wait.
Result<Status> Run(Spec spec);

// ---- Ending with the tool ---------------------------------------------------------------------

// For the exit path: waits for starts of group leaders under way (none begins any more), kills
// every process group started with Spec::new_process_group without a grace at once (SIGKILL), asks
// the others that are still there to end (SIGTERM, SIGCONT), waits until each has no live member
// or its `kill_grace` has passed or the deadline has come, whichever is first, and kills what is
// left (SIGKILL). Every wait is by `deadline`, on its clock.
void EndStartedGroups(const Deadline& deadline);

// SIGKILL to every such group at once, after waiting a second at most for the starts under way.
// Async-signal-safe: for a fault's signal handler, which takes no exit path and has no deadline.
void KillStartedGroups();

// The error a finished child stands for: null on success, else an error with Status::String().
Error StatusError(const Status& st);

}  // namespace vyx::platform::proc
