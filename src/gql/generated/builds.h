// Kept by hand: no generator writes the files of this directory. A change to an operation changes
// its document, its records and its function here together, and the control-plane fake
// (tests/fakes/control_plane.cpp) that answers it.
// Supergraph build operations: the operations' documents, variables records, response records and functions.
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

// ---- ApplyBuild (mutation): applies the build with the given version to the project.

// The document, 202 bytes.
extern const char* const kApplyBuildDocument;

// The variables of ApplyBuild, in declaration order.
struct ApplyBuildInput {
  std::string buildVersion;  // $buildVersion: String!
  std::string projectName;   // $projectName: String!

  const std::string& GetBuildVersion() const { return buildVersion; }
  const std::string& GetProjectName() const { return projectName; }
};
nlohmann::ordered_json EncodeRecord(const ApplyBuildInput& v);

struct ApplyBuildVyxApplyMetadataVYXApplyMetadataOutputBuildVyx_build {
  std::string version;

  const std::string& GetVersion() const { return version; }
};
Error DecodeRecord(const nlohmann::json& j, ApplyBuildVyxApplyMetadataVYXApplyMetadataOutputBuildVyx_build& r);

struct ApplyBuildVyxApplyMetadataVYXApplyMetadataOutput {
  std::string graphql_api_endpoint;
  Maybe<ApplyBuildVyxApplyMetadataVYXApplyMetadataOutputBuildVyx_build> build;

  const std::string& GetGraphql_api_endpoint() const { return graphql_api_endpoint; }
  const Maybe<ApplyBuildVyxApplyMetadataVYXApplyMetadataOutputBuildVyx_build>& GetBuild() const { return build; }
};
Error DecodeRecord(const nlohmann::json& j, ApplyBuildVyxApplyMetadataVYXApplyMetadataOutput& r);

struct ApplyBuildResponse {
  Maybe<ApplyBuildVyxApplyMetadataVYXApplyMetadataOutput> vyxApplyMetadata;

  const Maybe<ApplyBuildVyxApplyMetadataVYXApplyMetadataOutput>& GetVyxApplyMetadata() const {
    return vyxApplyMetadata;
  }
};
Error DecodeRecord(const nlohmann::json& j, ApplyBuildResponse& r);

// Sends ApplyBuild and decodes its answer; the response record comes back on every path.
OpResult<ApplyBuildResponse> ApplyBuild(const Ctx& ctx, Client& client, const std::string& buildVersion,
                                        const std::string& projectName);

// ---- CreateBuild (mutation): creates a build of the project from a metadata payload, with its environment variables.

// The document, 622 bytes.
extern const char* const kCreateBuildDocument;

// The variables of CreateBuild, in declaration order.
struct CreateBuildInput {
  std::string projectName;                // $projectName: String!
  std::string environment;                // $environment: String!
  Maybe<std::string> description;         // $description: String
  std::string metadataJson;               // $metadataJson: String!
  Maybe<std::string> patchOnBuild;        // $patchOnBuild: String
  Maybe<PatchOnEnv> patchOnEnv;           // $patchOnEnv: PatchOnEnv
  Maybe<bool> dryRun;                     // $dryRun: Boolean
  Maybe<EnvironmentVariablesV3> envVars;  // $envVars: EnvironmentVariablesV3

  const std::string& GetProjectName() const { return projectName; }
  const std::string& GetEnvironment() const { return environment; }
  const Maybe<std::string>& GetDescription() const { return description; }
  const std::string& GetMetadataJson() const { return metadataJson; }
  const Maybe<std::string>& GetPatchOnBuild() const { return patchOnBuild; }
  const Maybe<PatchOnEnv>& GetPatchOnEnv() const { return patchOnEnv; }
  const Maybe<bool>& GetDryRun() const { return dryRun; }
  const Maybe<EnvironmentVariablesV3>& GetEnvVars() const { return envVars; }
};
nlohmann::ordered_json EncodeRecord(const CreateBuildInput& v);

struct CreateBuildVyxCreateBuildVyxCreateBuildOutputBuildVyx_buildEnvironmentVyx_environment {
  UUID id;
  std::string name;

  const UUID& GetId() const { return id; }
  const std::string& GetName() const { return name; }
};
Error DecodeRecord(const nlohmann::json& j,
                   CreateBuildVyxCreateBuildVyxCreateBuildOutputBuildVyx_buildEnvironmentVyx_environment& r);

struct CreateBuildVyxCreateBuildVyxCreateBuildOutputBuildVyx_buildProjectVyx_projects {
  UUID id;
  std::string name;

  const UUID& GetId() const { return id; }
  const std::string& GetName() const { return name; }
};
Error DecodeRecord(const nlohmann::json& j,
                   CreateBuildVyxCreateBuildVyxCreateBuildOutputBuildVyx_buildProjectVyx_projects& r);

struct CreateBuildVyxCreateBuildVyxCreateBuildOutputBuildVyx_build {
  std::string fqdn;
  Maybe<CreateBuildVyxCreateBuildVyxCreateBuildOutputBuildVyx_buildEnvironmentVyx_environment> environment;
  Maybe<std::string> description;
  CreateBuildVyxCreateBuildVyxCreateBuildOutputBuildVyx_buildProjectVyx_projects project;

  const std::string& GetFqdn() const { return fqdn; }
  const Maybe<CreateBuildVyxCreateBuildVyxCreateBuildOutputBuildVyx_buildEnvironmentVyx_environment>& GetEnvironment()
      const {
    return environment;
  }
  const Maybe<std::string>& GetDescription() const { return description; }
  const CreateBuildVyxCreateBuildVyxCreateBuildOutputBuildVyx_buildProjectVyx_projects& GetProject() const {
    return project;
  }
};
Error DecodeRecord(const nlohmann::json& j, CreateBuildVyxCreateBuildVyxCreateBuildOutputBuildVyx_build& r);

struct CreateBuildVyxCreateBuildVyxCreateBuildOutput {
  std::string build_id;
  std::string build_version;
  std::string graphql_api_endpoint;
  std::string metadata;
  Maybe<CreateBuildVyxCreateBuildVyxCreateBuildOutputBuildVyx_build> build;

  const std::string& GetBuild_id() const { return build_id; }
  const std::string& GetBuild_version() const { return build_version; }
  const std::string& GetGraphql_api_endpoint() const { return graphql_api_endpoint; }
  const std::string& GetMetadata() const { return metadata; }
  const Maybe<CreateBuildVyxCreateBuildVyxCreateBuildOutputBuildVyx_build>& GetBuild() const { return build; }
};
Error DecodeRecord(const nlohmann::json& j, CreateBuildVyxCreateBuildVyxCreateBuildOutput& r);

struct CreateBuildResponse {
  Maybe<CreateBuildVyxCreateBuildVyxCreateBuildOutput> vyxCreateBuild;

  const Maybe<CreateBuildVyxCreateBuildVyxCreateBuildOutput>& GetVyxCreateBuild() const { return vyxCreateBuild; }
};
Error DecodeRecord(const nlohmann::json& j, CreateBuildResponse& r);

// Sends CreateBuild and decodes its answer; the response record comes back on every path.
OpResult<CreateBuildResponse> CreateBuild(const Ctx& ctx, Client& client, const std::string& projectName,
                                          const std::string& environment, const Maybe<std::string>& description,
                                          const std::string& metadataJson, const Maybe<std::string>& patchOnBuild,
                                          const Maybe<PatchOnEnv>& patchOnEnv, const Maybe<bool>& dryRun,
                                          const Maybe<EnvironmentVariablesV3>& envVars);

// ---- DeleteBuild (mutation): deletes the build with the given version from the project.

// The document, 163 bytes.
extern const char* const kDeleteBuildDocument;

// The variables of DeleteBuild, in declaration order.
struct DeleteBuildInput {
  std::string buildVersion;  // $buildVersion: String!
  std::string projectName;   // $projectName: String!

  const std::string& GetBuildVersion() const { return buildVersion; }
  const std::string& GetProjectName() const { return projectName; }
};
nlohmann::ordered_json EncodeRecord(const DeleteBuildInput& v);

struct DeleteBuildVyxDeleteBuildDeleteBuildResponse {
  std::string message;

  const std::string& GetMessage() const { return message; }
};
Error DecodeRecord(const nlohmann::json& j, DeleteBuildVyxDeleteBuildDeleteBuildResponse& r);

struct DeleteBuildResponse {
  Maybe<DeleteBuildVyxDeleteBuildDeleteBuildResponse> vyxDeleteBuild;

  const Maybe<DeleteBuildVyxDeleteBuildDeleteBuildResponse>& GetVyxDeleteBuild() const { return vyxDeleteBuild; }
};
Error DecodeRecord(const nlohmann::json& j, DeleteBuildResponse& r);

// Sends DeleteBuild and decodes its answer; the response record comes back on every path.
OpResult<DeleteBuildResponse> DeleteBuild(const Ctx& ctx, Client& client, const std::string& buildVersion,
                                          const std::string& projectName);

// ---- DescribeBuild (query): the build of the project with the given version.

// The document, 273 bytes.
extern const char* const kDescribeBuildDocument;

// The variables of DescribeBuild, in declaration order.
struct DescribeBuildInput {
  std::string projectName;  // $projectName: String!
  std::string version;      // $version: String!

  const std::string& GetProjectName() const { return projectName; }
  const std::string& GetVersion() const { return version; }
};
nlohmann::ordered_json EncodeRecord(const DescribeBuildInput& v);

struct DescribeBuildVyx_buildEnvironmentVyx_environment {
  std::string name;

  const std::string& GetName() const { return name; }
};
Error DecodeRecord(const nlohmann::json& j, DescribeBuildVyx_buildEnvironmentVyx_environment& r);

struct DescribeBuildVyx_buildIsAppliedVyx_environment {
  std::string name;

  const std::string& GetName() const { return name; }
};
Error DecodeRecord(const nlohmann::json& j, DescribeBuildVyx_buildIsAppliedVyx_environment& r);

struct DescribeBuildVyx_build {
  Instant created_at;
  Maybe<std::string> description;
  UUID id;
  std::string version;
  Maybe<DescribeBuildVyx_buildEnvironmentVyx_environment> environment;
  std::string fqdn;
  std::vector<DescribeBuildVyx_buildIsAppliedVyx_environment> isApplied;

  const Instant& GetCreated_at() const { return created_at; }
  const Maybe<std::string>& GetDescription() const { return description; }
  const UUID& GetId() const { return id; }
  const std::string& GetVersion() const { return version; }
  const Maybe<DescribeBuildVyx_buildEnvironmentVyx_environment>& GetEnvironment() const { return environment; }
  const std::string& GetFqdn() const { return fqdn; }
  const std::vector<DescribeBuildVyx_buildIsAppliedVyx_environment>& GetIsApplied() const { return isApplied; }
};
Error DecodeRecord(const nlohmann::json& j, DescribeBuildVyx_build& r);

struct DescribeBuildResponse {
  std::vector<DescribeBuildVyx_build> vyx_build;

  const std::vector<DescribeBuildVyx_build>& GetVyx_build() const { return vyx_build; }
};
Error DecodeRecord(const nlohmann::json& j, DescribeBuildResponse& r);

// Sends DescribeBuild and decodes its answer; the response record comes back on every path.
OpResult<DescribeBuildResponse> DescribeBuild(const Ctx& ctx, Client& client, const std::string& projectName,
                                              const std::string& version);

// ---- ListBuildsByProjectName (query): all builds of the project, newest first.

// The document, 273 bytes.
extern const char* const kListBuildsByProjectNameDocument;

// The variables of ListBuildsByProjectName, in declaration order.
struct ListBuildsByProjectNameInput {
  std::string projectName;  // $projectName: String!

  const std::string& GetProjectName() const { return projectName; }
};
nlohmann::ordered_json EncodeRecord(const ListBuildsByProjectNameInput& v);

struct ListBuildsByProjectNameBuildsVyx_buildIsAppliedVyx_environment {
  std::string name;

  const std::string& GetName() const { return name; }
};
Error DecodeRecord(const nlohmann::json& j, ListBuildsByProjectNameBuildsVyx_buildIsAppliedVyx_environment& r);

struct ListBuildsByProjectNameBuildsVyx_buildEnvironmentVyx_environment {
  std::string name;

  const std::string& GetName() const { return name; }
};
Error DecodeRecord(const nlohmann::json& j, ListBuildsByProjectNameBuildsVyx_buildEnvironmentVyx_environment& r);

struct ListBuildsByProjectNameBuildsVyx_build {
  UUID id;
  std::string version;
  std::string fqdn;
  std::vector<ListBuildsByProjectNameBuildsVyx_buildIsAppliedVyx_environment> isApplied;
  Maybe<ListBuildsByProjectNameBuildsVyx_buildEnvironmentVyx_environment> environment;
  Maybe<std::string> description;
  Instant created_at;

  const UUID& GetId() const { return id; }
  const std::string& GetVersion() const { return version; }
  const std::string& GetFqdn() const { return fqdn; }
  const std::vector<ListBuildsByProjectNameBuildsVyx_buildIsAppliedVyx_environment>& GetIsApplied() const {
    return isApplied;
  }
  const Maybe<ListBuildsByProjectNameBuildsVyx_buildEnvironmentVyx_environment>& GetEnvironment() const {
    return environment;
  }
  const Maybe<std::string>& GetDescription() const { return description; }
  const Instant& GetCreated_at() const { return created_at; }
};
Error DecodeRecord(const nlohmann::json& j, ListBuildsByProjectNameBuildsVyx_build& r);

struct ListBuildsByProjectNameResponse {
  std::vector<ListBuildsByProjectNameBuildsVyx_build> builds;

  const std::vector<ListBuildsByProjectNameBuildsVyx_build>& GetBuilds() const { return builds; }
};
Error DecodeRecord(const nlohmann::json& j, ListBuildsByProjectNameResponse& r);

// Sends ListBuildsByProjectName and decodes its answer; the response record comes back on every path.
OpResult<ListBuildsByProjectNameResponse> ListBuildsByProjectName(const Ctx& ctx, Client& client,
                                                                  const std::string& projectName);

}  // namespace vyx::gql::generated
