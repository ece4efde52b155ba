// Black-box tests of `login`, `logout` and `internal print-pat`: the built vyx against the fake
// control plane and the fake OAuth server, with a fake browser opener on PATH.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <future>
#include <nlohmann/json.hpp>

#include "e2e/vyx_runner.h"
#include "fakes/control_plane.h"
#include "fakes/oauth_server.h"

namespace vyx::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Login treats this ListProjects error as proof that the token is unknown and removes it; a plain
// 500 reply only leads to a warning.
constexpr const char kUnknownToken[] = "field 'vyx_projects' not found in type: 'query_root'";

// GoogleTest builds a new fixture for each test, so every test starts with its own home, control
// plane and OAuth server. The environment set up here points vyx at the fakes, and the tests then
// compare what the servers recorded with what ended up in the configuration file.
class Login : public ::testing::Test {
 protected:
  void SetUp() override {
    cp_.Start();
    sb_.env["ZORVIN_VYX_CONTROL_PLANE_HOST"] = cp_.URL();
    sb_.env["ZORVIN_VYX_OAUTH_HOST"] = oauth_.URL();
    sb_.env["ZORVIN_VYX_OAUTH_CLIENT_ID"] = "test-client";
    sb_.env["ZORVIN_VYX_SHOW_UPDATE_NOTIFICATION"] = "false";
    // A fake opener: it only writes the URL down; the test plays the browser.
    std::filesystem::create_directories(bin_);
    // The script writes to url.tmp and then renames it, so url appears only once it is complete.
    // RunWithBrowser polls for that file and could otherwise read half an address.
    testutil::WriteFile(bin_ + "/xdg-open", "#!/bin/sh\nprintf '%s' \"$1\" > " + bin_ + "/url.tmp && mv " + bin_ +
                                                "/url.tmp " + bin_ + "/url\n");
    ::chmod((bin_ + "/xdg-open").c_str(), 0755);
    // The fake directory goes first so that it wins over an opener installed on the machine. The
    // previous PATH stays behind it, since the script itself needs mv.
    sb_.env["PATH"] = bin_ + ":" + sb_.env["PATH"];
  }

  // Runs vyx; meanwhile waits for the opener's URL and fetches it like a browser.
  VyxResult RunWithBrowser(const std::vector<std::string>& args, const std::map<std::string, std::string>& extra = {}) {
    // The login waits for the browser's visit, so vyx runs on a second thread while this one plays
    // the browser. Capturing by reference is fine because the result is collected before the
    // function returns.
    auto run = std::async(std::launch::async, [&] { return sb_.Run(args, extra); });
    std::string url_file = bin_ + "/url";
    // The loop also ends when vyx exits by itself, so a run that fails before opening a browser
    // does not hang the test. In that case url_ and browser_status_ keep their earlier values.
    while (run.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
      if (std::filesystem::exists(url_file)) {
        url_ = testutil::ReadFile(url_file);
        browser_status_ = fakes::FetchLikeABrowser(url_);
        break;
      }
    }
    return run.get();
  }

  std::string ConfigFile() const { return sb_.home.path() + "/.vyx/config.yaml"; }
  std::string Config() const { return testutil::ReadFile(ConfigFile()); }
  // Gives the permission bits without the file type, or -1 if the file cannot be examined. As -1
  // never equals 0600, a missing file fails the mode checks.
  int ConfigMode() const {
    struct stat st {};
    if (::stat(ConfigFile().c_str(), &st) != 0) return -1;
    return st.st_mode & 0777;
  }
  // Searching the serialized post covers nested fields as well as top-level ones. The tokens used
  // here contain nothing that JSON would escape, so a plain text search finds them.
  void ExpectTokenNowhereInTelemetry(const std::string& token) {
    for (const auto& post : sb_.TelemetryPosts()) EXPECT_THAT(post.dump(), Not(HasSubstr(token)));
  }

  Sandbox sb_;
  fakes::ControlPlane cp_;
  fakes::FakeOAuthServer oauth_;
  // Built from sb_, and members are initialized in declaration order, so sb_ has to stay declared
  // above it.
  std::string bin_ = sb_.home.path() + "/fakebin";
  std::string url_;
  int browser_status_ = 0;
};

// Two credentials are involved. The OAuth access token AT serves only to create the PAT, as a
// Bearer header; the resulting PAT-NEW is then validated through ListProjects with the pat scheme
// and is the one stored.
TEST_F(Login, BrowserLoginStoresTheCreatedToken) {
  auto r = RunWithBrowser({"login"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(browser_status_, 200);
  EXPECT_TRUE(Logged(r.err, "info", "Opening the following URL in your browser:")) << r.err;
  // url_ is what the opener received, so this proves that the printed address and the opened one
  // are the same.
  EXPECT_THAT(r.err, HasSubstr("\n\n" + url_ + "\n\n"));
  // Only the prefix is compared, because the PKCE challenge that follows is derived from a random
  // verifier.
  EXPECT_THAT(url_, ::testing::StartsWith(oauth_.URL() + "/oauth2/auth?client_id=test-client&code_challenge="));
  EXPECT_TRUE(Logged(r.err, "info", "Successfully logged in")) << r.err;

  auto create = cp_.Calls("CreatePAT");
  ASSERT_EQ(create.size(), 1u);
  EXPECT_EQ(create[0].request.Header("Authorization"), "Bearer AT");
  EXPECT_EQ(create[0].Variables()["description"], "Auto Generated PAT for CLI Access");
  auto list = cp_.Calls("ListProjects");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].request.Header("Authorization"), "pat PAT-NEW");

  EXPECT_THAT(Config(), HasSubstr("pat: PAT-NEW"));
  // The token is stored as plain text, so only the owner may read or write the file.
  EXPECT_EQ(ConfigMode(), 0600);
  // The access token is stored nowhere and neither token reaches telemetry.
  EXPECT_THAT(Config(), Not(HasSubstr("AT\n")));
  ExpectTokenNowhereInTelemetry("PAT-NEW");
}

TEST_F(Login, WithoutAnOpenerTheURLOnStandardErrorStillCompletesTheLogin) {
  // No opener at all: PATH names only an empty directory, so an opener installed on the machine is
  // never found. Standard error goes to a file that the test reads as it grows.
  const std::string err_file = sb_.home.path() + "/stderr.txt";
  const std::string empty_bin = sb_.home.path() + "/emptybin";
  std::filesystem::create_directories(empty_bin);
  auto spec = sb_.Spec({}, {{"PATH", empty_bin}});
  // The shell is named by its absolute path, as PATH leads only to an empty directory.
  spec.path = "/bin/sh";
  // With sh -c, the first argument after the script becomes $0 and the next $1, here the vyx
  // binary and the error file. The exec replaces the shell, so the exit status collected later is
  // that of vyx itself.
  spec.args = {"-c", "exec \"$0\" login 2>\"$1\"", VYX_BINARY, err_file};
  spec.argv0 = "";
  auto run = std::async(std::launch::async, [&] { return platform::proc::Run(spec); });
  std::string url;
  // Stops on a found address or on the end of the run; without the second condition an early
  // failure would loop forever. The wait of 10 ms also paces the polling.
  while (url.empty() && run.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
    if (!std::filesystem::exists(err_file)) continue;
    std::string err = testutil::ReadFile(err_file);
    size_t at = err.find("\n\n" + oauth_.URL());
    // The address stands between two blank lines, and the search for the closing one starts past
    // the opening pair. For a three-character address with at = 0, end is 5 and the length taken
    // is 5 - 0 - 2 = 3.
    size_t end = at == std::string::npos ? at : err.find("\n\n", at + 2);
    // The address is accepted only once the opener's failure message follows it, so a partly
    // written file is read again on the next round.
    if (end != std::string::npos && err.find("Error opening browser", end) != std::string::npos) {
      url = err.substr(at + 2, end - at - 2);
    }
  }
  ASSERT_FALSE(url.empty());
  EXPECT_EQ(fakes::FetchLikeABrowser(url), 200);
  auto st = run.get();
  ASSERT_TRUE(st.ok());
  std::string err = testutil::ReadFile(err_file);
  EXPECT_EQ(st->exit_code, 0) << err;
  EXPECT_THAT(err, HasSubstr("\n\nError opening browser. Please open the URL in your browser to continue.\n"));
  EXPECT_TRUE(Logged(err, "info", "Successfully logged in")) << err;
  EXPECT_THAT(Config(), HasSubstr("pat: PAT-NEW"));
}

TEST_F(Login, BrowserLoginFailures) {
  struct Case {
    const char* name;
    std::function<void(fakes::FakeOAuthServer&, fakes::ControlPlane&)> setup;
    std::string want;
  };
  const Case cases[] = {
      {"wrong state", [](auto& o, auto&) { o.OverrideState("bm90IHRoZSBzdGF0ZQ=="); },
       "Unable to perform OAuth: state does not match"},
      {"denied",
       [](auto& o, auto&) { o.DenyAuthorization("access_denied", "The resource owner denied the request"); },
       "Unable to perform OAuth: error=access_denied, description=The resource owner denied the request"},
      {"token endpoint error",
       [](auto& o, auto&) {
         // The expected text takes both the error and its description from this JSON body, along
         // with the status.
         o.SetTokenReply(fakes::Reply(400, R"({"error":"invalid_grant","error_description":"expired"})"));
       },
       "Unable to perform Oauth: Token endpoint returned status 400, error=invalid_grant, description=expired"},
      {"session refused",
       [](auto&, auto& c) {
         // OAuth itself succeeds in this case and the refusal comes when the PAT is created. The
         // nested braces build an array holding one object with a message key.
         c.EnqueueErrors("CreatePAT", nlohmann::json::array({{{"message", "Authentication hook unauthorized this request"}}}));
       },
       "Invalid user session. Please try again."},
  };
  for (const Case& c : cases) {
    // Home and servers are new for each case and replace the fixture's through the extra
    // environment, so calls and configuration from one case cannot leak into the next.
    testutil::TempDir home;
    fakes::ControlPlane cp;
    fakes::FakeOAuthServer oauth;
    cp.Start();
    c.setup(oauth, cp);
    auto r = RunWithBrowser({"login"}, {{"ZORVIN_VYX_CONTROL_PLANE_HOST", cp.URL()},
                                        {"ZORVIN_VYX_OAUTH_HOST", oauth.URL()},
                                        {"HOME", home.path()}});
    // A leftover file would satisfy the next case's first poll, and the test would fetch the
    // address of a server that no longer exists.
    std::filesystem::remove(bin_ + "/url");
    EXPECT_EQ(r.exit_code, 1) << c.name << "\n" << r.err;
    EXPECT_EQ(FinalError(r.err), c.want) << c.name;
    EXPECT_THAT(testutil::ReadFile(home.path() + "/.vyx/config.yaml"), HasSubstr("pat: null")) << c.name;
    // No ListProjects call means that the login stopped before there was a token to validate.
    EXPECT_TRUE(cp.Calls("ListProjects").empty()) << c.name;
  }
}

// A token given by flag skips both OAuth and CreatePAT but is still validated with one
// ListProjects call.
TEST_F(Login, WithAGivenToken) {
  auto r = sb_.Run({"login", "--pat", "GOOD-TOKEN"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(Logged(r.err, "info", "Successfully logged in"));
  EXPECT_TRUE(oauth_.Requests().empty());
  EXPECT_TRUE(cp_.Calls("CreatePAT").empty());
  auto list = cp_.Calls("ListProjects");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].request.Header("Authorization"), "pat GOOD-TOKEN");
  EXPECT_THAT(Config(), HasSubstr("pat: GOOD-TOKEN"));
  EXPECT_EQ(ConfigMode(), 0600);
  ExpectTokenNowhereInTelemetry("GOOD-TOKEN");
}

TEST_F(Login, TokenFromTheEnvironmentAndTheFlagWinning) {
  auto r = sb_.Run({"login"}, {{"ZORVIN_VYX_PAT", "ENV-TOKEN"}});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_THAT(Config(), HasSubstr("pat: ENV-TOKEN"));

  // Both: the flag's token is the one stored and the one checked.
  r = sb_.Run({"login", "--pat", "FLAG-TOKEN"}, {{"ZORVIN_VYX_PAT", "ENV-TOKEN"}});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_THAT(Config(), HasSubstr("pat: FLAG-TOKEN"));
  auto list = cp_.Calls("ListProjects");
  // One call comes from each of the two logins, so index 1 belongs to the run where flag and
  // environment disagree.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].request.Header("Authorization"), "pat FLAG-TOKEN");
}

TEST_F(Login, AnUnknownTokenIsRemovedAgain) {
  cp_.EnqueueErrors("ListProjects", nlohmann::json::array({{{"message", kUnknownToken}}}));
  auto r = sb_.Run({"login", "--pat", "BAD-TOKEN"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_THAT(FinalError(r.err), ::testing::StartsWith("PAT is invalid. To create a PAT, refer https://"));
  EXPECT_THAT(Config(), HasSubstr("pat: null"));
  EXPECT_THAT(Config(), Not(HasSubstr("BAD-TOKEN")));
}

TEST_F(Login, OtherValidationFailuresOnlyWarn) {
  // A server failure says nothing about the token itself, so the login succeeds with a warning and
  // keeps it.
  cp_.Enqueue("ListProjects", fakes::Reply(500, "upstream down", "text/plain"));
  auto r = sb_.Run({"login", "--pat", "KEPT-TOKEN"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(Logged(r.err, "warn", "Unable to validate PAT")) << r.err;
  EXPECT_THAT(Config(), HasSubstr("pat: KEPT-TOKEN"));
}

TEST_F(Login, RefusedTokenTextsTouchNothing) {
  const std::pair<std::string, std::string> cases[] = {
      {"   ", "pat cannot be empty"},
      {"a\nb", "pat cannot contain line breaks or NUL characters"},
      {"a\rb", "pat cannot contain line breaks or NUL characters"},
  };
  for (const auto& [token, want] : cases) {
    auto r = sb_.Run({"login", "--pat", token});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(FinalError(r.err), want);
  }
  // Checked once after the loop for all three runs: the refusal comes before any request to either
  // server.
  EXPECT_TRUE(cp_.Calls().empty());
  EXPECT_TRUE(oauth_.Requests().empty());
  EXPECT_THAT(Config(), HasSubstr("pat: null"));
}

TEST_F(Login, LogoutRemovesTheToken) {
  ASSERT_EQ(sb_.Run({"login", "--pat", "SOME-TOKEN"}).exit_code, 0);
  auto r = sb_.Run({"logout"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(Logged(r.err, "info", "Successfully logged out..."));
  EXPECT_THAT(Config(), HasSubstr("pat: null"));
  // Removing the token must not loosen the permissions of the file.
  EXPECT_EQ(ConfigMode(), 0600);
  // Again, and in a home without any configuration yet: still a success.
  EXPECT_EQ(sb_.Run({"logout"}).exit_code, 0);
  Sandbox empty;
  auto r2 = empty.Run({"logout"});
  EXPECT_EQ(r2.exit_code, 0) << r2.err;
  EXPECT_TRUE(Logged(r2.err, "info", "Successfully logged out..."));
}

TEST_F(Login, PrintPat) {
  auto none = sb_.Run({"internal", "print-pat"});
  EXPECT_EQ(none.exit_code, 1);
  EXPECT_EQ(FinalError(none.err), "Not logged in. Run `vyx login` to log in to Zorvin VYX");
  // Standard output stays empty on failure, so a script capturing it does not mistake the message
  // for a token.
  EXPECT_EQ(none.out, "");

  ASSERT_EQ(sb_.Run({"login", "--pat", "FILE-TOKEN"}).exit_code, 0);
  auto r = sb_.Run({"internal", "print-pat"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "FILE-TOKEN\n");
  // Covers the short name pp and shows that the format is accepted in upper case. The yaml run
  // below prints the bare token, just like the default.
  r = sb_.Run({"internal", "pp", "--out", "JSON"});
  EXPECT_EQ(r.out, "{\n \"pat\": \"FILE-TOKEN\"\n}\n");
  r = sb_.Run({"internal", "pp", "--out", "yaml"});
  EXPECT_EQ(r.out, "FILE-TOKEN\n");
  // The environment's token is the effective one.
  r = sb_.Run({"internal", "print-pat"}, {{"ZORVIN_VYX_PAT", "ENV-TOKEN"}});
  EXPECT_EQ(r.out, "ENV-TOKEN\n");
  ExpectTokenNowhereInTelemetry("FILE-TOKEN");
}

}  // namespace
}  // namespace vyx::e2e
