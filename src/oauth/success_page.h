// The page the browser shows once its redirect has reached the login listener.
#pragma once

#include <string_view>

namespace vyx::oauth {

// A self-contained HTML document (UTF-8): it loads nothing from any other host.
std::string_view SuccessPage();

}  // namespace vyx::oauth
