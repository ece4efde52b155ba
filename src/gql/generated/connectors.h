// Kept by hand: no generator writes the files of this directory. A change to an operation changes
// its document, its records and its function here together, and the control-plane fake
// (tests/fakes/control_plane.cpp) that answers it.
// Connector and token operations: the operations' documents, variables records, response records and functions.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/base/errors.h"
#include "common/maybe.h"
#include "gql/client.h"
#include "gql/generated/inputs.h"
#include "gql/values.h"

namespace vyx::gql::generated {

// ---- CreatePAT (mutation): creates a personal access token for the user whom the client's credentials name.

// The document, 164 bytes.
extern const char* const kCreatePATDocument;

// The variables of CreatePAT, in declaration order.
struct CreatePATInput {
  std::string description;  // $description: String!

  const std::string& GetDescription() const { return description; }
};
nlohmann::ordered_json EncodeRecord(const CreatePATInput& v);

struct CreatePATCreatePersonalAccessToken {
  UUID id;
  std::string description;
  bool is_active = false;
  std::string token;
  UUID user_id;

  const UUID& GetId() const { return id; }
  const std::string& GetDescription() const { return description; }
  bool GetIs_active() const { return is_active; }
  const std::string& GetToken() const { return token; }
  const UUID& GetUser_id() const { return user_id; }
};
Error DecodeRecord(const nlohmann::json& j, CreatePATCreatePersonalAccessToken& r);

struct CreatePATResponse {
  CreatePATCreatePersonalAccessToken createPersonalAccessToken;

  const CreatePATCreatePersonalAccessToken& GetCreatePersonalAccessToken() const { return createPersonalAccessToken; }
};
Error DecodeRecord(const nlohmann::json& j, CreatePATResponse& r);

// Sends CreatePAT and decodes its answer; the response record comes back on every path.
OpResult<CreatePATResponse> CreatePAT(const Ctx& ctx, Client& client, const std::string& description);

// ---- DeployConnector (mutation): starts the build and deployment of a connector from an uploaded build context.

// The document, 509 bytes.
extern const char* const kDeployConnectorDocument;

// The variables of DeployConnector, in declaration order.
struct DeployConnectorInput {
  std::string project_name;                              // $project_name: String!
  std::string environment_name;                          // $environment_name: String!
  std::string subgraph_name;                             // $subgraph_name: String!
  UUID build_context_file_id;                            // $build_context_file_id: connector_uuid!
  // $connector_manifest: connector_jsonb!, sent with its members in the order they have (the
  // record's field order)
  nlohmann::ordered_json connector_manifest = nlohmann::ordered_json::object();
  Maybe<JSONObject> environment_variables;               // $environment_variables: connector_jsonb

  const std::string& GetProject_name() const { return project_name; }
  const std::string& GetEnvironment_name() const { return environment_name; }
  const std::string& GetSubgraph_name() const { return subgraph_name; }
  const UUID& GetBuild_context_file_id() const { return build_context_file_id; }
  const nlohmann::ordered_json& GetConnector_manifest() const { return connector_manifest; }
  const Maybe<JSONObject>& GetEnvironment_variables() const { return environment_variables; }
};
nlohmann::ordered_json EncodeRecord(const DeployConnectorInput& v);

struct DeployConnectorConnector_deployConnector_DeployConnectorOutput {
  std::string deployment_id;
  std::string status;

  const std::string& GetDeployment_id() const { return deployment_id; }
  const std::string& GetStatus() const { return status; }
};
Error DecodeRecord(const nlohmann::json& j, DeployConnectorConnector_deployConnector_DeployConnectorOutput& r);

struct DeployConnectorResponse {
  DeployConnectorConnector_deployConnector_DeployConnectorOutput connector_deploy;

  const DeployConnectorConnector_deployConnector_DeployConnectorOutput& GetConnector_deploy() const {
    return connector_deploy;
  }
};
Error DecodeRecord(const nlohmann::json& j, DeployConnectorResponse& r);

// Sends DeployConnector and decodes its answer; the response record comes back on every path.
OpResult<DeployConnectorResponse> DeployConnector(const Ctx& ctx, Client& client, const std::string& project_name,
                                                  const std::string& environment_name, const std::string& subgraph_name,
                                                  const UUID& build_context_file_id,
                                                  const nlohmann::ordered_json& connector_manifest,
                                                  const Maybe<JSONObject>& environment_variables);

// ---- GetAllAvailableConnectors (query): every version of every connector on the connector hub.

// The document, 169 bytes.
extern const char* const kGetAllAvailableConnectorsDocument;

struct GetAllAvailableConnectorsConnector_hub_registry_connector_version {
  std::string name;
  std::string namespace_;
  std::string version;

  const std::string& GetName() const { return name; }
  const std::string& GetNamespace() const { return namespace_; }
  const std::string& GetVersion() const { return version; }
};
Error DecodeRecord(const nlohmann::json& j, GetAllAvailableConnectorsConnector_hub_registry_connector_version& r);

struct GetAllAvailableConnectorsResponse {
  std::vector<GetAllAvailableConnectorsConnector_hub_registry_connector_version>
      connector_hub_registry_connector_version;

  const std::vector<GetAllAvailableConnectorsConnector_hub_registry_connector_version>&
  GetConnector_hub_registry_connector_version() const {
    return connector_hub_registry_connector_version;
  }
};
Error DecodeRecord(const nlohmann::json& j, GetAllAvailableConnectorsResponse& r);

// Sends GetAllAvailableConnectors and decodes its answer; the response record comes back on every path.
OpResult<GetAllAvailableConnectorsResponse> GetAllAvailableConnectors(const Ctx& ctx, Client& client);

// ---- GetBuildLogs (query): one page of a connector build's build log.

// The document, 271 bytes.
extern const char* const kGetBuildLogsDocument;

// The variables of GetBuildLogs, in declaration order.
struct GetBuildLogsInput {
  UUID deploymentId;       // $deploymentId: connector_uuid!
  std::string start_time;  // $start_time: String!
  std::string end_time;    // $end_time: String!
  std::string page_token;  // $page_token: String!

  const UUID& GetDeploymentId() const { return deploymentId; }
  const std::string& GetStart_time() const { return start_time; }
  const std::string& GetEnd_time() const { return end_time; }
  const std::string& GetPage_token() const { return page_token; }
};
nlohmann::ordered_json EncodeRecord(const GetBuildLogsInput& v);

struct GetBuildLogsConnector_buildLogsConnector_LogsOutput {
  std::vector<Maybe<JSONObject>> entries;
  std::string page_token;

  const std::vector<Maybe<JSONObject>>& GetEntries() const { return entries; }
  const std::string& GetPage_token() const { return page_token; }
};
Error DecodeRecord(const nlohmann::json& j, GetBuildLogsConnector_buildLogsConnector_LogsOutput& r);

struct GetBuildLogsResponse {
  GetBuildLogsConnector_buildLogsConnector_LogsOutput connector_buildLogs;

  const GetBuildLogsConnector_buildLogsConnector_LogsOutput& GetConnector_buildLogs() const {
    return connector_buildLogs;
  }
};
Error DecodeRecord(const nlohmann::json& j, GetBuildLogsResponse& r);

// Sends GetBuildLogs and decodes its answer; the response record comes back on every path.
OpResult<GetBuildLogsResponse> GetBuildLogs(const Ctx& ctx, Client& client, const UUID& deploymentId,
                                            const std::string& start_time, const std::string& end_time,
                                            const std::string& page_token);

// ---- GetConnectorBuildDetailsByBuildId (query): one connector build by its id.

// The document, 234 bytes.
extern const char* const kGetConnectorBuildDetailsByBuildIdDocument;

// The variables of GetConnectorBuildDetailsByBuildId, in declaration order.
struct GetConnectorBuildDetailsByBuildIdInput {
  UUID buildId;  // $buildId: connector_uuid!

  const UUID& GetBuildId() const { return buildId; }
};
nlohmann::ordered_json EncodeRecord(const GetConnectorBuildDetailsByBuildIdInput& v);

struct
    GetConnectorBuildDetailsByBuildIdConnector_deployment_by_pkConnector_deploymentConnector_versionConnector_hub_registry_connector_version {
  std::string name;
  std::string namespace_;
  std::string version;

  const std::string& GetName() const { return name; }
  const std::string& GetNamespace() const { return namespace_; }
  const std::string& GetVersion() const { return version; }
};
Error DecodeRecord(
    const nlohmann::json& j,
    GetConnectorBuildDetailsByBuildIdConnector_deployment_by_pkConnector_deploymentConnector_versionConnector_hub_registry_connector_version&
        r);

struct GetConnectorBuildDetailsByBuildIdConnector_deployment_by_pkConnector_deployment {
  UUID id;
  Instant created_at;
  std::string name;
  Maybe<JSONObject> urls;
  Maybe<std::string> url;
  Connector_connector_platform_deployment_status_enum status;
  Maybe<JSONObject> schema;
  GetConnectorBuildDetailsByBuildIdConnector_deployment_by_pkConnector_deploymentConnector_versionConnector_hub_registry_connector_version
      connector_version;

  const UUID& GetId() const { return id; }
  const Instant& GetCreated_at() const { return created_at; }
  const std::string& GetName() const { return name; }
  const Maybe<JSONObject>& GetUrls() const { return urls; }
  const Maybe<std::string>& GetUrl() const { return url; }
  const Connector_connector_platform_deployment_status_enum& GetStatus() const { return status; }
  const Maybe<JSONObject>& GetSchema() const { return schema; }
  const GetConnectorBuildDetailsByBuildIdConnector_deployment_by_pkConnector_deploymentConnector_versionConnector_hub_registry_connector_version&
  GetConnector_version() const {
    return connector_version;
  }
};
Error DecodeRecord(const nlohmann::json& j,
                   GetConnectorBuildDetailsByBuildIdConnector_deployment_by_pkConnector_deployment& r);

struct GetConnectorBuildDetailsByBuildIdResponse {
  Maybe<GetConnectorBuildDetailsByBuildIdConnector_deployment_by_pkConnector_deployment> connector_deployment_by_pk;

  const Maybe<GetConnectorBuildDetailsByBuildIdConnector_deployment_by_pkConnector_deployment>&
  GetConnector_deployment_by_pk() const {
    return connector_deployment_by_pk;
  }
};
Error DecodeRecord(const nlohmann::json& j, GetConnectorBuildDetailsByBuildIdResponse& r);

// Sends GetConnectorBuildDetailsByBuildId and decodes its answer; the response record comes back on every path.
OpResult<GetConnectorBuildDetailsByBuildIdResponse> GetConnectorBuildDetailsByBuildId(const Ctx& ctx, Client& client,
                                                                                      const UUID& buildId);

// ---- GetConnectorBuildDetailsByConnectorManifest (query): the connector builds of one connector in a project's
// subgraph and environment.

// The document, 405 bytes.
extern const char* const kGetConnectorBuildDetailsByConnectorManifestDocument;

// The variables of GetConnectorBuildDetailsByConnectorManifest, in declaration order.
struct GetConnectorBuildDetailsByConnectorManifestInput {
  UUID projectId;             // $projectId: uuid!
  UUID subgraphId;            // $subgraphId: uuid!
  UUID environmentId;         // $environmentId: uuid!
  std::string connectorName;  // $connectorName: String!

  const UUID& GetProjectId() const { return projectId; }
  const UUID& GetSubgraphId() const { return subgraphId; }
  const UUID& GetEnvironmentId() const { return environmentId; }
  const std::string& GetConnectorName() const { return connectorName; }
};
nlohmann::ordered_json EncodeRecord(const GetConnectorBuildDetailsByConnectorManifestInput& v);

struct
    GetConnectorBuildDetailsByConnectorManifestConnector_deploymentConnector_versionConnector_hub_registry_connector_version {
  std::string name;
  std::string namespace_;
  std::string version;

  const std::string& GetName() const { return name; }
  const std::string& GetNamespace() const { return namespace_; }
  const std::string& GetVersion() const { return version; }
};
Error DecodeRecord(
    const nlohmann::json& j,
    GetConnectorBuildDetailsByConnectorManifestConnector_deploymentConnector_versionConnector_hub_registry_connector_version&
        r);

struct GetConnectorBuildDetailsByConnectorManifestConnector_deployment {
  UUID id;
  Instant created_at;
  std::string name;
  Maybe<JSONObject> urls;
  Maybe<std::string> url;
  Connector_connector_platform_deployment_status_enum status;
  GetConnectorBuildDetailsByConnectorManifestConnector_deploymentConnector_versionConnector_hub_registry_connector_version
      connector_version;

  const UUID& GetId() const { return id; }
  const Instant& GetCreated_at() const { return created_at; }
  const std::string& GetName() const { return name; }
  const Maybe<JSONObject>& GetUrls() const { return urls; }
  const Maybe<std::string>& GetUrl() const { return url; }
  const Connector_connector_platform_deployment_status_enum& GetStatus() const { return status; }
  const GetConnectorBuildDetailsByConnectorManifestConnector_deploymentConnector_versionConnector_hub_registry_connector_version&
  GetConnector_version() const {
    return connector_version;
  }
};
Error DecodeRecord(const nlohmann::json& j, GetConnectorBuildDetailsByConnectorManifestConnector_deployment& r);

struct GetConnectorBuildDetailsByConnectorManifestResponse {
  std::vector<GetConnectorBuildDetailsByConnectorManifestConnector_deployment> connector_deployment;

  const std::vector<GetConnectorBuildDetailsByConnectorManifestConnector_deployment>& GetConnector_deployment() const {
    return connector_deployment;
  }
};
Error DecodeRecord(const nlohmann::json& j, GetConnectorBuildDetailsByConnectorManifestResponse& r);

// Sends GetConnectorBuildDetailsByConnectorManifest and decodes its answer; the response record comes back on every
// path.
OpResult<GetConnectorBuildDetailsByConnectorManifestResponse> GetConnectorBuildDetailsByConnectorManifest(
    const Ctx& ctx, Client& client, const UUID& projectId, const UUID& subgraphId, const UUID& environmentId,
    const std::string& connectorName);

// ---- GetConnectorBuildsDetailsByProject (query): all connector builds in a project's subgraph and environment.

// The document, 345 bytes.
extern const char* const kGetConnectorBuildsDetailsByProjectDocument;

// The variables of GetConnectorBuildsDetailsByProject, in declaration order.
struct GetConnectorBuildsDetailsByProjectInput {
  UUID projectId;      // $projectId: uuid!
  UUID subgraphId;     // $subgraphId: uuid!
  UUID environmentId;  // $environmentId: uuid!

  const UUID& GetProjectId() const { return projectId; }
  const UUID& GetSubgraphId() const { return subgraphId; }
  const UUID& GetEnvironmentId() const { return environmentId; }
};
nlohmann::ordered_json EncodeRecord(const GetConnectorBuildsDetailsByProjectInput& v);

struct GetConnectorBuildsDetailsByProjectConnector_deploymentConnector_versionConnector_hub_registry_connector_version {
  std::string name;
  std::string namespace_;
  std::string version;

  const std::string& GetName() const { return name; }
  const std::string& GetNamespace() const { return namespace_; }
  const std::string& GetVersion() const { return version; }
};
Error DecodeRecord(
    const nlohmann::json& j,
    GetConnectorBuildsDetailsByProjectConnector_deploymentConnector_versionConnector_hub_registry_connector_version& r);

struct GetConnectorBuildsDetailsByProjectConnector_deployment {
  UUID id;
  Instant created_at;
  std::string name;
  Maybe<JSONObject> urls;
  Maybe<std::string> url;
  Connector_connector_platform_deployment_status_enum status;
  GetConnectorBuildsDetailsByProjectConnector_deploymentConnector_versionConnector_hub_registry_connector_version
      connector_version;

  const UUID& GetId() const { return id; }
  const Instant& GetCreated_at() const { return created_at; }
  const std::string& GetName() const { return name; }
  const Maybe<JSONObject>& GetUrls() const { return urls; }
  const Maybe<std::string>& GetUrl() const { return url; }
  const Connector_connector_platform_deployment_status_enum& GetStatus() const { return status; }
  const GetConnectorBuildsDetailsByProjectConnector_deploymentConnector_versionConnector_hub_registry_connector_version&
  GetConnector_version() const {
    return connector_version;
  }
};
Error DecodeRecord(const nlohmann::json& j, GetConnectorBuildsDetailsByProjectConnector_deployment& r);

struct GetConnectorBuildsDetailsByProjectResponse {
  std::vector<GetConnectorBuildsDetailsByProjectConnector_deployment> connector_deployment;

  const std::vector<GetConnectorBuildsDetailsByProjectConnector_deployment>& GetConnector_deployment() const {
    return connector_deployment;
  }
};
Error DecodeRecord(const nlohmann::json& j, GetConnectorBuildsDetailsByProjectResponse& r);

// Sends GetConnectorBuildsDetailsByProject and decodes its answer; the response record comes back on every path.
OpResult<GetConnectorBuildsDetailsByProjectResponse> GetConnectorBuildsDetailsByProject(const Ctx& ctx, Client& client,
                                                                                        const UUID& projectId,
                                                                                        const UUID& subgraphId,
                                                                                        const UUID& environmentId);

// ---- GetConnectorDeployment (query): the state of one connector build, with its failure message.

// The document, 180 bytes.
extern const char* const kGetConnectorDeploymentDocument;

// The variables of GetConnectorDeployment, in declaration order.
struct GetConnectorDeploymentInput {
  UUID deployment_id;  // $deployment_id: connector_uuid!

  const UUID& GetDeployment_id() const { return deployment_id; }
};
nlohmann::ordered_json EncodeRecord(const GetConnectorDeploymentInput& v);

struct GetConnectorDeploymentConnector_deployment_by_pkConnector_deployment {
  UUID id;
  Instant created_at;
  Maybe<JSONObject> schema;
  Maybe<JSONObject> urls;
  Maybe<std::string> url;
  Connector_connector_platform_deployment_status_enum status;
  Maybe<std::string> message;

  const UUID& GetId() const { return id; }
  const Instant& GetCreated_at() const { return created_at; }
  const Maybe<JSONObject>& GetSchema() const { return schema; }
  const Maybe<JSONObject>& GetUrls() const { return urls; }
  const Maybe<std::string>& GetUrl() const { return url; }
  const Connector_connector_platform_deployment_status_enum& GetStatus() const { return status; }
  const Maybe<std::string>& GetMessage() const { return message; }
};
Error DecodeRecord(const nlohmann::json& j, GetConnectorDeploymentConnector_deployment_by_pkConnector_deployment& r);

struct GetConnectorDeploymentResponse {
  Maybe<GetConnectorDeploymentConnector_deployment_by_pkConnector_deployment> connector_deployment_by_pk;

  const Maybe<GetConnectorDeploymentConnector_deployment_by_pkConnector_deployment>& GetConnector_deployment_by_pk()
      const {
    return connector_deployment_by_pk;
  }
};
Error DecodeRecord(const nlohmann::json& j, GetConnectorDeploymentResponse& r);

// Sends GetConnectorDeployment and decodes its answer; the response record comes back on every path.
OpResult<GetConnectorDeploymentResponse> GetConnectorDeployment(const Ctx& ctx, Client& client,
                                                                const UUID& deployment_id);

// ---- GetDeployLogs (query): one page of a connector build's deployment log, the log of the running connector.

// The document, 273 bytes.
extern const char* const kGetDeployLogsDocument;

// The variables of GetDeployLogs, in declaration order.
struct GetDeployLogsInput {
  UUID deploymentId;       // $deploymentId: connector_uuid!
  std::string start_time;  // $start_time: String!
  std::string end_time;    // $end_time: String!
  std::string page_token;  // $page_token: String!

  const UUID& GetDeploymentId() const { return deploymentId; }
  const std::string& GetStart_time() const { return start_time; }
  const std::string& GetEnd_time() const { return end_time; }
  const std::string& GetPage_token() const { return page_token; }
};
nlohmann::ordered_json EncodeRecord(const GetDeployLogsInput& v);

struct GetDeployLogsConnector_deployLogsConnector_LogsOutput {
  std::vector<Maybe<JSONObject>> entries;
  std::string page_token;

  const std::vector<Maybe<JSONObject>>& GetEntries() const { return entries; }
  const std::string& GetPage_token() const { return page_token; }
};
Error DecodeRecord(const nlohmann::json& j, GetDeployLogsConnector_deployLogsConnector_LogsOutput& r);

struct GetDeployLogsResponse {
  GetDeployLogsConnector_deployLogsConnector_LogsOutput connector_deployLogs;

  const GetDeployLogsConnector_deployLogsConnector_LogsOutput& GetConnector_deployLogs() const {
    return connector_deployLogs;
  }
};
Error DecodeRecord(const nlohmann::json& j, GetDeployLogsResponse& r);

// Sends GetDeployLogs and decodes its answer; the response record comes back on every path.
OpResult<GetDeployLogsResponse> GetDeployLogs(const Ctx& ctx, Client& client, const UUID& deploymentId,
                                              const std::string& start_time, const std::string& end_time,
                                              const std::string& page_token);

// ---- GetFileUploadURL (mutation): hands out a slot for uploading one build context archive.

// The document, 108 bytes.
extern const char* const kGetFileUploadURLDocument;

struct GetFileUploadURLConnector_getFileUploadURLConnector_GetFileUploadURLOutput {
  UUID file_id;
  std::string upload_url;

  const UUID& GetFile_id() const { return file_id; }
  const std::string& GetUpload_url() const { return upload_url; }
};
Error DecodeRecord(const nlohmann::json& j,
                   GetFileUploadURLConnector_getFileUploadURLConnector_GetFileUploadURLOutput& r);

struct GetFileUploadURLResponse {
  GetFileUploadURLConnector_getFileUploadURLConnector_GetFileUploadURLOutput connector_getFileUploadURL;

  const GetFileUploadURLConnector_getFileUploadURLConnector_GetFileUploadURLOutput& GetConnector_getFileUploadURL()
      const {
    return connector_getFileUploadURL;
  }
};
Error DecodeRecord(const nlohmann::json& j, GetFileUploadURLResponse& r);

// Sends GetFileUploadURL and decodes its answer; the response record comes back on every path.
OpResult<GetFileUploadURLResponse> GetFileUploadURL(const Ctx& ctx, Client& client);

// ---- GetResourceIds (query): the identifiers of a project and of its environment and subgraph chosen by name.

// The document, 352 bytes.
extern const char* const kGetResourceIdsDocument;

// The variables of GetResourceIds, in declaration order.
struct GetResourceIdsInput {
  std::string projectName;          // $projectName: String!
  Maybe<std::string> subgraphName;  // $subgraphName: String
  Maybe<std::string> envName;       // $envName: String

  const std::string& GetProjectName() const { return projectName; }
  const Maybe<std::string>& GetSubgraphName() const { return subgraphName; }
  const Maybe<std::string>& GetEnvName() const { return envName; }
};
nlohmann::ordered_json EncodeRecord(const GetResourceIdsInput& v);

struct GetResourceIdsVyx_projects_aggregateNodesVyx_projectsEnvironmentsVyx_environment {
  UUID id;
  std::string name;

  const UUID& GetId() const { return id; }
  const std::string& GetName() const { return name; }
};
Error DecodeRecord(const nlohmann::json& j,
                   GetResourceIdsVyx_projects_aggregateNodesVyx_projectsEnvironmentsVyx_environment& r);

struct GetResourceIdsVyx_projects_aggregateNodesVyx_projectsSubgraphsVyx_subgraph {
  UUID id;
  std::string name;

  const UUID& GetId() const { return id; }
  const std::string& GetName() const { return name; }
};
Error DecodeRecord(const nlohmann::json& j,
                   GetResourceIdsVyx_projects_aggregateNodesVyx_projectsSubgraphsVyx_subgraph& r);

struct GetResourceIdsVyx_projects_aggregateNodesVyx_projects {
  UUID id;
  std::string name;
  std::vector<GetResourceIdsVyx_projects_aggregateNodesVyx_projectsEnvironmentsVyx_environment> environments;
  std::vector<GetResourceIdsVyx_projects_aggregateNodesVyx_projectsSubgraphsVyx_subgraph> subgraphs;

  const UUID& GetId() const { return id; }
  const std::string& GetName() const { return name; }
  const std::vector<GetResourceIdsVyx_projects_aggregateNodesVyx_projectsEnvironmentsVyx_environment>& GetEnvironments()
      const {
    return environments;
  }
  const std::vector<GetResourceIdsVyx_projects_aggregateNodesVyx_projectsSubgraphsVyx_subgraph>& GetSubgraphs() const {
    return subgraphs;
  }
};
Error DecodeRecord(const nlohmann::json& j, GetResourceIdsVyx_projects_aggregateNodesVyx_projects& r);

struct GetResourceIdsVyx_projects_aggregate {
  std::vector<GetResourceIdsVyx_projects_aggregateNodesVyx_projects> nodes;

  const std::vector<GetResourceIdsVyx_projects_aggregateNodesVyx_projects>& GetNodes() const { return nodes; }
};
Error DecodeRecord(const nlohmann::json& j, GetResourceIdsVyx_projects_aggregate& r);

struct GetResourceIdsResponse {
  GetResourceIdsVyx_projects_aggregate vyx_projects_aggregate;

  const GetResourceIdsVyx_projects_aggregate& GetVyx_projects_aggregate() const { return vyx_projects_aggregate; }
};
Error DecodeRecord(const nlohmann::json& j, GetResourceIdsResponse& r);

// Sends GetResourceIds and decodes its answer; the response record comes back on every path.
OpResult<GetResourceIdsResponse> GetResourceIds(const Ctx& ctx, Client& client, const std::string& projectName,
                                                const Maybe<std::string>& subgraphName,
                                                const Maybe<std::string>& envName);

}  // namespace vyx::gql::generated
