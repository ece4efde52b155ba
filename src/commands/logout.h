// `vyx logout`: removes the stored personal access token.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "common/base/errors.h"
#include "common/logger.h"
#include "platform/cli/command.h"

namespace vyx::pkg::context {
class ExecutionContext;
}

namespace vyx::commands {

struct LogoutOptions {
  std::string Op;                       // of the run's errors
  std::string ConfigFile;               // the global configuration file
  const common::Logger* Log = nullptr;  // receives the outcome line
};

// The `logout` command (group "auth"); its pre-run prepares the context. `run` replaces RunLogout
// (tests).
std::shared_ptr<platform::cli::Command> NewLogoutCmd(pkg::context::ExecutionContext* ec,
                                                     std::function<Error(const LogoutOptions&)> run = nullptr);

// Removes the token from the configuration file (its other keys stay; no file is fine) and logs
// "Successfully logged out..."; a failure is "Logout failed: <cause>".
Error RunLogout(const LogoutOptions& o);

}  // namespace vyx::commands
