// The runner of the metadata-editing tool that `vyx` carries inside its own file (see
// src/iterationcli): every run writes the tool to a fresh temporary executable, runs it through
// the shell with a fixed argument list and removes it again. The tool edits the subgraph's metadata
// files; nothing is read back.
//
// Each operation comes in two forms: on the execution context, and on its services as values (the
// project loader, which names the supergraph manifest the tool loads, and a Runner, the tool
// itself) for the options records of the commands; RunnerOf binds the real tool to the context's
// run context and streams, tests hand in a recorder.
//
// Every run gets "internal", "--projectDir" DIR, "--subgraph" NAME, "--sm" MANIFEST, then the
// operation's own arguments:
//   TrackAllEntities   update dataconnectorlink LINK
//   addEntity          add model|command --cl LINK --name NAME
//   updateEntity       update model|command NAME
// "command" is the entity word for the kind "functionOrProcedure", "model" for any other kind.
//
// The temporary executable is created exclusively with mode 0700 in a directory of the run's own
// (the temporary directory is shared), closed before it runs and removed after every run.
// `TMPDIR` must allow executing files. The shell execs the tool, so that how the tool ends is what
// the run reports. Beside the executable, the tool writes its report file (iterationcli/cli.h):
// what a run says is what was written, however the tool ended after its commit.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <iosfwd>
#include <span>
#include <string>
#include <vector>

#include "common/base/errors.h"
#include "common/logger.h"
#include "pkg/context/context.h"
#include "pkg/iteration/embedded.h"
#include "pkg/metadata/entrypoint/loader.h"
#include "platform/fs/seam.h"
#include "platform/runctx/runctx.h"

namespace vyx::pkg::iteration {

using context::ExecutionContext;
using metadata::entrypoint::ProjectLoader;

// The error of a run whose tool wrote its files and then ended otherwise than with success (a
// signal after the commit, a closed standard output that could not take what it printed): the
// write is made, and the text says what was written and what happened after (recognise it with
// common::Is: the write is no failure).
extern const Error ErrWritten;

// Between a run and the tool (iterationcli/cli.h): the environment variable that names the tool's
// report file, and the tool's exit status for files written whose report could not be printed.
inline constexpr char kReportEnv[] = "VYX_ITERATION_REPORT";
inline constexpr int kReportLost = 3;

// The kind texts the callers pass.
inline constexpr const char kKindCollection[] = "collection";
inline constexpr const char kKindFunctionOrProcedure[] = "functionOrProcedure";

// "command" for "functionOrProcedure", "model" otherwise.
std::string EntityWord(const std::string& kind);

// The tool as a service: one run with the given arguments. Null on exit status 0; otherwise the
// run's error ("exit status 1", a start failure, ...).
using Runner = std::function<Error(const std::vector<std::string>& args)>;

// How long the tool, asked to end (the run cancelled, or the process ending), is given before it
// is killed: it ends at once, unless it is committing its files, which it finishes first.
inline constexpr std::chrono::seconds kEndGrace{10};

// Where a run of the tool happens: the run context that stops it, its standard input and the
// writers of its two outputs.
struct Process {
  platform::runctx::Ctx Context;
  std::istream* In = nullptr;
  std::ostream* Out = nullptr;
  std::ostream* Err = nullptr;
  // Tests: where they step into the run's file operations (platform/fs/seam.h: BeforeStart runs
  // once the executable is written, before it starts). Null in a real run.
  const platform::fs::Seam* FsSeam = nullptr;
  // Where the exit path says what the tool wrote, when the process ends (a signal, an interrupt)
  // after the tool's commit and before the run has returned it (see invokeBinary).
  common::Logger Log{};
};

// The tool `executable` (the embedded one outside tests) run on `ec`'s run context, streams and
// seam as they are now, with the tool's environment.
Runner RunnerOf(ExecutionContext& ec, std::span<const std::byte> executable = EmbeddedIterationCli());

// Adds every Model and Command that the link's stored schema offers. Fails with "error tracking
// all entities: <cause>"; a failure to load the supergraph manifest comes back unchanged and
// nothing runs. A tool ended by a signal says what became of the subgraph's files: nothing
// written, or a write cut short that the next run settles (naming the journal); one that wrote its
// files and ended otherwise after comes back as ErrWritten, unchanged. So do the operations below.
Error TrackAllEntities(ProjectLoader& project, const Runner& tool, const std::string& project_dir,
                       const std::string& subgraph, const std::string& link);
// The same on `ctx` ("execution context is nil" without one); `executable` is the tool to run.
Error TrackAllEntities(ExecutionContext* ctx, const std::string& project_dir, const std::string& subgraph,
                       const std::string& link, std::span<const std::byte> executable = EmbeddedIterationCli());

// Adds the Model of a collection or the Command of a function or procedure of the link. Fails with
// "error adding <word>: <cause>" (the manifest's failure as above).
Error addEntity(ProjectLoader& project, const Runner& tool, const std::string& project_dir,
                const std::string& subgraph, const std::string& link, const std::string& kind,
                const std::string& name);
Error addEntity(ExecutionContext* ctx, const std::string& project_dir, const std::string& subgraph,
                const std::string& link, const std::string& kind, const std::string& name,
                std::span<const std::byte> executable = EmbeddedIterationCli());

// Refreshes a Model or Command from its link's schema. Fails with "error updating <word>: <cause>"
// (the manifest's failure as above).
Error updateEntity(ProjectLoader& project, const Runner& tool, const std::string& project_dir,
                   const std::string& subgraph, const std::string& kind, const std::string& name);
Error updateEntity(ExecutionContext* ctx, const std::string& project_dir, const std::string& subgraph,
                   const std::string& kind, const std::string& name,
                   std::span<const std::byte> executable = EmbeddedIterationCli());

// Writes `executable` to a temporary file, runs it with `args` through the shell under the
// process's run context (stdin, stdout and stderr the process's, the tool's environment with
// `extra_env` appended, the tool's working directory) and removes the file. Null on exit status 0;
// otherwise the run's error ("exit status 1", a start failure, ...). However the process ends
// while the tool runs (the exit path ends the tool, then runs its cleanups), what the tool had
// written is said once, at warning level on `process.Log`, by the exit path: a run that finds the
// exit path begun when its tool has ended leaves it to it and waits there for the end; otherwise
// the run returns it (ErrWritten) to its caller.
Error invokeBinary(const Process& process, const std::vector<std::string>& args,
                   const std::vector<std::string>& extra_env,
                   std::span<const std::byte> executable = EmbeddedIterationCli());
// The same on `ctx`'s run context, standard input and seam, with the given output writers.
Error invokeBinary(ExecutionContext& ctx, std::ostream* out, std::ostream* err, const std::vector<std::string>& args,
                   const std::vector<std::string>& extra_env,
                   std::span<const std::byte> executable = EmbeddedIterationCli());

// A written temporary executable and the function that removes it.
struct TempBinary {
  std::string path;
  std::function<void()> remove;
};

// Creates "vyx-iteration<exe suffix>" in a new directory of the run's own in the temporary
// directory (TMPDIR, else /tmp; a staging directory that is never committed, platform/fs/staging.h,
// so that the next run removes it should this one be killed), exclusively, writes `executable`
// into it, gives it mode 0700 and closes it. Errors: "error creating temp binary: %w", "error
// writing to temp binary: %w" (with the reason: a full disk, the file-size limit), "error making
// binary executable: %w"; the directory is removed with what it holds on every failure.
Result<TempBinary> createBinTempFile(ExecutionContext& ctx, std::span<const std::byte> executable);

}  // namespace vyx::pkg::iteration
