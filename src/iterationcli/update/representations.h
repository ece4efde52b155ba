// Following the connector's scalar representations: the representation documents of the link that
// the tool wrote, and every field, argument and output type holding a scalar whose representation
// changed.
#pragma once

#include <string>

#include "common/base/errors.h"
#include "iterationcli/update/run.h"

namespace vyx::iterationcli::update {

// Whether the tool wrote a DataConnectorScalarRepresentation: only the keys it writes, the
// comparison type and the representation named as it names them.
bool ToolWroteRepresentation(const Generator& gen, const NodePtr& def, const std::string& scalar);

class RepresentationRefresh {
 public:
  explicit RepresentationRefresh(Run& run) : run_(run) {}

  // The representation documents of the link that the tool wrote follow the connector's
  // representations, and so do the fields, arguments and output types holding those scalars.
  Error Refresh();

 private:
  // The type text under `key` of `node` follows the connector type `t` when `t` holds a scalar
  // whose representation changed.
  Error Retype(const Located& at, const NodePtr& node, const char* key, const md::Type& t);
  // The fields of the link's ObjectTypes, by their columns' types.
  Error RetypeFields();
  // The arguments and output types of the link's Models and Commands.
  Error RetypeEntities();

  Run& run_;
};

}  // namespace vyx::iterationcli::update
