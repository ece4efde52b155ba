/*
 * Checks which environment values replace the compiled package size limit, running each through a
 * scoped variable.
 */
#include "version/settings.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "testutil/testutil.h"
#include "version/build_settings.h"

namespace vyx::version {
namespace {

TEST(HubPackageMaxUnpackedSize, ADevBuildTakesAPositiveWholeNumberFromTheEnvironment) {
  const uint64_t compiled = build::kHubPackageMaxUnpackedSize;
  EXPECT_GT(compiled, 0u);
  struct Case {
    std::optional<std::string> env;
    uint64_t want_dev;
  };
  const Case cases[] = {
      {std::nullopt, compiled}, {"", compiled},          {"1048576", 1048576}, {"1", 1},
      {"0", compiled},          {"-5", compiled},        {"12x", compiled},    {" 12", compiled},
      {"1e6", compiled},        {"99999999999999999999999", compiled},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.env.value_or("(unset)"));
    testutil::ScopedEnv env("ZORVIN_VYX_INTERNAL_HUB_PACKAGE_MAX_UNPACKED_SIZE", c.env);
    // The expectation follows the kind of build under test: in a dev build "1048576" must win over
    // the compiled limit, while in a release build the same row must still give the compiled one.
    EXPECT_EQ(HubPackageMaxUnpackedSize(), IsDevBuild() ? c.want_dev : compiled);
  }
}

}  // namespace
}  // namespace vyx::version
