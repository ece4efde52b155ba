/*
 * Runs real children, mostly /bin/sh scripts, and checks what comes back: status, captured or sunk
 * output, errors, and whether the processes they leave behind are gone. Scripts report their
 * progress through files in a temporary directory, so a test cancels or ends a run once the script
 * has reached a known point, not after a guessed delay. Whatever ends the whole process or stops
 * new work runs inside EXPECT_EXIT, in a process of its own; results come back through its exit
 * code and those files. The extension search and environment merging are checked on plain data,
 * without children.
 */
#include "platform/proc/proc.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include "platform/proc/exit.h"
#include "testutil/testutil.h"

namespace vyx::platform::proc {
namespace {

using testutil::ScopedEnv;
using testutil::TempDir;
using testutil::WriteFile;

// The mode is set by chmod after writing, so the umask has no say in it. Passing 0644 gives a
// script that exists but cannot be executed.
std::string make_script(const TempDir& dir, const std::string& name, const std::string& body, mode_t mode = 0755) {
  std::string p = dir.file(name);
  WriteFile(p, "#!/bin/sh\n" + body);
  chmod(p.c_str(), mode);
  return p;
}

// Both directories hold a file called tool and the unusable one comes first in PATH, so a search
// that stopped at the first existing name would return the wrong path.
TEST(LookPath, SearchesPathInOrderAndChecksExecBit) {
  TempDir a, b;
  make_script(a, "tool", "exit 0\n", 0644);  // not executable: skipped
  std::string want = make_script(b, "tool", "exit 0\n");
  ScopedEnv path("PATH", a.path() + ":" + b.path());
  auto got = LookPath("tool");
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(*got, want);

  // PATH still names the two temporary directories here, so the result does not depend on what the
  // machine has installed.
  auto missing = LookPath("no-such-tool-xyz");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(common::TextOf(missing.error()), "exec: \"no-such-tool-xyz\": executable file not found in $PATH");

  // A name with a slash is taken as a path, never searched.
  EXPECT_TRUE(LookPath(want).ok());
  // The file exists but has mode 0644, so naming a path directly does not get round the execute
  // check.
  EXPECT_FALSE(LookPath(a.file("tool")).ok());
  EXPECT_FALSE(LookPath("").ok());
  EXPECT_FALSE(LookPath(a.path()).ok());  // a directory
}

// Each case carries its own small file system as a map, so the rules of a system with file
// extensions are checked without touching the disk.
TEST(ResolveWithExtensions, FollowsTheCommandSearchRules) {
  struct Case {
    std::string name;
    std::string candidate, pathext;
    // The paths that exist; anything not listed counts as Missing. The entries are File rather
    // than ExecutableFile, as an execute bit plays no part in this search.
    std::map<std::string, FileKind> files;
    std::optional<std::string> want;
  };
  const std::vector<Case> cases = {
      {"default extensions, .exe found", "b/zorvin-foo", "", {{"b/zorvin-foo.exe", FileKind::File}},
       "b/zorvin-foo.exe"},
      {"default order prefers .com", "b/x", "",
       {{"b/x.exe", FileKind::File}, {"b/x.com", FileKind::File}}, "b/x.com"},
      {"PATHEXT order and lower case", "b/x", ".BAT;.EXE",
       {{"b/x.exe", FileKind::File}, {"b/x.bat", FileKind::File}}, "b/x.bat"},
      {"extension-less candidate itself is not taken", "b/x", "", {{"b/x", FileKind::File}}, std::nullopt},
      {"candidate with an extension is taken as is", "b/x.exe", "", {{"b/x.exe", FileKind::File}}, "b/x.exe"},
      {"a directory never wins", "b/x", "", {{"b/x.com", FileKind::Directory}, {"b/x.exe", FileKind::File}},
       "b/x.exe"},
      {"dot in a directory name is no extension", "b.d/x", "", {{"b.d/x", FileKind::File}}, std::nullopt},
      {"nothing found", "b/x", ".exe", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto stat = [&](const std::string& p) {
      auto it = c.files.find(p);
      return it == c.files.end() ? FileKind::Missing : it->second;
    };
    EXPECT_EQ(ResolveWithExtensions(c.candidate, c.pathext, stat), c.want) << c.name;
  }
}

TEST(MergeEnv, LaterEntriesReplaceEarlierOnesOfTheSameName) {
  // A=5 takes the slot of A=1 and B=3 that of B=2, so PATH keeps its position. C=4 is appended and
  // then replaced by C=6, which shows that duplicates within the extra entries merge too. The
  // entry a=lower stays, since its name differs from A in case.
  auto got = MergeEnv({"A=1", "PATH=/bin", "B=2", "a=lower"}, {"B=3", "C=4", "A=5", "C=6"});
  EXPECT_EQ(got, (std::vector<std::string>{"A=5", "PATH=/bin", "B=3", "a=lower", "C=6"}));
  EXPECT_EQ(MergeEnv({}, {"X="}), (std::vector<std::string>{"X="}));
  // The name ends at the first equals sign: X=1=2 is X with the value 1=2. Splitting at the last
  // one would give the name X=1 and leave both entries in the result.
  EXPECT_EQ(MergeEnv({"X=1=2"}, {"X=3"}), (std::vector<std::string>{"X=3"}));
  // The form of systems whose environment ignores case.
  EXPECT_EQ(MergeEnv({"Path=a", "B=1"}, {"PATH=b", "b=2"}, EnvNames::CaseInsensitive),
            (std::vector<std::string>{"PATH=b", "b=2"}));
}

TEST(Run, ReportsExitStatusAndCapturesOutput) {
  auto st = proc::Run({.path = "/bin/sh", .args = {"-c", "echo out; echo err >&2; exit 3"},
                 .out = Stdio::Capture, .err = Stdio::Capture});
  ASSERT_TRUE(st.ok()) << st.error();
  EXPECT_EQ(st->exit_code, 3);
  EXPECT_FALSE(st->Success());
  EXPECT_EQ(st->String(), "exit status 3");
  EXPECT_EQ(common::TextOf(StatusError(*st)), "exit status 3");
  EXPECT_EQ(st->out, "out\n");
  EXPECT_EQ(st->err, "err\n");

  auto ok = proc::Run({.path = "/bin/sh", .args = {"-c", "exit 0"}});
  ASSERT_TRUE(ok.ok());
  EXPECT_TRUE(ok->Success());
  EXPECT_EQ(StatusError(*ok), nullptr);
}

// With sh -c, the first word after the script becomes $0, so "$@" starts at "a b". Each argument
// is printed with a bar behind it: the empty one shows as two bars in a row, and $HOME stays
// literal because no shell expands the arguments on the way. PATH must be in the given environment
// for the script to find env and sort.
TEST(Run, PassesArgumentsVerbatimAndExactlyTheGivenEnvironment) {
  Spec spec{.path = "/bin/sh",
            .args = {"-c", "printf '%s|' \"$@\"; env | sort", "argv0", "a b", "", "$HOME", "--x=1"},
            .env = std::vector<std::string>{"ONLY=1", "PATH=/bin:/usr/bin"},
            .out = Stdio::Capture};
  auto st = proc::Run(spec);
  ASSERT_TRUE(st.ok()) << st.error();
  EXPECT_NE(st->out.find("a b||$HOME|--x=1|"), std::string::npos) << st->out;
  EXPECT_NE(st->out.find("ONLY=1\n"), std::string::npos) << st->out;
  // The environment given is the complete one, so a variable of the test's own process must not
  // show up in the child.
  EXPECT_EQ(st->out.find("HOME="), std::string::npos) << st->out;
}

TEST(Run, WorkingDirectory) {
  TempDir d;
  auto st = proc::Run({.path = "/bin/pwd", .dir = d.path(), .out = Stdio::Capture});
  ASSERT_TRUE(st.ok()) << st.error();
  // Compares from the last slash on, because pwd can print the parent directories differently when
  // a symbolic link leads to them.
  EXPECT_NE(st->out.find(d.path().substr(d.path().rfind('/'))), std::string::npos) << st->out;
}

TEST(Start, FailsClearlyWhenTheExecutableCannotStart) {
  TempDir d;
  std::string noexec = make_script(d, "noexec", "exit 0\n", 0644);
  // Three different causes, a missing file, a file without the execute bit and a directory, must
  // all surface as a failed start and not as a child that exits with some code.
  for (const std::string& p : {d.file("missing"), noexec, d.path()}) {
    auto st = proc::Run({.path = p});
    ASSERT_FALSE(st.ok()) << p;
    // A match of rfind at position 0 means the text begins with this prefix. The reason after it
    // comes from the system and is left open.
    EXPECT_EQ(common::TextOf(st.error()).rfind("start " + p + ": ", 0), 0u) << common::TextOf(st.error());
  }
}

TEST(Run, ChildSeesDefaultSignalsEvenWhenTheToolBlocksThem) {
  // A child inherits the signal mask of the thread that starts it. Were it not cleared, the
  // shell's own SIGTERM would stay pending, the script would sleep and exit 0, and the status
  // would show no signal.
  sigset_t set, old;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, &old);
  auto st = proc::Run({.path = "/bin/sh", .args = {"-c", "kill -TERM $$; sleep 5; exit 0"}});
  // Restored before the assertions: a failing ASSERT_TRUE returns from the test at once and would
  // leave both signals blocked for the tests after it.
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ASSERT_TRUE(st.ok()) << st.error();
  EXPECT_EQ(st->signal, SIGTERM);
  EXPECT_EQ(st->String(), "signal: terminated");
}

TEST(Run, CancellationKillsTheWholeProcessGroup) {
  TempDir d;
  // The grandchild writes its pid under a temporary name and moves the file into place, so a
  // reader who sees the file finds the whole number. The exec that follows keeps the pid, so the
  // number then names the sleep itself.
  std::string pidfile = d.file("grandchild");
  std::atomic<bool> cancel{false};
  // Not atomic, because it is read only after join, which orders the thread's write before the
  // read.
  bool started = false;
  std::thread canceller([&] {
    started = testutil::WaitFileExists(pidfile);
    // Set even when the pid file never appeared, so that the run ends and the check of started
    // reports the failure instead of the test sitting through the long sleep.
    cancel = true;
  });
  auto start = std::chrono::steady_clock::now();
  // The grandchild (its pid written once it runs) outlives every wait below unless it is killed
  // with the group.
  auto st = proc::Run({.path = "/bin/sh",
                 .args = {"-c", "sh -c 'echo $$ > \"$0.tmp\"; mv \"$0.tmp\" \"$0\"; exec sleep 600' '" + pidfile +
                                    "' & sleep 600"},
                 .new_process_group = true,
                 .cancelled = [&] { return cancel.load(); }});
  canceller.join();
  ASSERT_TRUE(started);
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(common::Is(st.error(), Cancelled()));
  // Far below the 600 seconds both sleeps take, so a wait that merely ran to their natural end
  // fails here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
  pid_t grandchild = std::stoi(testutil::ReadFile(pidfile));
  bool gone = testutil::WaitProcessGone(grandchild);
  EXPECT_TRUE(gone) << grandchild;
  if (!gone) ::kill(grandchild, SIGKILL);
}

// cat sends its input back while it is still being fed, so writing and reading must take turns:
// with 200003 bytes, writing everything first could fill the buffers both ways and block both
// sides. The "done" line also proves that the input was closed, since cat ends only at end of
// input.
TEST(Run, FeedsInputAndHandsOutputToSinks) {
  std::string out, err;
  auto st = proc::Run({.path = "/bin/sh",
                       .args = {"-c", "cat; echo done >&2"},
                       .in = Stdio::Feed,
                       .out = Stdio::Capture,
                       .err = Stdio::Capture,
                       .in_data = std::string(200000, 'x') + "end",
                       .out_sink = [&](std::string_view d) { out.append(d); },
                       .err_sink = [&](std::string_view d) { err.append(d); }});
  ASSERT_TRUE(st.ok()) << st.error();
  EXPECT_TRUE(st->Success());
  EXPECT_EQ(out.size(), 200003u);
  EXPECT_EQ(out.substr(out.size() - 3), "end");
  EXPECT_EQ(err, "done\n");
  EXPECT_TRUE(st->out.empty() && st->err.empty());  // sinks took everything

  // A child that never reads its input ends normally; the tool gets no SIGPIPE.
  auto early = proc::Run({.path = "/bin/sh", .args = {"-c", "exit 0"}, .in = Stdio::Feed,
                          .in_data = std::string(1 << 20, 'y')});
  // The child exits without reading its 1 MiB of input, and the part it never took must not turn a
  // normal exit into an error.
  ASSERT_TRUE(early.ok()) << early.error();
  EXPECT_TRUE(early->Success());
}

TEST(Run, CancellationWithGraceSendsTermFirstThenKillsWhatIgnoresIt) {
  TempDir d;
  // The order of these files keeps the cancellation from arriving too early. The grandchild writes
  // pidfile after it has set its trap, and the shell, whose own trap comes first, touches ready
  // after it has seen pidfile. Once ready exists, both react to SIGTERM as the test expects.
  std::string ready = d.file("ready"), pidfile = d.file("grandchild"), out;
  std::atomic<bool> cancel{false};
  std::thread canceller([&] {
    if (testutil::WaitFileExists(ready)) cancel = true;
  });
  // The shell reports SIGTERM; the grandchild ignores it and must be killed after the grace.
  std::string script =
      "trap 'echo got-term; exit 0' TERM; "
      "sh -c 'trap \"\" TERM; echo $$ > \"$0.tmp\"; mv \"$0.tmp\" \"$0\"; while :; do sleep 0.05; done' '" +
      pidfile + "' & "
      "while [ ! -f '" + pidfile + "' ]; do sleep 0.01; done; touch '" + ready + "'; "
      "while :; do sleep 0.05; done";
  // The shell leaves soon after SIGTERM, but the grandchild stays in the group until the 2 seconds
  // are over and SIGKILL comes. The short sleeps in the loops matter because a shell runs its trap
  // only between foreground commands.
  auto st = proc::Run({.path = "/bin/sh",
                       .args = {"-c", script},
                       .out = Stdio::Capture,
                       .out_sink = [&](std::string_view data) { out.append(data); },
                       .new_process_group = true,
                       .cancelled = [&] { return cancel.load(); },
                       .kill_grace = std::chrono::seconds(2)});
  canceller.join();
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(common::Is(st.error(), Cancelled()));
  // An immediate SIGKILL would have left this empty. The text is gathered by a sink because a
  // cancelled run returns an error and no Status to hold it.
  EXPECT_EQ(out, "got-term\n");
  pid_t grandchild = std::stoi(testutil::ReadFile(pidfile));
  EXPECT_TRUE(testutil::WaitProcessGone(grandchild)) << grandchild;
}

TEST(Run, WhatTheLeaderOfAGroupLeavesBehindIsKilledWhenItEnds) {
  // A job put in the background keeps running after its shell ends, holding the captured output
  // open; with a group of its own it ends with the shell, whatever the shell's status.
  for (const std::string end : {"exit 0", "exit 4", "kill -KILL $$"}) {
    SCOPED_TRACE(end);
    TempDir d;
    std::string pidfile = d.file("pid");
    // The background sleep inherits the write end of the capture pipe. Reading until end of file
    // before killing the group would therefore hold up the run for the sleep's 1002 seconds.
    auto st = proc::Run({.path = "/bin/sh",
                         .args = {"-c", "sleep 1002 & echo $! > '" + pidfile + "'; echo started; " + end},
                         .out = Stdio::Capture,
                         .new_process_group = true});
    ASSERT_TRUE(st.ok()) << st.error();
    EXPECT_EQ(st->out, "started\n");
    pid_t background = std::stoi(testutil::ReadFile(pidfile));
    EXPECT_TRUE(testutil::WaitProcessGone(background)) << background;
    ::kill(background, SIGKILL);  // should the check fail, leave nothing behind
  }
  // Killing the rest of the group must not disturb the leader's own result: an exit code and a
  // fatal signal are each reported as they were.
  auto st = proc::Run({.path = "/bin/sh", .args = {"-c", "exit 4"}, .new_process_group = true});
  ASSERT_TRUE(st.ok()) << st.error();
  EXPECT_EQ(st->String(), "exit status 4");
  st = proc::Run({.path = "/bin/sh", .args = {"-c", "kill -KILL $$"}, .new_process_group = true});
  ASSERT_TRUE(st.ok()) << st.error();
  EXPECT_EQ(st->String(), "signal: killed");
}

// The background job ignores SIGTERM, and its sleep inherits that, so SIGKILL is what has to end
// it. No grace is set, so none is waited for. Exit code 3 marks a failed setup and cannot be
// mistaken for the expected 0.
TEST(ChildGroupsDeathTest, TerminateKillsTheGroupsOfChildrenStillRunning) {
  TempDir d;
  std::string pidfile = d.file("pid");
  EXPECT_EXIT(
      {
        auto c = Start({.path = "/bin/sh",
                        .args = {"-c", "(trap '' TERM; sleep 30) & echo $! > '" + pidfile + ".tmp'; mv '" +
                                           pidfile + ".tmp' '" + pidfile + "'; wait"},
                        .new_process_group = true});
        if (!c.ok() || !testutil::WaitFileExists(pidfile)) std::_Exit(3);
        Terminate(0);
      },
      ::testing::ExitedWithCode(0), "");
  // Read from the file because the child was started in the death test's process, whose variables
  // do not reach this one.
  pid_t grandchild = std::stoi(testutil::ReadFile(pidfile));
  EXPECT_TRUE(testutil::WaitProcessGone(grandchild)) << grandchild;
}

TEST(ChildGroupsDeathTest, TheExitPathAsksAGroupToEndAndGivesItItsGraceBeforeKillingIt) {
  // A group that finishes what it does when asked to end (as the editing tool finishes a commit)
  // gets its grace; one that ignores the request is killed once the grace has passed.
  for (bool ignores : {false, true}) {
    SCOPED_TRACE(ignores ? "ignores SIGTERM" : "ends on SIGTERM");
    TempDir d;
    std::string pidfile = d.file("pid"), log = d.file("log");
    // The trap that ignores the request logs it and lets the loop go on. The other works for 0.2
    // seconds more and logs a second line, which a group killed too early could not write. With a
    // grace of 60 seconds it also shows that the grace is a limit, not a fixed wait.
    std::string on_term = ignores ? "echo asked >> '" + log + "'" : "echo asked >> '" + log + "'; sleep 0.2; echo finished >> '" + log + "'; exit 0";
    EXPECT_EXIT(
        {
          auto c = Start({.path = "/bin/sh",
                          .args = {"-c", "trap \"" + on_term + "\" TERM; echo $$ > '" + pidfile + ".tmp'; mv '" +
                                             pidfile + ".tmp' '" + pidfile + "'; while :; do sleep 0.05; done"},
                          .new_process_group = true,
                          .kill_grace = std::chrono::seconds(ignores ? 1 : 60)});
          if (!c.ok() || !testutil::WaitFileExists(pidfile)) std::_Exit(3);
          Terminate(0);
        },
        ::testing::ExitedWithCode(0), "");
    pid_t leader = std::stoi(testutil::ReadFile(pidfile));
    EXPECT_TRUE(testutil::WaitProcessGone(leader)) << leader;
    // A single "asked" also shows that the request to end was sent once, not repeated during the
    // grace.
    EXPECT_EQ(testutil::ReadFile(log), ignores ? "asked\n" : "asked\nfinished\n");
  }
}

// The exit path's clock for the next test: time moves only when the path sleeps, and the first
// sleep (the path's wait for the graced group) first looks whether the group without a grace has
// ended by then.
std::atomic<long long> g_fake_ns{0};
// The leaders' pids, which are their group ids too. They are globals because the clock's functions
// and the exit hook read them without captures.
std::atomic<pid_t> g_bare{0}, g_graced{0};
// Starts at -1, not looked yet. Then bit 1 says the bare group had not ended and bit 2 that the
// graced one was gone, so 3 means both went wrong.
std::atomic<int> g_seen{-1};  // 0: the bare group ended and the graced one lived at the first sleep

// Allocated once and never freed, so the reference stays good however late the exit path uses it.
const Clock& looking_clock() {
  static const auto* clock = new Clock{
      .Now = [] { return TimePoint(std::chrono::nanoseconds(g_fake_ns.load())); },
      .Sleep =
          [](std::chrono::nanoseconds d) {
            // Looks at the first sleep only; later ones just move the time on.
            if (g_seen.load() < 0) {
              // The bare leader is a direct child, so waitpid both detects its end and reaps it;
              // kill with signal 0 would still succeed on a zombie. The fake time stands still
              // during this wait.
              bool bare_gone = testutil::Eventually(
                  [] { return ::waitpid(g_bare.load(), nullptr, WNOHANG) == g_bare.load(); }, std::chrono::seconds(10));
              // Signal 0 to the negative pid asks whether the group still has a member, without
              // sending anything.
              bool graced_lives = ::kill(-g_graced.load(), 0) == 0;
              g_seen.store((bare_gone ? 0 : 1) | (graced_lives ? 0 : 2));
            }
            // Time advances by exactly what was asked for, so a grace of 5 seconds passes without
            // a real wait.
            g_fake_ns.fetch_add(d.count());
          },
  };
  return *clock;
}

TEST(ChildGroupsDeathTest, AGroupStartedWithoutAGraceIsKilledAtOnceWhileAGracedOneIsWaitedFor) {
  TempDir d;
  const std::string ready = d.file("ready");
  EXPECT_EXIT(
      {
        auto graced = Start({.path = "/bin/sh",
                             .args = {"-c", "trap '' TERM; : > '" + ready + "'; while :; do sleep 1; done"},
                             .new_process_group = true,
                             .kill_grace = std::chrono::seconds(5)});
        auto bare = Start({.path = "/bin/sh", .args = {"-c", "while :; do sleep 1; done"}, .new_process_group = true});
        if (!graced.ok() || !bare.ok() || !testutil::WaitFileExists(ready)) std::_Exit(3);
        g_graced.store(graced->pid());
        g_bare.store(bare->pid());
        // Runs once the groups are ended: the graced one got its whole grace, no more.
        AtTerminate([](const Deadline& deadline) {
          // The fake clock starts at zero, so it reads exactly 5 seconds only if the sleeps add up
          // to the grace, neither cut short nor overrun.
          const bool whole_grace = deadline.clock().Now() == TimePoint(std::chrono::seconds(5));
          // The exit code tells what failed: 10 is a wrong total time, 11 to 13 are the bits of
          // g_seen plus 10, and 9 means the path never slept. A 4, the code given to Terminate,
          // would mean that this hook did not run.
          std::_Exit(g_seen.load() == 0 && whole_grace ? 0 : 10 + g_seen.load());
        });
        Terminate(4, looking_clock());
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(Start, NothingStartsOnACancelledRunOrOnceNewWorkIsStopped) {
  TempDir d;
  std::string marker = d.file("started");
  Spec spec{.path = "/bin/sh", .args = {"-c", "touch '" + marker + "'"}, .new_process_group = true};
  Spec cancelled = spec;
  cancelled.cancelled = [] { return true; };
  auto c = Start(cancelled);
  ASSERT_FALSE(c.ok());
  EXPECT_TRUE(common::Is(c.error(), Cancelled())) << c.error();
  EXPECT_TRUE(common::Is(proc::Run(cancelled).error(), Cancelled()));
  // Stopping new work affects the whole process, so it happens in a separate one; the start at the
  // end of this test must still go through.
  EXPECT_EXIT(
      {
        StopNewWork();
        auto r = proc::Run(spec);
        std::_Exit(!r.ok() && common::Is(r.error(), Cancelled()) ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  // Covers the three refused attempts together. The run that follows creates the marker from the
  // same spec, which proves that its absence here means something.
  EXPECT_FALSE(std::filesystem::exists(marker));
  auto st = proc::Run(spec);  // the same child starts on a run that goes on
  ASSERT_TRUE(st.ok()) << st.error();
  EXPECT_TRUE(std::filesystem::exists(marker));
}

// The pid is copied out so that it can be checked after the inner scope has destroyed the Child.
TEST(Child, DestroyingAnUnwaitedChildKillsAndReapsIt) {
  pid_t pid;
  {
    auto c = Start({.path = "/bin/sleep", .args = {"30"}});
    ASSERT_TRUE(c.ok()) << c.error();
    pid = c->pid();
    EXPECT_EQ(::kill(pid, 0), 0);
  }
  // A killed child that nobody reaped would remain as a zombie, and signal 0 would still succeed
  // on it, so this fails unless the destructor also waits.
  EXPECT_NE(::kill(pid, 0), 0);  // gone and reaped
}

}  // namespace
}  // namespace vyx::platform::proc
