// Kept by hand: no generator writes the files of this directory. A change to an operation changes
// its document, its records and its function here together, and the control-plane fake
// (tests/fakes/control_plane.cpp) that answers it.
// Project and subgraph operations: the operations' documents, variables records, response records and functions.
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

// ---- CreateProject (mutation): creates a project for the user, optionally on a chosen platform network; the control
// plane picks the project's name.

// The document, 102 bytes.
extern const char* const kCreateProjectDocument;

// The variables of CreateProject, in declaration order.
struct CreateProjectInput {
  Maybe<UUID> vyxId;  // $vyxId: uuid

  const Maybe<UUID>& GetVyxId() const { return vyxId; }
};
nlohmann::ordered_json EncodeRecord(const CreateProjectInput& v);

struct CreateProjectVyxCreateProjectVYXCreateProjectResponse {
  UUID id;
  std::string name;

  const UUID& GetId() const { return id; }
  const std::string& GetName() const { return name; }
};
Error DecodeRecord(const nlohmann::json& j, CreateProjectVyxCreateProjectVYXCreateProjectResponse& r);

struct CreateProjectResponse {
  Maybe<CreateProjectVyxCreateProjectVYXCreateProjectResponse> vyxCreateProject;

  const Maybe<CreateProjectVyxCreateProjectVYXCreateProjectResponse>& GetVyxCreateProject() const {
    return vyxCreateProject;
  }
};
Error DecodeRecord(const nlohmann::json& j, CreateProjectResponse& r);

// Sends CreateProject and decodes its answer; the response record comes back on every path.
OpResult<CreateProjectResponse> CreateProject(const Ctx& ctx, Client& client, const Maybe<UUID>& vyxId);

// ---- CreateSubgraph (mutation): creates a subgraph with the given name in the project.

// The document, 210 bytes.
extern const char* const kCreateSubgraphDocument;

// The variables of CreateSubgraph, in declaration order.
struct CreateSubgraphInput {
  std::string name;                // $name: String!
  std::string project_name;        // $project_name: String!
  Maybe<std::string> description;  // $description: String

  const std::string& GetName() const { return name; }
  const std::string& GetProject_name() const { return project_name; }
  const Maybe<std::string>& GetDescription() const { return description; }
};
nlohmann::ordered_json EncodeRecord(const CreateSubgraphInput& v);

struct CreateSubgraphVyxCreateSubgraphVYXCreateSubgraphResponse {
  UUID id;
  std::string name;
  UUID project_id;

  const UUID& GetId() const { return id; }
  const std::string& GetName() const { return name; }
  const UUID& GetProject_id() const { return project_id; }
};
Error DecodeRecord(const nlohmann::json& j, CreateSubgraphVyxCreateSubgraphVYXCreateSubgraphResponse& r);

struct CreateSubgraphResponse {
  CreateSubgraphVyxCreateSubgraphVYXCreateSubgraphResponse vyxCreateSubgraph;

  const CreateSubgraphVyxCreateSubgraphVYXCreateSubgraphResponse& GetVyxCreateSubgraph() const {
    return vyxCreateSubgraph;
  }
};
Error DecodeRecord(const nlohmann::json& j, CreateSubgraphResponse& r);

// Sends CreateSubgraph and decodes its answer; the response record comes back on every path.
OpResult<CreateSubgraphResponse> CreateSubgraph(const Ctx& ctx, Client& client, const std::string& name,
                                                const std::string& project_name, const Maybe<std::string>& description);

// ---- DeleteProject (mutation): deletes the project with the given name.

// The document, 99 bytes.
extern const char* const kDeleteProjectDocument;

// The variables of DeleteProject, in declaration order.
struct DeleteProjectInput {
  std::string name;  // $name: String!

  const std::string& GetName() const { return name; }
};
nlohmann::ordered_json EncodeRecord(const DeleteProjectInput& v);

struct DeleteProjectVyxDeleteProjectVYXDeleteProjectResponse {
  std::string message;

  const std::string& GetMessage() const { return message; }
};
Error DecodeRecord(const nlohmann::json& j, DeleteProjectVyxDeleteProjectVYXDeleteProjectResponse& r);

struct DeleteProjectResponse {
  Maybe<DeleteProjectVyxDeleteProjectVYXDeleteProjectResponse> vyxDeleteProject;

  const Maybe<DeleteProjectVyxDeleteProjectVYXDeleteProjectResponse>& GetVyxDeleteProject() const {
    return vyxDeleteProject;
  }
};
Error DecodeRecord(const nlohmann::json& j, DeleteProjectResponse& r);

// Sends DeleteProject and decodes its answer; the response record comes back on every path.
OpResult<DeleteProjectResponse> DeleteProject(const Ctx& ctx, Client& client, const std::string& name);

// ---- DeleteSubgraph (mutation): deletes the subgraph with the given name from the project.

// The document, 156 bytes.
extern const char* const kDeleteSubgraphDocument;

// The variables of DeleteSubgraph, in declaration order.
struct DeleteSubgraphInput {
  std::string projectName;  // $projectName: String!
  std::string subgraph;     // $subgraph: String!

  const std::string& GetProjectName() const { return projectName; }
  const std::string& GetSubgraph() const { return subgraph; }
};
nlohmann::ordered_json EncodeRecord(const DeleteSubgraphInput& v);

struct DeleteSubgraphVyxDeleteSubgraphVyxDeleteSubgraphResponse {
  std::string message;

  const std::string& GetMessage() const { return message; }
};
Error DecodeRecord(const nlohmann::json& j, DeleteSubgraphVyxDeleteSubgraphVyxDeleteSubgraphResponse& r);

struct DeleteSubgraphResponse {
  DeleteSubgraphVyxDeleteSubgraphVyxDeleteSubgraphResponse vyxDeleteSubgraph;

  const DeleteSubgraphVyxDeleteSubgraphVyxDeleteSubgraphResponse& GetVyxDeleteSubgraph() const {
    return vyxDeleteSubgraph;
  }
};
Error DecodeRecord(const nlohmann::json& j, DeleteSubgraphResponse& r);

// Sends DeleteSubgraph and decodes its answer; the response record comes back on every path.
OpResult<DeleteSubgraphResponse> DeleteSubgraph(const Ctx& ctx, Client& client, const std::string& projectName,
                                                const std::string& subgraph);

// ---- DescribeProject (query): the project with the given name, with its count of builds and its environment named
// "default".

// The document, 288 bytes.
extern const char* const kDescribeProjectDocument;

// The variables of DescribeProject, in declaration order.
struct DescribeProjectInput {
  std::string projectName;  // $projectName: String!

  const std::string& GetProjectName() const { return projectName; }
};
nlohmann::ordered_json EncodeRecord(const DescribeProjectInput& v);

struct DescribeProjectVyx_projectsBuilds_aggregateVyx_build_aggregateAggregateVyx_build_aggregate_fields {
  int64_t count = 0;

  int64_t GetCount() const { return count; }
};
Error DecodeRecord(
    const nlohmann::json& j,
    DescribeProjectVyx_projectsBuilds_aggregateVyx_build_aggregateAggregateVyx_build_aggregate_fields& r);

struct DescribeProjectVyx_projectsBuilds_aggregateVyx_build_aggregate {
  Maybe<DescribeProjectVyx_projectsBuilds_aggregateVyx_build_aggregateAggregateVyx_build_aggregate_fields> aggregate;

  const Maybe<DescribeProjectVyx_projectsBuilds_aggregateVyx_build_aggregateAggregateVyx_build_aggregate_fields>&
  GetAggregate() const {
    return aggregate;
  }
};
Error DecodeRecord(const nlohmann::json& j, DescribeProjectVyx_projectsBuilds_aggregateVyx_build_aggregate& r);

struct DescribeProjectVyx_projectsEnvironmentsVyx_environment {
  std::string name;
  std::string fqdn;

  const std::string& GetName() const { return name; }
  const std::string& GetFqdn() const { return fqdn; }
};
Error DecodeRecord(const nlohmann::json& j, DescribeProjectVyx_projectsEnvironmentsVyx_environment& r);

struct DescribeProjectVyx_projectsOwnerUsers {
  std::string email;

  const std::string& GetEmail() const { return email; }
};
Error DecodeRecord(const nlohmann::json& j, DescribeProjectVyx_projectsOwnerUsers& r);

struct DescribeProjectVyx_projects {
  UUID id;
  std::string name;
  DescribeProjectVyx_projectsBuilds_aggregateVyx_build_aggregate builds_aggregate;
  std::vector<DescribeProjectVyx_projectsEnvironmentsVyx_environment> environments;
  Instant created_at;
  Instant updated_at;
  DescribeProjectVyx_projectsOwnerUsers owner;

  const UUID& GetId() const { return id; }
  const std::string& GetName() const { return name; }
  const DescribeProjectVyx_projectsBuilds_aggregateVyx_build_aggregate& GetBuilds_aggregate() const {
    return builds_aggregate;
  }
  const std::vector<DescribeProjectVyx_projectsEnvironmentsVyx_environment>& GetEnvironments() const {
    return environments;
  }
  const Instant& GetCreated_at() const { return created_at; }
  const Instant& GetUpdated_at() const { return updated_at; }
  const DescribeProjectVyx_projectsOwnerUsers& GetOwner() const { return owner; }
};
Error DecodeRecord(const nlohmann::json& j, DescribeProjectVyx_projects& r);

struct DescribeProjectResponse {
  std::vector<DescribeProjectVyx_projects> vyx_projects;

  const std::vector<DescribeProjectVyx_projects>& GetVyx_projects() const { return vyx_projects; }
};
Error DecodeRecord(const nlohmann::json& j, DescribeProjectResponse& r);

// Sends DescribeProject and decodes its answer; the response record comes back on every path.
OpResult<DescribeProjectResponse> DescribeProject(const Ctx& ctx, Client& client, const std::string& projectName);

// ---- DescribeSubgraph (query): the subgraph of the project with the given name.

// The document, 190 bytes.
extern const char* const kDescribeSubgraphDocument;

// The variables of DescribeSubgraph, in declaration order.
struct DescribeSubgraphInput {
  std::string projectName;  // $projectName: String!
  std::string subgraph;     // $subgraph: String!

  const std::string& GetProjectName() const { return projectName; }
  const std::string& GetSubgraph() const { return subgraph; }
};
nlohmann::ordered_json EncodeRecord(const DescribeSubgraphInput& v);

struct DescribeSubgraphVyx_subgraph {
  Instant created_at;
  Maybe<std::string> description;
  std::string name;

  const Instant& GetCreated_at() const { return created_at; }
  const Maybe<std::string>& GetDescription() const { return description; }
  const std::string& GetName() const { return name; }
};
Error DecodeRecord(const nlohmann::json& j, DescribeSubgraphVyx_subgraph& r);

struct DescribeSubgraphResponse {
  std::vector<DescribeSubgraphVyx_subgraph> vyx_subgraph;

  const std::vector<DescribeSubgraphVyx_subgraph>& GetVyx_subgraph() const { return vyx_subgraph; }
};
Error DecodeRecord(const nlohmann::json& j, DescribeSubgraphResponse& r);

// Sends DescribeSubgraph and decodes its answer; the response record comes back on every path.
OpResult<DescribeSubgraphResponse> DescribeSubgraph(const Ctx& ctx, Client& client, const std::string& projectName,
                                                    const std::string& subgraph);

// ---- ListProjects (query): all projects that the token can see, newest first.

// The document, 97 bytes.
extern const char* const kListProjectsDocument;

struct ListProjectsVyx_projects {
  UUID id;
  std::string name;
  Instant created_at;

  const UUID& GetId() const { return id; }
  const std::string& GetName() const { return name; }
  const Instant& GetCreated_at() const { return created_at; }
};
Error DecodeRecord(const nlohmann::json& j, ListProjectsVyx_projects& r);

struct ListProjectsResponse {
  std::vector<ListProjectsVyx_projects> vyx_projects;

  const std::vector<ListProjectsVyx_projects>& GetVyx_projects() const { return vyx_projects; }
};
Error DecodeRecord(const nlohmann::json& j, ListProjectsResponse& r);

// Sends ListProjects and decodes its answer; the response record comes back on every path.
OpResult<ListProjectsResponse> ListProjects(const Ctx& ctx, Client& client);

// ---- ListSubgraph (query): all subgraphs of the project, newest first.

// The document, 174 bytes.
extern const char* const kListSubgraphDocument;

// The variables of ListSubgraph, in declaration order.
struct ListSubgraphInput {
  std::string projectName;  // $projectName: String!

  const std::string& GetProjectName() const { return projectName; }
};
nlohmann::ordered_json EncodeRecord(const ListSubgraphInput& v);

struct ListSubgraphVyx_subgraph {
  Instant created_at;
  Maybe<std::string> description;
  std::string name;

  const Instant& GetCreated_at() const { return created_at; }
  const Maybe<std::string>& GetDescription() const { return description; }
  const std::string& GetName() const { return name; }
};
Error DecodeRecord(const nlohmann::json& j, ListSubgraphVyx_subgraph& r);

struct ListSubgraphResponse {
  std::vector<ListSubgraphVyx_subgraph> vyx_subgraph;

  const std::vector<ListSubgraphVyx_subgraph>& GetVyx_subgraph() const { return vyx_subgraph; }
};
Error DecodeRecord(const nlohmann::json& j, ListSubgraphResponse& r);

// Sends ListSubgraph and decodes its answer; the response record comes back on every path.
OpResult<ListSubgraphResponse> ListSubgraph(const Ctx& ctx, Client& client, const std::string& projectName);

}  // namespace vyx::gql::generated
