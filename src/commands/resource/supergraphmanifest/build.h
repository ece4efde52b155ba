// `vyx build supergraph-manifest`: a supergraph build of the local project (or of a ready payload
// file), printed as a table, JSON or YAML; a dry run prints the payload and sends nothing.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "common/base/errors.h"
#include "pkg/build/build.h"
#include "platform/cli/command.h"
#include "platform/term/spinner.h"
#include "util/printer.h"

namespace vyx::pkg::context {
class ExecutionContext;
}
namespace vyx::pkg::telemetry {
class CliEvent;
}

namespace vyx::commands::resource::supergraphmanifest {

struct BuildOptions {
  std::string Op;  // of the run's errors
  // The build's parameters, from the flags.
  pkg::build::CreateBuild Params;

  util::Printer Out;
  std::shared_ptr<platform::term::Spinner> Spinner;    // shown while the build runs; may be null
  std::shared_ptr<pkg::telemetry::CliEvent> Telemetry;  // receives the build version; may be null
  // What the build uses: the control plane (without a spinner of its own), the project's name,
  // the console's host, the logger, the project loader and the crash report.
  pkg::build::BuildServices Build;
};

// The example uses of the command.
extern const char* const kBuildExample;

// The command; `run` replaces RunBuild (tests). Its own pre-run validates the project file when
// there is one, and lets the metadata-file form run outside a project. The parameters' connector
// builder runs the connector builds on the connector commands' services of `ec`.
std::shared_ptr<platform::cli::Command> BuildCmd(pkg::context::ExecutionContext* ec,
                                                    std::function<Error(const BuildOptions&)> run = nullptr);

// Runs the build with the spinner shown. A dry run prints the payload and a line break whatever
// `--out` says; otherwise the build version goes to the telemetry event and the result is printed
// as JSON (two-space indent), YAML or the table.
Error RunBuild(const BuildOptions& o);

}  // namespace vyx::commands::resource::supergraphmanifest
