// What the editing tool's tests share: a run of the tool inside the test's process on a project,
// and the documents of a subgraph as its files hold them.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "common/metadata/objects.h"
#include "iterationcli/cli.h"
#include "pkg/types/types.h"
#include "platform/yaml/reader.h"
#include "testutil/testutil.h"

namespace vyx::iterationcli::tool_testing {

struct RunResult {
  int status;
  std::string out, err;
};

// An ObjectType of the user's for the fixture link's album rows: field names other than the tool's,
// no "released".
inline constexpr char kOwnAlbumType[] =
    "# Our own album type\nkind: ObjectType\nversion: v1\ndefinition:\n  name: Album\n  fields:\n"
    "    - name: albumId\n      type: Int!\n    - name: artistId\n      type: Int\n    - name: title\n"
    "      type: String!\n  dataConnectorTypeMapping:\n    - dataConnectorName: mypg\n"
    "      dataConnectorObjectType: album\n      fieldMapping:\n        albumId:\n          column:\n"
    "            name: album_id\n        artistId:\n          column:\n            name: artist_id\n"
    "        title:\n          column:\n            name: title\n  graphql:\n    typeName: Album\n"
    "    inputTypeName: AlbumInput\n";

// The tool run with `op` on subgraph `subgraph` of the project in `project_dir` (manifest "base"),
// with `seam` stepping into its file operations.
inline RunResult RunTool(const std::string& project_dir, const std::vector<std::string>& op,
                         const std::string& subgraph = "app", const platform::fs::Seam* seam = nullptr) {
  std::vector<std::string> args = {"internal", "--projectDir", project_dir, "--subgraph", subgraph, "--sm", "base"};
  args.insert(args.end(), op.begin(), op.end());
  std::ostringstream out, err;
  int status = iterationcli::Run(args, out, err, seam);
  return {status, out.str(), err.str()};
}

// Every metadata document of the ".zqm" files below `dir`; a file that does not read fails the test.
inline std::vector<common::metadata::SubgraphObject> DocumentsIn(const std::string& dir) {
  std::vector<common::metadata::SubgraphObject> docs;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file() || e.path().extension() != ".zqm") continue;
    auto nodes = platform::yaml::ReadAll(testutil::ReadFile(e.path().string()));
    EXPECT_TRUE(nodes.ok()) << e.path();
    if (!nodes.ok()) continue;
    for (const auto& n : *nodes) {
      common::metadata::SubgraphObject obj;
      if (pkg::types::FromYAML(*n, obj) == nullptr && common::metadata::IsSubgraphObjectKind(obj.Kind.Val)) {
        docs.push_back(std::move(obj));
      }
    }
  }
  return docs;
}

}  // namespace vyx::iterationcli::tool_testing
