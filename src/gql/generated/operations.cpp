// Kept by hand: no generator writes the files of this directory. A change to an operation changes
// its document, its records and its function here together, and the control-plane fake
// (tests/fakes/control_plane.cpp) that answers it.

#include "gql/generated/operations.h"

namespace vyx::gql::generated {

const std::vector<OperationDocument>& AllOperations() {
  static const std::vector<OperationDocument> kAll = {
      {"ApplyBuild", kApplyBuildDocument, true},
      {"CreateBuild", kCreateBuildDocument, true},
      {"DeleteBuild", kDeleteBuildDocument, true},
      {"DescribeBuild", kDescribeBuildDocument, true},
      {"ListBuildsByProjectName", kListBuildsByProjectNameDocument, true},
      {"CreateProject", kCreateProjectDocument, true},
      {"CreateSubgraph", kCreateSubgraphDocument, true},
      {"DeleteProject", kDeleteProjectDocument, true},
      {"DeleteSubgraph", kDeleteSubgraphDocument, true},
      {"DescribeProject", kDescribeProjectDocument, true},
      {"DescribeSubgraph", kDescribeSubgraphDocument, true},
      {"ListProjects", kListProjectsDocument, false},
      {"ListSubgraph", kListSubgraphDocument, true},
      {"CreatePAT", kCreatePATDocument, true},
      {"DeployConnector", kDeployConnectorDocument, true},
      {"GetAllAvailableConnectors", kGetAllAvailableConnectorsDocument, false},
      {"GetBuildLogs", kGetBuildLogsDocument, true},
      {"GetConnectorBuildDetailsByBuildId", kGetConnectorBuildDetailsByBuildIdDocument, true},
      {"GetConnectorBuildDetailsByConnectorManifest", kGetConnectorBuildDetailsByConnectorManifestDocument, true},
      {"GetConnectorBuildsDetailsByProject", kGetConnectorBuildsDetailsByProjectDocument, true},
      {"GetConnectorDeployment", kGetConnectorDeploymentDocument, true},
      {"GetDeployLogs", kGetDeployLogsDocument, true},
      {"GetFileUploadURL", kGetFileUploadURLDocument, false},
      {"GetResourceIds", kGetResourceIdsDocument, true},
  };
  return kAll;
}

}  // namespace vyx::gql::generated
