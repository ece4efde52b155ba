#include "pkg/iteration/iteration.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>

#include "pkg/exec/exec.h"
#include "platform/fs/fs.h"
#include "platform/fs/staging.h"
#include "platform/fs/temp_dir.h"
#include "platform/fs/transaction.h"
#include "platform/proc/exit.h"

namespace vyx::pkg::iteration {

namespace {

// The shell's exit status for a command it found but could not execute (such as a file still
// open for writing elsewhere: "Text file busy"). The tool itself never ends with it.
constexpr const char kCannotExecute[] = "exit status 126";

// What a tool ended by a signal (`cause`, "signal: terminated") without a commit done left of the
// subgraph `subgraph`'s files: nothing written, or a write cut short that the next run settles.
std::string signal_outcome(ProjectLoader& project, const std::string& subgraph, const std::string& cause) {
  auto dir = project.SubgraphDir(subgraph);
  if (dir.ok()) {
    const std::string journal = platform::fs::JournalPathOf(*dir);
    if (platform::fs::PendingWriteIn(journal) == platform::fs::PendingWrite::kBegun) {
      return fmt::format("{}: the editing tool was ended during its write to {}; the next run that reads or writes "
                         "it finishes or undoes the write (journal {})",
                         cause, *dir, journal);
    }
  }
  return fmt::format("{}: the editing tool was ended before it wrote anything; no file was changed", cause);
}

// Runs the tool with the common arguments, then the operation's own. The supergraph manifest is
// loaded first when none is; its failure comes back unchanged, a write made (ErrWritten) as well,
// anything else the run's failure under the operation's message.
Error operation(ProjectLoader& project, const Runner& tool, const std::string& project_dir,
                const std::string& subgraph, const std::vector<std::string>& own,
                const std::function<std::string(const std::string&)>& message) {
  auto manifest = project.SupergraphManifest();
  if (!manifest.ok()) return manifest.error();
  std::vector<std::string> args = {"internal",   "--projectDir", project_dir, "--subgraph", subgraph,
                                   "--sm",       (*manifest)->SupergraphManifest.Definition.Val.Name.Val};
  args.insert(args.end(), own.begin(), own.end());
  Error err = tool(args);
  if (!err || common::Is(err, ErrWritten)) return err;
  std::string cause = common::TextOf(err);
  if (cause.rfind("signal: ", 0) == 0) cause = signal_outcome(project, subgraph, cause);
  return common::New(message(cause));
}

// The loader and the tool of `ctx`, or "execution context is nil".
Error on_context(ExecutionContext* ctx, std::span<const std::byte> executable,
                 const std::function<Error(ProjectLoader&, const Runner&)>& run_op) {
  if (!ctx) return common::New("execution context is nil");
  return run_op(*metadata::entrypoint::LoaderOf(*ctx), RunnerOf(*ctx, executable));
}

}  // namespace

const Error ErrWritten = common::New("the editing tool wrote its files");

std::string EntityWord(const std::string& kind) { return kind == kKindFunctionOrProcedure ? "command" : "model"; }

Runner RunnerOf(ExecutionContext& ec, std::span<const std::byte> executable) {
  Process process{.Context = ec.Context,
                  .In = ec.Stdin,
                  .Out = ec.Stdout,
                  .Err = ec.Stderr,
                  .FsSeam = ec.FsSeam,
                  .Log = ec.Logger};
  return [process = std::move(process), executable](const std::vector<std::string>& args) {
    return invokeBinary(process, args, {}, executable);
  };
}

Error TrackAllEntities(ProjectLoader& project, const Runner& tool, const std::string& project_dir,
                       const std::string& subgraph, const std::string& link) {
  return operation(project, tool, project_dir, subgraph, {"update", "dataconnectorlink", link},
                   [](const std::string& cause) { return "error tracking all entities: " + cause; });
}

Error addEntity(ProjectLoader& project, const Runner& tool, const std::string& project_dir,
                const std::string& subgraph, const std::string& link, const std::string& kind,
                const std::string& name) {
  std::string word = EntityWord(kind);
  return operation(project, tool, project_dir, subgraph, {"add", word, "--cl", link, "--name", name},
                   [&](const std::string& cause) { return "error adding " + word + ": " + cause; });
}

Error updateEntity(ProjectLoader& project, const Runner& tool, const std::string& project_dir,
                   const std::string& subgraph, const std::string& kind, const std::string& name) {
  std::string word = EntityWord(kind);
  return operation(project, tool, project_dir, subgraph, {"update", word, name},
                   [&](const std::string& cause) { return "error updating " + word + ": " + cause; });
}

Error TrackAllEntities(ExecutionContext* ctx, const std::string& project_dir, const std::string& subgraph,
                       const std::string& link, std::span<const std::byte> executable) {
  return on_context(ctx, executable, [&](ProjectLoader& project, const Runner& tool) {
    return TrackAllEntities(project, tool, project_dir, subgraph, link);
  });
}

Error addEntity(ExecutionContext* ctx, const std::string& project_dir, const std::string& subgraph,
                const std::string& link, const std::string& kind, const std::string& name,
                std::span<const std::byte> executable) {
  return on_context(ctx, executable, [&](ProjectLoader& project, const Runner& tool) {
    return addEntity(project, tool, project_dir, subgraph, link, kind, name);
  });
}

Error updateEntity(ExecutionContext* ctx, const std::string& project_dir, const std::string& subgraph,
                   const std::string& kind, const std::string& name, std::span<const std::byte> executable) {
  return on_context(ctx, executable, [&](ProjectLoader& project, const Runner& tool) {
    return updateEntity(project, tool, project_dir, subgraph, kind, name);
  });
}

namespace {

// Writes the executable into a directory of this run's own in the tool's private temporary
// directory, through that staging directory's writer (each change a final step, so that the exit
// path never removes the directory beside the write); `seam` (tests; null: none) is handed to it.
Result<TempBinary> write_temp_binary(std::span<const std::byte> executable, const platform::fs::Seam* seam) {
  if (executable.empty()) {
    return common::Errorf("error creating temp binary: {}",
                          common::New("this program was built without the metadata-editing tool"));
  }
  // Removed after the run, by the exit path, or (after a kill) by the next run that makes one.
  auto dir = platform::fs::StageInTemp("vyx-iteration");
  if (!dir.ok()) return common::Errorf("error creating temp binary: {}", dir.error());
  auto owner = std::make_shared<platform::fs::StagingDir>(std::move(*dir));
  std::string path = platform::fs::Join(owner->path(), "vyx-iteration" + std::string(exec::ExeSuffix()));
  auto file = owner->Writer().WithSeam(seam).Open(path, 0600);
  if (!file.ok()) return common::Errorf("error creating temp binary: {}", file.error());
  auto remove = [owner]() mutable { owner.reset(); };
  // Beyond the file-size limit or on a full disk the write fails (EFBIG, ENOSPC) with its reason.
  if (Error err = file->Write(std::string_view(reinterpret_cast<const char*>(executable.data()), executable.size()))) {
    return common::Errorf("error writing to temp binary: {}", err);
  }
  if (Error err = file->SetMode(0700)) return common::Errorf("error making binary executable: {}", err);
  if (Error err = file->Close()) return common::Errorf("error writing to temp binary: {}", err);
  return TempBinary{path, remove};
}

// What a report file says was written ("a; b"), when the tool recorded its commit in it.
std::optional<std::string> written_in(const Result<std::string>& reported) {
  if (!reported.ok() || reported->rfind("committed\n", 0) != 0) return std::nullopt;
  std::string written;
  for (size_t at = sizeof("committed\n") - 1; at < reported->size();) {
    size_t nl = reported->find('\n', at);
    if (nl == std::string::npos) nl = reported->size();
    written += (written.empty() ? "" : "; ") + reported->substr(at, nl - at);
    at = nl + 1;
  }
  if (written.empty()) written = "nothing to write";
  return written;
}

// A run of the tool under way, for the exit path: where its report is and whether what the tool
// wrote has been said (by the exit path) or handed to the run's caller; one of the two does it,
// under the lock.
struct LiveRun {
  std::mutex mu;
  std::string report;
  common::Logger log;
  bool taken = false;
};

std::mutex& live_mu() {
  static auto* mu = new std::mutex;  // never destroyed: the exit path may use it to the very end
  return *mu;
}

std::list<std::shared_ptr<LiveRun>>& live_runs() {
  static auto* runs = new std::list<std::shared_ptr<LiveRun>>;
  return *runs;
}

// The exit path's cleanup: the tools are ended by now (the path ends the child groups before its
// cleanups), so each report holds what its tool wrote; one not yet handed to its run is said here,
// before the run's directory is removed.
void tell_written_at_exit() {
  std::list<std::shared_ptr<LiveRun>> runs;
  {
    std::lock_guard<std::mutex> lock(live_mu());
    runs = live_runs();
  }
  for (const auto& run : runs) {
    std::lock_guard<std::mutex> lock(run->mu);
    if (run->taken) continue;
    auto written = written_in(platform::fs::ReadFile(run->report));
    if (!written) continue;
    run->taken = true;
    run->log.Warn().Msg(*written + " (the editing tool had written it when vyx was ended)");
  }
}

// Registers `run` with the exit path for the time of one run of the tool.
class LiveRunScope {
 public:
  explicit LiveRunScope(std::shared_ptr<LiveRun> run) : run_(std::move(run)) {
    // Registered after the staging directories' own cleanup (the run's directory is made first),
    // so it runs before that removes the report.
    static std::once_flag registered;
    std::call_once(registered, [] { platform::proc::AtTerminate(tell_written_at_exit); });
    std::lock_guard<std::mutex> lock(live_mu());
    at_ = live_runs().insert(live_runs().end(), run_);
  }
  ~LiveRunScope() {
    std::lock_guard<std::mutex> lock(live_mu());
    live_runs().erase(at_);
  }
  LiveRunScope(const LiveRunScope&) = delete;
  LiveRunScope& operator=(const LiveRunScope&) = delete;

 private:
  std::shared_ptr<LiveRun> run_;
  std::list<std::shared_ptr<LiveRun>>::iterator at_;
};

}  // namespace

Result<TempBinary> createBinTempFile(ExecutionContext& ctx, std::span<const std::byte> executable) {
  return write_temp_binary(executable, ctx.FsSeam);
}

Error invokeBinary(const Process& process, const std::vector<std::string>& args,
                   const std::vector<std::string>& extra_env, std::span<const std::byte> executable) {
  auto bin = write_temp_binary(executable, process.FsSeam);
  if (!bin.ok()) return bin.error();
  platform::fs::AtSeam(process.FsSeam, &platform::fs::Seam::BeforeStart, bin->path);
  // The tool's report, in the run's own directory beside the executable.
  const std::string report = platform::fs::Join(platform::fs::DirOf(bin->path), "report");
  std::vector<std::string> env = extra_env;
  env.push_back(std::string(kReportEnv) + "=" + report);
  auto live = std::make_shared<LiveRun>();
  live->report = report;
  live->log = process.Log;
  LiveRunScope live_scope(live);
  std::string line = "exec " + exec::ShellCommandLine(bin->path, args);
  Error run_err;
  // A file another thread's child still held open when it started cannot be executed yet: one
  // more try.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto cmd = exec::ShellCommand(process.Context, line, {exec::WithEnv(env)});
    if (!cmd.ok()) {
      run_err = cmd.error();
      break;
    }
    // Asked to end, the tool finishes a commit under way first.
    cmd->KillGrace = kEndGrace;
    cmd->Stdin = process.In;
    cmd->Stdout = process.Out;
    cmd->Stderr = process.Err;
    run_err = cmd->Run();
    if (!run_err || common::TextOf(run_err) != kCannotExecute || process.Context->Done()) break;
  }
  std::optional<std::string> written;
  bool ending = false;
  {
    // From here on what the tool wrote is the run's to return, unless the exit path said it or has
    // begun: then its cleanup, which runs once the tool is ended, says it.
    std::lock_guard<std::mutex> lock(live->mu);
    written = written_in(platform::fs::ReadFile(report));
    ending = platform::proc::Ending();
    if (!ending) live->taken = true;
  }
  // The process is ending on another thread: this run has nothing more to say or do, and its
  // report stays for the exit path (Terminate waits here for the thread that ends the process).
  if (ending && written) platform::proc::Terminate(1);
  bin->remove();
  if (!run_err || !written) return run_err;
  // The files are written: what was written, and what came after.
  const std::string status = common::TextOf(run_err);
  if (status == fmt::format("exit status {}", kReportLost)) {
    return common::Wrap(fmt::format("{} (standard output is closed: the editing tool could not print it)", *written),
                        ErrWritten);
  }
  return common::Wrap(fmt::format("{} (the editing tool had written it when it ended: {})", *written, status),
                      ErrWritten);
}

Error invokeBinary(ExecutionContext& ctx, std::ostream* out, std::ostream* err, const std::vector<std::string>& args,
                   const std::vector<std::string>& extra_env, std::span<const std::byte> executable) {
  return invokeBinary(
      Process{.Context = ctx.Context, .In = ctx.Stdin, .Out = out, .Err = err, .FsSeam = ctx.FsSeam, .Log = ctx.Logger},
      args, extra_env, executable);
}

}  // namespace vyx::pkg::iteration
