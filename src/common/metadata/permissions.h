// Permission records, predicates and value expressions of subgraph-level documents. Nothing here is
// evaluated or checked; the records only carry the values with their positions.
#pragma once

#include <string>
#include <tuple>

#include "common/metadata/schema.h"

namespace vyx::common::metadata {

// The value of a field comparison and of a relationship mapping source.
struct ValueExpression {
  // Both members are optional and nothing here demands exactly one, so code that reads a value
  // must cope with neither or both being set.
  Opt<Any> Literal;
  Opt<std::string> SessionVariable;
  static constexpr auto Fields() {
    // Each entry ties a JSON key to a member pointer. A member added to the struct joins the
    // defaulted equality by itself, but it is not in this table until an entry is written for it.
    return std::tuple{Field{"literal", &ValueExpression::Literal},
                      Field{"sessionVariable", &ValueExpression::SessionVariable}};
  }
  bool operator==(const ValueExpression&) const = default;
};

// The value of an argument preset (same shape as ValueExpression, a type of its own).
struct ValueExpression1 {
  // As in ValueExpression, the record itself does not rule out both or neither being set. Being a
  // separate type, it needs its own edits when the shape changes.
  Opt<Any> Literal;
  Opt<std::string> SessionVariable;
  static constexpr auto Fields() {
    return std::tuple{Field{"literal", &ValueExpression1::Literal},
                      Field{"sessionVariable", &ValueExpression1::SessionVariable}};
  }
  bool operator==(const ValueExpression1&) const = default;
};

struct FieldComparisonPredicate {
  // The trailing underscore keeps the member from hiding the Field template, which Fields() names
  // inside this class; the JSON key stays "field".
  SrcInfo<std::string> Field_;  // "field"
  SrcInfo<std::string> Operator;
  SrcInfo<ValueExpression> Value;
  static constexpr auto Fields() {
    return std::tuple{Field{"field", &FieldComparisonPredicate::Field_},
                      Field{"operator", &FieldComparisonPredicate::Operator},
                      Field{"value", &FieldComparisonPredicate::Value}};
  }
  bool operator==(const FieldComparisonPredicate&) const = default;
};

struct FieldIsNullPredicate {
  SrcInfo<std::string> Field_;  // "field"
  static constexpr auto Fields() { return std::tuple{Field{"field", &FieldIsNullPredicate::Field_}}; }
  bool operator==(const FieldIsNullPredicate&) const = default;
};

// Declared ahead because the types form a cycle: a relationship holds this record, and this record
// may hold a relationship again.
struct PredicateRelationshipRelationshipPredicate;

struct RelationshipPredicate {
  SrcInfo<std::string> Name;
  Opt<PredicateRelationshipRelationshipPredicate> Predicate;
  static constexpr auto Fields() {
    return std::tuple{Field{"name", &RelationshipPredicate::Name}, Field{"predicate", &RelationshipPredicate::Predicate}};
  }
  // Only declared here, since the type of Predicate is still incomplete; the body follows once the
  // macro has defined that record.
  bool operator==(const RelationshipPredicate&) const;
};

// The six predicate keys, shared by three records that differ only in where they stand.
#define VYX_PREDICATE_RECORD(R)                                                                          \
  struct R {                                                                                             \
    Opt<FieldComparisonPredicate> FieldComparison;                                                       \
    Opt<FieldIsNullPredicate> FieldIsNull;                                                               \
    Opt<RelationshipPredicate> Relationship;                                                             \
    Opt<List<ModelPredicate>> And;                                                                       \
    Opt<List<ModelPredicate>> Or;                                                                        \
    Opt<ModelPredicate> Not;                                                                             \
    static constexpr auto Fields() {                                                                     \
      return std::tuple{Field{"fieldComparison", &R::FieldComparison}, Field{"fieldIsNull", &R::FieldIsNull}, \
                        Field{"relationship", &R::Relationship},       Field{"and", &R::And},            \
                        Field{"or", &R::Or},                           Field{"not", &R::Not}};           \
    }                                                                                                    \
    bool operator==(const R&) const = default;                                                           \
  }

struct ModelPredicate;
// This expansion comes first because the other two records hold ModelPredicate in And, Or and Not.
// Nesting therefore falls back to it: in {"relationship": {"name": "a", "predicate": {"and":
// [{"fieldIsNull": {"field": "b"}}]}}}, the value of "predicate" is a
// PredicateRelationshipRelationshipPredicate, while the element of "and" is a ModelPredicate.
VYX_PREDICATE_RECORD(ModelPredicate);
VYX_PREDICATE_RECORD(PredicateRelationshipRelationshipPredicate);
VYX_PREDICATE_RECORD(NullableModelPredicateRelationshipRelationshipPredicate);
#undef VYX_PREDICATE_RECORD

// Members are compared by hand, so a new one is ignored by equality until it is added here. The
// inline keyword lets several source files include this definition.
inline bool RelationshipPredicate::operator==(const RelationshipPredicate& o) const {
  return Name == o.Name && Predicate == o.Predicate;
}

struct ArgumentPreset {
  SrcInfo<std::string> Argument;
  // Takes ValueExpression1, so a ValueExpression cannot simply be assigned despite the equal
  // shape.
  SrcInfo<ValueExpression1> Value;
  static constexpr auto Fields() {
    return std::tuple{Field{"argument", &ArgumentPreset::Argument}, Field{"value", &ArgumentPreset::Value}};
  }
  bool operator==(const ArgumentPreset&) const = default;
};

struct TypeOutputPermission {
  SrcInfo<List<std::string>> AllowedFields;
  static constexpr auto Fields() { return std::tuple{Field{"allowedFields", &TypeOutputPermission::AllowedFields}}; }
  bool operator==(const TypeOutputPermission&) const = default;
};

struct SelectPermission {
  // Always written; null when there is no predicate.
  SrcInfo<Box<NullableModelPredicateRelationshipRelationshipPredicate>> Filter;
  // Held apart from Permission::ArgumentPresets; the two lists share a key name at different
  // depths, and nothing here merges them.
  Opt<List<ArgumentPreset>> ArgumentPresets;
  static constexpr auto Fields() {
    return std::tuple{Field{"filter", &SelectPermission::Filter},
                      Field{"argumentPresets", &SelectPermission::ArgumentPresets}};
  }
  bool operator==(const SelectPermission&) const = default;
};

// Only the role stands outside Opt. The other parts are independent, so a record with a role and
// nothing else, or with both Select and AllowExecution, can be represented.
struct Permission {
  SrcInfo<std::string> Role;
  Opt<TypeOutputPermission> Output;
  Opt<SelectPermission> Select;
  // Optional rather than a plain bool, so an unset value stays distinct from an explicit false.
  Opt<bool> AllowExecution;
  Opt<List<ArgumentPreset>> ArgumentPresets;
  static constexpr auto Fields() {
    return std::tuple{Field{"role", &Permission::Role}, Field{"output", &Permission::Output},
                      Field{"select", &Permission::Select}, Field{"allowExecution", &Permission::AllowExecution},
                      Field{"argumentPresets", &Permission::ArgumentPresets}};
  }
  bool operator==(const Permission&) const = default;
};

}  // namespace vyx::common::metadata
