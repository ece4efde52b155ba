// Opening a web address in the user's default browser.
#pragma once

#include <chrono>
#include <string_view>

#include "common/base/errors.h"

namespace vyx::platform::proc {

// How long OpenURL waits for the opener to end before it counts the opener as successful.
inline constexpr std::chrono::milliseconds kOpenerWait{3000};

// Asks the system to open `url` (an http or https address) in the default browser. The opener is
// `xdg-open`, found on PATH and started directly with the URL as its one argument (no shell, so
// '&', ';' or quotes in the URL stay part of it), with its standard streams on /dev/null. OpenURL
// waits for the opener's end for at most `wait`: an opener that fails within that time fails the
// call; one still running afterwards counts as success and is left to run (it is reaped in the
// background whenever it ends, never killed on our account). Also fails when the URL is not an
// http(s) address or the opener cannot be found or started.
Error OpenURL(std::string_view url, std::chrono::milliseconds wait = kOpenerWait);

}  // namespace vyx::platform::proc
