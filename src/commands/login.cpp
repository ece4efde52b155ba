/*
 * Builds the `login` command and carries out the login itself. The pre-run binds the settings and
 * prepares the context, the run copies what it needs into a LoginOptions record, and RunLogin
 * works from that record. With no token in the record, an OAuth session yields an access token
 * that is traded for a new token through CreatePAT. Whichever way it came, the token passes the
 * text check, goes into the configuration file and only then is tried with a ListProjects request,
 * so a refused one has to be taken out again.
 */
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
#include "pkg/context/global_config.h"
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
Error check_token_text(const std::string& pat) {
  // The length 3 is spelled out because the set itself holds a NUL: a view built from the pointer
  // alone would end before it, and a token with a NUL inside would pass.
  if (pat.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
    return common::New("pat cannot contain line breaks or NUL characters");
  }
  return nullptr;
}

// A control-plane client of `api` that sends `token`: "pat <token>" (`bearer` false) or
// "Bearer <token>".
Result<std::shared_ptr<gql::Client>> client_of(const LoginControlPlane& api, const std::string& token, bool bearer) {
  auto http = bearer ? common::BearerTokenClient(token, api.CertificateAuthority, api.InsecureSkipTLSVerify,
                                                 api.TimeoutSeconds)
                     : common::PrepareQuarnHttpClient(token, api.CertificateAuthority, api.InsecureSkipTLSVerify,
                                                      api.TimeoutSeconds);
  if (!http.ok()) return http.error();
  return gql::NewClient(api.URL, "POST", std::move(*http));
}

// The browser login: an OAuth access token, used once here to create a personal access token.
Result<std::string> login_in_browser(const LoginOptions& o) {
  const BrowserLogin& b = o.Browser;
  const common::Logger& log = *o.Check.Log;
  auto created = oauth::Session::Create(b.OAuthHost, b.OAuthClientID, oauth::DefaultFormPoster());
  if (!created.ok()) return created.error();
  // Shared with the run context's cancel callback, which stops the listener on an interrupt.
  auto session = std::make_shared<oauth::Session>(std::move(*created));
  auto url = session->InitiateAuthorizationFlow();
  if (!url.ok()) return url.error();

  log.Info().Msg("Opening the following URL in your browser:");
  *b.Err << "\n" << *url << "\n\n";
  b.Err->flush();
  // Open returns an Error, so a true condition means that no browser opened. That does not end the
  // login: the address is already printed and flushed, and the wait below goes on for a user who
  // opens it by hand.
  if (b.Open(*url)) {
    *b.Err << "Error opening browser. Please open the URL in your browser to continue.\n";
    b.Err->flush();
  }

  const platform::runctx::Ctx& ctx = o.Check.API.Context;
  // Registered before Token() blocks, so an interrupt can end the wait, and removed once it
  // returns. The callback holds its own reference, which keeps the session alive for as long as
  // the callback exists. Stop() then also runs ahead of the error check, so a failed wait ends the
  // session too.
  auto cb = ctx->OnDone([session] { session->Stop(); });
  auto access_token = session->Token();
  ctx->RemoveOnDone(cb);
  session->Stop();
  if (!access_token.ok()) return access_token.error();

  auto client = client_of(o.Check.API, *access_token, /*bearer=*/true);
  if (!client.ok()) return client.error();
  auto res = gql::generated::CreatePAT(ctx, **client, kAutoPATDescription);
  if (res.err) {
    if (gql::IsInvalidToken(res.err)) {
      return common::New("Invalid user session. Please try again.");
    }
    return res.err;
  }
  return res.response.createPersonalAccessToken.token;
}

// The token that the configuration in `config_file` gives a run now: ZORVIN_VYX_PAT when set,
// else the stored one.
Result<std::string> configured_token(const std::string& config_file) {
  pkg::context::RawGlobalConfig raw;
  if (Error e = raw.Read(config_file)) return common::Errorf("cannot read global config from file/env: {}", e);
  auto gc = pkg::context::EffectiveGlobalConfig(raw);
  if (!gc.ok()) return gc.error();
  return gc->PAT;
}

}  // namespace

Error RunLogin(const LoginOptions& o) {
  const common::Logger& log = *o.Check.Log;
  std::string pat = o.PAT;
  if (pat.empty()) {
    auto created = login_in_browser(o);
    if (!created.ok()) return common::interror::E(o.Op, created.error());
    pat = std::move(*created);
  }
  // Runs before StoreToken, so a refused text never reaches the file, and covers created tokens as
  // well as given ones.
  if (Error e = check_token_text(pat)) return common::interror::E(o.Op, e);
  if (Error e = pkg::context::StoreToken(o.Check.ConfigFile, pat)) return common::interror::E(o.Op, e);
  // Any error from the check takes the token out again, and the file is left with no token rather
  // than with the one stored before. A failed removal is only logged, so the caller still gets the
  // reason the token was refused.
  if (Error e = ValidatePat(o.Check, pat)) {
    if (Error le = pkg::context::RemoveStoredToken(o.Check.ConfigFile, log)) {
      log.Warn().Err(le).Msg("Unable to remove the invalid PAT");
    }
    return common::interror::E(o.Op, e);
  }
  log.Info().Msg("Successfully logged in");
  return nullptr;
}

Error ValidatePat(const PatCheck& c, const std::string& pat) {
  if (pat.empty()) return common::New(util::GetLoggedOutMsg());
  auto configured = configured_token(c.ConfigFile);
  if (!configured.ok()) return configured.error();
  // With "T1" just stored and ZORVIN_VYX_PAT set to "ENV", the configuration yields "ENV", which
  // differs from "T1" and gives the warning. The check then carries on with "T1".
  if (*configured != pat) {
    c.Log->Warn().Msg("ZORVIN_VYX_PAT holds a different token; it overrides the stored one as long as it is set");
  }
  auto client = client_of(c.API, pat, /*bearer=*/false);
  if (!client.ok()) return client.error();
  auto res = gql::generated::ListProjects(c.API.Context, **client);
  if (!res.err) return nullptr;
  // Searched for as a substring, so text around the marker does not matter.
  if (common::TextOf(res.err).find(kUnknownTokenMarker) != std::string::npos) {
    if (c.BuildType != "Prod") {
      c.Log->Warn().Msgf("You are using {} CLI. Use PAT from {} environment", c.BuildType, c.BuildType);
    }
    return common::New(fmt::format("PAT is invalid. To create a PAT, refer {}", kCloudAPIAuthURL));
  }
  // A request that failed for another reason says nothing about the token. Returning an error here
  // would make RunLogin remove it, so the login counts as successful.
  c.Log->Warn().Err(res.err).Msg("Unable to validate PAT");
  return nullptr;
}

std::shared_ptr<Command> LoginCommand(ExecutionContext* ec, std::function<Error(const LoginOptions&)> run) {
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
    // The key "pat" is served by the flag when it is given and otherwise, through the prefix, by
    // ZORVIN_VYX_PAT. The flag's empty default does not hide the variable.
    store->BindFlag("pat", run.Flags().Shared("pat"));
    ec->Settings = store;
    if (Error e = ec->Prepare()) return common::interror::E(cmdutil::OpName(run, cmdutil::Hook::PreRun), e);
    return nullptr;
  };
  cmd->Run = [ec, run = std::move(run)](Command& c, const ArgList&) -> Error {
    // The settings store is the login's own (see the pre-run); the client settings are those the
    // context's control-plane client was made with.
    const auto& settings = *ec->Settings;
    // Filled when the command runs, not when it is built, because the global configuration and the
    // address come from the prepared context. Err and Log point into that context, which must
    // outlive the run.
    LoginOptions o{
        .Op = cmdutil::OpName(c, cmdutil::Hook::Run),
        .PAT = settings.GetString("pat"),
        .Browser = {.OAuthHost = ec->GlobalConfig->OAuthHost,
                    .OAuthClientID = ec->GlobalConfig->OAuthClientID,
                    .Open = [](const std::string& url) { return platform::proc::OpenURL(url); },
                    .Err = ec->Stderr},
        .Check = {.API = {.Context = ec->Context,
                          .URL = ec->GetDataAPIURL(),
                          .CertificateAuthority = settings.GetString("certificate-authority"),
                          .InsecureSkipTLSVerify = settings.GetBool("insecure-skip-tls-verify"),
                          .TimeoutSeconds = ec->RequestTimeoutSeconds()},
                  .ConfigFile = ec->GlobalConfigFile,
                  .BuildType = version::BuildType(),
                  .Log = &ec->Logger}};
    return run ? run(o) : RunLogin(o);
  };
  return cmd;
}

}  // namespace vyx::commands
