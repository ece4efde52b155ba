// Fuzz target of semantic versions and constraints: any text parses or fails cleanly; a parsed
// version's canonical text parses back to an equal version, precedence is a consistent order, and
// a constraint check never crashes. The input is split at its first newline: a version text, then
// a constraint text (and a second version to order against the first).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/semver/semver.h"

namespace semver = vyx::platform::semver;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  size_t nl = text.find('\n');
  std::string_view first = text.substr(0, nl);
  std::string_view rest = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);

  auto v = semver::Parse(first);
  if (v.ok()) {
    auto again = semver::Parse(v->String());
    if (!again.ok() || again->String() != v->String() || again->Compare(*v) != 0) std::abort();
    if (v->Original() != first) std::abort();
  }
  auto c = semver::ParseConstraint(rest);
  if (c.ok() && v.ok()) (void)c->Check(*v);
  auto w = semver::Parse(rest);
  if (v.ok() && w.ok()) {
    int a = v->Compare(*w), b = w->Compare(*v);
    if ((a < 0) != (b > 0) || (a == 0) != (b == 0)) std::abort();
  }
  if (c.ok() && w.ok()) (void)c->Check(*w);
  return 0;
}
