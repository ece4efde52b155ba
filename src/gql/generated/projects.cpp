// Kept by hand: no generator writes the files of this directory. A change to an operation changes
// its document, its records and its function here together, and the control-plane fake
// (tests/fakes/control_plane.cpp) that answers it.

#include "gql/generated/projects.h"

#include "gql/codec.h"

namespace vyx::gql::generated {

// The first line of the literal is a bare newline, and it counts: the header's 102 bytes include
// it and every tab, so a change to the text changes that figure too. The id and name selected here
// are the keys the payload's DecodeRecord asks for.
const char* const kCreateProjectDocument =
    "\n"
    "mutation CreateProject ($vyxId: uuid) {\n"
    "\tvyxCreateProject(private_vyx_id: $vyxId) {\n"
    "\t\tid\n"
    "\t\tname\n"
    "\t}\n"
    "}\n";

// The key has to be the variable's name without the dollar sign, vyxId, and not the argument
// private_vyx_id, which the document alone maps it to. The key is set even when the Maybe is
// empty; codec::Write decides what value then stands there.
nlohmann::ordered_json EncodeRecord(const CreateProjectInput& v) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["vyxId"] = codec::Write(v.vyxId);
  return j;
}

// Works on the object under vyxCreateProject, not on the whole answer. Overloads are picked by
// record type, so each level of an answer has its own DecodeRecord.
Error DecodeRecord(const nlohmann::json& j, CreateProjectVyxCreateProjectVYXCreateProjectResponse& r) {
  codec::Fields f(j);
  f("id", r.id);
  f("name", r.name);
  return f.err();
}

// GraphQL answers carry the field's name as the key when the document gives no alias, so adding an
// alias there means changing this string. The member is a Maybe, so callers have to check it
// before reading the project.
Error DecodeRecord(const nlohmann::json& j, CreateProjectResponse& r) {
  codec::Fields f(j);
  f("vyxCreateProject", r.vyxCreateProject);
  return f.err();
}

// Copies the arguments into the variables record, encodes it and hands it to Call with the
// document. The response type is named explicitly because no argument reveals it. The name string
// repeats the one inside the document, so a rename touches both.
OpResult<CreateProjectResponse> CreateProject(const Ctx& ctx, Client& client, const Maybe<UUID>& vyxId) {
  CreateProjectInput vars;
  vars.vyxId = vyxId;
  return Call<CreateProjectResponse>(ctx, client, "CreateProject", kCreateProjectDocument, EncodeRecord(vars));
}

// The exclamation marks make name and project_name mandatory, while description may be null; the
// C++ types mirror this with two plain strings and a Maybe. Arguments are matched by name, so
// their different order in the call has no effect.
const char* const kCreateSubgraphDocument =
    "\n"
    "mutation CreateSubgraph ($name: String!, $project_name: String!, $description: String) {\n"
    "\tvyxCreateSubgraph(name: $name, description: $description, project_name: $project_name) {\n"
    "\t\tid\n"
    "\t\tname\n"
    "\t\tproject_id\n"
    "\t}\n"
    "}\n";

// An ordered_json keeps its keys in insertion order, so these assignments fix the order of the
// variables: name, project_name, description, as the document declares them.
nlohmann::ordered_json EncodeRecord(const CreateSubgraphInput& v) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["name"] = codec::Write(v.name);
  j["project_name"] = codec::Write(v.project_name);
  j["description"] = codec::Write(v.description);
  return j;
}

Error DecodeRecord(const nlohmann::json& j, CreateSubgraphVyxCreateSubgraphVYXCreateSubgraphResponse& r) {
  codec::Fields f(j);
  f("id", r.id);
  f("name", r.name);
  f("project_id", r.project_id);
  return f.err();
}

// Here the member is a plain record and not a Maybe as in CreateProjectResponse, so its type alone
// cannot show that the payload was absent; the returned Error has to be looked at.
Error DecodeRecord(const nlohmann::json& j, CreateSubgraphResponse& r) {
  codec::Fields f(j);
  f("vyxCreateSubgraph", r.vyxCreateSubgraph);
  return f.err();
}

// The subgraph's name comes before the project's, the reverse of DeleteSubgraph and
// DescribeSubgraph. Both are strings, so swapped arguments still compile.
OpResult<CreateSubgraphResponse> CreateSubgraph(const Ctx& ctx, Client& client, const std::string& name,
                                                const std::string& project_name,
                                                const Maybe<std::string>& description) {
  CreateSubgraphInput vars;
  vars.name = name;
  vars.project_name = project_name;
  vars.description = description;
  return Call<CreateSubgraphResponse>(ctx, client, "CreateSubgraph", kCreateSubgraphDocument, EncodeRecord(vars));
}

// The variable is called $name but feeds the argument project_name. The project is chosen by name,
// not by the id that CreateProject returns.
const char* const kDeleteProjectDocument =
    "\n"
    "mutation DeleteProject ($name: String!) {\n"
    "\tvyxDeleteProject(project_name: $name) {\n"
    "\t\tmessage\n"
    "\t}\n"
    "}\n";

nlohmann::ordered_json EncodeRecord(const DeleteProjectInput& v) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  // Follows the variable $name; using the argument's name project_name as the key would leave the
  // required variable unset.
  j["name"] = codec::Write(v.name);
  return j;
}

Error DecodeRecord(const nlohmann::json& j, DeleteProjectVyxDeleteProjectVYXDeleteProjectResponse& r) {
  codec::Fields f(j);
  f("message", r.message);
  return f.err();
}

// The only selected field is a message, so a caller learns nothing else about the deleted project
// from the record, and must check the Maybe before reading it.
Error DecodeRecord(const nlohmann::json& j, DeleteProjectResponse& r) {
  codec::Fields f(j);
  f("vyxDeleteProject", r.vyxDeleteProject);
  return f.err();
}

OpResult<DeleteProjectResponse> DeleteProject(const Ctx& ctx, Client& client, const std::string& name) {
  DeleteProjectInput vars;
  vars.name = name;
  return Call<DeleteProjectResponse>(ctx, client, "DeleteProject", kDeleteProjectDocument, EncodeRecord(vars));
}

// Both variables are required: the subgraph is addressed by its name together with its project's
// name.
const char* const kDeleteSubgraphDocument =
    "\n"
    "mutation DeleteSubgraph ($projectName: String!, $subgraph: String!) {\n"
    "\tvyxDeleteSubgraph(project_name: $projectName, subgraph: $subgraph) {\n"
    "\t\tmessage\n"
    "\t}\n"
    "}\n";

nlohmann::ordered_json EncodeRecord(const DeleteSubgraphInput& v) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  // Camel case here, where CreateSubgraph writes project_name: each key follows its own document's
  // declaration, so the encoders cannot share keys.
  j["projectName"] = codec::Write(v.projectName);
  j["subgraph"] = codec::Write(v.subgraph);
  return j;
}

Error DecodeRecord(const nlohmann::json& j, DeleteSubgraphVyxDeleteSubgraphVyxDeleteSubgraphResponse& r) {
  codec::Fields f(j);
  f("message", r.message);
  return f.err();
}

Error DecodeRecord(const nlohmann::json& j, DeleteSubgraphResponse& r) {
  codec::Fields f(j);
  f("vyxDeleteSubgraph", r.vyxDeleteSubgraph);
  return f.err();
}

// Takes the project first and the subgraph second, so a call modelled on CreateSubgraph would have
// its two strings the wrong way round.
OpResult<DeleteSubgraphResponse> DeleteSubgraph(const Ctx& ctx, Client& client, const std::string& projectName,
                                                const std::string& subgraph) {
  DeleteSubgraphInput vars;
  vars.projectName = projectName;
  vars.subgraph = subgraph;
  return Call<DeleteSubgraphResponse>(ctx, client, "DeleteSubgraph", kDeleteSubgraphDocument, EncodeRecord(vars));
}

// Selects by a filter on name, so the answer is a list even for a single project. The environments
// filter holds the literal "default" in the document itself, so it is no variable and a caller
// cannot change it.
const char* const kDescribeProjectDocument =
    "\n"
    "query DescribeProject ($projectName: String!) {\n"
    "\tvyx_projects(where: {name:{_eq:$projectName}}) {\n"
    "\t\tid\n"
    "\t\tname\n"
    "\t\tbuilds_aggregate {\n"
    "\t\t\taggregate {\n"
    "\t\t\t\tcount\n"
    "\t\t\t}\n"
    "\t\t}\n"
    "\t\tenvironments(where: {name:{_eq:\"default\"}}) {\n"
    "\t\t\tname\n"
    "\t\t\tfqdn\n"
    "\t\t}\n"
    "\t\tcreated_at\n"
    "\t\tupdated_at\n"
    "\t\towner {\n"
    "\t\t\temail\n"
    "\t\t}\n"
    "\t}\n"
    "}\n";

nlohmann::ordered_json EncodeRecord(const DescribeProjectInput& v) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["projectName"] = codec::Write(v.projectName);
  return j;
}

// Innermost level of the build count. The number sits at builds_aggregate, then aggregate, then
// count, and each of these steps is a record with its own overload.
Error DecodeRecord(
    const nlohmann::json& j,
    DescribeProjectVyx_projectsBuilds_aggregateVyx_build_aggregateAggregateVyx_build_aggregate_fields& r) {
  codec::Fields f(j);
  f("count", r.count);
  return f.err();
}

// The aggregate member is a Maybe, although the builds_aggregate around it is not, so readers have
// to check it before they reach count.
Error DecodeRecord(const nlohmann::json& j, DescribeProjectVyx_projectsBuilds_aggregateVyx_build_aggregate& r) {
  codec::Fields f(j);
  f("aggregate", r.aggregate);
  return f.err();
}

Error DecodeRecord(const nlohmann::json& j, DescribeProjectVyx_projectsEnvironmentsVyx_environment& r) {
  codec::Fields f(j);
  f("name", r.name);
  f("fqdn", r.fqdn);
  return f.err();
}

Error DecodeRecord(const nlohmann::json& j, DescribeProjectVyx_projectsOwnerUsers& r) {
  codec::Fields f(j);
  f("email", r.email);
  return f.err();
}

// These keys mirror the selection in the document one for one. A field added to only one side is
// either fetched and not read, or asked for without having been fetched.
Error DecodeRecord(const nlohmann::json& j, DescribeProjectVyx_projects& r) {
  codec::Fields f(j);
  f("id", r.id);
  f("name", r.name);
  f("builds_aggregate", r.builds_aggregate);
  f("environments", r.environments);
  f("created_at", r.created_at);
  f("updated_at", r.updated_at);
  f("owner", r.owner);
  return f.err();
}

// The member is a vector because the query filters rather than looks up one row; a caller should
// test for an empty list before taking the first project.
Error DecodeRecord(const nlohmann::json& j, DescribeProjectResponse& r) {
  codec::Fields f(j);
  f("vyx_projects", r.vyx_projects);
  return f.err();
}

OpResult<DescribeProjectResponse> DescribeProject(const Ctx& ctx, Client& client, const std::string& projectName) {
  DescribeProjectInput vars;
  vars.projectName = projectName;
  return Call<DescribeProjectResponse>(ctx, client, "DescribeProject", kDescribeProjectDocument, EncodeRecord(vars));
}

// The outer name condition applies to the subgraph and the nested one to its project, so a
// subgraph of the same name in another project does not match.
const char* const kDescribeSubgraphDocument =
    "\n"
    "query DescribeSubgraph ($projectName: String!, $subgraph: String!) {\n"
    "\tvyx_subgraph(where: {project:{name:{_eq:$projectName}},name:{_eq:$subgraph}}) {\n"
    "\t\tcreated_at\n"
    "\t\tdescription\n"
    "\t\tname\n"
    "\t}\n"
    "}\n";

nlohmann::ordered_json EncodeRecord(const DescribeSubgraphInput& v) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["projectName"] = codec::Write(v.projectName);
  j["subgraph"] = codec::Write(v.subgraph);
  return j;
}

// description is a Maybe because a subgraph can be created without one; created_at and name are
// plain members.
Error DecodeRecord(const nlohmann::json& j, DescribeSubgraphVyx_subgraph& r) {
  codec::Fields f(j);
  f("created_at", r.created_at);
  f("description", r.description);
  f("name", r.name);
  return f.err();
}

Error DecodeRecord(const nlohmann::json& j, DescribeSubgraphResponse& r) {
  codec::Fields f(j);
  f("vyx_subgraph", r.vyx_subgraph);
  return f.err();
}

// Two strings again, with the project first. The result holds a list, so finding no subgraph has
// to be told from the list's size.
OpResult<DescribeSubgraphResponse> DescribeSubgraph(const Ctx& ctx, Client& client, const std::string& projectName,
                                                    const std::string& subgraph) {
  DescribeSubgraphInput vars;
  vars.projectName = projectName;
  vars.subgraph = subgraph;
  return Call<DescribeSubgraphResponse>(ctx, client, "DescribeSubgraph", kDescribeSubgraphDocument, EncodeRecord(vars));
}

// Declares no variables, which is why this operation has no input record and no EncodeRecord. The
// order, newest first, is asked of the server; nothing here sorts.
const char* const kListProjectsDocument =
    "\n"
    "query ListProjects {\n"
    "\tvyx_projects(order_by: {created_at:desc}) {\n"
    "\t\tid\n"
    "\t\tname\n"
    "\t\tcreated_at\n"
    "\t}\n"
    "}\n";

Error DecodeRecord(const nlohmann::json& j, ListProjectsVyx_projects& r) {
  codec::Fields f(j);
  f("id", r.id);
  f("name", r.name);
  f("created_at", r.created_at);
  return f.err();
}

Error DecodeRecord(const nlohmann::json& j, ListProjectsResponse& r) {
  codec::Fields f(j);
  f("vyx_projects", r.vyx_projects);
  return f.err();
}

// Passes std::nullopt in place of encoded variables, as there are none to send.
OpResult<ListProjectsResponse> ListProjects(const Ctx& ctx, Client& client) {
  return Call<ListProjectsResponse>(ctx, client, "ListProjects", kListProjectsDocument, std::nullopt);
}

// Differs from DescribeSubgraph in dropping the filter on the subgraph's name and adding an order,
// while selecting the same three fields.
const char* const kListSubgraphDocument =
    "\n"
    "query ListSubgraph ($projectName: String!) {\n"
    "\tvyx_subgraph(where: {project:{name:{_eq:$projectName}}}, order_by: {created_at:desc}) {\n"
    "\t\tcreated_at\n"
    "\t\tdescription\n"
    "\t\tname\n"
    "\t}\n"
    "}\n";

nlohmann::ordered_json EncodeRecord(const ListSubgraphInput& v) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["projectName"] = codec::Write(v.projectName);
  return j;
}

// Reads the same fields as DescribeSubgraphVyx_subgraph, but into a separate type, so a field
// added to one query does not reach the other by itself.
Error DecodeRecord(const nlohmann::json& j, ListSubgraphVyx_subgraph& r) {
  codec::Fields f(j);
  f("created_at", r.created_at);
  f("description", r.description);
  f("name", r.name);
  return f.err();
}

Error DecodeRecord(const nlohmann::json& j, ListSubgraphResponse& r) {
  codec::Fields f(j);
  f("vyx_subgraph", r.vyx_subgraph);
  return f.err();
}

// Gives only the project's name; no limit or offset is sent, so the query asks for the whole list
// at once.
OpResult<ListSubgraphResponse> ListSubgraph(const Ctx& ctx, Client& client, const std::string& projectName) {
  ListSubgraphInput vars;
  vars.projectName = projectName;
  return Call<ListSubgraphResponse>(ctx, client, "ListSubgraph", kListSubgraphDocument, EncodeRecord(vars));
}

}  // namespace vyx::gql::generated
