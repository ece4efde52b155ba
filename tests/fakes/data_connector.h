// A loopback data connector: answers "GET .../schema" and "GET .../capabilities" with the replies a test
// set (a small valid schema and capabilities by default) and records every request.
//
//   fakes::DataConnector connector;
//   connector.SetSchema(fakes::Reply{404, "gone", "text/plain"});
//   connector.Start();
//   ... a link whose singleUrl is connector.URL() ...
//   connector.Requests()[0].Header("Authorization")
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "fakes/recording_server.h"

namespace vyx::fakes {

class DataConnector {
 public:
  // A schema with one scalar type and one collection, and capabilities of version "0.1.0".
  static const char* const kSchema;
  static const char* const kCapabilities;

  DataConnector();

  void SetSchema(Reply r);
  void SetCapabilities(Reply r);

  int Start() { return server_.Start(); }
  void Stop() { server_.Stop(); }
  std::string URL() const { return server_.URL(); }
  std::vector<RecordedRequest> Requests() const { return server_.Requests(); }
  size_t RequestCount() const { return server_.RequestCount(); }
  void ClearRequests() { server_.ClearRequests(); }

 private:
  mutable std::mutex mu_;
  Reply schema_;
  Reply capabilities_;
  RecordingServer server_;
};

}  // namespace vyx::fakes
