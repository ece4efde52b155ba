// Fuzz target of calendar versions: any text parses or fails cleanly and keeps its text; the
// update decision between two versions never crashes (whatever the numbers) and never holds both
// ways. The input is split at its first newline into the running and the latest version.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "version/calver.h"

using vyx::version::FromText;
using vyx::version::ParseCalVer;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  size_t nl = text.find('\n');
  std::string a(text.substr(0, nl));
  std::string b(nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1));

  auto parsed = ParseCalVer(a);
  if (parsed.ok() && parsed->CalVer != a) std::abort();
  auto running = FromText(a), latest = FromText(b);
  if (running.GetCLIVersion() != a || latest.GetCLIVersion() != b) std::abort();
  bool up = running.ShouldUpdate(latest), down = latest.ShouldUpdate(running);
  if (up && down) std::abort();
  if (running.ShouldUpdate(running)) std::abort();
  return 0;
}
