// Kept by hand: no generator writes the files of this directory. A change to an operation changes
// its document, its records and its function here together, and the control-plane fake
// (tests/fakes/control_plane.cpp) that answers it.

#include "gql/generated/connectors.h"

#include "gql/codec.h"

namespace vyx::gql::generated {

// The caller's text travels as a top-level variable, and the document itself wraps it into the
// token input object. C++ code builds no such object, so another token property needs a new
// variable here, a member in the input record and a line in its EncodeRecord. The text is a string
// literal with static storage, so the pointer stays valid for the whole run.
const char* const kCreatePATDocument =
    "\n"
    "mutation CreatePAT ($description: String!) {\n"
    "\tcreatePersonalAccessToken(token: {description:$description}) {\n"
    "\t\tid\n"
    "\t\tdescription\n"
    "\t\tis_active\n"
    "\t\ttoken\n"
    "\t\tuser_id\n"
    "\t}\n"
    "}\n";

// ordered_json keeps insertion order, so the lines of each encoder follow the order in which its
// document declares the variables. Keys are the variable names without the $ sign: a description
// of "ci" gives {"description":"ci"}. A key that differs from the document would leave a String!
// variable without a value, and GraphQL rejects such a request.
nlohmann::ordered_json EncodeRecord(const CreatePATInput& v) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["description"] = codec::Write(v.description);
  return j;
}

// Each f call pairs a JSON key from the document's selection with a member of r, which is filled
// in place. No result is checked between the calls: f.err() at the end is the one report of a
// failure, so dropping it would let a bad answer pass as a good one. A field added to the
// selection also needs a line here to reach the caller.
Error DecodeRecord(const nlohmann::json& j, CreatePATCreatePersonalAccessToken& r) {
  codec::Fields f(j);
  f("id", r.id);
  f("description", r.description);
  f("is_active", r.is_active);
  f("token", r.token);
  f("user_id", r.user_id);
  return f.err();
}

// The answer is decoded in layers, one overload for each nesting level. This outer one knows just
// the mutation's root field; the keys inside that object belong to the overload above.
Error DecodeRecord(const nlohmann::json& j, CreatePATResponse& r) {
  codec::Fields f(j);
  f("createPersonalAccessToken", r.createPersonalAccessToken);
  return f.err();
}

OpResult<CreatePATResponse> CreatePAT(const Ctx& ctx, Client& client, const std::string& description) {
  CreatePATInput vars;
  vars.description = description;
  // The template argument names the record the answer is decoded into. The name string repeats the
  // operation name inside the document, and both change together: GraphQL refuses a request whose
  // operation name is not in its document.
  return Call<CreatePATResponse>(ctx, client, "CreatePAT", kCreatePATDocument, EncodeRecord(vars));
}

// The connector_ scalar types are part of the query's type check: a variable must be declared with
// the type its argument expects, so connector_uuid cannot be replaced by uuid here even though
// both are a plain UUID on the C++ side. environment_variables alone has no exclamation mark and
// may be null.
const char* const kDeployConnectorDocument =
    "\n"
    "mutation DeployConnector ($project_name: String!, $environment_name: String!, $subgraph_name: String!, "
    "$build_context_file_id: connector_uuid!, $connector_manifest: connector_jsonb!, $environment_variables: "
    "connector_jsonb) {\n"
    "\tconnector_deploy(project_name: $project_name, environment_name: $environment_name, subgraph_name: "
    "$subgraph_name, build_context_file_id: $build_context_file_id, connector_manifest: $connector_manifest, "
    "environment_variables: $environment_variables) {\n"
    "\t\tdeployment_id\n"
    "\t\tstatus\n"
    "\t}\n"
    "}\n";

// connector_manifest is the one member that does not pass through codec::Write. Its {} for a null
// manifest also satisfies connector_jsonb!, where a JSON null would be rejected as a missing
// required value.
nlohmann::ordered_json EncodeRecord(const DeployConnectorInput& v) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["project_name"] = codec::Write(v.project_name);
  j["environment_name"] = codec::Write(v.environment_name);
  j["subgraph_name"] = codec::Write(v.subgraph_name);
  j["build_context_file_id"] = codec::Write(v.build_context_file_id);
  // Kept in its own member order; null is written as {}, as for every object member.
  j["connector_manifest"] = v.connector_manifest.is_null() ? nlohmann::ordered_json::object() : v.connector_manifest;
  // The assignment creates the key even when the Maybe is unset, so the variables object has six
  // members in each request. The document allows this, since the variable is nullable.
  j["environment_variables"] = codec::Write(v.environment_variables);
  return j;
}

Error DecodeRecord(const nlohmann::json& j, DeployConnectorConnector_deployConnector_DeployConnectorOutput& r) {
  codec::Fields f(j);
  f("deployment_id", r.deployment_id);
  f("status", r.status);
  return f.err();
}

Error DecodeRecord(const nlohmann::json& j, DeployConnectorResponse& r) {
  codec::Fields f(j);
  f("connector_deploy", r.connector_deploy);
  return f.err();
}

// The first three text arguments share one type, so swapping two of them compiles and names the
// wrong deployment target. The order here is project, environment, subgraph, the same as in the
// document and the encoder.
OpResult<DeployConnectorResponse> DeployConnector(const Ctx& ctx, Client& client, const std::string& project_name,
                                                  const std::string& environment_name, const std::string& subgraph_name,
                                                  const UUID& build_context_file_id,
                                                  const nlohmann::ordered_json& connector_manifest,
                                                  const Maybe<JSONObject>& environment_variables) {
  DeployConnectorInput vars;
  vars.project_name = project_name;
  vars.environment_name = environment_name;
  vars.subgraph_name = subgraph_name;
  vars.build_context_file_id = build_context_file_id;
  vars.connector_manifest = connector_manifest;
  vars.environment_variables = environment_variables;
  return Call<DeployConnectorResponse>(ctx, client, "DeployConnector", kDeployConnectorDocument, EncodeRecord(vars));
}

// Sorting by name and namespace first keeps the versions of one connector next to each other, and
// created_at descending puts the newest of them first. With versions v1 and then v2 of one
// connector, v2 comes before v1. created_at is not selected, so a caller that wants the latest
// version has just the row order to go by. There is no limit, so the query asks for all rows.
const char* const kGetAllAvailableConnectorsDocument =
    "\n"
    "query GetAllAvailableConnectors {\n"
    "\tconnector_hub_registry_connector_version(order_by: [{name:asc,namespace:asc},{created_at:desc}]) {\n"
    "\t\tname\n"
    "\t\tnamespace\n"
    "\t\tversion\n"
    "\t}\n"
    "}\n";

Error DecodeRecord(const nlohmann::json& j, GetAllAvailableConnectorsConnector_hub_registry_connector_version& r) {
  codec::Fields f(j);
  f("name", r.name);
  // namespace is a C++ keyword, so the member carries a trailing underscore while the JSON key
  // keeps the plain spelling. The same split recurs in the other connector version decoders.
  f("namespace", r.namespace_);
  f("version", r.version);
  return f.err();
}

Error DecodeRecord(const nlohmann::json& j, GetAllAvailableConnectorsResponse& r) {
  codec::Fields f(j);
  f("connector_hub_registry_connector_version", r.connector_hub_registry_connector_version);
  return f.err();
}

// The document declares no variables, so there is no input record and no encoder: std::nullopt
// stands in the place where other operations pass their encoded variables.
OpResult<GetAllAvailableConnectorsResponse> GetAllAvailableConnectors(const Ctx& ctx, Client& client) {
  return Call<GetAllAvailableConnectorsResponse>(ctx, client, "GetAllAvailableConnectors",
                                                 kGetAllAvailableConnectorsDocument, std::nullopt);
}

// One call fetches one page of entries, and page_token appears on both sides: it goes in as an
// argument and comes back in the answer for the follow-up call. It is declared String!, so a first
// request still has to pass a string and cannot pass null.
const char* const kGetBuildLogsDocument =
    "\n"
    "query GetBuildLogs ($deploymentId: connector_uuid!, $start_time: String!, $end_time: String!, $page_token: "
    "String!) {\n"
    "\tconnector_buildLogs(deployment_id: $deploymentId, start_time: $start_time, end_time: $end_time, page_token: "
    "$page_token) {\n"
    "\t\tentries\n"
    "\t\tpage_token\n"
    "\t}\n"
    "}\n";

nlohmann::ordered_json EncodeRecord(const GetBuildLogsInput& v) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  // The key is camel case because it must match $deploymentId, although the argument that the
  // document feeds with it is deployment_id. The other three variables have the same spelling as
  // their arguments.
  j["deploymentId"] = codec::Write(v.deploymentId);
  j["start_time"] = codec::Write(v.start_time);
  j["end_time"] = codec::Write(v.end_time);
  j["page_token"] = codec::Write(v.page_token);
  return j;
}

// page_token is decoded next to the entries because the caller needs it to go on reading; losing
// this line would leave just the first page within reach.
Error DecodeRecord(const nlohmann::json& j, GetBuildLogsConnector_buildLogsConnector_LogsOutput& r) {
  codec::Fields f(j);
  f("entries", r.entries);
  f("page_token", r.page_token);
  return f.err();
}

Error DecodeRecord(const nlohmann::json& j, GetBuildLogsResponse& r) {
  codec::Fields f(j);
  f("connector_buildLogs", r.connector_buildLogs);
  return f.err();
}

// start_time, end_time and page_token are neighbouring strings, so a wrong order compiles. The
// times are passed on as given, with no check here of their format or that the start comes before
// the end.
OpResult<GetBuildLogsResponse> GetBuildLogs(const Ctx& ctx, Client& client, const UUID& deploymentId,
                                            const std::string& start_time, const std::string& end_time,
                                            const std::string& page_token) {
  GetBuildLogsInput vars;
  vars.deploymentId = deploymentId;
  vars.start_time = start_time;
  vars.end_time = end_time;
  vars.page_token = page_token;
  return Call<GetBuildLogsResponse>(ctx, client, "GetBuildLogs", kGetBuildLogsDocument, EncodeRecord(vars));
}

// The lookup goes by primary key, so the answer holds at most one deployment and not a list. This
// selection includes schema, which the two queries that filter connector_deployment leave out, so
// their records cannot supply it.
const char* const kGetConnectorBuildDetailsByBuildIdDocument =
    "\n"
    "query GetConnectorBuildDetailsByBuildId ($buildId: connector_uuid!) {\n"
    "\tconnector_deployment_by_pk(id: $buildId) {\n"
    "\t\tid\n"
    "\t\tcreated_at\n"
    "\t\tname\n"
    "\t\turls\n"
    "\t\turl\n"
    "\t\tstatus\n"
    "\t\tschema\n"
    "\t\tconnector_version {\n"
    "\t\t\tname\n"
    "\t\t\tnamespace\n"
    "\t\t\tversion\n"
    "\t\t}\n"
    "\t}\n"
    "}\n";

nlohmann::ordered_json EncodeRecord(const GetConnectorBuildDetailsByBuildIdInput& v) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["buildId"] = codec::Write(v.buildId);
  return j;
}

// This selects the same three keys as the other connector version decoders, but each operation has
// its own record type. A change to one operation's selection therefore touches its own overload
// and leaves the others alone.
Error DecodeRecord(
    const nlohmann::json& j,
    GetConnectorBuildDetailsByBuildIdConnector_deployment_by_pkConnector_deploymentConnector_versionConnector_hub_registry_connector_version&
        r) {
  codec::Fields f(j);
  f("name", r.name);
  f("namespace", r.namespace_);
  f("version", r.version);
  return f.err();
}

// connector_version is a nested object, handled as one member here, while its name, namespace and
// version are read by the overload above. The name read here is the deployment's own and is
// separate from the name inside connector_version.
Error DecodeRecord(const nlohmann::json& j,
                   GetConnectorBuildDetailsByBuildIdConnector_deployment_by_pkConnector_deployment& r) {
  codec::Fields f(j);
  f("id", r.id);
  f("created_at", r.created_at);
  f("name", r.name);
  f("urls", r.urls);
  f("url", r.url);
  f("status", r.status);
  f("schema", r.schema);
  f("connector_version", r.connector_version);
  return f.err();
}

Error DecodeRecord(const nlohmann::json& j, GetConnectorBuildDetailsByBuildIdResponse& r) {
  codec::Fields f(j);
  f("connector_deployment_by_pk", r.connector_deployment_by_pk);
  return f.err();
}

OpResult<GetConnectorBuildDetailsByBuildIdResponse> GetConnectorBuildDetailsByBuildId(const Ctx& ctx, Client& client,
                                                                                      const UUID& buildId) {
  GetConnectorBuildDetailsByBuildIdInput vars;
  vars.buildId = buildId;
  return Call<GetConnectorBuildDetailsByBuildIdResponse>(
      ctx, client, "GetConnectorBuildDetailsByBuildId", kGetConnectorBuildDetailsByBuildIdDocument, EncodeRecord(vars));
}

// The four conditions in where must all hold, so this finds the deployments of one named connector
// within one project, subgraph and environment. No manifest is sent, just the connector's name.
// With no order_by and no limit, several rows may come back and their order means nothing. One
// variable is split across two literals: "$" ends one line and "environmentId" starts the next,
// and they join into $environmentId, so a character put between them would break the query.
const char* const kGetConnectorBuildDetailsByConnectorManifestDocument =
    "\n"
    "query GetConnectorBuildDetailsByConnectorManifest ($projectId: uuid!, $subgraphId: uuid!, $environmentId: uuid!, "
    "$connectorName: String!) {\n"
    "\tconnector_deployment(where: "
    "{project_id:{_eq:$projectId},name:{_eq:$connectorName},subgraph_id:{_eq:$subgraphId},environment_id:{_eq:$"
    "environmentId}}) {\n"
    "\t\tid\n"
    "\t\tcreated_at\n"
    "\t\tname\n"
    "\t\turls\n"
    "\t\turl\n"
    "\t\tstatus\n"
    "\t\tconnector_version {\n"
    "\t\t\tname\n"
    "\t\t\tnamespace\n"
    "\t\t\tversion\n"
    "\t\t}\n"
    "\t}\n"
    "}\n";

nlohmann::ordered_json EncodeRecord(const GetConnectorBuildDetailsByConnectorManifestInput& v) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["projectId"] = codec::Write(v.projectId);
  j["subgraphId"] = codec::Write(v.subgraphId);
  j["environmentId"] = codec::Write(v.environmentId);
  j["connectorName"] = codec::Write(v.connectorName);
  return j;
}

Error DecodeRecord(
    const nlohmann::json& j,
    GetConnectorBuildDetailsByConnectorManifestConnector_deploymentConnector_versionConnector_hub_registry_connector_version&
        r) {
  codec::Fields f(j);
  f("name", r.name);
  f("namespace", r.namespace_);
  f("version", r.version);
  return f.err();
}

// schema is absent here because this document does not select it. A decoder line for it would need
// the field added to the document first.
Error DecodeRecord(const nlohmann::json& j, GetConnectorBuildDetailsByConnectorManifestConnector_deployment& r) {
  codec::Fields f(j);
  f("id", r.id);
  f("created_at", r.created_at);
  f("name", r.name);
  f("urls", r.urls);
  f("url", r.url);
  f("status", r.status);
  f("connector_version", r.connector_version);
  return f.err();
}

// The root field is a filtered list, so a filter that matches nothing gives an empty list and not
// a null object. A caller has to tell "no such deployment" from the list's size.
Error DecodeRecord(const nlohmann::json& j, GetConnectorBuildDetailsByConnectorManifestResponse& r) {
  codec::Fields f(j);
  f("connector_deployment", r.connector_deployment);
  return f.err();
}

// The three ids share the UUID type, so the compiler cannot catch a swap. Exchanging subgraphId
// and environmentId would still send a valid query, but one that filters on the wrong columns and
// would most likely match nothing.
OpResult<GetConnectorBuildDetailsByConnectorManifestResponse> GetConnectorBuildDetailsByConnectorManifest(
    const Ctx& ctx, Client& client, const UUID& projectId, const UUID& subgraphId, const UUID& environmentId,
    const std::string& connectorName) {
  GetConnectorBuildDetailsByConnectorManifestInput vars;
  vars.projectId = projectId;
  vars.subgraphId = subgraphId;
  vars.environmentId = environmentId;
  vars.connectorName = connectorName;
  return Call<GetConnectorBuildDetailsByConnectorManifestResponse>(
      ctx, client, "GetConnectorBuildDetailsByConnectorManifest", kGetConnectorBuildDetailsByConnectorManifestDocument,
      EncodeRecord(vars));
}

// This is the filter of the previous query without the connector name, so the rows can belong to
// different connectors. The selected name tells them apart, since the row order is not defined
// here either.
const char* const kGetConnectorBuildsDetailsByProjectDocument =
    "\n"
    "query GetConnectorBuildsDetailsByProject ($projectId: uuid!, $subgraphId: uuid!, $environmentId: uuid!) {\n"
    "\tconnector_deployment(where: "
    "{project_id:{_eq:$projectId},subgraph_id:{_eq:$subgraphId},environment_id:{_eq:$environmentId}}) {\n"
    "\t\tid\n"
    "\t\tcreated_at\n"
    "\t\tname\n"
    "\t\turls\n"
    "\t\turl\n"
    "\t\tstatus\n"
    "\t\tconnector_version {\n"
    "\t\t\tname\n"
    "\t\t\tnamespace\n"
    "\t\t\tversion\n"
    "\t\t}\n"
    "\t}\n"
    "}\n";

nlohmann::ordered_json EncodeRecord(const GetConnectorBuildsDetailsByProjectInput& v) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["projectId"] = codec::Write(v.projectId);
  j["subgraphId"] = codec::Write(v.subgraphId);
  j["environmentId"] = codec::Write(v.environmentId);
  return j;
}

Error DecodeRecord(
    const nlohmann::json& j,
    GetConnectorBuildsDetailsByProjectConnector_deploymentConnector_versionConnector_hub_registry_connector_version&
        r) {
  codec::Fields f(j);
  f("name", r.name);
  f("namespace", r.namespace_);
  f("version", r.version);
  return f.err();
}

// The keys equal those of the by-name query's deployment record, yet the two are separate types. A
// field wanted in both answers has to be added to both documents and both decoders.
Error DecodeRecord(const nlohmann::json& j, GetConnectorBuildsDetailsByProjectConnector_deployment& r) {
  codec::Fields f(j);
  f("id", r.id);
  f("created_at", r.created_at);
  f("name", r.name);
  f("urls", r.urls);
  f("url", r.url);
  f("status", r.status);
  f("connector_version", r.connector_version);
  return f.err();
}

Error DecodeRecord(const nlohmann::json& j, GetConnectorBuildsDetailsByProjectResponse& r) {
  codec::Fields f(j);
  f("connector_deployment", r.connector_deployment);
  return f.err();
}

OpResult<GetConnectorBuildsDetailsByProjectResponse> GetConnectorBuildsDetailsByProject(const Ctx& ctx, Client& client,
                                                                                        const UUID& projectId,
                                                                                        const UUID& subgraphId,
                                                                                        const UUID& environmentId) {
  GetConnectorBuildsDetailsByProjectInput vars;
  vars.projectId = projectId;
  vars.subgraphId = subgraphId;
  vars.environmentId = environmentId;
  return Call<GetConnectorBuildsDetailsByProjectResponse>(ctx, client, "GetConnectorBuildsDetailsByProject",
                                                          kGetConnectorBuildsDetailsByProjectDocument,
                                                          EncodeRecord(vars));
}

// This is a second lookup by primary key on the same root field as the query by $buildId, with
// another selection: it adds message and leaves out name and connector_version. Callers choose
// between the two by the fields they need.
const char* const kGetConnectorDeploymentDocument =
    "\n"
    "query GetConnectorDeployment ($deployment_id: connector_uuid!) {\n"
    "\tconnector_deployment_by_pk(id: $deployment_id) {\n"
    "\t\tid\n"
    "\t\tcreated_at\n"
    "\t\tschema\n"
    "\t\turls\n"
    "\t\turl\n"
    "\t\tstatus\n"
    "\t\tmessage\n"
    "\t}\n"
    "}\n";

nlohmann::ordered_json EncodeRecord(const GetConnectorDeploymentInput& v) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  // Here the variable is spelled in snake case, unlike deploymentId in the two log queries.
  // Copying a line from one of those encoders would send a key this document does not declare and
  // leave the required one unset.
  j["deployment_id"] = codec::Write(v.deployment_id);
  return j;
}

Error DecodeRecord(const nlohmann::json& j, GetConnectorDeploymentConnector_deployment_by_pkConnector_deployment& r) {
  codec::Fields f(j);
  f("id", r.id);
  f("created_at", r.created_at);
  f("schema", r.schema);
  f("urls", r.urls);
  f("url", r.url);
  f("status", r.status);
  f("message", r.message);
  return f.err();
}

Error DecodeRecord(const nlohmann::json& j, GetConnectorDeploymentResponse& r) {
  codec::Fields f(j);
  f("connector_deployment_by_pk", r.connector_deployment_by_pk);
  return f.err();
}

OpResult<GetConnectorDeploymentResponse> GetConnectorDeployment(const Ctx& ctx, Client& client,
                                                                const UUID& deployment_id) {
  GetConnectorDeploymentInput vars;
  vars.deployment_id = deployment_id;
  return Call<GetConnectorDeploymentResponse>(ctx, client, "GetConnectorDeployment", kGetConnectorDeploymentDocument,
                                              EncodeRecord(vars));
}

// This has the same arguments, paging and selection as the build log query, but reads another root
// field. A page_token comes from one log and belongs to that log's query, so the two sequences are
// paged separately.
const char* const kGetDeployLogsDocument =
    "\n"
    "query GetDeployLogs ($deploymentId: connector_uuid!, $start_time: String!, $end_time: String!, $page_token: "
    "String!) {\n"
    "\tconnector_deployLogs(deployment_id: $deploymentId, start_time: $start_time, end_time: $end_time, page_token: "
    "$page_token) {\n"
    "\t\tentries\n"
    "\t\tpage_token\n"
    "\t}\n"
    "}\n";

nlohmann::ordered_json EncodeRecord(const GetDeployLogsInput& v) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["deploymentId"] = codec::Write(v.deploymentId);
  j["start_time"] = codec::Write(v.start_time);
  j["end_time"] = codec::Write(v.end_time);
  j["page_token"] = codec::Write(v.page_token);
  return j;
}

Error DecodeRecord(const nlohmann::json& j, GetDeployLogsConnector_deployLogsConnector_LogsOutput& r) {
  codec::Fields f(j);
  f("entries", r.entries);
  f("page_token", r.page_token);
  return f.err();
}

// The root key is what separates this decoder from the build log one: connector_deployLogs here,
// connector_buildLogs there.
Error DecodeRecord(const nlohmann::json& j, GetDeployLogsResponse& r) {
  codec::Fields f(j);
  f("connector_deployLogs", r.connector_deployLogs);
  return f.err();
}

OpResult<GetDeployLogsResponse> GetDeployLogs(const Ctx& ctx, Client& client, const UUID& deploymentId,
                                              const std::string& start_time, const std::string& end_time,
                                              const std::string& page_token) {
  GetDeployLogsInput vars;
  vars.deploymentId = deploymentId;
  vars.start_time = start_time;
  vars.end_time = end_time;
  vars.page_token = page_token;
  return Call<GetDeployLogsResponse>(ctx, client, "GetDeployLogs", kGetDeployLogsDocument, EncodeRecord(vars));
}

// The archive type is written into the document as a literal, so callers cannot choose another one
// without a change to this text. Though named like a read, the operation is a mutation and has to
// be sent as one.
const char* const kGetFileUploadURLDocument =
    "\n"
    "mutation GetFileUploadURL {\n"
    "\tconnector_getFileUploadURL(file_type: \"tar.gz\") {\n"
    "\t\tfile_id\n"
    "\t\tupload_url\n"
    "\t}\n"
    "}\n";

// The two values belong together: upload_url is where the file goes and file_id is the handle for
// it. A second call is a new mutation, so values from two answers should not be mixed.
Error DecodeRecord(const nlohmann::json& j,
                   GetFileUploadURLConnector_getFileUploadURLConnector_GetFileUploadURLOutput& r) {
  codec::Fields f(j);
  f("file_id", r.file_id);
  f("upload_url", r.upload_url);
  return f.err();
}

Error DecodeRecord(const nlohmann::json& j, GetFileUploadURLResponse& r) {
  codec::Fields f(j);
  f("connector_getFileUploadURL", r.connector_getFileUploadURL);
  return f.err();
}

OpResult<GetFileUploadURLResponse> GetFileUploadURL(const Ctx& ctx, Client& client) {
  return Call<GetFileUploadURLResponse>(ctx, client, "GetFileUploadURL", kGetFileUploadURLDocument, std::nullopt);
}

// One request resolves names to ids at three levels: the project, then its environment and its
// subgraph. Each level has limit 1, so each list holds one element or none. An unknown project
// gives empty nodes; a known project with an unknown environment gives one node whose environments
// list is empty.
const char* const kGetResourceIdsDocument =
    "\n"
    "query GetResourceIds ($projectName: String!, $subgraphName: String, $envName: String) {\n"
    "\tvyx_projects_aggregate(where: {name:{_eq:$projectName}}, limit: 1) {\n"
    "\t\tnodes {\n"
    "\t\t\tid\n"
    "\t\t\tname\n"
    "\t\t\tenvironments(where: {name:{_eq:$envName}}, limit: 1) {\n"
    "\t\t\t\tid\n"
    "\t\t\t\tname\n"
    "\t\t\t}\n"
    "\t\t\tsubgraphs(where: {name:{_eq:$subgraphName}}, limit: 1) {\n"
    "\t\t\t\tid\n"
    "\t\t\t\tname\n"
    "\t\t\t}\n"
    "\t\t}\n"
    "\t}\n"
    "}\n";

nlohmann::ordered_json EncodeRecord(const GetResourceIdsInput& v) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["projectName"] = codec::Write(v.projectName);
  // subgraphName and envName are nullable in the document, and their keys are written even when
  // the Maybe is unset, so neither is left out of the variables object.
  j["subgraphName"] = codec::Write(v.subgraphName);
  j["envName"] = codec::Write(v.envName);
  return j;
}

Error DecodeRecord(const nlohmann::json& j,
                   GetResourceIdsVyx_projects_aggregateNodesVyx_projectsEnvironmentsVyx_environment& r) {
  codec::Fields f(j);
  f("id", r.id);
  f("name", r.name);
  return f.err();
}

Error DecodeRecord(const nlohmann::json& j,
                   GetResourceIdsVyx_projects_aggregateNodesVyx_projectsSubgraphsVyx_subgraph& r) {
  codec::Fields f(j);
  f("id", r.id);
  f("name", r.name);
  return f.err();
}

// environments and subgraphs are lists even though at most one element is requested. An empty one
// is a valid answer and not a decoding matter, so callers check the size before they take the
// first id.
Error DecodeRecord(const nlohmann::json& j, GetResourceIdsVyx_projects_aggregateNodesVyx_projects& r) {
  codec::Fields f(j);
  f("id", r.id);
  f("name", r.name);
  f("environments", r.environments);
  f("subgraphs", r.subgraphs);
  return f.err();
}

// nodes is the sole part of the aggregate that the document selects, so this layer just leads from
// the root field to the project rows.
Error DecodeRecord(const nlohmann::json& j, GetResourceIdsVyx_projects_aggregate& r) {
  codec::Fields f(j);
  f("nodes", r.nodes);
  return f.err();
}

Error DecodeRecord(const nlohmann::json& j, GetResourceIdsResponse& r) {
  codec::Fields f(j);
  f("vyx_projects_aggregate", r.vyx_projects_aggregate);
  return f.err();
}

// The two optional names share a type and come subgraph first, while the document's selection and
// the project record list environments first. A swap compiles and would look up each name in the
// wrong list.
OpResult<GetResourceIdsResponse> GetResourceIds(const Ctx& ctx, Client& client, const std::string& projectName,
                                                const Maybe<std::string>& subgraphName,
                                                const Maybe<std::string>& envName) {
  GetResourceIdsInput vars;
  vars.projectName = projectName;
  vars.subgraphName = subgraphName;
  vars.envName = envName;
  return Call<GetResourceIdsResponse>(ctx, client, "GetResourceIds", kGetResourceIdsDocument, EncodeRecord(vars));
}

}  // namespace vyx::gql::generated
