#include "platform/proc/browser.h"

#include <cctype>
#include <string>
#include <thread>

#include "platform/proc/proc.h"

namespace vyx::platform::proc {

namespace {
bool HasPrefixFold(std::string_view s, std::string_view prefix) {
  if (s.size() <= prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  }
  return true;
}
}  // namespace

Error OpenURL(std::string_view url) {
  if (!(HasPrefixFold(url, "http://") || HasPrefixFold(url, "https://")) || url.find('\0') != std::string_view::npos) {
    return common::New("not a web address");
  }
  auto path = LookPath("xdg-open");
  if (!path.ok()) return path.error();
  Spec spec;
  spec.path = *path;
  spec.args = {std::string(url)};
  spec.in = spec.out = spec.err = Stdio::Null;
  auto child = Start(std::move(spec));
  if (!child.ok()) return child.error();
  // The opener may run as long as the browser it starts: wait for it on a thread of its own, so
  // it is reaped whenever it ends and never killed on our account.
  std::thread([c = std::move(*child)]() mutable { (void)c.Wait(); }).detach();
  return nullptr;
}

}  // namespace vyx::platform::proc
