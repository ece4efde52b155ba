// What the `plugins` subcommands share: the reporter of progress and outcome lines, the end of an
// action run and the pre-run that prepares the context. A run shows its progress text with
// `Spin` and keeps the spinner to its scope with `util::SpinnerShown(StopSpinner)`.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/base/errors.h"
#include "platform/cli/command.h"

namespace vyx::pkg::context {
class ExecutionContext;
}

namespace vyx::commands::plugins {

// How the commands show progress and outcome lines. Built from the execution context by
// ReporterFor; tests give their own.
struct Reporter {
  enum class Level { Debug, Info, Warn };
  using Fields = std::vector<std::pair<std::string, std::string>>;
  std::function<void(const std::string& text)> Spin;
  std::function<void()> StopSpinner;
  std::function<void(Level, const std::string& message, const Fields& fields)> Log;
};

// The reporter over the execution context's spinner and logger.
std::shared_ptr<Reporter> ReporterFor(pkg::context::ExecutionContext* ec);

// Ends a plugin action run under the spinner: a failure comes back as "<failure>: <cause>" under
// `op`; otherwise the spinner stops and `message` is logged at info level with `fields`.
Error FinishAction(const std::string& op, const Reporter& r, const Error& err, const std::string& failure,
                   const std::string& message, const Reporter::Fields& fields);

// The pre-run of list, uninstall and upgrade: prepares the context (errors under the hook's op).
platform::cli::Hook PrepareContext(pkg::context::ExecutionContext* ec);

}  // namespace vyx::commands::plugins
