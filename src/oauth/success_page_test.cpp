#include "oauth/success_page.h"

#include <gtest/gtest.h>

#include <string>

namespace vyx::oauth {
namespace {

TEST(SuccessPage, HasItsTextsAndLoadsNothingFromElsewhere) {
  std::string page(SuccessPage());
  EXPECT_NE(page.find("<title>Login Successful</title>"), std::string::npos);
  EXPECT_NE(page.find("<h1>Login Successful</h1>"), std::string::npos);
  EXPECT_NE(page.find("You may now close this tab and continue using the CLI"), std::string::npos);
  // No outside address, stylesheet import, script or external resource of any kind.
  for (const char* bad : {"http:", "https:", "//", "@import", "url(", "<script", "src=", "<link rel=\"stylesheet\""}) {
    EXPECT_EQ(page.find(bad), std::string::npos) << bad;
  }
}

}  // namespace
}  // namespace vyx::oauth
