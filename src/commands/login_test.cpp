#include "commands/login.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <sstream>

#include "commands/internal/internal.h"
#include "fakes/control_plane.h"
#include "pkg/context/context.h"
#include "testutil/testutil.h"

namespace vyx::commands {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// A prepared context in a temporary HOME whose control plane is the loopback fake.
class ValidatePatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cp_.Start();
    env_.emplace_back("HOME", home_.path());
    env_.emplace_back("ZORVIN_VYX_PAT", std::nullopt);
    env_.emplace_back("ZORVIN_VYX_CONTROL_PLANE_HOST", cp_.URL());
    env_.emplace_back("ZORVIN_VYX_ENABLE_TELEMETRY", "false");
    ec_ = pkg::context::ExecutionContext::New({"vyx"}, out_, err_, in_);
    ASSERT_EQ(ec_->Prepare(), nullptr);
  }
  void TearDown() override {
    ec_.reset();
    while (!env_.empty()) env_.pop_back();
  }

  testutil::TempDir home_;
  std::deque<testutil::ScopedEnv> env_;
  fakes::ControlPlane cp_;
  std::ostringstream out_, err_;
  std::istringstream in_;
  std::unique_ptr<pkg::context::ExecutionContext> ec_;
};

TEST_F(ValidatePatTest, UnknownTokenWarnsOutsideProdBuilds) {
  const nlohmann::json unknown = nlohmann::json::array({{{"message", "field 'vyx_projects' not found in type: 'query_root'"}}});
  for (const std::string build : {"Staging", "Local", "Prod"}) {
    cp_.EnqueueErrors("ListProjects", unknown);
    err_.str("");
    ASSERT_EQ(ec_->Login("T1"), nullptr);
    Error err = ValidatePat(ec_.get(), "T1", build);
    ASSERT_NE(err, nullptr);
    EXPECT_THAT(TextOf(err), ::testing::StartsWith("PAT is invalid. To create a PAT, refer https://"));
    const std::string warning = "You are using " + build + " CLI. Use PAT from " + build + " environment";
    if (build == "Prod") {
      EXPECT_THAT(err_.str(), Not(HasSubstr("You are using")));
    } else {
      EXPECT_THAT(err_.str(), HasSubstr(warning)) << err_.str();
    }
  }
}

TEST_F(ValidatePatTest, OtherFailuresOnlyWarnAndTheTokenInUseIsTheOneGiven) {
  ASSERT_EQ(ec_->Login("tok-given-only"), nullptr);
  cp_.EnqueueErrors("ListProjects", nlohmann::json::array({{{"message", "Authentication hook unauthorized this request"}}}));
  EXPECT_EQ(ValidatePat(ec_.get(), "tok-given-only", "Prod"), nullptr);
  EXPECT_THAT(err_.str(), HasSubstr("Unable to validate PAT"));
  EXPECT_THAT(err_.str(), Not(HasSubstr("tok-given-only")));  // no log line shows the token

  // The environment's token would win in later runs: the stored one is still what gets checked,
  // with a warning about the override.
  testutil::ScopedEnv env("ZORVIN_VYX_PAT", "ENV");
  err_.str("");
  EXPECT_EQ(ValidatePat(ec_.get(), "tok-given-only", "Prod"), nullptr);
  auto calls = cp_.Calls("ListProjects");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].request.Header("Authorization"), "pat tok-given-only");
  EXPECT_THAT(err_.str(), HasSubstr("ZORVIN_VYX_PAT"));
  EXPECT_EQ(ec_->GlobalConfig->PAT, "ENV");  // the context was prepared again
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
