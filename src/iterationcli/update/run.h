// What one run of the update shares among its jobs (refreshing types, following row types,
// refreshing representations, sweeping what the link lost): the generator and the index of the
// subgraph, the files it edits, and what the jobs gathered on the way.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/base/errors.h"
#include "iterationcli/generate.h"
#include "iterationcli/update/nodes.h"

namespace vyx::iterationcli {

class Files;

namespace update {

// Where a document's definition is: its file, that file's editor and the definition node (null
// when the file holds no document of that identity with a definition).
struct Located {
  std::string path;
  yaml::Editor* editor = nullptr;
  NodePtr def;
};

// What the refresh of an ObjectType changed, field by field.
struct TypeChange {
  bool known = false;                                  // the type is on disk and maps the connector type
  std::set<std::string> removed;                       // fields whose column is gone
  std::map<std::string, std::string> removed_columns;  // the column of each of them
  std::vector<std::string> added;                      // fields of new columns
  std::set<std::string> not_scalar;                    // fields that were scalars and are no longer
  std::vector<std::string> now_scalar;                 // fields, new or not, that are scalars and were not
  std::map<std::string, std::string> field_of_column;  // the fields the type has now, by column
};

// The state of one run. New documents the jobs need (types the subgraph lacks) go into `made` and,
// once the entity is done, at the end of `entity_file`.
struct Run {
  Run(Generator& gen, Index& index, Files& files, std::string entity_file)
      : gen(gen), index(index), files(files), entity_file(std::move(entity_file)) {}

  // Where the document with that identity is, its file loaded.
  Result<Located> Locate(const std::string& identity);
  // Records the named type of a type text that a field, argument or output type no longer holds:
  // a ScalarType that may have lost its last user.
  void Lost(const std::string& type_text);
  // Gives `key` of `parent` the type text `text`, recording the one it replaces; true when it did.
  Result<bool> SetType(yaml::Editor& ed, const NodePtr& parent, std::string_view key, const std::string& text);
  // Whether a field's type text names a scalar: no list, no ObjectType.
  bool NamesScalar(const std::string& type_text) const;
  // The refusal of the update, naming what the jobs found that the user must change first (a role's
  // filter comparing a field whose column is gone, ...); null when they found nothing.
  Error Refused() const;
  // Puts the documents made on the way at the end of the entity's file.
  Error AppendNewDocuments();

  Generator& gen;
  Index& index;
  Files& files;
  std::string entity_file;
  std::vector<GeneratedDoc> made;
  std::vector<std::string> notes;
  std::vector<std::string> refusals;
  // The connector scalar types whose representation changed: the old and the new name.
  std::map<std::string, std::pair<std::string, std::string>> retyped;
  std::set<std::string> lost;  // see Lost
};

}  // namespace update
}  // namespace vyx::iterationcli
