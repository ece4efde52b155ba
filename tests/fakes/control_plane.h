// A loopback fake of the control plane: the GraphQL endpoint "POST /v1/graphql" and the upload
// target "PUT /upload/<id>" whose address GetFileUploadURL hands out.
//
// It dispatches on the envelope's "operationName" and answers, per operation, from a queue of
// canned answers (status, body, delay), else with a sensible default "data" for each of the 24
// operations. A request whose "query" is not the operation's document text, or that names no
// known operation, gets a GraphQL error. Every request is recorded with its headers and body.
//
//   fakes::ControlPlane cp;
//   cp.Start();
//   cp.EnqueueData("GetConnectorDeployment", {{"connector_deployment_by_pk", {{"status", "building"}}}});
//   ... ZORVIN_VYX_CONTROL_PLANE_HOST=cp.URL() ...
//   auto calls = cp.Calls("CreateBuild");
#pragma once

#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fakes/recording_server.h"

namespace vyx::fakes {

// One GraphQL request as the fake saw it.
struct GraphQLCall {
  std::string operationName;
  nlohmann::ordered_json body;  // the envelope, member order kept (null when not JSON)
  RecordedRequest request;      // headers and raw body

  bool HasVariables() const { return body.is_object() && body.contains("variables"); }
  const nlohmann::ordered_json& Variables() const;
};

class ControlPlane {
 public:
  // A UUID the default answers use for every identifier.
  static constexpr const char* kDefaultUUID = "5a0c3c1e-8d1f-4f0a-9b7e-2f6d1c9e4a10";
  // The time the default answers use for every creation and update time.
  static constexpr const char* kDefaultTime = "2025-01-02T03:04:05.123Z";

  ControlPlane();
  // Starts listening on 127.0.0.1; returns the port.
  int Start();
  void Stop() { server_.Stop(); }

  // The control_plane_host value: "http://127.0.0.1:PORT".
  std::string URL() const { return server_.URL(); }
  // URL() + "/v1/graphql".
  std::string GraphQLURL() const { return URL() + "/v1/graphql"; }

  // Queues a whole answer for the next request of `operation`.
  void Enqueue(const std::string& operation, Reply r);
  // Queues a 200 answer {"data": data}.
  void EnqueueData(const std::string& operation, nlohmann::json data);
  // Queues a 200 answer {"data": data, "errors": errors}; a null `data` is left out.
  void EnqueueErrors(const std::string& operation, nlohmann::json errors, nlohmann::json data = nullptr);

  // The names of the 24 operations the fake knows.
  static const std::vector<std::string>& Operations();
  // What the fake answers as "data" for `operation` when its queue is empty; `base` is the fake's
  // URL, which the upload address starts with. Null for an unknown operation.
  static nlohmann::json DefaultData(const std::string& operation, const std::string& base);

  // The GraphQL requests so far, in arrival order (all, or those of one operation).
  std::vector<GraphQLCall> Calls() const;
  std::vector<GraphQLCall> Calls(const std::string& operation) const;
  // The PUT requests to the upload target.
  std::vector<RecordedRequest> Uploads() const;
  bool WaitForRequests(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const {
    return server_.WaitForRequests(n, timeout);
  }
  RecordingServer& server() { return server_; }

 private:
  Reply answer(const RecordedRequest& req);

  mutable std::mutex mu_;
  std::map<std::string, std::deque<Reply>> queues_;
  // Last, so that it stops (and its handlers end) before the queues they use are gone.
  RecordingServer server_;
};

}  // namespace vyx::fakes
