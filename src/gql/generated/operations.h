// Every control-plane operation by name, with its document text.
#pragma once

#include <vector>

#include "gql/generated/builds.h"
#include "gql/generated/connectors.h"
#include "gql/generated/projects.h"

namespace vyx::gql::generated {

struct OperationDocument {
  const char* name;
  const char* document;
  bool hasVariables;  // false for the three operations whose envelope carries no "variables"
};

// The 24 operations, in the order builds, projects and subgraphs, connectors and tokens.
const std::vector<OperationDocument>& AllOperations();

}  // namespace vyx::gql::generated
