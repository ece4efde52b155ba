// Kept by hand: no generator writes the files of this directory. A change to an operation changes
// its document, its records and its function here together, and the control-plane fake
// (tests/fakes/control_plane.cpp) that answers it.

#include "gql/generated/builds.h"

#include "gql/codec.h"

namespace vyx::gql::generated {

// This text is sent as it stands, including the leading newline and tabs. The variables declared
// after the operation name must match the keys written by EncodeRecord, and the selected fields
// must match the keys read by DecodeRecord. A response key that differs raises no error: the
// reader treats it as missing and leaves the field at its initial value.
const char* const kApplyBuildDocument =
    "\n"
    "mutation ApplyBuild ($buildVersion: String!, $projectName: String!) {\n"
    "\tvyxApplyMetadata(build_version: $buildVersion, project_name: $projectName) {\n"
    "\t\tgraphql_api_endpoint\n"
    "\t\tbuild {\n"
    "\t\t\tversion\n"
    "\t\t}\n"
    "\t}\n"
    "}\n";

// The keys are the variable names without the dollar sign, not the snake_case argument names they
// are passed to.
nlohmann::ordered_json EncodeRecord(const ApplyBuildInput& v) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["buildVersion"] = codec::Write(v.buildVersion);
  j["projectName"] = codec::Write(v.projectName);
  return j;
}

Error DecodeRecord(const nlohmann::json& j, ApplyBuildVyxApplyMetadataVYXApplyMetadataOutputBuildVyx_build& r) {
  codec::Fields f(j);
  f("version", r.version);
  return f.err();
}

// The nested build goes through the overload above. If it fails, "build" is put in front of the
// path, and the response reader then puts "vyxApplyMetadata" in front of that.
Error DecodeRecord(const nlohmann::json& j, ApplyBuildVyxApplyMetadataVYXApplyMetadataOutput& r) {
  codec::Fields f(j);
  f("graphql_api_endpoint", r.graphql_api_endpoint);
  f("build", r.build);
  return f.err();
}

Error DecodeRecord(const nlohmann::json& j, ApplyBuildResponse& r) {
  codec::Fields f(j);
  f("vyxApplyMetadata", r.vyxApplyMetadata);
  return f.err();
}

// Both parameters are plain strings, so swapping them compiles and asks for the wrong build. The
// version comes first here and in DeleteBuild, but second in DescribeBuild.
OpResult<ApplyBuildResponse> ApplyBuild(const Ctx& ctx, Client& client, const std::string& buildVersion,
                                        const std::string& projectName) {
  ApplyBuildInput vars;
  vars.buildVersion = buildVersion;
  vars.projectName = projectName;
  // The name passed here must equal the one in the document, since a GraphQL server uses
  // operationName to choose the operation. The template argument chooses the record that "data" is
  // decoded into.
  return Call<ApplyBuildResponse>(ctx, client, "ApplyBuild", kApplyBuildDocument, EncodeRecord(vars));
}

// Only the variables marked with "!" must be non-null: projectName, environment and metadataJson.
// Two variables differ from their arguments by more than letter case: $patchOnEnv feeds
// patch_on_environment and $envVars feeds envs.
const char* const kCreateBuildDocument =
    "\n"
    "mutation CreateBuild ($projectName: String!, $environment: String!, $description: String, $metadataJson: String!, "
    "$patchOnBuild: String, $patchOnEnv: PatchOnEnv, $dryRun: Boolean, $envVars: EnvironmentVariablesV3) {\n"
    "\tvyxCreateBuild(project_name: $projectName, environment: $environment, description: $description, metadata_json: "
    "$metadataJson, patch_on_build: $patchOnBuild, patch_on_environment: $patchOnEnv, dry_run: $dryRun, envs: "
    "$envVars) {\n"
    "\t\tbuild_id\n"
    "\t\tbuild_version\n"
    "\t\tgraphql_api_endpoint\n"
    "\t\tmetadata\n"
    "\t\tbuild {\n"
    "\t\t\tfqdn\n"
    "\t\t\tenvironment {\n"
    "\t\t\t\tid\n"
    "\t\t\t\tname\n"
    "\t\t\t}\n"
    "\t\t\tdescription\n"
    "\t\t\tproject {\n"
    "\t\t\t\tid\n"
    "\t\t\t\tname\n"
    "\t\t\t}\n"
    "\t\t}\n"
    "\t}\n"
    "}\n";

// All eight keys are written on every call. An optional value that is absent goes out as null
// instead of being left out, so the control plane sees "description":null.
nlohmann::ordered_json EncodeRecord(const CreateBuildInput& v) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["projectName"] = codec::Write(v.projectName);
  j["environment"] = codec::Write(v.environment);
  j["description"] = codec::Write(v.description);
  j["metadataJson"] = codec::Write(v.metadataJson);
  j["patchOnBuild"] = codec::Write(v.patchOnBuild);
  j["patchOnEnv"] = codec::Write(v.patchOnEnv);
  // Three states reach the wire: absent gives null, and a present value gives true or false.
  // Absent is therefore not the same as false.
  j["dryRun"] = codec::Write(v.dryRun);
  j["envVars"] = codec::Write(v.envVars);
  return j;
}

// Each nested selection has a record type of its own, even where the fields are the same as in the
// project reader below, because the overload is picked by type.
Error DecodeRecord(const nlohmann::json& j,
                   CreateBuildVyxCreateBuildVyxCreateBuildOutputBuildVyx_buildEnvironmentVyx_environment& r) {
  codec::Fields f(j);
  f("id", r.id);
  f("name", r.name);
  return f.err();
}

Error DecodeRecord(const nlohmann::json& j,
                   CreateBuildVyxCreateBuildVyxCreateBuildOutputBuildVyx_buildProjectVyx_projects& r) {
  codec::Fields f(j);
  f("id", r.id);
  f("name", r.name);
  return f.err();
}

// The members are read in this order whatever their order in the answer. If environment fails,
// fqdn is kept while description and project are not read at all.
Error DecodeRecord(const nlohmann::json& j, CreateBuildVyxCreateBuildVyxCreateBuildOutputBuildVyx_build& r) {
  codec::Fields f(j);
  f("fqdn", r.fqdn);
  f("environment", r.environment);
  f("description", r.description);
  f("project", r.project);
  return f.err();
}

Error DecodeRecord(const nlohmann::json& j, CreateBuildVyxCreateBuildVyxCreateBuildOutput& r) {
  codec::Fields f(j);
  f("build_id", r.build_id);
  f("build_version", r.build_version);
  f("graphql_api_endpoint", r.graphql_api_endpoint);
  f("metadata", r.metadata);
  f("build", r.build);
  return f.err();
}

// A null or missing vyxCreateBuild is accepted without an error, so a null error alone does not
// prove that the answer described a build.
Error DecodeRecord(const nlohmann::json& j, CreateBuildResponse& r) {
  codec::Fields f(j);
  f("vyxCreateBuild", r.vyxCreateBuild);
  return f.err();
}

// description and patchOnBuild have the same type, as do the three required strings, so the
// compiler will not catch swapped arguments. The order follows the variable list of the document.
OpResult<CreateBuildResponse> CreateBuild(const Ctx& ctx, Client& client, const std::string& projectName,
                                          const std::string& environment, const Maybe<std::string>& description,
                                          const std::string& metadataJson, const Maybe<std::string>& patchOnBuild,
                                          const Maybe<PatchOnEnv>& patchOnEnv, const Maybe<bool>& dryRun,
                                          const Maybe<EnvironmentVariablesV3>& envVars) {
  CreateBuildInput vars;
  vars.projectName = projectName;
  vars.environment = environment;
  vars.description = description;
  // The metadata travels as a string that holds JSON, not as a nested object: {"a":1} is escaped
  // to "{\"a\":1}" inside the variables.
  vars.metadataJson = metadataJson;
  vars.patchOnBuild = patchOnBuild;
  vars.patchOnEnv = patchOnEnv;
  vars.dryRun = dryRun;
  vars.envVars = envVars;
  return Call<CreateBuildResponse>(ctx, client, "CreateBuild", kCreateBuildDocument, EncodeRecord(vars));
}

// Only a message is selected, so the answer carries no data about the deleted build.
const char* const kDeleteBuildDocument =
    "\n"
    "mutation DeleteBuild ($buildVersion: String!, $projectName: String!) {\n"
    "\tvyxDeleteBuild(build_version: $buildVersion, project_name: $projectName) {\n"
    "\t\tmessage\n"
    "\t}\n"
    "}\n";

nlohmann::ordered_json EncodeRecord(const DeleteBuildInput& v) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["buildVersion"] = codec::Write(v.buildVersion);
  j["projectName"] = codec::Write(v.projectName);
  return j;
}

Error DecodeRecord(const nlohmann::json& j, DeleteBuildVyxDeleteBuildDeleteBuildResponse& r) {
  codec::Fields f(j);
  f("message", r.message);
  return f.err();
}

// A missing or null message leaves an empty value and no error, so success is to be judged by the
// returned error and not by the text.
Error DecodeRecord(const nlohmann::json& j, DeleteBuildResponse& r) {
  codec::Fields f(j);
  f("vyxDeleteBuild", r.vyxDeleteBuild);
  return f.err();
}

OpResult<DeleteBuildResponse> DeleteBuild(const Ctx& ctx, Client& client, const std::string& buildVersion,
                                          const std::string& projectName) {
  DeleteBuildInput vars;
  vars.buildVersion = buildVersion;
  vars.projectName = projectName;
  return Call<DeleteBuildResponse>(ctx, client, "DeleteBuild", kDeleteBuildDocument, EncodeRecord(vars));
}

// The build is looked up by version and project name together. id is selected twice, which GraphQL
// merges into one member of the answer. isApplied is an alias for environments, so it holds
// environment objects with a name, not a boolean.
const char* const kDescribeBuildDocument =
    "\n"
    "query DescribeBuild ($projectName: String!, $version: String!) {\n"
    "\tvyx_build(where: {version:{_eq:$version},project:{name:{_eq:$projectName}}}) {\n"
    "\t\tcreated_at\n"
    "\t\tdescription\n"
    "\t\tid\n"
    "\t\tversion\n"
    "\t\tenvironment {\n"
    "\t\t\tname\n"
    "\t\t}\n"
    "\t\tid\n"
    "\t\tfqdn\n"
    "\t\tisApplied: environments {\n"
    "\t\t\tname\n"
    "\t\t}\n"
    "\t}\n"
    "}\n";

nlohmann::ordered_json EncodeRecord(const DescribeBuildInput& v) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["projectName"] = codec::Write(v.projectName);
  j["version"] = codec::Write(v.version);
  return j;
}

Error DecodeRecord(const nlohmann::json& j, DescribeBuildVyx_buildEnvironmentVyx_environment& r) {
  codec::Fields f(j);
  f("name", r.name);
  return f.err();
}

Error DecodeRecord(const nlohmann::json& j, DescribeBuildVyx_buildIsAppliedVyx_environment& r) {
  codec::Fields f(j);
  f("name", r.name);
  return f.err();
}

// The key must be the alias isApplied; looking for "environments" would find nothing and leave the
// field empty without an error.
Error DecodeRecord(const nlohmann::json& j, DescribeBuildVyx_build& r) {
  codec::Fields f(j);
  f("created_at", r.created_at);
  f("description", r.description);
  f("id", r.id);
  f("version", r.version);
  f("environment", r.environment);
  f("fqdn", r.fqdn);
  f("isApplied", r.isApplied);
  return f.err();
}

Error DecodeRecord(const nlohmann::json& j, DescribeBuildResponse& r) {
  codec::Fields f(j);
  f("vyx_build", r.vyx_build);
  return f.err();
}

// The project name comes first here, the reverse of ApplyBuild and DeleteBuild, and both are plain
// strings.
OpResult<DescribeBuildResponse> DescribeBuild(const Ctx& ctx, Client& client, const std::string& projectName,
                                              const std::string& version) {
  DescribeBuildInput vars;
  vars.projectName = projectName;
  vars.version = version;
  return Call<DescribeBuildResponse>(ctx, client, "DescribeBuild", kDescribeBuildDocument, EncodeRecord(vars));
}

// The answer's member is called builds because of the alias on vyx_build. The newest builds come
// first by the query's order_by, and nothing in this code sorts them again. The query sets no
// limit, so it asks for every build of the project.
const char* const kListBuildsByProjectNameDocument =
    "\n"
    "query ListBuildsByProjectName ($projectName: String!) {\n"
    "\tbuilds: vyx_build(order_by: {created_at:desc}, where: {project:{name:{_eq:$projectName}}}) {\n"
    "\t\tid\n"
    "\t\tversion\n"
    "\t\tfqdn\n"
    "\t\tisApplied: environments {\n"
    "\t\t\tname\n"
    "\t\t}\n"
    "\t\tenvironment {\n"
    "\t\t\tname\n"
    "\t\t}\n"
    "\t\tdescription\n"
    "\t\tcreated_at\n"
    "\t}\n"
    "}\n";

nlohmann::ordered_json EncodeRecord(const ListBuildsByProjectNameInput& v) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["projectName"] = codec::Write(v.projectName);
  return j;
}

Error DecodeRecord(const nlohmann::json& j, ListBuildsByProjectNameBuildsVyx_buildIsAppliedVyx_environment& r) {
  codec::Fields f(j);
  f("name", r.name);
  return f.err();
}

Error DecodeRecord(const nlohmann::json& j, ListBuildsByProjectNameBuildsVyx_buildEnvironmentVyx_environment& r) {
  codec::Fields f(j);
  f("name", r.name);
  return f.err();
}

// Reads the same members as the DescribeBuild record, but the two types are independent: a field
// added to one query needs its own change in the other's document, record and reader.
Error DecodeRecord(const nlohmann::json& j, ListBuildsByProjectNameBuildsVyx_build& r) {
  codec::Fields f(j);
  f("id", r.id);
  f("version", r.version);
  f("fqdn", r.fqdn);
  f("isApplied", r.isApplied);
  f("environment", r.environment);
  f("description", r.description);
  f("created_at", r.created_at);
  return f.err();
}

Error DecodeRecord(const nlohmann::json& j, ListBuildsByProjectNameResponse& r) {
  codec::Fields f(j);
  f("builds", r.builds);
  return f.err();
}

// The response is returned on failure too and may then hold only part of the builds, so check the
// error before treating the list as complete.
OpResult<ListBuildsByProjectNameResponse> ListBuildsByProjectName(const Ctx& ctx, Client& client,
                                                                  const std::string& projectName) {
  ListBuildsByProjectNameInput vars;
  vars.projectName = projectName;
  return Call<ListBuildsByProjectNameResponse>(ctx, client, "ListBuildsByProjectName", kListBuildsByProjectNameDocument,
                                               EncodeRecord(vars));
}

}  // namespace vyx::gql::generated
