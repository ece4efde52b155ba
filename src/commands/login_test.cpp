/*
 * Tests the login against fakes of the control plane and the OAuth server, and also the token
 * printing of the `internal` command. The LoginRun tests call ValidatePat and RunLogin directly
 * with records built by the fixture, then look at the configuration file, the log and the requests
 * the fake received. An error queued on the fake is used up by one request, and later requests
 * succeed again. The LoginCmd test goes through the command instead and captures the record it
 * builds.
 */
#include "commands/login.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <future>
#include <optional>
#include <sstream>

#include "commands/internal/internal.h"
#include "common/interror/interror.h"
#include "fakes/control_plane.h"
#include "fakes/oauth_server.h"
#include "pkg/context/context.h"
#include "pkg/context/global_config.h"
#include "testutil/command_fixture.h"
#include "testutil/testutil.h"
#include "version/settings.h"

namespace vyx::commands {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// A copy of the marker that login.cpp searches for, which is local to that file. The two must stay
// the same, or the tests for unknown tokens would take the path of an ordinary request failure.
constexpr char kUnknownToken[] = "field 'vyx_projects' not found in type: 'query_root'";

// A login record on the control-plane fake, with a configuration file of its own (no token stored
// yet) and no ZORVIN_VYX_PAT.
class LoginRun : public testutil::CommandFixture {
 protected:
  void SetUp() override {
    CommandFixture::SetUp();
    // Writes a configuration without a token, which shows up in the file as "pat: null"; later
    // tests look for that text to see that nothing is stored.
    pkg::context::RawGlobalConfig raw;
    raw.ValidateKeys();
    ASSERT_EQ(raw.Write(config_file), nullptr);
  }

  PatCheck Check(std::string build_type = "Prod") {
    return PatCheck{.API = {.Context = platform::runctx::Background(), .URL = cp.GraphQLURL(), .TimeoutSeconds = 30},
                    .ConfigFile = config_file,
                    .BuildType = std::move(build_type),
                    .Log = &log};
  }
  // Leaves Open unset, so this record suits only a non-empty token: the browser login would call
  // an empty std::function, which throws.
  LoginOptions Options(std::string pat) {
    return LoginOptions{.Op = "op", .PAT = std::move(pat), .Browser = {.Err = &err}, .Check = Check()};
  }
  std::string Config() const { return testutil::ReadFile(config_file); }
  // A browser login on `oauth` whose opener plays the browser (or the user who opens the address
  // by hand) on another thread, then fails when `opener_fails`.
  LoginOptions BrowserOptions(const fakes::FakeOAuthServer& oauth, bool opener_fails = false) {
    LoginOptions o = Options("");
    o.Browser = {.OAuthHost = oauth.URL(),
                 .OAuthClientID = "test-client",
                 .Open =
                     [this, opener_fails](const std::string& url) -> Error {
                       opened = url;
                       // The fetch needs its own thread because RunLogin starts waiting for the
                       // redirect only after Open returns. The future is kept in a member because
                       // one from std::async blocks in its destructor: dropped here, it would hold
                       // Open until the fetch had ended.
                       browser = std::async(std::launch::async, [url] { return fakes::FetchLikeABrowser(url); });
                       return opener_fails ? common::New("no opener") : nullptr;
                     },
                 .Err = &err};
    return o;
  }

  testutil::TempDir tmp;
  // Initialized from `tmp`, which therefore has to be declared before it.
  const std::string config_file = tmp.file("config.yaml");
  testutil::ScopedEnv no_env_token{"ZORVIN_VYX_PAT", std::nullopt};
  std::ostringstream err;
  std::string opened;         // the address the opener was given
  std::future<int> browser;   // the browser's last status
};

TEST_F(LoginRun, UnknownTokenWarnsOutsideProdBuilds) {
  // The braces make an array with one object, [{"message": ...}], the list of errors in a GraphQL
  // answer.
  const nlohmann::json unknown = nlohmann::json::array({{{"message", kUnknownToken}}});
  for (const std::string build : {"Staging", "Local", "Prod"}) {
    cp.EnqueueErrors("ListProjects", unknown);
    // Each round starts with an empty log. "Prod" comes last and expects no warning, so it would
    // otherwise find those of the two rounds before it.
    log_out.str("");
    ASSERT_EQ(pkg::context::StoreToken(config_file, "T1"), nullptr);
    Error e = ValidatePat(Check(build), "T1");
    ASSERT_NE(e, nullptr);
    EXPECT_THAT(TextOf(e), ::testing::StartsWith("PAT is invalid. To create a PAT, refer https://"));
    if (build == "Prod") {
      EXPECT_THAT(log_out.str(), Not(HasSubstr("You are using")));
    } else {
      EXPECT_THAT(log_out.str(), HasSubstr("You are using " + build + " CLI. Use PAT from " + build + " environment"))
          << log_out.str();
    }
  }
}

TEST_F(LoginRun, OtherFailuresOnlyWarnAndTheTokenInUseIsTheOneGiven) {
  ASSERT_EQ(pkg::context::StoreToken(config_file, "tok-given-only"), nullptr);
  // This text lacks the marker, so ValidatePat only warns and returns no error.
  cp.EnqueueErrors("ListProjects", nlohmann::json::array({{{"message", "Authentication hook unauthorized this request"}}}));
  EXPECT_EQ(ValidatePat(Check(), "tok-given-only"), nullptr);
  EXPECT_THAT(log_out.str(), HasSubstr("Unable to validate PAT"));
  EXPECT_THAT(log_out.str(), Not(HasSubstr("tok-given-only")));  // no log line shows the token
  EXPECT_THAT(log_out.str(), Not(HasSubstr("ZORVIN_VYX_PAT")));

  // The environment's token would win in later runs: the stored one is still what gets checked,
  // with a warning about the override, read from the configuration as it is now.
  testutil::ScopedEnv env("ZORVIN_VYX_PAT", "ENV");
  log_out.str("");
  // No error is queued this time, so the request succeeds and the log holds just the override
  // warning.
  EXPECT_EQ(ValidatePat(Check(), "tok-given-only"), nullptr);
  auto calls = cp.Calls("ListProjects");
  ASSERT_EQ(calls.size(), 2u);
  // The second request went out while the variable held "ENV", so this header shows that the token
  // passed in is sent and not the configured one.
  EXPECT_EQ(calls[1].request.Header("Authorization"), "pat tok-given-only");
  EXPECT_THAT(log_out.str(), HasSubstr("ZORVIN_VYX_PAT"));
}

TEST_F(LoginRun, AGivenTokenIsStoredCheckedAndRemovedWhenUnknown) {
  ASSERT_EQ(RunLogin(Options("GOOD")), nullptr);
  EXPECT_THAT(Config(), HasSubstr("pat: GOOD"));
  EXPECT_THAT(log_out.str(), HasSubstr("Successfully logged in"));
  ASSERT_EQ(cp.Calls("ListProjects").size(), 1u);
  EXPECT_EQ(cp.Calls("ListProjects")[0].request.Header("Authorization"), "pat GOOD");
  EXPECT_EQ(err.str(), "");  // no browser login

  cp.EnqueueErrors("ListProjects", nlohmann::json::array({{{"message", kUnknownToken}}}));
  log_out.str("");
  Error e = RunLogin(Options("BAD"));
  EXPECT_THAT(TextOf(e), ::testing::StartsWith("PAT is invalid."));
  EXPECT_EQ(common::interror::Ops(e).front(), "op");
  // "GOOD" was stored by the first login and does not come back: storing "BAD" replaced it, and
  // the removal left no token.
  EXPECT_THAT(Config(), HasSubstr("pat: null"));
  EXPECT_THAT(log_out.str(), Not(HasSubstr("Successfully logged in")));

  // Refused texts touch neither the file nor the control plane.
  for (const auto& [pat, want] : {std::pair<std::string, std::string>{"  \t", "pat cannot be empty"},
                                  {"a\nb", "pat cannot contain line breaks or NUL characters"}}) {
    e = RunLogin(Options(pat));
    EXPECT_EQ(TextOf(e), want);
    EXPECT_EQ(common::interror::Ops(e).front(), "op");
  }
  EXPECT_THAT(Config(), HasSubstr("pat: null"));
  // One request for "GOOD" and one for "BAD"; the refused texts added none.
  EXPECT_EQ(cp.Calls("ListProjects").size(), 2u);
}

TEST_F(LoginRun, TheBrowserLoginCreatesTheTokenItStores) {
  for (const bool opener_fails : {false, true}) {
    SCOPED_TRACE(opener_fails);
    fakes::FakeOAuthServer oauth;
    err.str("");
    LoginOptions o = BrowserOptions(oauth, opener_fails);
    ASSERT_EQ(RunLogin(o), nullptr) << err.str();
    ASSERT_TRUE(browser.valid());
    // get() waits for the fetch and leaves the future invalid, so the valid() check in the next
    // round can pass only if the opener ran again.
    EXPECT_EQ(browser.get(), 200);
    EXPECT_THAT(opened, ::testing::StartsWith(oauth.URL() + "/oauth2/auth?client_id=test-client&"));
    EXPECT_THAT(err.str(), ::testing::StartsWith("\n" + opened + "\n\n"));
    // Comparing the search result with `opener_fails` covers both rounds: the note must be there
    // when the opener failed and absent when it did not.
    EXPECT_EQ(err.str().find("Error opening browser. Please open the URL in your browser to continue.\n") !=
                  std::string::npos,
              opener_fails);
    EXPECT_THAT(log_out.str(), HasSubstr("Opening the following URL in your browser:"));

    // The control-plane fake is shared by both rounds and its calls add up, so back() picks the
    // request of the current one.
    auto created = cp.Calls("CreatePAT");
    ASSERT_FALSE(created.empty());
    EXPECT_EQ(created.back().request.Header("Authorization"), "Bearer AT");
    EXPECT_EQ(created.back().Variables()["description"], kAutoPATDescription);
    EXPECT_EQ(cp.Calls("ListProjects").back().request.Header("Authorization"), "pat PAT-NEW");
    EXPECT_THAT(Config(), HasSubstr("pat: PAT-NEW"));
    // The line break is part of the search because "PAT-NEW" itself contains "AT"; a stored access
    // token would end its line with it.
    EXPECT_THAT(Config(), Not(HasSubstr("AT\n")));  // the access token is stored nowhere
  }
}

TEST_F(LoginRun, ARefusedSessionStoresNothing) {
  fakes::FakeOAuthServer oauth;
  // The same message on ListProjects only causes a warning. On CreatePAT it counts as an invalid
  // token and ends the login before anything is stored.
  cp.EnqueueErrors("CreatePAT", nlohmann::json::array({{{"message", "Authentication hook unauthorized this request"}}}));
  LoginOptions o = BrowserOptions(oauth);
  Error e = RunLogin(o);
  // The fetch may still be talking to `oauth`, a local that is destroyed before the fixture's
  // future, so it has to finish within the test.
  if (browser.valid()) browser.wait();
  EXPECT_EQ(TextOf(e), "Invalid user session. Please try again.");
  EXPECT_EQ(common::interror::Ops(e).front(), "op");
  EXPECT_THAT(Config(), HasSubstr("pat: null"));
  EXPECT_TRUE(cp.Calls("ListProjects").empty());
}

// The record the constructor fills when the run starts, from a context prepared in a temporary
// HOME by the command's own pre-run.
TEST(LoginCmd, TheConstructorFillsTheRecordFromThePreparedContext) {
  testutil::TempDir home;
  // A deque builds each entry in place and does not move the earlier ones as it grows, unlike a
  // vector. The variables are set before the context is created and prepared, and are restored at
  // the end.
  std::deque<testutil::ScopedEnv> env;
  env.emplace_back("HOME", home.path());
  env.emplace_back("ZORVIN_VYX_PAT", std::nullopt);
  env.emplace_back("ZORVIN_VYX_CONTROL_PLANE_HOST", "http://127.0.0.1:9");
  env.emplace_back("ZORVIN_VYX_OAUTH_HOST", "http://127.0.0.1:10");
  env.emplace_back("ZORVIN_VYX_OAUTH_CLIENT_ID", "client-x");
  env.emplace_back("ZORVIN_VYX_ENABLE_TELEMETRY", "false");
  env.emplace_back("ZORVIN_VYX_TIMEOUT", "7");
  // The setting's name is only put in upper case after the prefix; its hyphens stay.
  env.emplace_back("ZORVIN_VYX_INSECURE-SKIP-TLS-VERIFY", "true");
  std::ostringstream out, err;
  std::istringstream in;
  auto ec = pkg::context::ExecutionContext::New({"vyx"}, out, err, in);
  std::optional<LoginOptions> seen;
  // Stands in for RunLogin: it keeps the record and returns an empty Error, which means success,
  // so the login itself never runs and no token is stored or checked.
  auto cmd = LoginCommand(ec.get(), [&](const LoginOptions& o) {
    seen = o;
    return Error();
  });
  ASSERT_EQ(cmd->Execute({"--pat", "FLAG"}), nullptr) << err.str();
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(seen->Op, "command: login.RunE");
  EXPECT_EQ(seen->PAT, "FLAG");
  EXPECT_EQ(seen->Browser.OAuthHost, "http://127.0.0.1:10");
  EXPECT_EQ(seen->Browser.OAuthClientID, "client-x");
  EXPECT_TRUE(seen->Browser.Open != nullptr);
  EXPECT_EQ(seen->Browser.Err, ec->Stderr);
  EXPECT_EQ(seen->Check.API.Context, ec->Context);
  EXPECT_EQ(seen->Check.API.URL, "http://127.0.0.1:9/v1/graphql");
  EXPECT_EQ(seen->Check.API.CertificateAuthority, "");
  EXPECT_TRUE(seen->Check.API.InsecureSkipTLSVerify);
  EXPECT_EQ(seen->Check.API.TimeoutSeconds, 7);
  EXPECT_EQ(seen->Check.ConfigFile, ec->GlobalConfigFile);
  EXPECT_EQ(seen->Check.BuildType, version::BuildType());
  EXPECT_EQ(seen->Check.Log, &ec->Logger);

  // Without the flag the environment's token is the record's.
  testutil::ScopedEnv pat("ZORVIN_VYX_PAT", "ENV");
  // Cleared so that the has_value() check below proves the second run filled it. The new command
  // has a --pat flag that was never set, and its pre-run makes a new settings store.
  seen.reset();
  cmd = LoginCommand(ec.get(), [&](const LoginOptions& o) {
    seen = o;
    return Error();
  });
  ASSERT_EQ(cmd->Execute({}), nullptr);
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(seen->PAT, "ENV");
}

TEST(PrintPat, TextOrOneSpaceIndentedJSON) {
  struct Case {
    std::string pat, format, want;
  };
  const Case cases[] = {
      {"abc", "table", "abc\n"},
      {"abc", "yaml", "abc\n"},
      {"abc", "json", "{\n \"pat\": \"abc\"\n}\n"},
      {"abc", "JSON", "{\n \"pat\": \"abc\"\n}\n"},
      {"a\"<&>", "Json", "{\n \"pat\": \"a\\\"\\u003c\\u0026\\u003e\"\n}\n"},
  };
  for (const Case& c : cases) {
    std::ostringstream out;
    EXPECT_EQ(internal::PrintPat(out, c.pat, c.format), nullptr);
    EXPECT_EQ(out.str(), c.want) << c.format;
  }
}

}  // namespace
}  // namespace vyx::commands
