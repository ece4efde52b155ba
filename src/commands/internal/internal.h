// The hidden `internal` command and its `print-pat` subcommand.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>

#include "common/base/errors.h"
#include "platform/cli/command.h"

namespace vyx::pkg::context {
class ExecutionContext;
}

namespace vyx::commands::internal {

struct PrintPatOptions {
  std::string Op;               // of the run's errors
  std::ostream* Out = nullptr;  // standard output
  std::string PAT;              // the stored token
  std::string Format;           // the --out value
};

// The `internal` command (hidden) with `print-pat` (alias `pp`) added. Its persistent pre-run
// takes the place of the root's for its subcommands; the pre-run of `print-pat` needs a stored
// token. `run` replaces RunPrintPat (tests).
std::shared_ptr<platform::cli::Command> InternalCmd(pkg::context::ExecutionContext* ec,
                                                    std::function<Error(const PrintPatOptions&)> run = nullptr);

// PrintPat of the record, its error under Op.
Error RunPrintPat(const PrintPatOptions& o);

// Writes the token to `out`: with `out_format` "json" (in any case) as {"pat": ...} indented by one
// space, otherwise the token alone; a line break follows either way.
Error PrintPat(std::ostream& out, const std::string& pat, const std::string& out_format);

}  // namespace vyx::commands::internal
