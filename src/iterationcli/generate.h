// What the metadata-editing tool writes: the documents that expose one collection of a data
// connector link as a queryable Model, or one function or procedure as a Command, derived from the
// schema the link has stored.
//
// For a collection: the ObjectType of its rows (fields and types mapped from the connector's types,
// with the mapping back to the connector's object type) and its TypePermissions for the role
// "admin", an ObjectBooleanExpressionType for filtering, the Model (collection, arguments, orderable
// fields, list and unique root fields) and its ModelPermissions for "admin". For a function or
// procedure: the Command (a query root field for a function, a mutation root field for a procedure)
// and its CommandPermissions for "admin". Either way, every connector object type the entity
// reaches gets its ObjectType and TypePermissions, and every connector scalar type it reaches gets
// its DataConnectorScalarRepresentation (and a ScalarType when no built-in GraphQL scalar
// represents it). Documents that the subgraph already holds are reused, never duplicated.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "common/base/errors.h"
#include "common/metadata/objects.h"
#include "iterationcli/names.h"

namespace vyx::iterationcli {

namespace md = common::metadata;

// The documents of a subgraph, where they live and the names they use, grown as documents are
// made.
class Index {
 public:
  // Records a document read from `path` (kept by reference: it must outlive the index), or made by
  // this run (with an empty path).
  void Add(const md::SubgraphObject& obj, const std::string& path);

  bool Has(const std::string& identity) const { return where_.count(identity) > 0; }
  // The file of a document read from disk; empty for one made by this run or none.
  std::string PathOf(const std::string& identity) const;
  // The document read from disk with that identity; null for one made by this run or none.
  const md::SubgraphObject* Loaded(const std::string& identity) const;
  // The ObjectType that maps the connector object type of `link`, if any.
  std::string ObjectTypeFor(const std::string& link, const std::string& connector_type) const;
  // The GraphQL scalar an existing DataConnectorScalarRepresentation gives a connector scalar type.
  std::string ScalarRepresentationFor(const std::string& link, const std::string& scalar) const;
  // Whether a DataConnectorScalarRepresentation names `scalar_type` the representation of a
  // connector scalar type other than `scalar` of `link`.
  bool RepresentsOther(const std::string& scalar_type, const std::string& link, const std::string& scalar) const;
  // The Model (Command) whose source is that collection (function or procedure) of `link`, if any.
  std::string ModelFor(const std::string& link, const std::string& collection) const;
  std::string CommandFor(const std::string& link, const std::string& function_or_procedure) const;
  // The documents read from disk of one kind ("Model", ...), in the order of their identities.
  std::vector<const md::SubgraphObject*> LoadedOfKind(const std::string& kind) const;

  // Puts an edited version of a document read from disk in its place (kept by the index), with
  // the connector object types it maps now.
  void Revise(md::SubgraphObject obj);

  // Every name the recorded documents define.
  Names& names() { return names_; }
  const Names& names() const { return names_; }

  // From Mark on, what is recorded (documents and names) can be taken back: Rollback leaves the
  // index as it was at Mark (an entity that failed), Commit keeps it. Neither copies the index.
  void Mark();
  void Rollback();
  void Commit();

 private:
  // Records that `key` was inserted into `map`, for Rollback.
  template <class Map>
  void Inserted(Map& map, const typename Map::key_type& key);

  bool recording_ = false;
  std::vector<std::function<void()>> undo_;  // since Mark, in order
  std::map<std::string, std::string> where_;
  std::map<std::string, const md::SubgraphObject*> loaded_;
  std::deque<md::SubgraphObject> revised_;  // see Revise
  std::map<std::pair<std::string, std::string>, std::string> object_types_, scalars_, models_, commands_;
  // Every (representation, link, connector scalar type) of the scalar representations.
  std::set<std::tuple<std::string, std::string, std::string>> representing_;
  Names names_;
};

// One generated document; `existed` tells that the subgraph held it before this run.
struct GeneratedDoc {
  md::SubgraphObject obj;
  bool existed = false;
};

struct Bundle {
  std::string entity_name;  // the Model's or Command's name
  std::vector<GeneratedDoc> docs;
  // The names chosen in place of taken ones, one line each.
  std::vector<std::string> notes;
};

// The texts used for names: GraphQL type names from connector names ("public_album" gives
// "PublicAlbum"), field and argument names (kept when valid, otherwise made valid) and root field
// names (the first letter lowered). One rule for every name: the connector name is written in ASCII
// first (platform::ascii::Fold: "café" gives "Cafe" and "cafe", "产品" "ChanPin" and "chan_pin").
//
// A name made only of punctuation (no letter or digit once in ASCII) is spelled out in words, one
// per character: "~" gives "Tilde" and "tilde", "->" "DashGreater" and "dash_greater", an empty or
// blank name "Unnamed" and "unnamed"; "_" stays itself.
std::string TypeName(const std::string& s);
std::string FieldName(const std::string& s);
// The type names the tool has derived from `s`: TypeName(s), and "_" for a name of punctuation
// alone (which earlier versions wrote, and which stay the tool's).
std::vector<std::string> TypeNameForms(const std::string& s);
// Why a name derived from the connector name `s` may not be `s` itself: "is not ASCII", "is not a
// valid GraphQL name", "begins with "__", which GraphQL keeps for its own names"; empty for a
// valid name.
std::string WhyRenamed(const std::string& s);
std::string RootFieldName(const std::string& type_name);

// The field or argument names of a set of connector names (the columns of an object type, the
// arguments of a collection, function or procedure): a connector name that is a valid name already
// keeps it; every other one, in sorted order, takes the first of its FieldName, FieldName + "2",
// "3", ... that is free. Names in `taken` are never given (an update names new columns beside the
// fields a type has).
std::map<std::string, std::string> DeriveNames(const std::vector<std::string>& connector_names,
                                               const std::set<std::string>& taken = {});

// The fields of a uniqueness constraint's columns (through `field_of_column`), in its order; empty
// when a column has no field.
std::vector<std::string> UniqueFields(const md::UniquenessConstraint& uc,
                                      const std::map<std::string, std::string>& field_of_column);
// The root field of a unique lookup: the list root field name, "By", the fields' type names joined
// by "And" ("albumByAlbumId").
std::string UniqueRootField(const std::string& list_root, const std::vector<std::string>& ids);

// The built-in GraphQL scalar that holds a connector scalar's values of that JSON representation
// ("int32" gives "Int"), if one does.
std::string BuiltinForRepresentation(const std::string& representation);

// The entries a Model's orderable fields and its filter type's comparable fields hold for a scalar
// field: every direction, every operator.
md::OrderableField OrderableFieldOf(const std::string& field);
md::ComparableField ComparableFieldOf(const std::string& field);

// Makes the documents of one entity of one link. Every document it makes is recorded in the index
// at once, so that later entities of the same run reuse it; every name it chooses is checked
// against the index's names first.
//
// An ObjectType read from disk that maps a connector object type is that type's authority: the
// lists a new Model gets (orderable and comparable fields, unique lookups, allowed fields) name its
// fields, through its field mapping, and leave out columns that have no field.
class Generator {
 public:
  Generator(std::string link, const md::SchemaResponse& schema, Index& index)
      : link_(std::move(link)), schema_(schema), index_(index) {}

  // The name a new Model or Command of that connector name gets: its type name, or, when another
  // entity of the subgraph has that name already, the link's type name followed by it (and a
  // number when that is taken too).
  std::string NewModelName(const std::string& collection) const;
  std::string NewCommandName(const std::string& function_or_procedure) const;

  // The documents of the collection's Model named `model_name`; fails when the link's schema has
  // no such collection or a type it reaches is not defined there.
  Result<Bundle> Model(const std::string& collection, const std::string& model_name);
  // The documents of the function's or procedure's Command named `command_name`.
  Result<Bundle> Command(const std::string& function_or_procedure, const std::string& command_name);

  bool HasCollection(const std::string& name) const;
  bool HasFunctionOrProcedure(const std::string& name) const;

  // For refreshing existing documents (edit.h). Starts an entity: forgets what the last one reached.
  void Begin();
  // The GraphQL type text of a connector type ("Int!", "[Album!]"), making what it reaches into
  // `out` (documents the subgraph lacks).
  Result<std::string> TypeText(const md::Type& t, std::vector<GeneratedDoc>& out);
  // Whether a connector type is a scalar type (possibly nullable).
  bool IsScalar(const md::Type& t) const;
  // The GraphQL scalar of a connector scalar type, made into `out` (a ScalarType, and the
  // representation when the subgraph has none) when missing.
  std::string ScalarTypeOf(const std::string& connector_scalar, std::vector<GeneratedDoc>& out);
  // From now on the connector scalar type is represented by `name` (its representation document
  // is changed to say so).
  void Represent(const std::string& connector_scalar, const std::string& name) {
    represented_[connector_scalar] = name;
    scalars_seen_.erase(connector_scalar);
  }
  // The ObjectType of a connector object type of the link, made into `out` (with its
  // TypePermissions) when the subgraph has none.
  Result<std::string> ObjectTypeOf(const std::string& connector_type, std::vector<GeneratedDoc>& out);
  struct FieldInfo {
    std::string name;
    std::string column;
    bool scalar = false;  // of a scalar type (possibly nullable): filterable and orderable
  };
  // The fields of a connector object type reached since Begin, as its ObjectType had them then.
  // None for a type not reached.
  const std::vector<FieldInfo>& FieldsReached(const std::string& connector_type) const;
  // The connector object types reached since Begin, with the ObjectType each has.
  const std::map<std::string, std::string>& ObjectTypesReached() const { return objects_seen_; }
  // A name free in `spaces`: `base`, else the link's type name (for root fields: its root field
  // name) followed by `base`, numbered when needed. A name other than `base` is noted for `role`.
  // The name is taken at once.
  std::string Pick(std::initializer_list<Space> spaces, const std::string& base, const std::string& role);
  // Whether `name` is one Pick may have given for `base` in those spaces.
  bool Picked(std::initializer_list<Space> spaces, const std::string& name, const std::string& base) const;
  // Whether `name` is one Pick may have given for a name derived from the connector name
  // `connector` (before + its type name + after), by this rule or by the one names of punctuation
  // alone had before (see TypeNameForms).
  bool PickedFor(std::initializer_list<Space> spaces, const std::string& name, const std::string& connector,
                 const std::string& before = "", const std::string& after = "") const;
  // Notes a type name (of a Model, Command, ObjectType or ScalarType) derived from a connector
  // name that is not a valid GraphQL name as it is: "<subject> <why>: using <name> for its <role>"
  // (WhyRenamed). A valid name only written in the type names' case gets no line.
  void NoteTypeName(const std::string& connector_name, const std::string& subject, const std::string& name,
                    const char* role);
  // Notes a field or argument name other than the connector's: as NoteTypeName for a name that is
  // not valid, else "<role> <connector name> is taken: using <name> for <subject>".
  void NoteFieldName(const std::string& connector_name, const std::string& subject, const std::string& name,
                     const char* role);
  // The ScalarType name a connector scalar type that no built-in scalar holds gets (noted): its type
  // name, an existing ScalarType of that name when it represents no other connector scalar type,
  // else a free one (Pick).
  std::string ScalarTypeNameFor(const std::string& connector_scalar);
  // The notes made since the last call.
  std::vector<std::string> TakeNotes() { return std::move(notes_); }
  const std::string& link() const { return link_; }
  const md::SchemaResponse& schema() const { return schema_; }

 private:

  Result<std::string> NamedType(const std::string& name, std::vector<GeneratedDoc>& out);
  // Puts the document at `slot` (or appends it), recording whether the subgraph held it already.
  void Emit(md::SubgraphObject obj, std::vector<GeneratedDoc>& out, size_t slot = SIZE_MAX);
  // The arguments of a collection, function or procedure (`of`: which, for the notes), and their
  // mapping to the connector's.
  Error Arguments(const std::string& of, const md::SrcInfo<md::Map<md::ArgumentInfo>>& args,
                  std::vector<GeneratedDoc>& out, md::DefinitionClass& def, md::Source& source);
  // `base`, or when a document of `space` has that name, the link's type name followed by it.
  std::string FreeName(Space space, const std::string& base) const;

  std::string link_;
  const md::SchemaResponse& schema_;
  Index& index_;
  // What the entity being made has reached so far: connector type to GraphQL name, and the fields
  // of each object type.
  std::map<std::string, std::string> objects_seen_, scalars_seen_;
  std::map<std::string, std::string> represented_;  // see Represent
  std::map<std::string, std::vector<FieldInfo>> fields_;
  std::vector<std::string> notes_;
};

// Whether an ObjectType maps a connector object type of the link.
bool MapsLink(const md::DefinitionClass& object_type, const std::string& link);

// Whether an ObjectType maps that connector object type of the link.
bool MapsConnectorType(const md::DefinitionClass& object_type, const std::string& link,
                       const std::string& connector_type);

// The entries of an ObjectType's field mapping for one connector object type of a link: each
// mapped name with its column, in the mapping's order.
std::vector<std::pair<std::string, std::string>> MappedColumns(const md::DefinitionClass& object_type,
                                                               const std::string& link,
                                                               const std::string& connector_type);

// The column of each field of an ObjectType for one connector object type of a link: its field
// mapping's column, or the field's own name when the mapping leaves the field out.
// In the order of the fields.
std::vector<std::pair<std::string, std::string>> ColumnsOfFields(const md::DefinitionClass& object_type,
                                                                 const std::string& link,
                                                                 const std::string& connector_type);

}  // namespace vyx::iterationcli
