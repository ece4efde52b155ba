// Relationship targets and mappings of subgraph-level documents: carried with their positions,
// never resolved.
#pragma once

#include <string>
#include <tuple>

#include "common/metadata/permissions.h"

namespace vyx::common::metadata {

// Fields() ties each document key to its member, as "relationshipType" to RelationshipType. A
// member added to the struct but left out of Fields() still counts in operator==, yet code that
// goes through Fields() does not see it.
struct ModelRelationshipTarget {
  SrcInfo<std::string> Name;
  Opt<std::string> Subgraph;
  SrcInfo<std::string> RelationshipType;
  static constexpr auto Fields() {
    return std::tuple{Field{"name", &ModelRelationshipTarget::Name}, Field{"subgraph", &ModelRelationshipTarget::Subgraph},
                      Field{"relationshipType", &ModelRelationshipTarget::RelationshipType}};
  }
  bool operator==(const ModelRelationshipTarget&) const = default;
};

struct CommandRelationshipTarget {
  SrcInfo<std::string> Name;
  Opt<std::string> Subgraph;
  static constexpr auto Fields() {
    return std::tuple{Field{"name", &CommandRelationshipTarget::Name},
                      Field{"subgraph", &CommandRelationshipTarget::Subgraph}};
  }
  bool operator==(const CommandRelationshipTarget&) const = default;
};

// Model and Command are independent optionals: the type itself can hold one, both or neither, so
// code that reads it has to test each.
struct RelationshipTarget {
  Opt<ModelRelationshipTarget> Model;
  Opt<CommandRelationshipTarget> Command;
  static constexpr auto Fields() {
    return std::tuple{Field{"model", &RelationshipTarget::Model}, Field{"command", &RelationshipTarget::Command}};
  }
  bool operator==(const RelationshipTarget&) const = default;
};

// One step of a field path. The mappings below hold lists of these, so the list order is the step
// order and a plain field is a list of one.
struct RelationshipSourceFieldAccess {
  SrcInfo<std::string> FieldName;
  static constexpr auto Fields() { return std::tuple{Field{"fieldName", &RelationshipSourceFieldAccess::FieldName}}; }
  bool operator==(const RelationshipSourceFieldAccess&) const = default;
};

struct ArgumentMappingTarget {
  SrcInfo<std::string> ArgumentName;
  static constexpr auto Fields() { return std::tuple{Field{"argumentName", &ArgumentMappingTarget::ArgumentName}}; }
  bool operator==(const ArgumentMappingTarget&) const = default;
};

struct RelationshipMappingSource {
  Opt<ValueExpression> Value;
  Opt<List<RelationshipSourceFieldAccess>> FieldPath;
  static constexpr auto Fields() {
    return std::tuple{Field{"value", &RelationshipMappingSource::Value},
                      Field{"fieldPath", &RelationshipMappingSource::FieldPath}};
  }
  bool operator==(const RelationshipMappingSource&) const = default;
};

// ModelField uses the same step type as the source's FieldPath, so both ends of a mapping spell a
// field alike.
struct RelationshipMappingTarget {
  Opt<ArgumentMappingTarget> Argument;
  Opt<List<RelationshipSourceFieldAccess>> ModelField;
  static constexpr auto Fields() {
    return std::tuple{Field{"argument", &RelationshipMappingTarget::Argument},
                      Field{"modelField", &RelationshipMappingTarget::ModelField}};
  }
  bool operator==(const RelationshipMappingTarget&) const = default;
};

// For example, a source of {"fieldPath": [{"fieldName": "author_id"}]} and a target of
// {"modelField": [{"fieldName": "id"}]} give a one-step FieldPath and a one-step ModelField, with
// Value and Argument absent. Both ends are required, though every member inside them is optional.
struct RelationshipMapping {
  SrcInfo<RelationshipMappingSource> Source;
  SrcInfo<RelationshipMappingTarget> Target;
  static constexpr auto Fields() {
    return std::tuple{Field{"source", &RelationshipMapping::Source}, Field{"target", &RelationshipMapping::Target}};
  }
  bool operator==(const RelationshipMapping&) const = default;
};

}  // namespace vyx::common::metadata
