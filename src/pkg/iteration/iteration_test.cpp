/*
 * Runs small shell scripts in place of the embedded tool and checks what the runner hands them,
 * what error comes back and what is left in the temporary directory. The fixture builds a minimal
 * project, points TMPDIR at a scratch directory and names a record file through the environment;
 * the recorder script writes what it saw there and ReadRecord parses it after the run. Tests that
 * raise signals or lower a process limit do so in the child of an EXPECT_EXIT, and the parent then
 * inspects the directories both share on disk.
 */
#include "pkg/iteration/iteration.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <thread>

#include "platform/fs/temp_dir.h"
#include "platform/fs/staging.h"
#include "platform/proc/exit.h"
#include "platform/proc/proc.h"
#include "platform/signals/signals.h"
#include "testutil/testutil.h"

namespace vyx::pkg::iteration {
namespace {

namespace stdfs = std::filesystem;
using testing::ElementsAre;
using testing::HasSubstr;
using testutil::ReadFile;
using testutil::ScopedEnv;
using testutil::TempDir;
using testutil::WriteFile;

// A stand-in for the tool: records its arguments (NUL-separated, program path first) into
// $RECORD.args and the mode of its own file, its working directory, one variable and its input
// into $RECORD, writes a line on each output stream and ends with $EXIT_CODE.
const std::string kRecorder =
    "#!/bin/sh\n"
    "printf '%s\\0' \"$0\" \"$@\" > \"$RECORD.args\"\n"
    "{ stat -c %a \"$0\"; pwd; echo \"extra=$EXTRA\"; cat; } > \"$RECORD\"\n"
    "echo out-line\n"
    "echo err-line >&2\n"
    "exit \"${EXIT_CODE:-0}\"\n";

// A view, not a copy: the string must live until the run has returned. A temporary passed within
// the call's own expression lasts long enough.
std::span<const std::byte> Bytes(const std::string& s) { return std::as_bytes(std::span(s.data(), s.size())); }

// What one run of kRecorder saw. argv[0] is the path of the temporary executable, so the tool's
// own arguments start at argv[1].
struct Record {
  std::vector<std::string> argv;
  std::string mode, cwd, extra, input;
};

// Call it after a run of kRecorder has ended: the script truncates both files at each run, so they
// describe the last run only.
Record ReadRecord(const std::string& path) {
  Record r;
  std::string args = ReadFile(path + ".args");
  // Splitting at NUL keeps empty arguments and those with line breaks whole: "a b\0\0" gives "a b"
  // (nul 3, then at 4) and "" (nul 4, then at 5), and the next find ends the loop.
  for (size_t at = 0, nul; (nul = args.find('\0', at)) != std::string::npos; at = nul + 1) {
    r.argv.push_back(args.substr(at, nul - at));
  }
  // The reads follow the order in which the script's group prints: mode, directory, variable,
  // input. A line added to the script needs its getline at the same place.
  std::istringstream rest(ReadFile(path));
  std::getline(rest, r.mode);
  std::getline(rest, r.cwd);
  std::getline(rest, r.extra);
  // The getlines have consumed three lines with their breaks, so this takes the tool's whole
  // input, its final newline included.
  r.input.assign(std::istreambuf_iterator<char>(rest), {});
  return r;
}

// The names in `dir`; none when it does not exist.
std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  // The error_code overloads report a missing directory through ec instead of throwing, and the
  // loop is then not entered. An empty result therefore means either that the directory is empty
  // or that it was never made.
  for (stdfs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  return names;
}

// A project with the supergraph manifest "base" and a temporary directory whose path holds a blank.
class RunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(project.file("zorvin.yaml"),
              "version: v1\nproject: p\nsubgraphs:\n  app:\n    path: ./app\ndefaultSupergraphManifest: base\n");
    // The name under `definition` must match defaultSupergraphManifest above; it is what the runs
    // receive after "--sm".
    WriteFile(project.file("base.supergraph.zqm"), "kind: SupergraphManifest\nversion: v1\ndefinition:\n  name: base\n");
    stdfs::create_directories(project.file("app"));
    // TMPDIR has to exist before a run: the runner reports a missing one as an error and does not
    // create it.
    stdfs::create_directories(tmp);
    in.str("typed input\n");
    ctx = context::ExecutionContext::New({"vyx"}, out, err, in);
    ctx->ProjectDir = project.path();
    ASSERT_EQ(ctx->SetProjectConfig(), nullptr);
  }

  // Declaration order matters: the paths and variables below are initialised from these two, and
  // ctx, declared last, is destroyed before the streams it was given.
  TempDir project, scratch;
  std::string tmp = scratch.file("temp dir");
  std::string own = tmp + "/vyx-" + std::to_string(geteuid());  // the tool's private directory in it
  std::string record = scratch.file("record");
  ScopedEnv tmpdir{"TMPDIR", tmp};
  ScopedEnv record_env{"RECORD", record};
  // Without a value the recorder falls back to 0 (`${EXIT_CODE:-0}`), so one inherited from the
  // caller's environment cannot make runs fail.
  ScopedEnv exit_code{"EXIT_CODE", std::nullopt};
  std::ostringstream out, err;
  std::istringstream in;
  std::unique_ptr<context::ExecutionContext> ctx;
};

// The kind "function" checks that only the exact text "functionOrProcedure" selects "command": it
// comes out as "model". The `own` of a case holds the operation's arguments, while plain `own` is
// still the fixture's directory.
TEST_F(RunnerTest, EachOperationRunsTheToolWithItsArgumentsAndRemovesIt) {
  struct Case {
    std::function<Error()> run;
    std::vector<std::string> own;
  } cases[] = {
      {[&] { return TrackAllEntities(ctx.get(), ".", "app", "mypg", Bytes(kRecorder)); },
       {"update", "dataconnectorlink", "mypg"}},
      {[&] { return addEntity(ctx.get(), ".", "app", "mypg", kKindCollection, "Album", Bytes(kRecorder)); },
       {"add", "model", "--cl", "mypg", "--name", "Album"}},
      {[&] { return addEntity(ctx.get(), ".", "app", "mypg", kKindFunctionOrProcedure, "Login", Bytes(kRecorder)); },
       {"add", "command", "--cl", "mypg", "--name", "Login"}},
      {[&] { return addEntity(ctx.get(), ".", "app", "mypg", "function", "f", Bytes(kRecorder)); },
       {"add", "model", "--cl", "mypg", "--name", "f"}},
      {[&] { return updateEntity(ctx.get(), ".", "app", kKindCollection, "Album", Bytes(kRecorder)); },
       {"update", "model", "Album"}},
      {[&] { return updateEntity(ctx.get(), ".", "app", kKindFunctionOrProcedure, "Login", Bytes(kRecorder)); },
       {"update", "command", "Login"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.own[0] + " " + c.own[1]);
    out.str("");
    err.str("");
    // The previous run read the stream to its end, and str() does not reset that state. Without
    // clear() the second case onwards would send the tool no input.
    in.clear();
    in.str("typed input\n");
    ASSERT_EQ(c.run(), nullptr);
    Record r = ReadRecord(record);
    // Has to stop the test when it fails, since the lines below use argv[0] and begin() + 1.
    ASSERT_FALSE(r.argv.empty());
    // In a directory of the run's own in the tool's private temporary directory.
    EXPECT_EQ(stdfs::path(r.argv[0]).parent_path().parent_path(), own);
    EXPECT_TRUE(platform::fs::IsStagingName(stdfs::path(r.argv[0]).parent_path().filename().string()));
    EXPECT_EQ(stdfs::path(r.argv[0]).filename().string(), "vyx-iteration");
    // "." is passed on as the caller gave it, not replaced by the context's ProjectDir, whereas
    // "base" appears in no call and is taken from the loaded project.
    std::vector<std::string> want = {"internal", "--projectDir", ".", "--subgraph", "app", "--sm", "base"};
    want.insert(want.end(), c.own.begin(), c.own.end());
    EXPECT_EQ(std::vector<std::string>(r.argv.begin() + 1, r.argv.end()), want);
    EXPECT_EQ(r.mode, "700");
    // The tool inherits the working directory of the test process; it is moved neither to the
    // project nor to its temporary directory.
    EXPECT_EQ(r.cwd, stdfs::current_path().string());
    EXPECT_EQ(r.input, "typed input\n");
    EXPECT_EQ(out.str(), "out-line\n");
    EXPECT_EQ(err.str(), "err-line\n");
    EXPECT_THAT(Entries(own), testing::IsEmpty());
  }
}

// What a run says of the subgraph's files is what became of them, however the tool ends: the tool
// reports a commit done (within the commit) in the report file its environment names.
TEST_F(RunnerTest, WhatARunSaysOfTheFilesIsWhatBecameOfThemHoweverTheToolEnds) {
  // The first line of the report marks the commit, the lines after it say what changed. The runner
  // joins those with "; ", which gives the text in `written`.
  const std::string report = "printf 'committed\\nadded field \"genre\"\\nupdated app/metadata/Album.zqm\\n' > "
                             "\"$VYX_ITERATION_REPORT\"\n";
  const std::string written = "added field \"genre\"; updated app/metadata/Album.zqm";
  const std::string app = project.file("app");
  struct Case {
    const char* name;
    std::string body;   // of the stand-in tool
    bool write_made;    // ErrWritten: the run is no failure
    std::string said;
  };
  // `kill ... $$` hits the very process the runner waits for, because the shell execs the tool.
  // With a report, an ending by signal or with status 3 becomes ErrWritten, and status 0 stays
  // null. Without one, the error is the operation's own, and the journal decides between "before
  // it wrote anything" and "during its write".
  const Case cases[] = {
      {"written, then interrupted", report + "kill -INT $$\n", true,
       written + " (the editing tool had written it when it ended: signal: interrupt)"},
      {"written, then terminated", report + "kill -TERM $$\n", true,
       written + " (the editing tool had written it when it ended: signal: terminated)"},
      {"written, its output closed", report + "exit 3\n", true,
       written + " (standard output is closed: the editing tool could not print it)"},
      {"written", report + "exit 0\n", false, ""},
      {"terminated before it wrote", "kill -TERM $$\n", false,
       "error updating model: signal: terminated: the editing tool was ended before it wrote anything; no file was "
       "changed"},
      {"killed during its write", "printf 'commit\\n' > \"$JOURNAL\"\nkill -KILL $$\n", false,
       fmt::format("error updating model: signal: killed: the editing tool was ended during its write to {0}; the next "
                   "run that reads or writes it finishes or undoes the write (journal {0}/.vyx.journal)",
                   app)},
      {"failed on its own", "exit 1\n", false, "error updating model: exit status 1"},
  };
  ScopedEnv journal{"JOURNAL", app + "/.vyx.journal"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The killed case leaves its journal in the subgraph; each case has to start without one, as
    // its presence is part of what the runner reports.
    stdfs::remove(app + "/.vyx.journal");
    Error e = updateEntity(ctx.get(), ".", "app", kKindCollection, "Album", Bytes("#!/bin/sh\n" + c.body));
    EXPECT_EQ(e != nullptr && common::Is(e, ErrWritten), c.write_made);
    // A null error counts as the empty text, which is what the plain "written" case expects.
    EXPECT_EQ(e ? common::TextOf(e) : "", c.said);
    EXPECT_THAT(Entries(own), testing::IsEmpty());
  }
}

// Calls invokeBinary directly, so the arguments arrive without the leading "internal" and project
// options and can be compared as a whole.
TEST_F(RunnerTest, HostileTextsReachTheToolAsOneUnchangedArgumentEach) {
  std::vector<std::string> args = {"a b", "x'y", "$(id)", ";", "`id`", "\"q\"", "", "*", "\\", "--x=1 2", "\n"};
  std::string marker = scratch.file("touched");
  // Taken as shell code, this text would create the marker file; its single quotes also test the
  // quoting itself.
  args.push_back("; touch '" + marker + "'");
  ASSERT_EQ(invokeBinary(*ctx, &out, &err, args, {"EXTRA=v w"}, Bytes(kRecorder)), nullptr);
  Record r = ReadRecord(record);
  EXPECT_EQ(std::vector<std::string>(r.argv.begin() + 1, r.argv.end()), args);
  EXPECT_EQ(r.extra, "extra=v w");
  EXPECT_FALSE(stdfs::exists(marker));
}

TEST_F(RunnerTest, AFailingRunIsTheOperationsErrorAndTheFileIsGoneToo) {
  // 3 is also kReportLost, but the recorder writes no report file, so the status alone must not
  // turn the failure into ErrWritten.
  ScopedEnv code{"EXIT_CODE", "3"};
  Error e = updateEntity(ctx.get(), ".", "app", kKindCollection, "Album", Bytes(kRecorder));
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(common::TextOf(e), "error updating model: exit status 3");
  e = TrackAllEntities(ctx.get(), ".", "app", "mypg", Bytes(kRecorder));
  EXPECT_EQ(common::TextOf(e), "error tracking all entities: exit status 3");
  e = addEntity(ctx.get(), ".", "app", "mypg", kKindFunctionOrProcedure, "Login", Bytes(kRecorder));
  EXPECT_EQ(common::TextOf(e), "error adding command: exit status 3");
  EXPECT_THAT(Entries(own), testing::IsEmpty());
}

TEST_F(RunnerTest, NothingIsWrittenOrRunWhenTheProjectCannotBeLoaded) {
  EXPECT_EQ(common::TextOf(TrackAllEntities(nullptr, ".", "app", "mypg", Bytes(kRecorder))),
            "execution context is nil");
  // The file keeps its name and only the manifest's name inside changes, so the lookup of "base"
  // fails. The error comes back without the "error adding model: " prefix.
  WriteFile(project.file("base.supergraph.zqm"), "kind: SupergraphManifest\nversion: v1\ndefinition:\n  name: other\n");
  Error e = addEntity(ctx.get(), ".", "app", "mypg", kKindCollection, "Album", Bytes(kRecorder));
  EXPECT_EQ(common::TextOf(e), "SupergraphManifest \"base\" not found");
  EXPECT_THAT(Entries(own), testing::IsEmpty());
  EXPECT_FALSE(stdfs::exists(record));
}

TEST_F(RunnerTest, TempFileFailuresAreReportedAndLeaveNothingBehind) {
  // A program built without the tool.
  Error e = invokeBinary(*ctx, &out, &err, {}, {}, {});
  EXPECT_THAT(common::TextOf(e), HasSubstr("error creating temp binary: "));
  {
    // Scoped to this block so that the runs after it use the fixture's directory again.
    ScopedEnv missing{"TMPDIR", scratch.file("no such dir")};
    e = invokeBinary(*ctx, &out, &err, {}, {}, Bytes(kRecorder));
    EXPECT_EQ(common::TextOf(e), "error creating temp binary: the temporary directory " + scratch.file("no such dir") +
                                     " (TMPDIR) does not exist");
  }
  // Bytes the system cannot execute: the shell's failure is the run's error.
  std::string garbage = "\x7f" "ELF-not-really";
  // The literal is split after \x7f because a hex escape would otherwise take in the E as a
  // further digit. Only the start of the error is checked below, as the number is the shell's
  // choice.
  e = invokeBinary(*ctx, &out, &err, {}, {}, Bytes(garbage));
  ASSERT_NE(e, nullptr);
  EXPECT_THAT(common::TextOf(e), testing::StartsWith("exit status "));
  EXPECT_THAT(Entries(own), testing::IsEmpty());

  // Called directly, the file stays until remove() is called, which leaves time to look at its
  // mode and content.
  auto bin = createBinTempFile(*ctx, Bytes(kRecorder));
  ASSERT_TRUE(bin.ok());
  struct stat st {};
  ASSERT_EQ(stat(bin->path.c_str(), &st), 0);
  // The mask drops the file type but keeps the set-id and sticky bits, so the check also shows
  // that none of them is set.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(ReadFile(bin->path), kRecorder);
  bin->remove();
  EXPECT_FALSE(stdfs::exists(bin->path));
}

TEST_F(RunnerTest, CancellingTheRunStopsTheTool) {
  // `exec` puts sleep in the script's own process, so the signal reaches it and no child is left
  // behind holding the output streams.
  const std::string sleeper = "#!/bin/sh\necho started > \"$RECORD\"\nexec sleep 60\n";
  // Cancels only once the script has made its record, so that the test covers a tool already
  // running and not one still being prepared.
  std::thread canceller([&] {
    while (!stdfs::exists(record)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ctx->Context->Cancel();
  });
  Error e = invokeBinary(*ctx, &out, &err, {}, {}, Bytes(sleeper));
  // The thread uses ctx and the record path, so it must have ended before the test returns.
  canceller.join();
  EXPECT_THAT(common::TextOf(e), HasSubstr("signal"));
  EXPECT_THAT(Entries(own), testing::IsEmpty());
}

// The child exits 0 only if the run was refused as cancelled and the subscriber still received
// SIGINT. _Exit skips the fixture's destructors in the child, which leaves the directories to the
// parent's checks below.
TEST_F(RunnerTest, AnInterruptBetweenPreparingTheToolAndStartingItKeepsItFromStarting) {
  // The interrupt arrives once the executable is written; whether or not the signal task has got
  // to cancel the run by the start, the tool does not start, and nothing stays in TMPDIR.
  EXPECT_EXIT(
      {
        platform::signals::Install(platform::signals::Interrupts::kSubscribers);
        auto q = platform::signals::Subscribe();
        const platform::fs::Seam seam{.BeforeStart = [](const std::string&) { testutil::SendFromOutside(SIGINT); }};
        ctx->FsSeam = &seam;
        Error e = invokeBinary(*ctx, &out, &err, {}, {}, Bytes(kRecorder));
        bool refused = e != nullptr && common::Is(e, platform::proc::Cancelled());
        std::_Exit(refused && q->Wait() == SIGINT ? 0 : 5);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_FALSE(stdfs::exists(record));
  EXPECT_THAT(Entries(own), testing::IsEmpty());
}

// The executable is written into its staging directory through the directory's writer (a final
// step, which the exit path waits for before it removes the directory, and refuses once it has
// begun), closed with its mode before it is started.
TEST_F(RunnerTest, TheExecutableIsWrittenThroughItsStagingDirectorysWriter) {
  std::vector<std::string> written, started;
  // Stays 0 if the Written step never runs, so the mode check then fails too.
  mode_t mode_when_written = 0;
  const platform::fs::Seam seam{
      .Written =
          [&](const std::string& path) {
            written.push_back(path);
            struct stat st {};
            if (::stat(path.c_str(), &st) == 0) mode_when_written = st.st_mode & 07777;
          },
      .BeforeStart = [&](const std::string& path) { started.push_back(path); },
  };
  // ctx holds just a pointer to the seam, and no run may use it once this test's locals are gone.
  ctx->FsSeam = &seam;
  ASSERT_EQ(invokeBinary(*ctx, &out, &err, {}, {}, Bytes(kRecorder)), nullptr);
  ASSERT_EQ(started.size(), 1u);
  // With exactly one start, this requires one write, made to the same path that was started.
  EXPECT_EQ(written, started);
  EXPECT_EQ(mode_when_written, 0700u);
  EXPECT_TRUE(stdfs::exists(record));
}

// SIGKILL cannot be caught, so no cleanup runs and the directory stays with the finished
// executable in it. The exit with 3 is reached only if the BeforeStart step did not run.
TEST_F(RunnerTest, WhatAKilledRunLeftInTheTemporaryDirectoryTheNextRunRemoves) {
  EXPECT_EXIT(
      {
        const platform::fs::Seam seam{.BeforeStart = [](const std::string&) { raise(SIGKILL); }};
        ctx->FsSeam = &seam;
        (void)invokeBinary(*ctx, &out, &err, {}, {}, Bytes(kRecorder));
        std::_Exit(3);
      },
      ::testing::KilledBySignal(SIGKILL), "");
  EXPECT_EQ(Entries(own).size(), 1u);  // the killed run's directory with the executable
  // The seam was set in the child's copy of ctx, so this run in the parent is an ordinary one. It
  // has to remove two directories, the leftover and its own.
  ASSERT_EQ(invokeBinary(*ctx, &out, &err, {}, {}, Bytes(kRecorder)), nullptr);
  EXPECT_TRUE(stdfs::exists(record));
  EXPECT_THAT(Entries(own), testing::IsEmpty());
}

// Exceeding RLIMIT_FSIZE raises SIGXFSZ, which by default ends the process; exit code 0 shows that
// the run got the write error instead. The name of the run's directory in the path is not
// predictable, so only the text before and after it is compared, and the length check requires
// something between them.
TEST_F(RunnerTest, AFileSizeLimitBelowTheToolsSizeIsAnErrorWithItsReason) {
  EXPECT_EXIT(
      {
        platform::signals::Install(platform::signals::Interrupts::kSubscribers);
        // Room for the directory's marker, not for the tool (nor for a long message on the
        // captured standard error: the text is checked here).
        rlimit small{};
        small.rlim_cur = 64;
        small.rlim_max = RLIM_INFINITY;
        if (setrlimit(RLIMIT_FSIZE, &small) != 0) std::_Exit(3);
        const std::string text = common::TextOf(invokeBinary(*ctx, &out, &err, {}, {}, Bytes(kRecorder)));
        const std::string head =
            "error writing to temp binary: " + platform::fs::SystemTempDir().Describe() + ": write " + own + "/";
        const std::string tail = "/vyx-iteration: File too large";
        bool reported = text.rfind(head, 0) == 0 && text.size() > head.size() + tail.size() &&
                        text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
        std::_Exit(reported ? 0 : 5);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_FALSE(stdfs::exists(record));
  EXPECT_THAT(Entries(own), testing::IsEmpty());
}

}  // namespace
}  // namespace vyx::pkg::iteration
