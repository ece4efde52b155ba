// Kept by hand: no generator writes the files of this directory. A change to an operation changes
// its document, its records and its function here together, and the control-plane fake
// (tests/fakes/control_plane.cpp) that answers it.
// The control-plane operations: one function per operation, named after it, taking the run
// context, a client and the operation's variables, and giving back the response record together
// with the error (the record also comes back with an error, holding whatever the answer had):
//
//   auto [resp, err] = gql::generated::ApplyBuild(ec->Context, *ec->QuarnClient, version, project);
//   if (gql::IsInvalidToken(err)) ...            // the token was refused
//   auto [out, ok] = resp.GetVyxApplyMetadata().Unwrap();
//
// This header also lists every operation by name, with its document text.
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
