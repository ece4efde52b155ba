#include "platform/proc/browser.h"

#include <cctype>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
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

Error OpenURL(std::string_view url, std::chrono::milliseconds wait) {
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
  // it is reaped whenever it ends and never killed on our account, and hear of its end here for a
  // short while only.
  struct Outcome {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<Error> err;  // set when the opener has ended
  };
  auto outcome = std::make_shared<Outcome>();
  std::thread([c = std::move(*child), outcome]() mutable {
    auto st = c.Wait();
    Error err = st.ok() ? StatusError(*st) : st.error();
    std::lock_guard lk(outcome->mu);
    outcome->err = err;
    outcome->cv.notify_all();
  }).detach();
  std::unique_lock lk(outcome->mu);
  if (!outcome->cv.wait_for(lk, wait, [&] { return outcome->err.has_value(); })) return nullptr;
  if (*outcome->err) return common::Errorf("xdg-open: {}", *outcome->err);
  return nullptr;
}

}  // namespace vyx::platform::proc
