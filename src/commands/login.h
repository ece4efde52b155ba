// `vyx login`: obtains a personal access token (given with --pat or ZORVIN_VYX_PAT, or created
// after a browser login), stores it in the global configuration and checks it against the control
// plane.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>

#include "common/base/errors.h"
#include "common/logger.h"
#include "platform/cli/command.h"
#include "platform/runctx/runctx.h"

namespace vyx::pkg::context {
class ExecutionContext;
}

namespace vyx::commands {

// The description of every personal access token that the browser login creates.
inline constexpr const char kAutoPATDescription[] = "Auto Generated PAT for CLI Access";

// The control plane as the login reaches it: the address and the client settings of the
// context's own client, but with a token the login chooses instead of the stored one.
struct LoginControlPlane {
  platform::runctx::Ctx Context;
  std::string URL;                   // control_plane_host + "/v1/graphql"
  std::string CertificateAuthority = {};  // the "certificate-authority" setting; none when empty
  bool InsecureSkipTLSVerify = false;
  int TimeoutSeconds = 100;
};

// What the token check uses.
struct PatCheck {
  LoginControlPlane API;
  std::string ConfigFile;  // the global configuration file the token was stored in
  std::string BuildType;   // the build's type: "Prod", "Staging" or "Local"
  const common::Logger* Log = nullptr;
};

// What the browser login uses besides the control plane.
struct BrowserLogin {
  std::string OAuthHost = {};
  std::string OAuthClientID = {};
  // Asks the system to open the address in the user's browser; an error when it could not.
  std::function<Error(const std::string& url)> Open = nullptr;
  std::ostream* Err = nullptr;  // standard error: the address, and the note when no browser opened
};

struct LoginOptions {
  std::string Op;   // of the run's errors
  std::string PAT;  // --pat, else ZORVIN_VYX_PAT; empty: the browser login creates one
  BrowserLogin Browser;
  // The token check; its control plane, configuration file and logger serve the whole run.
  PatCheck Check;
};

// The `login` command (group "auth"). Its pre-run puts the login's own settings store (--pat,
// ZORVIN_VYX_*) in the context and prepares it. `run` replaces RunLogin (tests).
std::shared_ptr<platform::cli::Command> LoginCommand(pkg::context::ExecutionContext* ec,
                                                     std::function<Error(const LoginOptions&)> run = nullptr);

// Without PAT, the browser login: shows and opens the authorization address, waits for the
// redirect, and creates a token with the access token it gives (which is stored nowhere). The
// token is then stored in ConfigFile and checked with ValidatePat; a token that fails the check
// is removed again. Logs "Successfully logged in" at the end.
Error RunLogin(const LoginOptions& o);

// Checks the token `pat` just stored: the configuration is read again from ConfigFile (with its
// environment overrides, as the next run sees it), then ListProjects is sent with `pat` itself,
// whatever ZORVIN_VYX_PAT says (a warning tells when that variable holds another token, which
// then overrides the stored one). A token the control plane does not know gives "PAT is invalid.
// To create a PAT, refer <docs>" (after a warning in a build of a type other than "Prod"); any
// other failure of the request only logs "Unable to validate PAT" at warn level.
Error ValidatePat(const PatCheck& c, const std::string& pat);

}  // namespace vyx::commands
