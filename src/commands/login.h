// `vyx login`: obtains a personal access token (given with --pat or ZORVIN_VYX_PAT, or created
// after a browser login), stores it in the global configuration and checks it against the control
// plane.
#pragma once

#include <memory>
#include <string>

#include "common/base/errors.h"
#include "platform/cli/command.h"

namespace vyx::pkg::context {
class ExecutionContext;
}

namespace vyx::commands {

// The description of every personal access token that the browser login creates.
inline constexpr const char kAutoPATDescription[] = "Auto Generated PAT for CLI Access";

// The `login` command (group "auth").
std::shared_ptr<platform::cli::Command> LoginCommand(pkg::context::ExecutionContext* ec);

// Checks the token just stored: the in-memory global configuration is dropped and the context
// prepared again (so later steps see the file just written), then ListProjects is sent with the
// token `pat` itself, whatever ZORVIN_VYX_PAT says. A token the control plane does not know gives
// "PAT is invalid. To create a PAT, refer <docs>" (after a warning in a build of a type other than
// "Prod"); any other failure of the request only logs "Unable to validate PAT" at warn level.
Error ValidatePat(pkg::context::ExecutionContext* ec, const std::string& pat, const std::string& build_type);

}  // namespace vyx::commands
