// What a typed subgraph-level document offers besides its fields.
#pragma once

#include <string>
#include <string_view>

#include "common/base/errors.h"

namespace vyx::common::metadata {

struct SubgraphObject;

class SubgraphObjectInterface {
 public:
  virtual ~SubgraphObjectInterface() = default;
  // "metadata." followed by the record's name, such as "metadata.DataConnectorLink".
  virtual std::string_view QualifiedName() const = 0;
  virtual std::string GetKind() const = 0;
  virtual std::string GetVersion() const = 0;
  // The document as a generic envelope (through the JSON form: no positions or comments).
  virtual Result<SubgraphObject> ToSubGraphObject() const = 0;
  // Replaces this document's contents with those of another document of the same record type.
  virtual Error From(const SubgraphObjectInterface& other) = 0;
  // The document's JSON form, and reading one into this document.
  virtual Result<std::string> ToJSONText() const = 0;
  virtual Error FromJSONText(std::string_view text) = 0;

 protected:
  SubgraphObjectInterface() = default;
  SubgraphObjectInterface(const SubgraphObjectInterface&) = default;
  SubgraphObjectInterface& operator=(const SubgraphObjectInterface&) = default;
};

}  // namespace vyx::common::metadata
