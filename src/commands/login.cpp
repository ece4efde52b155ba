#include "commands/login.h"

#include <fmt/format.h>

#include <ostream>

#include "commands/cmdutil/cmdutil.h"
#include "common/httpc.h"
#include "common/interror/interror.h"
#include "gql/client.h"
#include "gql/generated/connectors.h"
#include "gql/generated/projects.h"
#include "gql/http_client.h"
#include "oauth/session.h"
#include "pkg/context/context.h"
#include "platform/proc/browser.h"
#include "platform/settings/settings.h"
#include "util/util.h"
#include "version/settings.h"

namespace vyx::commands {

namespace {

using pkg::context::ExecutionContext;
using platform::cli::ArgList;
using platform::cli::Command;

constexpr const char kGettingStartedURL[] = "https://zorvin.io/docs/vyx/getting-started";
constexpr const char kCloudAPIAuthURL[] = "https://zorvin.io/docs/cloud-api/authentication";
// What the control plane answers when the token in use is not one it accepts.
constexpr std::string_view kUnknownTokenMarker = "field 'vyx_projects' not found in type: 'query_root'";

// The token text may not hold anything that would break the configuration file or a header line.
Error CheckTokenText(const std::string& pat) {
  if (pat.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
    return common::New("pat cannot contain line breaks or NUL characters");
  }
  return nullptr;
}

// The browser login: an OAuth access token, used once here to create a personal access token.
Result<std::string> BrowserLogin(ExecutionContext* ec) {
  const auto& cfg = *ec->GlobalConfig;
  auto created = oauth::Session::Create(cfg.OAuthHost, cfg.OAuthClientID, oauth::DefaultFormPoster());
  if (!created.ok()) return created.error();
  // Shared with the run context's cancel callback, which stops the listener on an interrupt.
  auto session = std::make_shared<oauth::Session>(std::move(*created));
  auto url = session->InitiateAuthorizationFlow();
  if (!url.ok()) return url.error();

  ec->Logger.Info().Msg("Opening the following URL in your browser:");
  *ec->Stderr << "\n" << *url << "\n\n";
  ec->Stderr->flush();
  if (platform::proc::OpenURL(*url)) {
    *ec->Stderr << "Error opening browser. Please open the URL in your browser to continue.\n";
    ec->Stderr->flush();
  }

  auto cb = ec->Context->OnDone([session] { session->Stop(); });
  auto access_token = session->Token();
  ec->Context->RemoveOnDone(cb);
  session->Stop();
  if (!access_token.ok()) return access_token.error();

  auto client = ec->CreateBearerTokenClient(*access_token);
  if (!client.ok()) return client.error();
  auto res = gql::generated::CreatePAT(ec->Context, **client, kAutoPATDescription);
  if (res.err) {
    if (gql::IsInvalidToken(res.err)) {
      return common::New("Invalid user session. Please try again.");
    }
    return res.err;
  }
  return res.response.createPersonalAccessToken.token;
}

// A control-plane client that sends `pat`, made like the context's own client (same address, CA
// file, skip-verification switch and time-out) but for this token whatever the environment says.
Result<std::shared_ptr<gql::Client>> PatClient(ExecutionContext* ec, const std::string& pat) {
  auto http = common::PrepareQuarnHttpClient(pat, ec->Settings->GetString("certificate-authority"),
                                             ec->Settings->GetBool("insecure-skip-tls-verify"),
                                             ec->RequestTimeoutSeconds());
  if (!http.ok()) return http.error();
  return gql::NewClient(ec->GetDataAPIURL(), "POST", std::move(*http));
}

Error RunLogin(ExecutionContext* ec) {
  std::string pat = ec->Settings->GetString("pat");
  if (pat.empty()) {
    auto created = BrowserLogin(ec);
    if (!created.ok()) return created.error();
    pat = std::move(*created);
  }
  if (Error e = CheckTokenText(pat)) return e;
  if (Error e = ec->Login(pat)) return e;
  if (Error e = ValidatePat(ec, pat, version::BuildType())) {
    if (Error le = ec->Logout()) ec->Logger.Warn().Err(le).Msg("Unable to remove the invalid PAT");
    return e;
  }
  ec->Logger.Info().Msg("Successfully logged in");
  return nullptr;
}

}  // namespace

Error ValidatePat(ExecutionContext* ec, const std::string& pat, const std::string& build_type) {
  ec->GlobalConfig.reset();
  if (Error e = ec->Prepare()) return e;
  if (pat.empty()) return common::New(util::GetLoggedOutMsg());
  if (ec->GlobalConfig->PAT != pat) {
    ec->Logger.Warn().Msg(
        "ZORVIN_VYX_PAT holds a different token; it overrides the stored one as long as it is set");
  }
  auto client = PatClient(ec, pat);
  if (!client.ok()) return client.error();
  auto res = gql::generated::ListProjects(ec->Context, **client);
  if (!res.err) return nullptr;
  if (common::TextOf(res.err).find(kUnknownTokenMarker) != std::string::npos) {
    if (build_type != "Prod") {
      ec->Logger.Warn().Msgf("You are using {} CLI. Use PAT from {} environment", build_type, build_type);
    }
    return common::New(fmt::format("PAT is invalid. To create a PAT, refer {}", kCloudAPIAuthURL));
  }
  ec->Logger.Warn().Err(res.err).Msg("Unable to validate PAT");
  return nullptr;
}

std::shared_ptr<Command> LoginCommand(ExecutionContext* ec) {
  auto cmd = std::make_shared<Command>();
  cmd->Use = "login";
  cmd->GroupID = "auth";
  cmd->Short = "Login to VYX";
  cmd->Long = fmt::format("See docs here: {}", kGettingStartedURL);
  cmd->Example = R"( # Login with browser
 vyx login

 # Login with Personal Access Token
 vyx login --pat <your-personal-access-token>)";
  cmd->Flags().String("pat", "", "", "Personal Access token [env: ZORVIN_VYX_PAT]");
  cmd->PreRun = [ec](Command& run, const ArgList&) -> Error {
    auto store = std::make_shared<platform::settings::Store>();
    store->SetEnvPrefix("ZORVIN_VYX");
    store->AutomaticEnv();
    store->BindFlag("pat", run.Flags().Shared("pat"));
    ec->Settings = store;
    if (Error e = ec->Prepare()) return common::interror::E(cmdutil::OpName(run, cmdutil::Hook::PreRun), e);
    return nullptr;
  };
  cmd->Run = [ec](Command& run, const ArgList&) -> Error {
    if (Error e = RunLogin(ec)) return common::interror::E(cmdutil::OpName(run, cmdutil::Hook::Run), e);
    return nullptr;
  };
  return cmd;
}

}  // namespace vyx::commands
