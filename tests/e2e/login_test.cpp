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

constexpr const char kUnknownToken[] = "field 'vyx_projects' not found in type: 'query_root'";

// The stderr lines that are JSON log lines, as (level, message).
std::vector<std::pair<std::string, std::string>> LogLines(const std::string& err) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t pos = 0;
  while (pos < err.size()) {
    size_t nl = err.find('\n', pos);
    if (nl == std::string::npos) nl = err.size();
    auto j = nlohmann::json::parse(err.substr(pos, nl - pos), nullptr, false);
    if (j.is_object() && j.contains("level")) out.emplace_back(j.value("level", ""), j.value("message", ""));
    pos = nl + 1;
  }
  return out;
}

bool Logged(const std::string& err, const std::string& level, const std::string& message) {
  for (const auto& [l, m] : LogLines(err)) {
    if (l == level && m == message) return true;
  }
  return false;
}

// The failure the entry reports: the last log line.
std::string FinalError(const std::string& err) {
  auto lines = LogLines(err);
  if (lines.empty() || lines.back().first != "error") return "<no final error line>";
  return lines.back().second;
}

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
    testutil::WriteFile(bin_ + "/xdg-open", "#!/bin/sh\nprintf '%s' \"$1\" > " + bin_ + "/url.tmp && mv " + bin_ +
                                                "/url.tmp " + bin_ + "/url\n");
    ::chmod((bin_ + "/xdg-open").c_str(), 0755);
    sb_.env["PATH"] = bin_ + ":" + sb_.env["PATH"];
  }

  // Runs vyx; meanwhile waits for the opener's URL and fetches it like a browser.
  VyxResult RunWithBrowser(const std::vector<std::string>& args, const std::map<std::string, std::string>& extra = {}) {
    auto run = std::async(std::launch::async, [&] { return sb_.Run(args, extra); });
    std::string url_file = bin_ + "/url";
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
  int ConfigMode() const {
    struct stat st {};
    if (::stat(ConfigFile().c_str(), &st) != 0) return -1;
    return st.st_mode & 0777;
  }
  void ExpectTokenNowhereInTelemetry(const std::string& token) {
    for (const auto& post : sb_.TelemetryPosts()) EXPECT_THAT(post.dump(), Not(HasSubstr(token)));
  }

  Sandbox sb_;
  fakes::ControlPlane cp_;
  fakes::FakeOAuthServer oauth_;
  std::string bin_ = sb_.home.path() + "/fakebin";
  std::string url_;
  int browser_status_ = 0;
};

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
  EXPECT_EQ(none.out, "");

  ASSERT_EQ(sb_.Run({"login", "--pat", "FILE-TOKEN"}).exit_code, 0);
  auto r = sb_.Run({"internal", "print-pat"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "FILE-TOKEN\n");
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
