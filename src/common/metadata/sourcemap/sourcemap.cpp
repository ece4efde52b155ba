/*
 * Sorts a subgraph's documents into per-kind lists as they are loaded and later flattens those
 * lists into one list of shared pointers for the build payload. The payload points into the lists
 * instead of copying them, so all adding has to be finished before the payload is made. A new kind
 * needs a branch in Add and, if it is to be sent, an entry in the payload's list.
 */
#include "common/metadata/sourcemap/sourcemap.h"

#include "common/base/quote.h"

namespace vyx::common::metadata::sourcemap {

Error SubgraphParsed::Add(SubgraphObject obj, const FilePath& abs_path) {
  // This refers into obj, so it must not be read after obj is moved into the list below.
  const std::string& kind = obj.Kind.Val;
  std::vector<SourceMappedSubgraphObj>* list = nullptr;
  if (kind == "Command") list = &Commands;
  else if (kind == "CommandPermissions") list = &CommandPermissions;
  else if (kind == "ConnectorManifest") list = &ConnectorManifests;
  else if (kind == "DataConnectorLink") list = &DataConnectorLinks;
  else if (kind == "DataConnectorScalarRepresentation") list = &DataConnectorScalarRepresentations;
  else if (kind == "Model") list = &Models;
  else if (kind == "ModelPermissions") list = &ModelPermissions;
  else if (kind == "ObjectBooleanExpressionType") list = &ObjectBooleanExpressionTypes;
  else if (kind == "ObjectType") list = &ObjectTypes;
  else if (kind == "Relationship") list = &RelationShips;
  else if (kind == "ScalarType") list = &ScalarTypes;
  else if (kind == "TypePermissions") list = &TypePermissions;
  if (list == nullptr) {
    return common::New(
        fmt::format("unknown subgraph object kind {} found at {}", common::Quote(kind), common::Quote(abs_path.str())));
  }
  list->push_back(SourceMappedSubgraphObj{std::move(obj), abs_path});
  return nullptr;
}

std::vector<std::shared_ptr<const SourceMappedSubgraphObj>> SubgraphParsed::PayloadObjects(
    const std::shared_ptr<const void>& owner) const {
  // The order here is the order of the payload.
  const std::initializer_list<const std::vector<SourceMappedSubgraphObj>*> lists = {&Commands, &CommandPermissions, &DataConnectorLinks, &DataConnectorScalarRepresentations,
                           &Models, &ModelPermissions, &ObjectBooleanExpressionTypes, &ObjectTypes, &RelationShips,
                           &ScalarTypes, &TypePermissions};
  size_t n = 0;
  for (const auto* list : lists) n += list->size();
  std::vector<std::shared_ptr<const SourceMappedSubgraphObj>> out;
  out.reserve(n);
  for (const auto* list : lists) {
    // Each pointer shares the count of `owner` but points at the element itself. A later push_back
    // could move the elements and leave it dangling.
    for (const auto& obj : *list) out.emplace_back(owner, &obj);
  }
  return out;
}

}  // namespace vyx::common::metadata::sourcemap
