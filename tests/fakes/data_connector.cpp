/*
 * Serves two replaceable replies, schema and capabilities, through a single default handler. The
 * setters and the handler share a mutex, so a test can swap a reply while the server runs, and the
 * next request sees it whole.
 */
#include "fakes/data_connector.h"

#include <string_view>

namespace vyx::fakes {

const char* const DataConnector::kSchema =
    R"({"scalar_types":{"Int":{"aggregate_functions":{},"comparison_operators":{}}},)"
    R"("object_types":{"album":{"fields":{"id":{"type":{"type":"named","name":"Int"}}}}},)"
    R"("collections":[{"name":"album","arguments":{},"type":"album","uniqueness_constraints":{},)"
    R"("foreign_keys":{}}],"functions":[],"procedures":[]})";
const char* const DataConnector::kCapabilities = R"({"version":"0.1.0","capabilities":{"query":{},"mutation":{}}})";

DataConnector::DataConnector() : schema_(200, kSchema), capabilities_(200, kCapabilities) {
  // Matched on the end of the path, so that a base address ending in "/" ("//schema") is served too.
  server_.SetDefault([this](const RecordedRequest& r) {
    auto ends_with = [&](std::string_view suffix) {
      // The size test comes first because the subtraction is unsigned and would wrap on a short
      // path. For "//schema" (8) and "/schema" (7) the comparison starts at 1 and matches.
      return r.path.size() >= suffix.size() && r.path.compare(r.path.size() - suffix.size(), suffix.size(), suffix) == 0;
    };
    std::lock_guard<std::mutex> lock(mu_);
    // The reply is copied while the lock is held, so a later SetSchema cannot alter it.
    if (r.method == "GET" && ends_with("/schema")) return schema_;
    if (r.method == "GET" && ends_with("/capabilities")) return capabilities_;
    return Reply{404, "not found", "text/plain"};
  });
}

void DataConnector::SetSchema(Reply r) {
  std::lock_guard<std::mutex> lock(mu_);
  schema_ = std::move(r);
}

void DataConnector::SetCapabilities(Reply r) {
  std::lock_guard<std::mutex> lock(mu_);
  capabilities_ = std::move(r);
}

}  // namespace vyx::fakes
