/*
 * Answers GraphQL posts from memory. The route set up in the constructor hands each post to
 * answer(), which checks the envelope and then picks a queued reply or a built-in default. Tests
 * fill the queues while server threads drain them, so a mutex guards that shared state. The
 * request log belongs to the server; Calls() and Uploads() filter it afresh each time and keep
 * nothing themselves.
 */
#include "fakes/control_plane.h"

#include <fmt/format.h>

#include "gql/generated/operations.h"

namespace vyx::fakes {
namespace {

using nlohmann::json;

// The explicit json::array keeps the single error inside a list: message "x" gives
// {"errors":[{"message":"x"}]}.
json ErrorsBody(const std::string& message) { return json{{"errors", json::array({json{{"message", message}}})}}; }

// Matches the name exactly, case included. The result points into the table behind
// AllOperations(), so the caller must not free it, and null means the name is not in the table.
const gql::generated::OperationDocument* FindOperation(const std::string& name) {
  for (const auto& op : gql::generated::AllOperations()) {
    if (name == op.name) return &op;
  }
  return nullptr;
}

}  // namespace

// Returns a reference in both cases: to a shared static null when the envelope has no variables,
// else into this call's own body, which must therefore outlive the use of the result.
const nlohmann::ordered_json& GraphQLCall::Variables() const {
  static const nlohmann::ordered_json kNull;
  if (!HasVariables()) return kNull;
  return body.at("variables");
}

ControlPlane::ControlPlane() {
  server_.Handle("POST", "/v1/graphql", [this](const RecordedRequest& r) { return answer(r); });
  server_.SetDefault([](const RecordedRequest& r) {
    // rfind with position 0 can match only at the start, so "/upload/abc" is accepted and
    // "/x/upload/abc" gets the 404.
    if (r.method == "PUT" && r.path.rfind("/upload/", 0) == 0) return Reply{200, "", "text/plain"};
    return Reply{404, "404 page not found", "text/plain"};
  });
}

int ControlPlane::Start() { return server_.Start(); }

// The name is not checked against the known operations. answer() looks in the queues before it
// rejects an unknown name, so a reply queued for one is still served.
void ControlPlane::Enqueue(const std::string& operation, Reply r) {
  std::lock_guard lk(mu_);
  queues_[operation].push_back(std::move(r));
}

// Null data is sent as "data": null here, whereas EnqueueErrors drops the member.
void ControlPlane::EnqueueData(const std::string& operation, nlohmann::json data) {
  Enqueue(operation, Reply{200, json{{"data", std::move(data)}}.dump()});
}

void ControlPlane::EnqueueErrors(const std::string& operation, nlohmann::json errors, nlohmann::json data) {
  json body = json::object();
  if (!data.is_null()) body["data"] = std::move(data);
  body["errors"] = std::move(errors);
  Enqueue(operation, Reply{200, body.dump()});
}

// The order of the checks matters: a request with a bad envelope or the wrong query text is
// refused before the queues are touched, so it does not use up a reply meant for a later request.
// Only a body that is not a JSON object gets status 400; the other refusals are status 200 with an
// "errors" list.
Reply ControlPlane::answer(const RecordedRequest& req) {
  // With exceptions turned off, a parse failure yields a discarded value, which the next line
  // tests.
  nlohmann::ordered_json env = nlohmann::ordered_json::parse(req.body, nullptr, false);
  if (env.is_discarded() || !env.is_object()) return Reply{400, ErrorsBody("request body is not a JSON object").dump()};
  auto name = env.find("operationName");
  if (name == env.end() || !name->is_string()) return Reply{200, ErrorsBody("no operationName in the request").dump()};
  const std::string op = name->get<std::string>();
  const auto* known = FindOperation(op);
  if (known) {
    auto query = env.find("query");
    // The text must be equal byte for byte; even a change in white space is refused.
    if (query == env.end() || !query->is_string() || query->get<std::string>() != known->document) {
      return Reply{200, ErrorsBody(fmt::format("query of {} is not its document text", op)).dump()};
    }
  }
  {
    // The lock covers only the lookup and removal. The reply is moved out before pop_front
    // destroys its slot, and an emptied queue stays in the map, hence the empty() test.
    std::lock_guard lk(mu_);
    auto q = queues_.find(op);
    if (q != queues_.end() && !q->second.empty()) {
      Reply r = std::move(q->second.front());
      q->second.pop_front();
      return r;
    }
  }
  // The {:?} format puts the name in quotes and escapes it, so odd characters stay visible in the
  // message.
  if (!known) return Reply{200, ErrorsBody(fmt::format("unknown operation {:?}", op)).dump()};
  return Reply{200, json{{"data", DefaultData(op, URL())}}.dump()};
}

// Built once, on the first call, in the order of AllOperations(); later calls return the same
// vector.
const std::vector<std::string>& ControlPlane::Operations() {
  static const std::vector<std::string> kNames = [] {
    std::vector<std::string> v;
    for (const auto& op : gql::generated::AllOperations()) v.emplace_back(op.name);
    return v;
  }();
  return kNames;
}

// Each branch returns an object keyed by the top-level field of that operation's answer. A braced
// list of name and value pairs becomes a JSON object, so lists are spelled json::array to keep
// them arrays. The lambdas build the row shapes that several operations share.
json ControlPlane::DefaultData(const std::string& op, const std::string& base) {
  const std::string U = kDefaultUUID;
  const std::string T = kDefaultTime;
  auto build = [&] {
    return json{{"created_at", T},
                {"description", nullptr},
                {"id", U},
                {"version", "v1"},
                {"environment", {{"name", "default"}}},
                {"fqdn", "p.fake"},
                {"isApplied", json::array({json{{"name", "default"}}})}};
  };
  auto subgraph = [&] { return json{{"created_at", T}, {"description", nullptr}, {"name", "app"}}; };
  auto version = json{{"name", "pg"}, {"namespace", "zorvin"}, {"version", "v1"}};
  auto deployment = [&] {
    return json{{"id", U},
                {"created_at", T},
                {"name", "c"},
                {"urls", {{"read", "https://r"}, {"write", "https://w"}}},
                {"url", nullptr},
                {"status", "deploy_success"},
                {"connector_version", version}};
  };
  auto logs = [&] {
    // The second entry is null on purpose of the data shape: a reader of the logs has to cope with
    // null entries as well as real ones.
    return json{{"entries", json::array({json{{"timestamp", T}, {"payload", "line"}}, nullptr})}, {"page_token", ""}};
  };

  if (op == "ApplyBuild") {
    return {
        {"vyxApplyMetadata", {{"graphql_api_endpoint", "https://api.fake/graphql"}, {"build", {{"version", "v1"}}}}}};
  }
  if (op == "CreateBuild") {
    return {{"vyxCreateBuild",
             {{"build_id", U},
              {"build_version", "v1"},
              {"graphql_api_endpoint", "https://api.fake/graphql"},
              {"metadata", ""},
              {"build",
               {{"fqdn", "p.fake"},
                {"environment", {{"id", U}, {"name", "default"}}},
                {"description", nullptr},
                {"project", {{"id", U}, {"name", "p"}}}}}}}};
  }
  if (op == "DeleteBuild") return {{"vyxDeleteBuild", {{"message", "success"}}}};
  if (op == "DescribeBuild") return {{"vyx_build", json::array({build()})}};
  if (op == "ListBuildsByProjectName") return {{"builds", json::array({build()})}};
  if (op == "CreateProject") return {{"vyxCreateProject", {{"id", U}, {"name", "proj-1"}}}};
  if (op == "CreateSubgraph") return {{"vyxCreateSubgraph", {{"id", U}, {"name", "app"}, {"project_id", U}}}};
  if (op == "DeleteProject") return {{"vyxDeleteProject", {{"message", "success"}}}};
  if (op == "DeleteSubgraph") return {{"vyxDeleteSubgraph", {{"message", "success"}}}};
  if (op == "DescribeProject") {
    return {{"vyx_projects",
             json::array({json{{"id", U},
                               {"name", "p"},
                               {"builds_aggregate", {{"aggregate", {{"count", 2}}}}},
                               {"environments", json::array({json{{"name", "default"}, {"fqdn", "p.fake"}}})},
                               {"created_at", T},
                               {"updated_at", T},
                               {"owner", {{"email", "a@b.c"}}}}})}};
  }
  if (op == "DescribeSubgraph" || op == "ListSubgraph") return {{"vyx_subgraph", json::array({subgraph()})}};
  if (op == "ListProjects") return {{"vyx_projects", json::array({json{{"id", U}, {"name", "p"}, {"created_at", T}}})}};
  if (op == "CreatePAT") {
    return {{"createPersonalAccessToken",
             {{"id", U},
              {"description", "Auto Generated PAT for CLI Access"},
              {"is_active", true},
              {"token", "PAT-NEW"},
              {"user_id", U}}}};
  }
  if (op == "DeployConnector") return {{"connector_deploy", {{"deployment_id", U}, {"status", "queued"}}}};
  if (op == "GetAllAvailableConnectors") {
    return {{"connector_hub_registry_connector_version",
             json::array({json{{"name", "pg"}, {"namespace", "zorvin"}, {"version", "v1.2.0"}}})}};
  }
  if (op == "GetBuildLogs") return {{"connector_buildLogs", logs()}};
  if (op == "GetDeployLogs") return {{"connector_deployLogs", logs()}};
  if (op == "GetConnectorBuildDetailsByBuildId") {
    json d = deployment();
    // Only this lookup adds "schema" to the shared deployment row; the list answers below go
    // without it.
    d["schema"] = json::object();
    return {{"connector_deployment_by_pk", d}};
  }
  if (op == "GetConnectorBuildDetailsByConnectorManifest" || op == "GetConnectorBuildsDetailsByProject") {
    return {{"connector_deployment", json::array({deployment()})}};
  }
  // Here "url" is set and "urls" is null, the reverse of deployment(), so the two answers exercise
  // both forms of address.
  if (op == "GetConnectorDeployment") {
    return {{"connector_deployment_by_pk",
             {{"id", U},
              {"created_at", T},
              {"schema", nullptr},
              {"urls", nullptr},
              {"url", "https://c"},
              {"status", "deploy_success"},
              {"message", nullptr}}}};
  }
  if (op == "GetFileUploadURL") {
    return {{"connector_getFileUploadURL", {{"file_id", U}, {"upload_url", base + "/upload/" + U}}}};
  }
  if (op == "GetResourceIds") {
    // Project, environment and subgraph all carry the same id, so a test that must tell them apart
    // has to queue its own answer.
    return {{"vyx_projects_aggregate",
             {{"nodes", json::array({json{{"id", U},
                                          {"name", "p"},
                                          {"environments", json::array({json{{"id", U}, {"name", "default"}}})},
                                          {"subgraphs", json::array({json{{"id", U}, {"name", "app"}}})}}})}}}};
  }
  // A known operation that has no branch above would be answered with "data": null, so a new
  // operation needs a branch here.
  return nullptr;
}

// Lists refused requests too, since it reads the server's log and not the outcome of answer(). An
// unreadable body becomes null, and operationName stays empty when it is absent or not a string.
std::vector<GraphQLCall> ControlPlane::Calls() const {
  std::vector<GraphQLCall> out;
  for (const RecordedRequest& r : server_.Requests()) {
    if (r.method != "POST" || r.path != "/v1/graphql") continue;
    GraphQLCall c;
    c.request = r;
    c.body = nlohmann::ordered_json::parse(r.body, nullptr, false);
    if (c.body.is_discarded()) c.body = nullptr;
    if (c.body.is_object()) {
      auto n = c.body.find("operationName");
      if (n != c.body.end() && n->is_string()) c.operationName = n->get<std::string>();
    }
    out.push_back(std::move(c));
  }
  return out;
}

std::vector<GraphQLCall> ControlPlane::Calls(const std::string& operation) const {
  std::vector<GraphQLCall> out;
  // Calls() returns a temporary that lives until the loop ends, so its elements can be moved out
  // instead of copied.
  for (GraphQLCall& c : Calls()) {
    if (c.operationName == operation) out.push_back(std::move(c));
  }
  return out;
}

std::vector<RecordedRequest> ControlPlane::Uploads() const {
  std::vector<RecordedRequest> out;
  for (const RecordedRequest& r : server_.Requests()) {
    // Same condition as the default handler in the constructor; keep the two in step, or accepted
    // uploads will be missing from this list.
    if (r.method == "PUT" && r.path.rfind("/upload/", 0) == 0) out.push_back(r);
  }
  return out;
}

}  // namespace vyx::fakes
