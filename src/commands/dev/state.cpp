/*
 * Gathers the connector URLs that a supergraph build needs and brings the end of a run to one
 * waiting caller. panicRecoverer turns an exception from a task into a devError and puts it in the
 * StopMailbox, where signals arrive in a slot of their own. Both slots share one mutex and
 * condition variable, and each keeps its first value.
 */
#include "commands/dev/state.h"

#include <chrono>

#include "platform/crashreport/crashreport.h"
#include "platform/crashreport/terminate.h"
#include "util/timefmt.h"

namespace vyx::commands::dev {

const char kCrashText[] =
    "VYX CLI had a problem and crashed. We have received a crash report and are working on the fix";

ManifestRefTable ReplacementsOf(const ConnectorMap& m) {
  ManifestRefTable out;
  for (const auto& [id, details] : m) {
    if (!details.buildResult || !details.buildResult->BuildURL) continue;
    const auto& url = *details.buildResult->BuildURL;
    out[{id.subgraphName, id.connectorLinkName}] =
        common::metadata::DataConnectorURLV1{url.SingleURL, url.ReadWriteUrls};
  }
  return out;
}

void StopMailbox::PutError(devError e) {
  {
    std::lock_guard lock(mu_);
    if (error_) return;
    error_ = std::move(e);
  }
  cv_.notify_all();
}

void StopMailbox::PutSignal(int sig) {
  {
    std::lock_guard lock(mu_);
    if (signal_) return;
    signal_ = sig;
  }
  cv_.notify_all();
}

StopMailbox::Stop StopMailbox::Wait(std::chrono::milliseconds grace) {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return signal_ || error_; });
  // Waiting releases the lock, so PutSignal can still fill its slot during the grace time. A
  // signal that is already there skips this wait, and the returned Stop may carry both a signal
  // and an error.
  if (!signal_) cv_.wait_for(lock, grace, [&] { return signal_.has_value(); });
  return Stop{signal_, error_};
}

void panicRecoverer(StopMailbox& mailbox, const std::function<void()>& body) {
  try {
    body();
  } catch (...) {
    auto crash = platform::crashreport::DescribeCurrentException();
    mailbox.PutError(devError{common::New(kCrashText),
                              pkg::context::InternalPanic{crash.message, platform::crashreport::CurrentStackTrace()}});
  }
}

std::string buildDescription() {
  auto now = gql::Instant::FromTimePoint(std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
  return "Dev build - " + util::FormatRFC1123(util::InLocalZone(now));
}

}  // namespace vyx::commands::dev
