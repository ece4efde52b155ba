/*
 * Fetches one page of build or deployment log from the control plane and writes it as text. Both
 * fetch functions put the call through TakePage, which settles the error and turns the entries
 * round. outputBuildLogs takes a page from fetchBuildLogs to parseAndPrintLogEntries and returns
 * nothing, so trouble with the logs cannot change the outcome of the build that asked for them.
 */
#include "commands/resource/connectormanifest/build_logs.h"

#include <algorithm>
#include <chrono>

#include "gql/generated/connectors.h"
#include "platform/json/writer.h"
#include "util/util.h"

namespace vyx::commands::resource::connectormanifest {

namespace gen = gql::generated;

namespace {

template <class Page>
Result<LogPage> TakePage(const Page& page, const Error& err) {
  // The error is checked before the page is touched, so callers may hand over the response of a
  // failed call as it is.
  if (err) return err;
  LogPage out;
  // Reverse iterators turn the order round while copying: entries 3, 2, 1 become 1, 2, 3.
  out.Entries.assign(page.entries.rbegin(), page.entries.rend());
  out.NextPageToken = page.page_token;
  return out;
}

std::string Now() { return FormatLogTime(gql::Instant::FromTimePoint(std::chrono::system_clock::now())); }

}  // namespace

std::string FormatLogTime(const gql::Instant& t) { return t.UTC().String(); }

Result<LogPage> fetchBuildLogs(const util::ControlPlane& api, const std::string& start, const std::string& page_token,
                               const platform::uuid::UUID& deployment_id) {
  auto [resp, err] = api.Call("", gen::GetBuildLogs, deployment_id, start, Now(), page_token);
  return TakePage(resp.connector_buildLogs, err);
}

Result<LogPage> fetchDeployLogs(const util::ControlPlane& api, const std::string& start, const std::string& page_token,
                                const platform::uuid::UUID& deployment_id) {
  auto [resp, err] = api.Call("", gen::GetDeployLogs, deployment_id, start, Now(), page_token);
  return TakePage(resp.connector_deployLogs, err);
}

Error parseAndPrintLogEntries(std::ostream& out, const std::vector<common::Maybe<gql::JSONObject>>& entries) {
  for (const auto& entry : entries) {
    auto [obj, present] = entry.Unwrap();
    if (!present || obj.is_null()) continue;
    std::string timestamp;
    // A timestamp that is not text is written in its JSON form, so the number 5 prints as 5.
    // Without a timestamp the line begins with the colon.
    if (auto t = obj.find("timestamp"); t != obj.end()) timestamp = t->is_string() ? t->get<std::string>() : t->dump();
    platform::json::Writer w(0);
    auto p = obj.find("payload");
    if (Error err = w.Value(p == obj.end() ? gql::JSONObject() : *p)) {
      return common::Errorf("unable to parse log to json :{}", err);
    }
    out << timestamp << ":\t" << w.str() << "\n";
  }
  out.flush();
  return nullptr;
}

void outputBuildLogs(const util::ControlPlane& api, const util::Printer& out, platform::term::Spinner* spinner,
                     const std::optional<platform::uuid::UUID>& build_id, const std::optional<gql::Instant>& created_at) {
  // An endpoints build has neither id nor creation time, so it leaves here with no request and the
  // spinner untouched.
  if (!build_id || !created_at) return;
  auto page = fetchBuildLogs(api, FormatLogTime(*created_at), "", *build_id);
  // The spinner stops once the reply is in and before the first entry is written, so its drawing
  // does not mix with the log lines.
  if (spinner) spinner->Stop();
  if (!page) {
    if (common::TextOf(page.error()).find("fetching logs is not supported") != std::string::npos) return;
    if (out.Log) out.Log->Error().Err(page.error()).Msg("Unable to fetch ConnectorBuild logs");
    return;
  }
  if (Error err = parseAndPrintLogEntries(*out.Out, page->Entries)) {
    if (out.Log) out.Log->Error().Err(err).Msg("Unable to print ConnectorBuild logs");
  }
}

}  // namespace vyx::commands::resource::connectormanifest
