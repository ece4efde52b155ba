// The fixture of the command tests: a control-plane fake, captured output and a telemetry event
// that sends nothing, from which a test fills a command's options record directly.
//
//   TEST_F(CommandFixture, ...) {
//     GetOptions o{"op", "p", Printer("json"), API(), "https://console"};
//     ASSERT_EQ(RunGet(o), nullptr);
//     EXPECT_EQ(out.str(), ...);
//   }
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "common/httpc.h"
#include "common/logger.h"
#include "fakes/control_plane.h"
#include "gql/http_client.h"
#include "pkg/telemetry/telemetry.h"
#include "util/control_plane.h"
#include "util/printer.h"

namespace vyx::testutil {

// The text of the invalid-session error.
inline constexpr char kInvalidSession[] = "Invalid user session. Login with `vyx login` to continue.";

class CommandFixture : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_GT(cp.Start(), 0); }

  // A client of the fake with a token, and no spinner.
  util::ControlPlane API() {
    auto http = common::PrepareQuarnHttpClient("tok-1", "", false, 30);
    EXPECT_TRUE(http.ok()) << common::TextOf(http.error());
    return util::ControlPlane{platform::runctx::Background(), gql::NewClient(cp.GraphQLURL(), "POST", *http), nullptr};
  }
  // Prints to `out`, logs to `log_out`.
  util::Printer Printer(std::string format) { return util::Printer{&out, std::move(format), &log}; }
  // The answer of a refused token for the next request of `operation`.
  void RefuseToken(const std::string& operation) {
    cp.EnqueueErrors(operation, {{{"message", "Authentication hook unauthorized this request"}}});
  }
  // The key `key` of the payload of `event` (null when absent).
  nlohmann::json Recorded(const std::string& key) const {
    return event->Data()["payload"].value(key, nlohmann::json());
  }

  fakes::ControlPlane cp;
  std::ostringstream out;
  std::ostringstream log_out;
  common::Logger log{log_out, common::Logger::Format::Json};
  // A run's telemetry event whose configuration is turned off.
  std::shared_ptr<pkg::telemetry::CliEvent> event = std::make_shared<pkg::telemetry::CliEvent>(
      std::make_shared<pkg::telemetry::Config>("dev", platform::uuid::UUID(), true, common::Logger()));
};

}  // namespace vyx::testutil
