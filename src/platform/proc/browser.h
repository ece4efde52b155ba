// Opening a web address in the user's default browser.
#pragma once

#include <string_view>

#include "common/errors.h"

namespace vyx::platform::proc {

// Asks the system to open `url` (an http or https address) in the default browser and returns as
// soon as the opener has been started; it neither waits for the opener nor depends on it staying
// alive. The opener is `xdg-open`, found on PATH and started directly with the URL as its one
// argument (no shell, so '&', ';' or quotes in the URL stay part of it), with its standard streams
// on /dev/null; it is reaped in the background whenever it ends. Fails when the URL is not an
// http(s) address or the opener cannot be found or started.
Error OpenURL(std::string_view url);

}  // namespace vyx::platform::proc
