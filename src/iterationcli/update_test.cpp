// The update of Models and Commands against changes of the link's schema, one table: the schema
// before, the entities added from it, a hand edit (none, a rename, a restriction, a comment), the
// schema after and the update run. Each row checks what it is about, the consistency of the whole
// subgraph, that updating again changes nothing, and (where no hand edit applies) that the
// documents are those a fresh add from the schema after writes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>

#include "iterationcli/check.h"
#include "iterationcli/cli.h"
#include "iterationcli/fixture_test.h"
#include "iterationcli/names.h"
#include "pkg/types/types.h"
#include "platform/yaml/reader.h"
#include "testutil/testutil.h"

namespace vyx::iterationcli {
namespace update_table {

namespace stdfs = std::filesystem;
namespace yaml = platform::yaml;
using testing::HasSubstr;
using testing::Not;
using testutil::ReadFile;
using testutil::TempDir;
using testutil::WriteFile;

// Connector types in flow YAML.
std::string Q(const std::string& s) {
  // Backslash and double quote get a backslash in front and every other byte is copied, so UTF-8
  // names pass through whole and a"b becomes "a\"b". Control characters are not escaped, so names
  // holding a line break do not belong in the table. The names test also builds its expected
  // message texts with Q, so the tool's messages have to quote names in the same way.
  std::string out = "\"";
  for (char c : s) out += c == '"' || c == '\\' ? std::string("\\") + c : std::string(1, c);
  return out + "\"";
}
// The result is a flow mapping, so these helpers nest on one line: Null(N("int4")) is {type:
// nullable, underlying_type: {type: named, name: "int4"}}. In the expected GraphQL types a bare N
// ends in "!", as in Int!, and one wrapped in Null does not, as in Int.
std::string N(const std::string& name) { return "{type: named, name: " + Q(name) + "}"; }
std::string Null(const std::string& t) { return "{type: nullable, underlying_type: " + t + "}"; }
// Arr(N("text")) is the list column of the rows below, expected as [String!]!: neither the list
// nor its items may be null unless Null wraps them.
std::string Arr(const std::string& t) { return "{type: array, element_type: " + t + "}"; }

// An empty representation makes LinkFile leave the key out altogether instead of writing an empty
// value; timestamptz in the default list is such a scalar.
struct Scalar {
  std::string name, representation;  // no representation when empty
};
// The type is finished flow YAML from N, Null or Arr, and LinkFile inserts it unquoted. A bare
// name such as int4 put here would not describe a named type.
struct Field {
  std::string name, type;  // a column or an argument
};
// The order of the fields is the order in which LinkFile writes the columns, and so the order in
// which the tool meets them.
struct Object {
  std::string name;
  std::vector<Field> fields;
};
// Here the type is the plain name of an object type, which LinkFile quotes itself; wrapping it in
// N would be wrong. Collections return rows of that type, whereas a Function's result is a whole
// type in flow YAML.
struct Collection {
  std::string name, type;
  std::vector<Field> arguments;
  std::vector<std::vector<std::string>> keys;  // the columns of each uniqueness constraint
};
// The result is flow YAML like a Field's type, so a procedure may return a scalar, N("int4"), or a
// row type, N("album").
struct Function {
  std::string name;
  std::vector<Field> arguments;
  std::string result;
};
struct Schema {
  // Some rows reach scalars by position: index 1 is text, index 2 is int8, and the first scalar a
  // row pushes lands at index 4. Reordering or extending this default list moves those positions
  // and silently changes what such rows test.
  std::vector<Scalar> scalars = {{"int4", "int32"}, {"text", "string"}, {"int8", "int64"}, {"timestamptz", ""}};
  std::vector<Object> objects;
  std::vector<Collection> collections;
  // The two lists have one shape and are written by the same lambda in LinkFile; only the key
  // above them in the link differs.
  std::vector<Function> functions, procedures;

  // Returns a reference into objects so that a row can edit in place. Pushing another object may
  // reallocate the vector and leave the reference dangling, so look the object up after the push.
  // An unknown name records a failure and falls back to the first object, and with no objects at
  // all at(0) throws.
  Object& object(const std::string& name) {
    for (auto& o : objects) {
      if (o.name == name) return o;
    }
    ADD_FAILURE() << "no object type " << name;
    return objects.at(0);
  }
  // Finds the type through object(), then the field by its connector name. The reference is into
  // the type's field vector, so rows that both push a field and change another call column() after
  // the push. An unknown column fails the test and hands back the first field.
  Field& column(const std::string& type, const std::string& name) {
    for (auto& f : object(type).fields) {
      if (f.name == name) return f;
    }
    ADD_FAILURE() << "no column " << name;
    return object(type).fields.at(0);
  }
  // Removes every field of that name. Unlike column(), a name that is not there records no
  // failure: the schema just stays as it was, so a misspelt name here makes a row test an
  // unchanged schema.
  void drop(const std::string& type, const std::string& name) {
    auto& fields = object(type).fields;
    fields.erase(std::remove_if(fields.begin(), fields.end(), [&](const Field& f) { return f.name == name; }),
                 fields.end());
  }
};

// For one argument title of type text the result is {"title": {type: {type: named, name:
// "text"}}}, and for none it is {}, which is still a valid mapping. Q around the name is what lets
// an argument with an empty name be written, as the key "".
std::string Arguments(const std::vector<Field>& args) {
  std::string t;
  for (const auto& a : args) t += (t.empty() ? "" : ", ") + Q(a.name) + ": {type: " + a.type + "}";
  return "{" + t + "}";
}

// The link "mypg" with `s` as its stored schema.
std::string LinkFile(const Schema& s) {
  // The document is put together as text, so the leading spaces in each literal are its structure:
  // scalar_types, object_types, collections, functions and procedures must all start at the same
  // depth under the inner schema key.
  std::string t =
      "kind: DataConnectorLink\nversion: v1\ndefinition:\n  name: mypg\n  url:\n    singleUrl:\n"
      "      value: http://127.0.0.1:8080\n  schema:\n    version: v0.1\n    schema:\n      scalar_types:\n";
  // With an empty representation the entry is just "timestamptz": {aggregate_functions: {},
  // comparison_operators: {}}; otherwise representation: {type: int32} and the like comes first,
  // with its own trailing comma.
  for (const auto& sc : s.scalars) {
    t += "        " + Q(sc.name) + ": {" +
         (sc.representation.empty() ? "" : "representation: {type: " + sc.representation + "}, ") +
         "aggregate_functions: {}, comparison_operators: {}}\n";
  }
  // When a schema has no objects, as in the login rows, this key stands without a value, which
  // YAML reads as null. The lists further down write [] in that case.
  t += "      object_types:\n";
  for (const auto& o : s.objects) {
    t += "        " + Q(o.name) + ":\n          fields:\n";
    for (const auto& f : o.fields) t += "            " + Q(f.name) + ": {type: " + f.type + "}\n";
  }
  // A key followed by nothing would be null, not a list, so an empty list is spelled out as [] on
  // the same line, and only a filled one gets a line break and items below it.
  t += std::string("      collections:") + (s.collections.empty() ? " []\n" : "\n");
  for (const auto& c : s.collections) {
    std::string keys;
    // Constraints are named by collection and position: the second one of Album is Album_key1.
    // Removing or inserting a constraint therefore renames those after it, and the rows tell
    // constraints apart by their columns, not by these names.
    for (size_t i = 0; i < c.keys.size(); ++i) {
      std::string cols;
      for (const auto& k : c.keys[i]) cols += (cols.empty() ? "" : ", ") + Q(k);
      keys += (keys.empty() ? "" : ", ") + Q(c.name + "_key" + std::to_string(i)) + ": {unique_columns: [" + cols +
              "]}";
    }
    // One line per collection in flow style, which is why arguments and constraints are assembled
    // as flow mappings first. The type goes through Q since Collection holds a bare name.
    t += "        - {name: " + Q(c.name) + ", arguments: " + Arguments(c.arguments) + ", type: " + Q(c.type) +
         ", uniqueness_constraints: {" + keys + "}, foreign_keys: {}}\n";
  }
  // Each item carries its result type unquoted, as it is already flow YAML. The lambda appends to
  // t by reference, so the two calls below must stay in the order in which the keys are to appear.
  auto functions = [&](const char* what, const std::vector<Function>& list) {
    t += std::string("      ") + what + ":" + (list.empty() ? " []\n" : "\n");
    for (const auto& f : list) {
      t += "        - {name: " + Q(f.name) + ", arguments: " + Arguments(f.arguments) + ", result_type: " + f.result +
           "}\n";
    }
  };
  functions("functions", s.functions);
  functions("procedures", s.procedures);
  t += "    capabilities:\n      version: 0.1.0\n      capabilities: {query: {}, mutation: {}}\n";
  return t;
}

using tool_testing::RunResult;

// A canonical text of a node: mappings by key, sequences as sets, comments and styles left out.
std::string Canonical(const yaml::Node* n) {
  // Recursion turns a node into one string, so that two documents compare with a plain EXPECT_EQ
  // and a failure prints both in full. A missing node and an explicit null both give ~ and so
  // count as equal.
  n = yaml::Resolve(n);
  if (!n || yaml::IsNull(n)) return "~";
  // The tag in front keeps scalars of different tags apart even when their text is the same, such
  // as the string "1" and the number 1. Quoting the value keeps commas and brackets inside it from
  // looking like structure.
  if (n->kind == yaml::Kind::Scalar) return std::string(yaml::ScalarTag(*n)) + Q(n->value);
  std::vector<std::string> parts;
  if (n->kind == yaml::Kind::Sequence) {
    for (const auto& item : n->content) parts.push_back(Canonical(item.get()));
  } else {
    // A mapping's content holds keys and values in turn, so the loop steps by two: content[0] is a
    // key and content[1] its value. The bound i + 1 < size keeps the access to the value inside
    // the vector.
    for (size_t i = 0; i + 1 < n->content.size(); i += 2) {
      parts.push_back(Canonical(n->content[i].get()) + ": " + Canonical(n->content[i + 1].get()));
    }
  }
  // Sorting the rendered parts removes the effect of order, for mappings and sequences alike: [b,
  // a] and [a, b] come out the same. Duplicates are not dropped, so [a, a] still differs from [a].
  // Rows that care about the order of a list must compare it themselves, with FieldNames or Texts.
  std::sort(parts.begin(), parts.end());
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : ", ") + p;
  return n->kind == yaml::Kind::Sequence ? "[" + out + "]" : "{" + out + "}";
}

// A copy of the fixture project whose link stores a schema of the table.
class Project {
 public:
  // Every Project has a temporary directory of its own, so rows and the fresh adds they compare
  // with cannot disturb one another. The link is written after the copy, since it replaces the
  // fixture's mypg.zqm. The extra files are in place before any add runs, so the add finds the
  // user's documents already there.
  explicit Project(const Schema& s, const std::map<std::string, std::string>& files = {}) {
    stdfs::copy(std::string(VYX_TEST_SRCDIR) + "/testdata/project", dir_.path(), stdfs::copy_options::recursive);
    SetSchema(s);
    for (const auto& [path, text] : files) WriteFile(Meta(path), text);
  }

  // Only the link changes. Models, types and permissions stay as they were, which is precisely the
  // gap an update run afterwards has to close.
  void SetSchema(const Schema& s) { WriteFile(Meta("mypg.zqm"), LinkFile(s)); }
  std::string Meta(const std::string& rel) const { return dir_.file("app/metadata/" + rel); }

  // Runs one command line of the tool inside this project. The callers read the exit status, the
  // standard output in out and the errors in err.
  RunResult Run(const std::vector<std::string>& op) const { return tool_testing::RunTool(dir_.path(), op); }

  // Every file of the subgraph's metadata directory but the link's, by name.
  std::map<std::string, std::string> Files() const {
    // The link is left out because SetSchema, not the tool, is what changes it, and it would
    // otherwise enter the text replacements and the comparisons of before and after. The map holds
    // full file texts, so comparing two of these is a comparison byte for byte. Subdirectories are
    // not searched.
    std::map<std::string, std::string> files;
    for (const auto& e : stdfs::directory_iterator(dir_.file("app/metadata"))) {
      std::string name = e.path().filename().string();
      if (e.is_regular_file() && name != "mypg.zqm" && e.path().extension() == ".zqm") {
        files[name] = ReadFile(e.path().string());
      }
    }
    return files;
  }

  // Replaces every `from` in the files the tool wrote; fails the row when there is none.
  void ReplaceAll(const std::string& from, const std::string& to) const {
    // Counts the replacements over all files together, so an edit may hit several documents but
    // must hit at least one. This guards the hand edits: if the tool's layout changes, the edit
    // fails loudly instead of leaving a row that tests no edit.
    int n = 0;
    for (const auto& [name, text] : Files()) {
      std::string t = text;
      // The search goes on behind the inserted text, so a replacement that contains what it
      // replaces ends all the same: turning "- title" into "- title # shown" is done once per
      // place. The text searched for must not be empty, as an empty one is found again at every
      // step.
      for (size_t at = t.find(from); at != std::string::npos; at = t.find(from, at + to.size())) {
        t.replace(at, from.size(), to);
        ++n;
      }
      if (t != text) WriteFile(Meta(name), t);
    }
    EXPECT_GT(n, 0) << "no " << from;
  }

  // Every metadata document of the subgraph with its node, by identity.
  std::map<std::string, yaml::NodePtr> Documents() const {
    // Parses the files anew on each call, so the result shows what is on disk now. If two
    // documents had one identity, the later one in file order would replace the earlier in the
    // map.
    std::map<std::string, yaml::NodePtr> docs;
    for (const auto& [name, text] : Files()) {
      auto nodes = yaml::ReadAll(text);
      // A file that is not valid YAML fails the test but does not stop the reading, so the
      // documents of the other files can still be examined.
      EXPECT_TRUE(nodes.ok()) << name;
      if (!nodes.ok()) continue;
      for (const auto& n : *nodes) {
        md::SubgraphObject obj;
        // FromYAML returns null on success, so this skips documents that are not subgraph objects.
        // The map keeps the YAML node and not the parsed object, because the checks look at keys
        // as they are written.
        if (pkg::types::FromYAML(*n, obj) != nullptr) continue;
        std::string id = Identity(obj);
        if (!id.empty()) docs[id] = n;
      }
    }
    return docs;
  }

  // The definition of the document with that identity.
  yaml::NodePtr Def(const std::string& identity) const {
    // Identities are the kind, a colon and the name, such as "Model:Album" or
    // "TypePermissions:Album"; a scalar representation is named by link and scalar,
    // "DataConnectorScalarRepresentation:mypg/numeric". A missing document records a failure and
    // gives null, so the caller's own comparison will usually fail right after it.
    auto docs = Documents();
    auto it = docs.find(identity);
    if (it == docs.end()) {
      ADD_FAILURE() << "no " << identity;
      return nullptr;
    }
    return yaml::MappingValue(*it->second, "definition");
  }

  // The subgraph has no problem the tool's check finds.
  void ExpectConsistent() const {
    std::vector<md::SubgraphObject> docs;
    for (const auto& [name, text] : Files()) {
      auto nodes = yaml::ReadAll(text);
      // ASSERT returns from this method only; the caller carries on after an unreadable file with
      // the failure recorded.
      ASSERT_TRUE(nodes.ok()) << name;
      for (const auto& n : *nodes) {
        md::SubgraphObject obj;
        if (pkg::types::FromYAML(*n, obj) == nullptr && md::IsSubgraphObjectKind(obj.Kind.Val)) {
          docs.push_back(std::move(obj));
        }
      }
    }
    // Pointers are taken only once docs is complete. Taking them while it still grows would leave
    // them dangling as soon as a push_back reallocated the vector.
    std::vector<const md::SubgraphObject*> ptrs;
    for (const auto& d : docs) ptrs.push_back(&d);
    // Each problem becomes a failure with its own text, so one run shows everything that is
    // inconsistent.
    for (const auto& p : Problems(ptrs)) ADD_FAILURE() << p.text;
  }

  // The update command line of every Model and Command of the link.
  std::vector<std::vector<std::string>> Updates() const {
    // Derives the command lines from the documents on disk, so entities a row added need not be
    // listed twice. "Model:AlbumArchive" becomes update model AlbumArchive.
    std::vector<std::vector<std::string>> lines;
    for (const auto& [id, node] : Documents()) {
      for (const char* kind : {"Model", "Command"}) {
        // rfind with position 0 can match only at the start, which makes it a prefix test. The
        // colon belongs to the prefix: without it ModelPermissions:Album would be taken for a
        // Model as well.
        if (id.rfind(std::string(kind) + ":", 0) == 0) {
          // The comparison goes through std::string because two const char pointers would be
          // compared by address. The name is everything after the first colon.
          lines.push_back({"update", kind == std::string("Model") ? "model" : "command", id.substr(id.find(':') + 1)});
        }
      }
    }
    return lines;
  }

 private:
  TempDir dir_;
};

// Readers of definitions, by path of keys.
yaml::NodePtr At(const yaml::NodePtr& n, std::initializer_list<const char*> keys) {
  // Walks down one key at a time and gives null as soon as a step is not a mapping, so a path
  // through absent parts needs no checks by the caller. Rows use this to assert absence, by
  // comparing the result with nullptr.
  yaml::NodePtr cur = n;
  for (const char* k : keys) {
    const yaml::Node* r = yaml::Resolve(cur.get());
    if (!r || r->kind != yaml::Kind::Mapping) return nullptr;
    cur = yaml::MappingValue(*r, k);
  }
  return cur;
}
std::string Text(const yaml::NodePtr& n) {
  // A missing, null or non-scalar node reads as ~, while a quoted empty scalar gives the empty
  // string. The rows for the unnamed argument depend on that difference: its mapping must be
  // present and name the argument "".
  const yaml::Node* r = yaml::Resolve(n.get());
  return r && r->kind == yaml::Kind::Scalar && !yaml::IsNull(r) ? r->value : "~";
}
std::vector<yaml::NodePtr> Items(const yaml::NodePtr& n) {
  // Anything that is not a sequence gives an empty vector, so loops over an absent list simply do
  // nothing. An absent list and an empty one cannot be told apart here; use At for that.
  const yaml::Node* r = yaml::Resolve(n.get());
  return r && r->kind == yaml::Kind::Sequence ? r->content : std::vector<yaml::NodePtr>();
}
// name -> type of a type's fields or an entity's arguments.
std::map<std::string, std::string> Typed(const yaml::NodePtr& def, const char* key) {
  // The map drops the order of the list and, for a repeated name, keeps the last type. An entry
  // without a type shows up as ~ and so fails the comparison instead of vanishing.
  std::map<std::string, std::string> out;
  for (const auto& item : Items(At(def, {key}))) out[Text(At(item, {"name"}))] = Text(At(item, {"type"}));
  return out;
}
// The fieldName of each entry of a list.
std::vector<std::string> FieldNames(const yaml::NodePtr& list) {
  // Keeps the order of the list, so comparisons with it also check where the tool inserts a new
  // field, which the comparison with a fresh add does not.
  std::vector<std::string> out;
  for (const auto& item : Items(list)) out.push_back(Text(At(item, {"fieldName"})));
  return out;
}
std::vector<std::string> Texts(const yaml::NodePtr& list) {
  // Used for lists of plain names, such as allowedFields, the columns of a unique lookup and the
  // allowed sort directions, and keeps their order.
  std::vector<std::string> out;
  for (const auto& item : Items(list)) out.push_back(Text(item));
  return out;
}
// root field -> key of a Model's unique lookups.
std::map<std::string, std::vector<std::string>> Uniques(const yaml::NodePtr& model) {
  // A Model without any lookups gives an empty map. Comparing the whole map therefore checks both
  // that the expected lookups are there and that outdated ones have gone.
  std::map<std::string, std::vector<std::string>> out;
  for (const auto& item : Items(At(model, {"graphql", "selectUniques"}))) {
    out[Text(At(item, {"queryRootField"}))] = Texts(At(item, {"uniqueIdentifier"}));
  }
  return out;
}
std::vector<std::string> Allowed(const Project& p, const std::string& type, const std::string& role) {
  // A role that is listed but may see nothing gives an empty list without a failure; only a role
  // missing from the permissions fails. That lets a row assert that a guest who lost the last
  // visible field is still listed.
  for (const auto& item : Items(At(p.Def("TypePermissions:" + type), {"permissions"}))) {
    if (Text(At(item, {"role"})) == role) return Texts(At(item, {"output", "allowedFields"}));
  }
  ADD_FAILURE() << "no role " << role;
  return {};
}
// name -> column of a type's field mapping.
std::map<std::string, std::string> Mapping(const yaml::NodePtr& type) {
  // Collects the mappings of all connector types of the ObjectType into one map from field to
  // column. In the tables here a type has one such mapping, so no field can be overwritten by
  // another entry.
  std::map<std::string, std::string> out;
  for (const auto& m : Items(At(type, {"dataConnectorTypeMapping"}))) {
    const yaml::Node* fm = yaml::Resolve(At(m, {"fieldMapping"}).get());
    // The pointer is tested before its kind and size, so an entry without a fieldMapping is passed
    // over. The pairs are read in steps of two as in Canonical.
    for (size_t i = 0; fm && fm->kind == yaml::Kind::Mapping && i + 1 < fm->content.size(); i += 2) {
      out[Text(fm->content[i])] = Text(At(fm->content[i + 1], {"column", "name"}));
    }
  }
  return out;
}

using Strings = std::vector<std::string>;
using Typing = std::map<std::string, std::string>;

// The documents of two subgraphs compare alike by identity, whichever file holds them.
void ExpectSameDocuments(const Project& got, const Project& want) {
  // The first loop finds documents that are missing or different, the second those that should no
  // longer be there. All checks here are non-fatal, so every difference is reported in one run.
  auto a = got.Documents(), b = want.Documents();
  for (const auto& [id, node] : b) {
    auto it = a.find(id);
    if (it == a.end()) {
      ADD_FAILURE() << "missing " << id;
      continue;
    }
    EXPECT_EQ(Canonical(it->second.get()), Canonical(node.get())) << id;
  }
  for (const auto& [id, node] : a) {
    if (!b.count(id)) ADD_FAILURE() << "not in a fresh add: " << id;
  }
}

// ---------------------------------------------------------------------------------------------
// The schemas

Schema Albums() {
  // The basis of most rows. The tool turns it into an ObjectType Album with album_id Int!,
  // artist_id Int, released Timestamptz and title String!, and a Model Album with one unique
  // lookup, albumByAlbumId. The collection is written Album and the object type album, so the two
  // names cannot be mixed up unnoticed in the messages.
  Schema s;
  s.objects = {{"album",
                {{"album_id", N("int4")},
                 {"artist_id", Null(N("int4"))},
                 {"released", Null(N("timestamptz"))},
                 {"title", N("text")}}}};
  s.collections = {{"Album", "album", {}, {{"album_id"}}}};
  return s;
}

// Two collections and a procedure on one row type.
Schema SharedRows() {
  // Model Album, Model AlbumArchive and Command InsertAlbum all end up on the ObjectType Album, so
  // a change to that type must be carried into documents of entities that were not named in the
  // update.
  Schema s = Albums();
  s.collections.push_back({"album_archive", "album", {}, {{"album_id"}}});
  s.procedures = {{"insert_album", {{"title", N("text")}}, N("album")}};
  return s;
}

Schema With(Schema s, const std::function<void(Schema&)>& change) {
  // The schema came in by value, so the change touches a copy and the caller's base can be used
  // for further rows.
  change(s);
  return s;
}

using Line = std::vector<std::string>;
// An add takes the connector's name, for example album_archive, and leaves it to the tool to
// derive the name in the metadata.
Line AddModel(const std::string& collection) { return {"add", "model", "--cl", "mypg", "--name", collection}; }
Line AddCommand(const std::string& name) { return {"add", "command", "--cl", "mypg", "--name", name}; }
// An update takes the name the entity has in the metadata, AlbumArchive and not album_archive.
Line UpdateModel(const std::string& name) { return {"update", "model", name}; }
Line UpdateCommand(const std::string& name) { return {"update", "command", name}; }

// The user renames field "title" of the tool's type "Album" to "albumTitle", everywhere it is named.
void RenameTitle(const Project& p) {
  // Each pattern includes the exact indentation the tool writes, so that it hits one kind of list
  // only. This one renames the entry in the fields of the ObjectType.
  p.ReplaceAll("    - name: title\n", "    - name: albumTitle\n");
  // Only the key of the field mapping changes. The column below it is still called title, and that
  // link is how an update can recognise albumTitle as the field of column title.
  p.ReplaceAll("        title:\n          column:\n", "        albumTitle:\n          column:\n");
  // The deeper indentation is that of allowedFields in the type's permissions. The next
  // replacement covers the orderable and the comparable fields together, as both name theirs with
  // fieldName.
  p.ReplaceAll("          - title\n", "          - albumTitle\n");
  p.ReplaceAll("fieldName: title\n", "fieldName: albumTitle\n");
}

// The user orders by title ascending only, does not filter by artist_id and lets a guest see titles.
void Restrict(const Project& p) {
  // Three kinds of restriction in three lists: a narrowed entry, a removed entry, and a role that
  // sees only part of the fields. Updates must tell these from lists that are merely out of date.
  p.ReplaceAll("    - fieldName: title\n      orderByDirections:\n        enableAll: true\n",
               "    - fieldName: title\n      orderByDirections:\n        enableSpecific: [Asc]\n");
  // The operators key marks this as the entry in the comparable fields of the filter type; the
  // entry for ordering the same field has orderByDirections instead and stays.
  p.ReplaceAll("    - fieldName: artist_id\n      operators:\n        enableAll: true\n", "");
  // Matching up to output: limits the edit to the permissions of types, as a Model's permissions
  // have select there. The guest goes in front of the admin and gets title alone.
  p.ReplaceAll("  permissions:\n    - role: admin\n      output:",
               "  permissions:\n    - role: guest\n      output:\n        allowedFields:\n          - title\n"
               "    - role: admin\n      output:");
}

// Rows are filled by position, so the order of these members is part of every entry in the table.
// Members with a default may be left off at the end only.
struct Row {
  std::string name;
  Schema before;
  std::map<std::string, std::string> files;  // the user's files before the adds
  std::vector<Line> adds;
  // Text for the failure trace and nothing else: RunRow decides by apply_edit whether there is an
  // edit, so the wording is free.
  std::string edit;  // the hand edit: none, rename, restriction, comment
  // Runs after the adds and before the new schema is stored, so it edits documents that still
  // agree with the old schema. Null means no edit.
  std::function<void(const Project&)> apply_edit;
  Schema after;
  Line update;
  // The exit status expected of the update. Any value but 0 also makes RunRow demand that the
  // files are unchanged, and ends the row there, without the checks that follow a successful
  // update.
  int status = 0;
  // Besides the row's own checks: the documents are those of a fresh add from `after`.
  bool like_fresh_add = false;
  // Called straight after the update and also for a refused one, with the output to look at. Null
  // leaves the judging to the general checks in RunRow.
  std::function<void(const Project&, const RunResult&)> expect;
  // Updates run (each succeeding) after the schema changed, before `update`.
  std::vector<Line> earlier = {};
};

std::vector<Row> Rows() {
  // The functions stored in the rows run after Rows() has returned, so whatever they need from
  // here has to be captured by copy; a reference to a local schema would dangle.
  std::vector<Row> rows;

  // 1. A renamed field does not freeze the type.
  rows.push_back({"renamed field: nullability, type and removal follow", Albums(), {}, {AddModel("Album")}, "rename",
                  RenameTitle, With(Albums(),
                                    [](Schema& s) {
                                      // Title is the renamed field and becomes nullable, while two
                                      // other columns change type and disappear. The row thus
                                      // shows that a rename holds up neither its own field nor its
                                      // neighbours.
                                      s.column("album", "title").type = Null(N("text"));
                                      s.column("album", "album_id").type = N("int8");
                                      s.drop("album", "artist_id");
                                    }),
                  UpdateModel("Album"), 0, false, [](const Project& p, const RunResult&) {
                    auto type = p.Def("ObjectType:Album");
                    EXPECT_EQ(Typed(type, "fields"),
                              (Typing{{"album_id", "Int8!"}, {"albumTitle", "String"}, {"released", "Timestamptz"}}));
                    // albumTitle must still lead to the column title: the update takes over the
                    // new nullability and leaves both the user's name and the mapping alone.
                    EXPECT_EQ(Mapping(type), (Typing{{"album_id", "album_id"},
                                                     {"albumTitle", "title"},
                                                     {"released", "released"}}));
                    // The three lists are compared in order: artist_id has gone from the middle,
                    // and albumTitle keeps the place title had, instead of being appended as if it
                    // were new.
                    EXPECT_EQ(Allowed(p, "Album", "admin"), (Strings{"album_id", "released", "albumTitle"}));
                    EXPECT_EQ(FieldNames(At(p.Def("Model:Album"), {"orderableFields"})),
                              (Strings{"album_id", "released", "albumTitle"}));
                    EXPECT_EQ(FieldNames(At(p.Def("ObjectBooleanExpressionType:AlbumBoolExp"), {"comparableFields"})),
                              (Strings{"album_id", "released", "albumTitle"}));
                  }});
  {
    // Procedures alone make a valid schema for a Command; there are no object types or collections
    // here.
    Schema login;
    login.procedures = {{"login", {{"user", N("text")}, {"password", N("text")}}, N("int4")}};
    rows.push_back({"renamed argument: its type follows", login, {}, {AddCommand("login")}, "rename",
                    [](const Project& p) {
                      // The rename needs two edits, the argument itself and the key in the
                      // Command's argumentMapping. The value there remains user, the connector's
                      // name, which is how the update finds the type for who.
                      p.ReplaceAll("    - name: user\n", "    - name: who\n");
                      p.ReplaceAll("      user: user\n", "      who: user\n");
                    },
                    With(login, [](Schema& s) { s.procedures[0].arguments[0].type = Null(N("int8")); }),
                    UpdateCommand("Login"), 0, false, [](const Project& p, const RunResult&) {
                      auto cmd = p.Def("Command:Login");
                      // The connector now says nullable int8, so the renamed argument becomes Int8
                      // without "!", and password is not affected.
                      EXPECT_EQ(Typed(cmd, "arguments"), (Typing{{"password", "String!"}, {"who", "Int8"}}));
                      EXPECT_EQ(Text(At(cmd, {"source", "argumentMapping", "who"})), "user");
                    }});
  }
  // New columns never renumber the names there are; a valid name keeps itself.
  {
    Schema people;
    // café and cafe both come down to cafe. The column whose name is valid as it stands keeps it,
    // although it is listed second, and café gets cafe2. The column cafè added later must take the
    // next free number, cafe3, and leave the other two alone.
    people.objects = {{"person", {{"café", N("text")}, {"cafe", N("text")}, {"id", N("int4")}}}};
    people.collections = {{"people", "person", {}, {{"id"}}}};
    rows.push_back({"new column beside numbered names", people, {}, {AddModel("people")}, "none", nullptr,
                    With(people,
                         [](Schema& s) {
                           // The push comes before the call of column(), as it may move the fields
                           // in memory. The nullable id gives the update a change to an existing
                           // field besides the new one.
                           s.object("person").fields.push_back({"cafè", N("text")});
                           s.column("person", "id").type = Null(N("int4"));
                         }),
                    UpdateModel("People"), 0, false, [](const Project& p, const RunResult& r) {
                      EXPECT_THAT(r.out, HasSubstr("column \"cafè\" of connector object type \"person\" is not "
                                                   "ASCII: using \"cafe3\" for its field\n"));
                      auto type = p.Def("ObjectType:Person");
                      EXPECT_EQ(Typed(type, "fields"), (Typing{{"cafe", "String!"},
                                                              {"cafe2", "String!"},
                                                              {"cafe3", "String!"},
                                                              {"id", "Int"}}));
                      EXPECT_EQ(Mapping(type),
                                (Typing{{"cafe", "cafe"}, {"cafe2", "café"}, {"cafe3", "cafè"}, {"id", "id"}}));
                    }});
  }
  // Names outside ASCII: one readable rule for every name derived from them, each named in a line.
  {
    Schema s;
    // The expected names show the rule: größe gives grosse, straße gives strasse, 产品 gives ChanPin
    // for a type or Model and chanPin for a root field, and 名前 gives ming_qian.
    s.objects = {{"café", {{"id", N("int4")}, {"größe", N("text")}}}, {"产品", {{"id", N("int4")}, {"名前", N("text")}}}};
    s.collections = {{"café", "café", {}, {{"id"}}}, {"产品", "产品", {{"größe", N("text")}}, {{"id"}}}};
    // Only the Model Cafe is updated, so the checks on ChanPin read what the add wrote. The schema
    // is captured by copy because expect uses it to set up another project after this block has
    // ended.
    rows.push_back({"names outside ASCII", s, {}, {AddModel("café"), AddModel("产品")}, "none", nullptr,
                    With(s, [](Schema& x) { x.object("café").fields.push_back({"straße", N("text")}); }),
                    UpdateModel("Cafe"), 0, true, [s](const Project& p, const RunResult& r) {
                      EXPECT_THAT(r.out, HasSubstr("column \"straße\" of connector object type \"café\" is not "
                                                   "ASCII: using \"strasse\" for its field\n"));
                      EXPECT_THAT(r.out, HasSubstr("added field \"strasse\" to ObjectType \"Cafe\"\n"));
                      EXPECT_EQ(Mapping(p.Def("ObjectType:Cafe")),
                                (Typing{{"grosse", "größe"}, {"id", "id"}, {"strasse", "straße"}}));
                      auto model = p.Def("Model:ChanPin");
                      EXPECT_EQ(Text(At(model, {"objectType"})), "ChanPin");
                      EXPECT_EQ(Text(At(model, {"graphql", "selectMany", "queryRootField"})), "chanPin");
                      EXPECT_EQ(Typed(model, "arguments"), (Typing{{"grosse", "String!"}}));
                      EXPECT_EQ(Mapping(p.Def("ObjectType:ChanPin")), (Typing{{"id", "id"}, {"ming_qian", "名前"}}));
                      // The add names each name that had to change.
                      Project fresh(s);
                      // The messages about 产品 are printed by the add, whose output RunRow does not
                      // pass on. A second project repeats the add from the schema before the
                      // change to read them.
                      auto add = fresh.Run(AddModel("产品"));
                      EXPECT_EQ(add.status, 0) << add.err;
                      for (const char* line : {
                               "collection \"产品\" is not ASCII: using \"ChanPin\" for its Model\n",
                               "connector object type \"产品\" is not ASCII: using \"ChanPin\" for its ObjectType\n",
                               "column \"名前\" of connector object type \"产品\" is not ASCII: using \"ming_qian\" "
                               "for its field\n",
                               "argument \"größe\" of collection \"产品\" is not ASCII: using \"grosse\" for its "
                               "argument\n"}) {
                        EXPECT_THAT(add.out, HasSubstr(line));
                      }
                    }});
  }
  {
    Schema orders;
    // The column order-id added below would become order_id, which is taken by a valid column
    // name, so it gets order_id2. A fresh add gives the same result because the valid name goes
    // first there too.
    orders.objects = {{"order", {{"order_id", N("int4")}, {"total", N("int4")}}}};
    orders.collections = {{"orders", "order", {}, {{"order_id"}}}};
    rows.push_back({"new column whose name needs changing", orders, {}, {AddModel("orders")}, "none", nullptr,
                    With(orders,
                         [](Schema& s) {
                           s.object("order").fields.push_back({"order-id", N("int4")});
                           s.column("order", "order_id").type = Null(N("int4"));
                         }),
                    UpdateModel("Orders"), 0, true, [](const Project& p, const RunResult&) {
                      EXPECT_EQ(Mapping(p.Def("ObjectType:Order")),
                                (Typing{{"order_id", "order_id"}, {"order_id2", "order-id"}, {"total", "total"}}));
                      EXPECT_EQ(Typed(p.Def("ObjectType:Order"), "fields")["order_id"], "Int");
                    }});
  }
  // Entities sharing one row type: any of them updates all.
  Schema shared_after = With(SharedRows(), [](Schema& s) { s.drop("album", "artist_id"); });
  // Three rows from one schema change, differing only in the entity that is updated. Each must
  // reach the state a fresh add of all three gives, so it cannot matter which entity the user
  // happens to update.
  for (const Line& update : {UpdateModel("Album"), UpdateModel("AlbumArchive"), UpdateCommand("InsertAlbum")}) {
    rows.push_back({"shared row type, removed column, " + update[1] + " " + update[2], SharedRows(), {},
                    {AddModel("Album"), AddModel("album_archive"), AddCommand("insert_album")}, "none", nullptr,
                    shared_after, update, 0, true, [](const Project& p, const RunResult&) {
                      // Both Models are inspected in every variant, including the one where the
                      // Command was updated and neither Model was named.
                      for (const char* model : {"Album", "AlbumArchive"}) {
                        EXPECT_THAT(FieldNames(At(p.Def(std::string("Model:") + model), {"orderableFields"})),
                                    Not(testing::Contains("artist_id")));
                      }
                    }});
  }
  {
    // The opposite case of the removed column: a changed and a new column have to reach both
    // Models although only the Command is updated. The comparison with a fresh add covers that, so
    // the row has no checks of its own.
    Schema s = SharedRows();
    s.column("album", "title").type = Null(N("text"));
    s.object("album").fields.push_back({"genre", N("text")});
    rows.push_back({"shared row type, new column, from the command", SharedRows(), {},
                    {AddModel("Album"), AddModel("album_archive"), AddCommand("insert_album")}, "none", nullptr, s,
                    UpdateCommand("InsertAlbum"), 0, true, nullptr});
  }
  // A column that turns between a scalar and a list or an object.
  rows.push_back({"scalar column turned into a list", Albums(), {}, {AddModel("Album")}, "none", nullptr,
                  With(Albums(), [](Schema& s) { s.column("album", "title").type = Arr(N("text")); }),
                  UpdateModel("Album"), 0, true, [](const Project& p, const RunResult&) {
                    // The field stays and becomes a list, but it leaves the orderable fields,
                    // since only the scalar could be ordered by.
                    EXPECT_EQ(Typed(p.Def("ObjectType:Album"), "fields")["title"], "[String!]!");
                    EXPECT_THAT(FieldNames(At(p.Def("Model:Album"), {"orderableFields"})),
                                Not(testing::Contains("title")));
                  }});
  rows.push_back({"list column turned into a scalar",
                  With(Albums(), [](Schema& s) { s.column("album", "title").type = Arr(N("text")); }), {},
                  {AddModel("Album")}, "none", nullptr, Albums(), UpdateModel("Album"), 0, true,
                  [](const Project& p, const RunResult&) {
                    // The way back: once the column is a scalar again it has to return to the
                    // lists it was absent from, here the comparable fields.
                    EXPECT_THAT(FieldNames(At(p.Def("ObjectBooleanExpressionType:AlbumBoolExp"), {"comparableFields"})),
                                testing::Contains("title"));
                  }});
  rows.push_back({"scalar column turned into an object", Albums(), {}, {AddModel("Album")}, "none", nullptr,
                  With(Albums(),
                       [](Schema& s) {
                         // The new object type is pushed before column() is called, since the push
                         // may move all objects. The change also requires a new ObjectType for
                         // point, which the comparison with a fresh add would report if it were
                         // missing.
                         s.objects.push_back({"point", {{"x", N("int4")}, {"y", N("int4")}}});
                         s.column("album", "artist_id").type = N("point");
                       }),
                  UpdateModel("Album"), 0, true, nullptr});
  // Uniqueness constraints and collection arguments.
  rows.push_back({"primary key dropped", Albums(), {}, {AddModel("Album")}, "none", nullptr,
                  With(Albums(), [](Schema& s) { s.collections[0].keys.clear(); }), UpdateModel("Album"), 0, true,
                  [](const Project& p, const RunResult&) {
                    // Without a constraint the key selectUniques itself has to go; an empty list
                    // left behind would not be null here and would fail.
                    EXPECT_EQ(At(p.Def("Model:Album"), {"graphql", "selectUniques"}), nullptr);
                  }});
  rows.push_back({"primary key widened", Albums(), {}, {AddModel("Album")}, "none", nullptr,
                  With(Albums(), [](Schema& s) { s.collections[0].keys = {{"album_id", "artist_id"}}; }),
                  UpdateModel("Album"), 0, true, [](const Project& p, const RunResult&) {
                    // The root field is named after the key columns, so widening album_id by
                    // artist_id turns albumByAlbumId into albumByAlbumIdAndArtistId. Comparing the
                    // whole map also proves that the old lookup is gone.
                    EXPECT_EQ(Uniques(p.Def("Model:Album")),
                              (std::map<std::string, Strings>{
                                  {"albumByAlbumIdAndArtistId", {"album_id", "artist_id"}}}));
                  }});
  rows.push_back({"new uniqueness constraint", Albums(), {}, {AddModel("Album")}, "none", nullptr,
                  With(Albums(), [](Schema& s) { s.collections[0].keys.push_back({"title"}); }),
                  UpdateModel("Album"), 0, true, [](const Project& p, const RunResult&) {
                    // The columns follow the collection's second constraint, title alone, hence
                    // albumByTitle. That the first lookup survives is left to the comparison with
                    // a fresh add.
                    EXPECT_EQ(Uniques(p.Def("Model:Album")).count("albumByTitle"), 1u);
                  }});
  {
    Schema s = Albums();
    // The arguments cover one required and one nullable type. The collection stands at index 1
    // behind Album, and the lambdas below reach it by that position.
    s.collections.push_back({"albums_by_year", "album", {{"year", N("int4")}, {"label", Null(N("text"))}}, {}});
    rows.push_back({"collection loses all its arguments", s, {}, {AddModel("albums_by_year")}, "none", nullptr,
                    With(s, [](Schema& x) { x.collections[1].arguments.clear(); }), UpdateModel("AlbumsByYear"), 0,
                    true, [](const Project& p, const RunResult&) {
                      auto model = p.Def("Model:AlbumsByYear");
                      // Arguments leave traces in three places: the input type for GraphQL, the
                      // list itself and the mapping to the connector. All three keys must
                      // disappear, not just become empty.
                      EXPECT_EQ(At(model, {"graphql", "argumentsInputType"}), nullptr);
                      EXPECT_EQ(At(model, {"arguments"}), nullptr);
                      EXPECT_EQ(At(model, {"source", "argumentMapping"}), nullptr);
                    }});
    // The same two schemas with before and after exchanged, so one row checks removing the
    // arguments and the other adding them.
    rows.push_back({"collection gains arguments", With(s, [](Schema& x) { x.collections[1].arguments.clear(); }), {},
                    {AddModel("albums_by_year")}, "none", nullptr, s, UpdateModel("AlbumsByYear"), 0, true, nullptr});
  }
  // Built-in scalars only by representation.
  {
    Schema s;
    // The assignment replaces the default scalars. The names are chosen to mislead: String is
    // represented as json, Int as int64 and Boolean has no representation, so none of them may
    // become the built-in type of that name, while int4 as int32 and Float as float64 do.
    s.scalars = {{"String", "json"}, {"Int", "int64"}, {"Boolean", ""},  {"jsonb", "json"},
                 {"int8", "int64"},  {"bare", ""},     {"int4", "int32"}, {"Float", "float64"}};
    s.objects = {{"thing",
                  {{"a", N("String")}, {"b", N("Int")}, {"c", N("Boolean")}, {"d", N("jsonb")}, {"e", N("int8")},
                   {"f", N("bare")}, {"g", N("int4")}, {"h", N("Float")}}}};
    s.collections = {{"things", "thing", {}, {}}};
    rows.push_back({"scalar types by representation", s, {}, {AddModel("things")}, "none", nullptr, s,
                    UpdateModel("Things"), 0, true, [](const Project& p, const RunResult& r) {
                      // The schema is the same before and after, so the update has to stay silent.
                      // That also shows it recognises the prefixed names, such as MypgString, as
                      // what the add wrote.
                      EXPECT_EQ(r.out, "");
                      EXPECT_EQ(Typed(p.Def("ObjectType:Thing"), "fields"), (Typing{{"a", "MypgString!"},
                                                                                   {"b", "MypgInt!"},
                                                                                   {"c", "MypgBoolean!"},
                                                                                   {"d", "Jsonb!"},
                                                                                   {"e", "Int8!"},
                                                                                   {"f", "Bare!"},
                                                                                   {"g", "Int!"},
                                                                                   {"h", "Float!"}}));
                    }});
  }
  // An unnamed argument settles.
  {
    Schema s;
    s.scalars.push_back({"date", "date"});
    // The argument's name is the empty string, which no GraphQL name can be. The add calls it
    // unnamed and maps that back to "".
    s.functions = {{"last_day", {{"", N("date")}}, N("date")}};
    rows.push_back({"unnamed argument, unchanged schema", s, {}, {AddCommand("last_day")}, "none", nullptr, s,
                    UpdateCommand("LastDay"), 0, true, [](const Project& p, const RunResult& r) {
                      EXPECT_EQ(r.out, "");
                      auto cmd = p.Def("Command:LastDay");
                      EXPECT_EQ(Typed(cmd, "arguments"), (Typing{{"unnamed", "Date!"}}));
                      // An empty string is the right answer, since it is the connector's name for
                      // the argument; were the mapping missing, Text would give ~ instead.
                      EXPECT_EQ(Text(At(cmd, {"source", "argumentMapping", "unnamed"})), "");
                    }});
    // As an earlier add named it: the name stays.
    rows.push_back({"unnamed argument an earlier add named \"_\"", s, {}, {AddCommand("last_day")}, "old name",
                    [](const Project& p) { p.ReplaceAll("unnamed", "_"); }, s, UpdateCommand("LastDay"), 0, false,
                    [](const Project& p, const RunResult& r) {
                      // The edit has put _ wherever the add wrote unnamed. No output means the
                      // update accepts the older name as it is; the row is not compared with a
                      // fresh add, which would write unnamed.
                      EXPECT_EQ(r.out, "");
                      auto cmd = p.Def("Command:LastDay");
                      EXPECT_EQ(Typed(cmd, "arguments"), (Typing{{"_", "Date!"}}));
                      EXPECT_EQ(Text(At(cmd, {"source", "argumentMapping", "_"})), "");
                    }});
  }
  // What the user restricted stays restricted.
  rows.push_back({"restricted lists, changed and new columns", Albums(), {}, {AddModel("Album")}, "restriction",
                  Restrict, With(Albums(),
                                 [](Schema& s) {
                                   // Three different cases at once: a changed type on the column
                                   // the user took out of the filter, new nullability on the one
                                   // with restricted ordering, and a column that is entirely new.
                                   s.column("album", "artist_id").type = N("text");
                                   s.column("album", "title").type = Null(N("text"));
                                   s.object("album").fields.push_back({"genre", N("text")});
                                 }),
                  UpdateModel("Album"), 0, false, [](const Project& p, const RunResult&) {
                    // artist_id must not slip back into the filter just because its type changed,
                    // while genre, about which the user has decided nothing, is added at the end.
                    EXPECT_EQ(FieldNames(At(p.Def("ObjectBooleanExpressionType:AlbumBoolExp"), {"comparableFields"})),
                              (Strings{"album_id", "released", "title", "genre"}));
                    // Read as text to show that the narrowed entry survives exactly as the user
                    // wrote it, with genre directly behind it.
                    std::string album = ReadFile(p.Meta("Album.zqm"));
                    EXPECT_THAT(album, HasSubstr("    - fieldName: title\n      orderByDirections:\n"
                                                 "        enableSpecific: [Asc]\n    - fieldName: genre\n"));
                    // The guest, who was allowed title only, does not get the new column, whereas
                    // the admin, who saw every field, does.
                    EXPECT_EQ(Allowed(p, "Album", "guest"), (Strings{"title"}));
                    EXPECT_EQ(Allowed(p, "Album", "admin"),
                              (Strings{"album_id", "artist_id", "released", "title", "genre"}));
                    EXPECT_EQ(Typed(p.Def("ObjectType:Album"), "fields")["artist_id"], "String!");
                  }});
  rows.push_back({"restricted lists, removed column", Albums(), {}, {AddModel("Album")}, "restriction", Restrict,
                  With(Albums(), [](Schema& s) { s.drop("album", "title"); }), UpdateModel("Album"), 0, false,
                  [](const Project& p, const RunResult&) {
                    // Title was the only field the guest saw. The list becomes empty and the role
                    // stays; had the role been removed, Allowed would record a failure.
                    EXPECT_EQ(Allowed(p, "Album", "guest"), Strings{});
                    EXPECT_EQ(FieldNames(At(p.Def("Model:Album"), {"orderableFields"})),
                              (Strings{"album_id", "artist_id", "released"}));
                  }});
  rows.push_back({"a role's filter compares a removed column", Albums(), {}, {AddModel("Album")}, "restriction",
                  [](const Project& p) {
                    // Appends a role whose row filter tests artist_id. Dropping the field would
                    // leave the filter comparing nothing, and dropping the filter would show the
                    // role more rows, so the update has to refuse.
                    p.ReplaceAll("    - role: admin\n      select:\n        filter: null\n",
                                 "    - role: admin\n      select:\n        filter: null\n    - role: fan\n"
                                 "      select:\n        filter:\n          fieldIsNull:\n"
                                 "            field: artist_id\n");
                  },
                  With(Albums(), [](Schema& s) { s.drop("album", "artist_id"); }), UpdateModel("Album"), 1, false,
                  [](const Project&, const RunResult& r) {
                    // The message must name the column, the link, the role, the Model and the
                    // field, so that the user can find the filter. RunRow then checks that the
                    // refused update has not touched any file.
                    EXPECT_THAT(r.err, HasSubstr("nothing was written"));
                    EXPECT_THAT(r.err, HasSubstr("column \"artist_id\" of connector object type \"album\" is gone "
                                                 "from DataConnectorLink \"mypg\", and the filter of role \"fan\" of "
                                                 "Model \"Album\" compares its field \"artist_id\": change the filter "
                                                 "first"));
                  }});
  {
    Schema login;
    login.procedures = {{"login", {{"user", N("text")}, {"password", N("text")}}, N("int4")}};
    rows.push_back({"a role's preset names a removed argument", login, {}, {AddCommand("login")}, "restriction",
                    [](const Project& p) {
                      // Adds a role, also called user, with a preset for the argument user. The
                      // schema after the change has lost that argument, its first one.
                      p.ReplaceAll("      allowExecution: true\n",
                                   "      allowExecution: true\n    - role: user\n      allowExecution: true\n"
                                   "      argumentPresets:\n        - argument: user\n"
                                   "          value: {sessionVariable: x-user}\n");
                    },
                    With(login, [](Schema& s) { s.procedures[0].arguments.erase(s.procedures[0].arguments.begin()); }),
                    UpdateCommand("Login"), 1, false, [](const Project&, const RunResult& r) {
                      // The problem is reported in terms of the permissions document, as it is the
                      // preset there that has to be changed by hand.
                      EXPECT_THAT(r.err, HasSubstr("CommandPermissions of \"Login\": role \"user\" presets \"user\", "
                                                   "which is not an argument of the Command"));
                    }});
  }
  // The comment on the last item that stays, with items removed before it and added after it.
  rows.push_back({"comment on the last kept item", Albums(), {}, {AddModel("Album")}, "comment",
                  [](const Project& p) { p.ReplaceAll("          - title\n", "          - title # shown\n"); },
                  With(Albums(),
                       [](Schema& s) {
                         // One item goes from before the commented line and one comes after it, so
                         // an update that shifted comments by position would attach the remark to
                         // the wrong field.
                         s.drop("album", "artist_id");
                         s.object("album").fields.push_back({"genre", N("text")});
                       }),
                  UpdateModel("Album"), 0, false, [](const Project& p, const RunResult&) {
                    // Compared as text because comments are not part of what Canonical or Texts
                    // look at.
                    EXPECT_THAT(ReadFile(p.Meta("Album.zqm")),
                                HasSubstr("          - released\n          - title # shown\n          - genre\n"));
                  }});
  rows.push_back({"renamed field removed, new column", Albums(), {}, {AddModel("Album")}, "rename", RenameTitle,
                  With(Albums(),
                       [](Schema& s) {
                         // The column behind the renamed field disappears, so albumTitle has to go
                         // even though the user named it, and the new column must still be
                         // exposed.
                         s.drop("album", "title");
                         s.object("album").fields.push_back({"genre", N("text")});
                       }),
                  UpdateModel("Album"), 0, false, [](const Project& p, const RunResult& r) {
                    EXPECT_THAT(r.out, Not(HasSubstr("not exposed")));
                    EXPECT_EQ(Typed(p.Def("ObjectType:Album"), "fields").count("genre"), 1u);
                  }});
  // A renamed field does not stop new columns, nor does a type the user wrote.
  rows.push_back({"renamed field, new column", Albums(), {}, {AddModel("Album")}, "rename", RenameTitle,
                  With(Albums(), [](Schema& s) { s.object("album").fields.push_back({"genre", N("text")}); }),
                  UpdateModel("Album"), 0, false, [](const Project& p, const RunResult& r) {
                    // Compare with the row above: here albumTitle keeps its column, and the rename
                    // may not be a reason to report genre as merely not exposed. The new field has
                    // to arrive in the type, its mapping, the admin's permissions, the ordering
                    // and the filter.
                    EXPECT_THAT(r.out, HasSubstr("added field \"genre\" to ObjectType \"Album\"\n"));
                    EXPECT_THAT(r.out, Not(HasSubstr("not exposed")));
                    auto type = p.Def("ObjectType:Album");
                    EXPECT_EQ(Typed(type, "fields")["genre"], "String!");
                    EXPECT_EQ(Mapping(type)["genre"], "genre");
                    EXPECT_EQ(Mapping(type)["albumTitle"], "title");
                    EXPECT_EQ(Allowed(p, "Album", "admin"),
                              (Strings{"album_id", "artist_id", "released", "albumTitle", "genre"}));
                    EXPECT_THAT(FieldNames(At(p.Def("Model:Album"), {"orderableFields"})), testing::Contains("genre"));
                    EXPECT_THAT(FieldNames(At(p.Def("ObjectBooleanExpressionType:AlbumBoolExp"), {"comparableFields"})),
                                testing::Contains("genre"));
                  }});
  rows.push_back({"field deleted by hand comes back", Albums(), {}, {AddModel("Album")}, "deletion",
                  [](const Project& p) {
                    // The field is cut from every list that names it, in the type, its mapping,
                    // the permissions, the ordering and the filter, so the subgraph stays
                    // consistent and nothing is left to hint at the column.
                    p.ReplaceAll("    - name: released\n      type: Timestamptz\n", "");
                    p.ReplaceAll("        released:\n          column:\n            name: released\n", "");
                    p.ReplaceAll("          - released\n", "");
                    p.ReplaceAll("    - fieldName: released\n      orderByDirections:\n        enableAll: true\n", "");
                    p.ReplaceAll("    - fieldName: released\n      operators:\n        enableAll: true\n", "");
                  },
                  Albums(), UpdateModel("Album"), 0, true, [](const Project&, const RunResult& r) {
                    // The schema has not changed at all; the update finds a column without a field
                    // and adds it again. The field may return at another position than before,
                    // which the comparison with a fresh add permits.
                    EXPECT_THAT(r.out, HasSubstr("added field \"released\" to ObjectType \"Album\"\n"));
                  }});
  rows.push_back({"hand-written type", Albums(), {{"album_type.zqm", tool_testing::kOwnAlbumType}},
                  {AddModel("Album")}, "none",
                  nullptr, With(Albums(),
                                [](Schema& s) {
                                  // The user's type has names of its own, albumId and artistId,
                                  // and no field for released. The new schema changes title, drops
                                  // the column of artistId and adds genre.
                                  s.column("album", "title").type = Null(N("text"));
                                  s.drop("album", "artist_id");
                                  s.object("album").fields.push_back({"genre", N("text")});
                                }),
                  UpdateModel("Album"), 0, false, [](const Project& p, const RunResult& r) {
                    EXPECT_THAT(r.out, HasSubstr("added field \"genre\" to ObjectType \"Album\"\n"));
                    // released was a column before the change too. The update adds fields for all
                    // columns that have none, not only for those that are new since the add.
                    EXPECT_THAT(r.out, HasSubstr("added field \"released\" to ObjectType \"Album\"\n"));
                    // Removal goes by the column in the mapping: artist_id is gone, so its field
                    // artistId goes, under the name the user chose.
                    EXPECT_THAT(r.out, HasSubstr("removed field \"artistId\" from ObjectType \"Album\""));
                    EXPECT_THAT(r.out, HasSubstr("updated app/metadata/album_type.zqm\n"));
                    auto type = p.Def("ObjectType:Album");
                    // Kept fields retain the user's names and follow the schema's types; title is
                    // now nullable and so loses its "!". The added fields are called after their
                    // columns.
                    EXPECT_EQ(Typed(type, "fields"), (Typing{{"albumId", "Int!"},
                                                            {"title", "String"},
                                                            {"genre", "String!"},
                                                            {"released", "Timestamptz"}}));
                    EXPECT_EQ(Mapping(type), (Typing{{"albumId", "album_id"},
                                                     {"title", "title"},
                                                     {"genre", "genre"},
                                                     {"released", "released"}}));
                    // The update rewrites the user's file in place, so the comment at its head has
                    // to survive.
                    EXPECT_THAT(ReadFile(p.Meta("album_type.zqm")), testing::StartsWith("# Our own album type\n"));
                    EXPECT_EQ(FieldNames(At(p.Def("Model:Album"), {"orderableFields"})),
                              (Strings{"albumId", "title", "genre", "released"}));
                  }});
  // A key column renamed in a type with a renamed field: the lookup follows its constraint and
  // keeps the name the user gave its root field.
  rows.push_back({"renamed field, key column renamed", Albums(), {}, {AddModel("Album")}, "rename",
                  [](const Project& p) {
                    // Two separate edits by the user: the field title, which has nothing to do
                    // with the key, and the root field of the lookup on album_id.
                    RenameTitle(p);
                    p.ReplaceAll("queryRootField: albumByAlbumId\n", "queryRootField: albumById\n");
                  },
                  With(Albums(),
                       [](Schema& s) {
                         // column() is called with the old name and the name is then changed
                         // through the reference. The constraint lists its columns by name and has
                         // to be changed along with it.
                         s.column("album", "album_id").name = "id";
                         s.collections[0].keys = {{"id"}};
                       }),
                  UpdateModel("Album"), 0, false, [](const Project& p, const RunResult& r) {
                    // A schema does not say that a column was renamed, so the update sees one
                    // column gone and another one new, and reports it in those terms.
                    EXPECT_THAT(r.out, HasSubstr("added field \"id\" to ObjectType \"Album\"\n"));
                    EXPECT_THAT(r.out, HasSubstr("removed field \"album_id\" from ObjectType \"Album\""));
                    auto type = p.Def("ObjectType:Album");
                    EXPECT_EQ(Typed(type, "fields")["id"], "Int!");
                    EXPECT_EQ(Typed(type, "fields").count("album_id"), 0u);
                    // The lookup must now use id and must still be the only one: neither a second
                    // lookup beside it nor one left with the vanished album_id.
                    EXPECT_EQ(Uniques(p.Def("Model:Album")), (std::map<std::string, Strings>{{"albumById", {"id"}}}));
                  }});
  rows.push_back({"key column renamed", Albums(), {}, {AddModel("Album")}, "none", nullptr,
                  With(Albums(),
                       [](Schema& s) {
                         // The same schema change without any edit by the user. The lookup's root
                         // field is derived again from the column, from albumByAlbumId to
                         // albumById.
                         s.column("album", "album_id").name = "id";
                         s.collections[0].keys = {{"id"}};
                       }),
                  UpdateModel("Album"), 0, true, [](const Project& p, const RunResult&) {
                    EXPECT_EQ(Uniques(p.Def("Model:Album")), (std::map<std::string, Strings>{{"albumById", {"id"}}}));
                  }});
  // A collection whose rows change their type: the Model follows them.
  {
    // Two collections start on the object type album and only the second, at index 1, moves to
    // another one. Album itself remains in the link, so its ObjectType must remain too.
    Schema s = Albums();
    s.collections.push_back({"album_by_title", "album", {{"title", N("text")}}, {}});
    Schema after = With(s, [](Schema& x) {
      // The new row type has album_id and title but neither artist_id nor released. The last row
      // of this block relies on artist_id being absent.
      x.objects.push_back({"album_summary", {{"album_id", N("int4")}, {"title", N("text")}}});
      x.collections[1].type = "album_summary";
    });
    rows.push_back({"collection's row type changed", s, {}, {AddModel("Album"), AddModel("album_by_title")}, "none",
                    nullptr, after, UpdateModel("AlbumByTitle"), 0, true, [](const Project& p, const RunResult& r) {
                      EXPECT_THAT(r.out, HasSubstr("Model \"AlbumByTitle\" follows its collection \"album_by_title\" to "
                                                   "connector object type \"album_summary\": ObjectType "
                                                   "\"AlbumSummary\"\n"));
                      auto model = p.Def("Model:AlbumByTitle");
                      EXPECT_EQ(Text(At(model, {"objectType"})), "AlbumSummary");
                      // The lists are rebuilt for the new type: released and artist_id are gone
                      // from the ordering because the rows no longer have them.
                      EXPECT_EQ(FieldNames(At(model, {"orderableFields"})), (Strings{"album_id", "title"}));
                      auto filter = p.Def("ObjectBooleanExpressionType:AlbumByTitleBoolExp");
                      // The filter type is tied to its rows twice, by the ObjectType and by the
                      // connector's object type. Both have to move together, or it would describe
                      // one type and compare columns of another.
                      EXPECT_EQ(Text(At(filter, {"objectType"})), "AlbumSummary");
                      EXPECT_EQ(Text(At(filter, {"dataConnectorObjectType"})), "album_summary");
                      EXPECT_EQ(Text(At(p.Def("Model:Album"), {"objectType"})), "Album");
                    }});
    rows.push_back({"collection's row type changed, restricted lists", s, {},
                    {AddModel("Album"), AddModel("album_by_title")}, "restriction", Restrict, after,
                    UpdateModel("AlbumByTitle"), 0, false, [](const Project& p, const RunResult&) {
                      // AlbumSummary is a new type with new permissions, yet the guest must not
                      // see more than before: what was allowed on Album is carried over to the
                      // fields the new type has.
                      EXPECT_EQ(Allowed(p, "AlbumSummary", "guest"), (Strings{"title"}));
                      EXPECT_EQ(Allowed(p, "AlbumSummary", "admin"), (Strings{"album_id", "title"}));
                      auto model = p.Def("Model:AlbumByTitle");
                      EXPECT_EQ(FieldNames(At(model, {"orderableFields"})), (Strings{"album_id", "title"}));
                      // Index 1 is title in the list compared just above. Its ordering was
                      // narrowed to ascending on the old type and has to stay so on the new one.
                      EXPECT_EQ(Texts(At(Items(At(model, {"orderableFields"}))[1], {"orderByDirections", "enableSpecific"})),
                                (Strings{"Asc"}));
                      EXPECT_EQ(FieldNames(At(p.Def("ObjectBooleanExpressionType:AlbumByTitleBoolExp"),
                                              {"comparableFields"})),
                                (Strings{"album_id", "title"}));
                    }});
    rows.push_back({"collection's row type changed, filter type shared with another Model", s, {},
                    {AddModel("Album"), AddModel("album_by_title")}, "shared filter type",
                    [](const Project& p) {
                      // Points the second Model at the filter type of the first. Changing that
                      // type for AlbumByTitle would break Album, so the update must give the moved
                      // Model a filter type of its own.
                      p.ReplaceAll("filterExpressionType: AlbumByTitleBoolExp\n", "filterExpressionType: AlbumBoolExp\n");
                    },
                    after, UpdateModel("AlbumByTitle"), 0, false, [](const Project& p, const RunResult&) {
                      auto model = p.Def("Model:AlbumByTitle");
                      const std::string filter = Text(At(model, {"filterExpressionType"}));
                      // The edit changed only the reference, so the document AlbumByTitleBoolExp
                      // was still there; the name expected for the new filter type carries the
                      // prefix of the link instead.
                      EXPECT_EQ(filter, "MypgAlbumByTitleBoolExp");
                      EXPECT_EQ(Text(At(p.Def("ObjectBooleanExpressionType:" + filter), {"objectType"})), "AlbumSummary");
                      EXPECT_EQ(FieldNames(At(p.Def("ObjectBooleanExpressionType:" + filter), {"comparableFields"})),
                                (Strings{"album_id", "title"}));
                      auto shared = p.Def("ObjectBooleanExpressionType:AlbumBoolExp");
                      EXPECT_EQ(Text(At(shared, {"objectType"})), "Album");
                      // The shared filter type is still on Album with all four fields, as Model
                      // Album goes on using it.
                      EXPECT_EQ(FieldNames(At(shared, {"comparableFields"})),
                                (Strings{"album_id", "artist_id", "released", "title"}));
                    }});
    rows.push_back({"collection's row type changed, a role's filter compares what it lacks", s, {},
                    {AddModel("Album"), AddModel("album_by_title")}, "restriction",
                    [](const Project& p) {
                      // The text occurs in the permissions of each Model, so both get the role.
                      // Only AlbumByTitle is a problem, since the rows of Album still have
                      // artist_id, and the message expected below names that Model.
                      p.ReplaceAll("    - role: admin\n      select:\n        filter: null\n",
                                   "    - role: admin\n      select:\n        filter: null\n    - role: fan\n"
                                   "      select:\n        filter:\n          fieldIsNull:\n"
                                   "            field: artist_id\n");
                    },
                    after, UpdateModel("AlbumByTitle"), 1, false, [](const Project&, const RunResult& r) {
                      EXPECT_THAT(r.err, HasSubstr("ObjectType \"AlbumSummary\" has no field \"artist_id\", and the "
                                                   "filter of role \"fan\" of Model \"AlbumByTitle\" compares it: "
                                                   "change the filter first"));
                    }});
  }
  // The rows' object type renamed: the Model moves to the new type's ObjectType, and the old one,
  // which names what the link no longer has, goes with its permissions.
  rows.push_back({"collection's row type renamed", Albums(), {}, {AddModel("Album")}, "none", nullptr,
                  With(Albums(),
                       [](Schema& s) {
                         // The object is looked up by its old name, so the rename comes first and
                         // the collection is pointed at the new name after it. The columns are the
                         // same.
                         s.object("album").name = "albums";
                         s.collections[0].type = "albums";
                       }),
                  UpdateModel("Album"), 0, true, [](const Project& p, const RunResult& r) {
                    EXPECT_THAT(r.out, HasSubstr("Model \"Album\" follows its collection \"Album\" to connector "
                                                 "object type \"albums\": ObjectType \"Albums\"\n"));
                    // Nothing in the link matches the old ObjectType any longer and no Model uses
                    // it. Leaving it behind would also break the comparison with a fresh add.
                    EXPECT_THAT(r.out, HasSubstr("removed ObjectType \"Album\": DataConnectorLink \"mypg\" no longer "
                                                 "has connector object type \"album\"\n"));
                    EXPECT_EQ(Text(At(p.Def("Model:Album"), {"objectType"})), "Albums");
                  }});
  // A connector scalar's representation changes: the representation document the tool wrote
  // follows, and so does every field, argument and output type holding the scalar.
  {
    Schema s = Albums();
    // The two scalars land at index 4 and 5 behind the defaults. The columns below cover a scalar
    // with a type of its own that becomes built-in, and both nullable and required fields.
    s.scalars.push_back({"numeric", "bigdecimal"});
    s.scalars.push_back({"mpaa_rating", "enum"});
    s.object("album").fields.push_back({"price", Null(N("numeric"))});
    s.object("album").fields.push_back({"rating", N("mpaa_rating")});
    s.object("album").fields.push_back({"plays", N("int8")});
    // The function uses numeric as argument and as result, so the change also concerns a Command,
    // which the update of the Model does not name.
    s.functions = {{"album_total", {{"at", N("numeric")}}, N("numeric")}};
    // From bigdecimal to float64 numeric turns from Numeric into Float; int8 and mpaa_rating
    // become plain strings.
    Schema after = With(s, [](Schema& x) {
      for (auto& sc : x.scalars) {
        if (sc.name == "numeric") sc.representation = "float64";
        if (sc.name == "int8" || sc.name == "mpaa_rating") sc.representation = "string";
      }
    });
    rows.push_back({"representations changed", s, {}, {AddModel("Album"), AddCommand("album_total")}, "none",
                    nullptr, after, UpdateModel("Album"), 0, true, [](const Project& p, const RunResult& r) {
                      EXPECT_THAT(r.out, HasSubstr("connector scalar type \"numeric\" of DataConnectorLink \"mypg\" "
                                                   "is represented by \"Float\" instead of \"Numeric\"\n"));
                      // Once numeric is represented by Float, no document names the ScalarType
                      // Numeric, and as the tool wrote it, the tool takes it away again.
                      EXPECT_THAT(r.out, HasSubstr("removed ScalarType \"Numeric\": nothing names it any more\n"));
                      auto fields = Typed(p.Def("ObjectType:Album"), "fields");
                      EXPECT_EQ(fields["price"], "Float");
                      EXPECT_EQ(fields["rating"], "String!");
                      EXPECT_EQ(fields["plays"], "String!");
                      auto cmd = p.Def("Command:AlbumTotal");
                      // Only the Model Album was updated. A representation holds for the whole
                      // link, so leaving the Command on Numeric would make it name a type that no
                      // longer exists.
                      EXPECT_EQ(Text(At(cmd, {"outputType"})), "Float!");
                      EXPECT_EQ(Typed(cmd, "arguments"), (Typing{{"at", "Float!"}}));
                    }});
    // The reverse direction: scalars[1] is text, which was the built-in String and now needs a
    // ScalarType of its own, Text.
    rows.push_back({"representation changed from a built-in scalar", s, {}, {AddModel("Album")}, "none", nullptr,
                    With(s, [](Schema& x) { x.scalars[1].representation = "bigdecimal"; }), UpdateModel("Album"), 0,
                    true, [](const Project& p, const RunResult&) {
                      EXPECT_EQ(Typed(p.Def("ObjectType:Album"), "fields")["title"], "Text!");
                    }});
    // The user's own representation of numeric, in place before the add, so that the add uses
    // Money and writes none of its own for this scalar.
    const std::map<std::string, std::string> money = {
        {"money.zqm",
         "kind: ScalarType\nversion: v1\ndefinition:\n  name: Money\n  graphql:\n    typeName: Money\n---\n"
         "kind: DataConnectorScalarRepresentation\nversion: v1\ndefinition:\n  dataConnectorName: mypg\n"
         "  dataConnectorScalarType: numeric\n  representation: Money\n  graphql:\n"
         "    comparisonExpressionTypeName: MoneyComparisonExp\n"}};
    rows.push_back({"the user's representation stays", s, money, {AddModel("Album")}, "none", nullptr, after,
                    UpdateModel("Album"), 0, true, [](const Project& p, const RunResult&) {
                      // The connector's representation changes to float64 in this row as well, but
                      // the choice of the user's document counts for more than what the tool would
                      // derive.
                      EXPECT_EQ(Typed(p.Def("ObjectType:Album"), "fields")["price"], "Money");
                      EXPECT_EQ(Text(At(p.Def("DataConnectorScalarRepresentation:mypg/numeric"), {"representation"})),
                                "Money");
                    }});
    rows.push_back({"the user's representation of a dropped scalar", s, money, {AddModel("Album")}, "none", nullptr,
                    With(s,
                         [](Schema& x) {
                           // The column goes first and then the scalar at index 4, which is
                           // numeric, the first one pushed behind the four defaults.
                           x.drop("album", "price");
                           x.scalars.erase(x.scalars.begin() + 4);
                         }),
                    UpdateModel("Album"), 0, false, [](const Project& p, const RunResult& r) {
                      // Documents the tool did not write are not removed, even when the link no
                      // longer has what they describe; the update says so and leaves the decision
                      // to the user.
                      EXPECT_THAT(r.out, HasSubstr("kept DataConnectorScalarRepresentation of connector scalar type "
                                                   "\"numeric\": DataConnectorLink \"mypg\" no longer has connector "
                                                   "scalar type \"numeric\"; the tool did not write it\n"));
                      EXPECT_EQ(Text(At(p.Def("DataConnectorScalarRepresentation:mypg/numeric"), {"representation"})),
                                "Money");
                    }});
  }
  // What the link no longer has: the documents the tool wrote for it go, unless others name them.
  {
    // tsvector exists only for the column search, so with the schema back at Albums() both the
    // representation and the ScalarType are left without a use.
    Schema s = Albums();
    s.scalars.push_back({"tsvector", ""});
    s.object("album").fields.push_back({"search", Null(N("tsvector"))});
    rows.push_back({"connector scalar dropped", s, {}, {AddModel("Album")}, "none", nullptr, Albums(),
                    UpdateModel("Album"), 0, true, [](const Project&, const RunResult& r) {
                      EXPECT_THAT(r.out, HasSubstr("removed DataConnectorScalarRepresentation of connector scalar type "
                                                   "\"tsvector\": DataConnectorLink \"mypg\" no longer has connector "
                                                   "scalar type \"tsvector\"\n"));
                      // The ScalarType has a message of its own with a different reason: it is not
                      // tied to the link, and it goes because the representation and the field
                      // that named it have gone.
                      EXPECT_THAT(r.out, HasSubstr("removed ScalarType \"Tsvector\": nothing names it any more\n"));
                    }});
  }
  {
    Schema s = Albums();
    // The response type holds a count and a list of album rows, so the Command reaches the
    // ObjectType Album through it as well. Album must stay when the response type is removed, as
    // its Model needs it.
    s.objects.push_back({"insert_album_response", {{"affected_rows", N("int4")}, {"returning", Arr(N("album"))}}});
    s.procedures = {{"insert_album", {{"title", N("text")}}, N("insert_album_response")}};
    Schema after = With(s, [](Schema& x) {
      // pop_back removes the response type because it was pushed last. The result has to change
      // with it, or the procedure would return a type the schema does not define.
      x.objects.pop_back();
      x.procedures[0].result = N("int4");
    });
    rows.push_back({"object type a procedure no longer returns", s, {}, {AddModel("Album"), AddCommand("insert_album")},
                    "none", nullptr, after, UpdateCommand("InsertAlbum"), 0, true,
                    [](const Project& p, const RunResult& r) {
                      EXPECT_THAT(r.out, HasSubstr("removed ObjectType \"InsertAlbumResponse\": DataConnectorLink "
                                                   "\"mypg\" no longer has connector object type "
                                                   "\"insert_album_response\"\n"));
                      EXPECT_EQ(Text(At(p.Def("Command:InsertAlbum"), {"outputType"})), "Int!");
                    }});
    rows.push_back({"object type a procedure no longer returns, named by the user's type", s,
                    {{"wrapper.zqm",
                      "kind: ObjectType\nversion: v1\ndefinition:\n  name: Wrapper\n  fields:\n"
                      "    - name: response\n      type: InsertAlbumResponse\n  graphql:\n    typeName: Wrapper\n"}},
                    {AddModel("Album"), AddCommand("insert_album")}, "none", nullptr, after,
                    UpdateCommand("InsertAlbum"), 0, false, [](const Project& p, const RunResult& r) {
                      // The wrapper written by the user has a field of type InsertAlbumResponse.
                      // Removing that type would break the user's document, so it is kept and the
                      // reason given.
                      EXPECT_THAT(r.out, HasSubstr("kept ObjectType \"InsertAlbumResponse\": DataConnectorLink "
                                                   "\"mypg\" no longer has connector object type "
                                                   "\"insert_album_response\"; other documents name it\n"));
                      EXPECT_NE(p.Def("ObjectType:InsertAlbumResponse"), nullptr);
                    }});
  }
  // A uniqueness constraint dropped: its lookup goes, whatever the user called its root field.
  {
    Schema s = Albums();
    // A second constraint, on title, which the add turns into the lookup albumByTitle. It is the
    // only difference from Albums(), the schema after the change in the first of the two rows.
    s.collections[0].keys.push_back({"title"});
    rows.push_back({"uniqueness constraint dropped, its lookup's root field renamed", s, {}, {AddModel("Album")},
                    "rename",
                    [](const Project& p) {
                      p.ReplaceAll("queryRootField: albumByTitle\n", "queryRootField: albumNamed\n");
                    },
                    Albums(), UpdateModel("Album"), 0, true, [](const Project& p, const RunResult& r) {
                      // The lookup is recognised by its columns: albumNamed has the key title,
                      // which no constraint covers any more. With it the only edit disappears, and
                      // so the row can be compared with a fresh add.
                      EXPECT_THAT(r.out, HasSubstr("removed unique lookup \"albumNamed\" of Model \"Album\": no "
                                                   "uniqueness constraint of collection \"Album\" makes \"title\" "
                                                   "unique any more\n"));
                      EXPECT_EQ(Uniques(p.Def("Model:Album")),
                                (std::map<std::string, Strings>{{"albumByAlbumId", {"album_id"}}}));
                    }});
    rows.push_back({"uniqueness constraint kept, its lookup's root field renamed", s, {}, {AddModel("Album")},
                    "rename",
                    [](const Project& p) {
                      p.ReplaceAll("queryRootField: albumByTitle\n", "queryRootField: albumNamed\n");
                    },
                    With(s, [](Schema& x) { x.column("album", "title").type = Null(N("text")); }),
                    UpdateModel("Album"), 0, false, [](const Project& p, const RunResult&) {
                      // The renamed lookup still matches its constraint, so the name is kept and
                      // no albumByTitle is added next to it.
                      EXPECT_EQ(Uniques(p.Def("Model:Album")),
                                (std::map<std::string, Strings>{{"albumByAlbumId", {"album_id"}},
                                                                {"albumNamed", {"title"}}}));
                    }});
  }
  // A connector scalar dropped with its only column, while another entity is updated first: the
  // ScalarType still named then goes with the field that named it.
  {
    Schema s = Albums();
    s.scalars.push_back({"tsvector", ""});
    s.object("album").fields.push_back({"search", Null(N("tsvector"))});
    // Genre shares nothing with tsvector. Updating it first meets a link without the scalar while
    // the ObjectType Album still has the field search.
    s.objects.push_back({"genre", {{"genre_id", N("int4")}, {"name", N("text")}}});
    s.collections.push_back({"Genre", "genre", {}, {{"genre_id"}}});
    Schema after = With(s, [](Schema& x) {
      // The column and the scalar go together; pop_back finds tsvector because no scalar was
      // pushed after it.
      x.drop("album", "search");
      x.scalars.pop_back();
    });
    rows.push_back({"connector scalar dropped, another entity updated first", s, {},
                    {AddModel("Album"), AddModel("Genre")}, "none", nullptr, after, UpdateModel("Album"), 0, true,
                    [](const Project&, const RunResult& r) {
                      // Both messages must come from the second update, that of Album: it removes
                      // the field and then finds that nothing names Tsvector, although the scalar
                      // had already been missing from the link during the update before.
                      EXPECT_THAT(r.out, HasSubstr("removed field \"search\" from ObjectType \"Album\""));
                      EXPECT_THAT(r.out, HasSubstr("removed ScalarType \"Tsvector\": nothing names it any more\n"));
                    },
                    {UpdateModel("Genre")}});
  }
  // An ObjectType whose connector mapping the user removed: mapped again as a fresh add maps it,
  // or, when its fields are not the columns, the update is refused naming what is missing.
  {
    auto unmap = [](const Project& p) {
      // The whole block has to match as one text, for all four columns in the order the tool
      // writes them. The fields themselves stay, so the type is complete but no longer says where
      // its data comes from.
      p.ReplaceAll("  dataConnectorTypeMapping:\n    - dataConnectorName: mypg\n      dataConnectorObjectType: album\n"
                   "      fieldMapping:\n        album_id:\n          column:\n            name: album_id\n"
                   "        artist_id:\n          column:\n            name: artist_id\n"
                   "        released:\n          column:\n            name: released\n"
                   "        title:\n          column:\n            name: title\n",
                   "");
    };
    Schema after = With(Albums(), [](Schema& s) { s.object("album").fields.push_back({"genre", N("text")}); });
    rows.push_back({"connector mapping removed by hand", Albums(), {}, {AddModel("Album")}, "deletion", unmap, after,
                    UpdateModel("Album"), 0, true, [](const Project& p, const RunResult& r) {
                      EXPECT_THAT(r.out, HasSubstr("mapped ObjectType \"Album\" to connector object type \"album\" "
                                                   "of DataConnectorLink \"mypg\" again\n"));
                      // The update does not stop at restoring the mapping: the new column is added
                      // in the same run, with field and mapping.
                      EXPECT_THAT(r.out, HasSubstr("added field \"genre\" to ObjectType \"Album\"\n"));
                      EXPECT_EQ(Mapping(p.Def("ObjectType:Album"))["genre"], "genre");
                    }});
    rows.push_back({"connector mapping removed by hand, a field renamed", Albums(), {}, {AddModel("Album")},
                    "deletion",
                    [unmap](const Project& p) {
                      // RenameTitle cannot be used here. It also renames the key in the mapping,
                      // which unmap has just removed, and ReplaceAll fails the row when it finds
                      // nothing to replace.
                      unmap(p);
                      p.ReplaceAll("    - name: title\n", "    - name: albumTitle\n");
                      p.ReplaceAll("          - title\n", "          - albumTitle\n");
                      p.ReplaceAll("fieldName: title\n", "fieldName: albumTitle\n");
                    },
                    after, UpdateModel("Album"), 1, false, [](const Project&, const RunResult& r) {
                      // Without a mapping only equal names can connect fields and columns, and
                      // albumTitle equals none. Guessing could bind the field to the wrong column,
                      // so the update refuses, names the field and asks for the mapping.
                      EXPECT_THAT(r.err, HasSubstr("ObjectType \"Album\" of Model \"Album\" has no "
                                                   "dataConnectorTypeMapping for connector object type \"album\" of "
                                                   "DataConnectorLink \"mypg\", whose collection \"Album\" has such "
                                                   "rows, and its fields \"albumTitle\" name no column of it: add the "
                                                   "mapping first"));
                    }});
  }
  return rows;
}

// One row; its assertions end the row, not the table.
void RunRow(const Row& row) {
  // The order of the steps is what makes the row meaningful: old schema, adds, hand edit, new
  // schema, earlier updates, then the update that is examined.
  Project p(row.before, row.files);
  for (const Line& add : row.adds) {
    auto r = p.Run(add);
    ASSERT_EQ(r.status, 0) << r.err;
  }
  // Checked before the edit and the new schema, so that a problem found after the update cannot
  // have come from the adds.
  p.ExpectConsistent();
  if (row.apply_edit) row.apply_edit(p);
  p.SetSchema(row.after);
  for (const Line& line : row.earlier) {
    auto r = p.Run(line);
    ASSERT_EQ(r.status, 0) << r.err;
  }
  // Taken after the edit and the earlier updates, so that it holds exactly what a refused update
  // has to leave in place.
  auto before = p.Files();
  RunResult r = p.Run(row.update);
  // The row stops when the status is not the expected one, since the checks that follow would only
  // report consequences of that.
  ASSERT_EQ(r.status, row.status) << r.err;
  if (row.expect) row.expect(p, r);
  if (r.status != 0) {
    EXPECT_EQ(p.Files(), before) << "a refused update writes nothing";
    return;
  }
  p.ExpectConsistent();
  if (row.like_fresh_add) {
    // The second project gets the final schema, the same files of the user and the same adds, but
    // not the hand edit. like_fresh_add therefore suits only rows whose edit leaves no trace once
    // the update has run.
    Project fresh(row.after, row.files);
    for (const Line& add : row.adds) {
      auto a = fresh.Run(add);
      ASSERT_EQ(a.status, 0) << a.err;
    }
    ExpectSameDocuments(p, fresh);
  }
  // The schema as it is now: no update of any entity changes a byte.
  auto settled = p.Files();
  // All entities are updated, not just the one of the row. If two entities sharing a document
  // disagreed about it, they would rewrite it in turn, and one of these runs would show it.
  for (const Line& line : p.Updates()) {
    auto again = p.Run(line);
    EXPECT_EQ(again.status, 0) << line[2] << ": " << again.err;
    // Looks for the word updated and nothing else, so an update may still print other lines here.
    // That no file changed is checked by the comparison after the loop.
    EXPECT_THAT(again.out, Not(HasSubstr("updated"))) << line[2];
  }
  EXPECT_EQ(p.Files(), settled);
}

TEST(UpdateTableTest, TheUpdateFollowsEveryChangeOfTheSchema) {
  // A fatal assertion leaves RunRow and not this loop, so each row gets its turn, and the trace
  // names the row and its edit with every failure.
  for (const Row& row : Rows()) {
    SCOPED_TRACE(row.name + " (hand edit: " + row.edit + ")");
    RunRow(row);
  }
}

// How many times `part` stands in `text`.
size_t Count(const std::string& text, const std::string& part) {
  // Goes on behind each match, so overlapping occurrences count once: "aa" stands in "aaa" one
  // time. The part must not be empty, or the search would find it at the same place for ever.
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// Connector scalar types whose names are written alike in GraphQL are distinct types all the same:
// each gets a ScalarType and a comparison type of its own, the later ones free names with a line.
TEST(DerivedNamesTest, EveryConnectorScalarTypeGetsAScalarTypeOfItsOwn) {
  // Two pairs that come down to the same name, GrosseT and GeoT. The order counts: within each
  // pair the first gets the plain name and the second has to give way.
  const Strings scalars = {"größe_t", "grosse_t", "geo_t", "GeoT"};
  Schema s;
  for (const auto& name : scalars) s.scalars.push_back({name, ""});
  // One column per scalar, plus a key, so that each name is needed by the row type and can be seen
  // in its fields.
  s.objects = {{"thing",
                {{"a", N("größe_t")}, {"b", N("grosse_t")}, {"c", N("geo_t")}, {"d", N("GeoT")}, {"id", N("int4")}}}};
  s.collections = {{"things", "thing", {}, {{"id"}}}};
  Project p(s);
  auto add = p.Run(AddModel("things"));
  ASSERT_EQ(add.status, 0) << add.err;
  EXPECT_EQ(Typed(p.Def("ObjectType:Thing"), "fields"), (Typing{{"a", "GrosseT!"},
                                                               {"b", "MypgGrosseT!"},
                                                               {"c", "GeoT!"},
                                                               {"d", "MypgGeoT!"},
                                                               {"id", "Int!"}}));
  // For each scalar the name of its ScalarType and that of its comparison type. They are compared
  // as pairs because the one can be free while the other is taken.
  std::map<std::string, std::pair<std::string, std::string>> reps;
  for (const auto& scalar : scalars) {
    auto def = p.Def("DataConnectorScalarRepresentation:mypg/" + scalar);
    reps[scalar] = {Text(At(def, {"representation"})), Text(At(def, {"graphql", "comparisonExpressionTypeName"}))};
  }
  // The comparison type of größe_t carries the link's prefix from the start,
  // MypgGrosseTComparisonExp. For grosse_t, whose ScalarType is MypgGrosseT, the same name
  // results, so it gets a 2 at the end.
  EXPECT_EQ(reps, (std::map<std::string, std::pair<std::string, std::string>>{
                      {"größe_t", {"GrosseT", "MypgGrosseTComparisonExp"}},
                      {"grosse_t", {"MypgGrosseT", "MypgGrosseTComparisonExp2"}},
                      {"geo_t", {"GeoT", "MypgGeoTComparisonExp"}},
                      {"GeoT", {"MypgGeoT", "MypgGeoTComparisonExp2"}}}));
  // The name in GraphQL has to agree with the name of the document; otherwise two ScalarTypes
  // could still meet in the GraphQL schema.
  for (const char* name : {"GrosseT", "MypgGrosseT", "GeoT", "MypgGeoT"}) {
    EXPECT_EQ(Text(At(p.Def(std::string("ScalarType:") + name), {"graphql", "typeName"})), name);
  }
  for (const char* line : {
           "connector scalar type \"größe_t\" is not ASCII: using \"GrosseT\" for its ScalarType\n",
           "type \"GrosseT\" is taken: using \"MypgGrosseT\" for the ScalarType of connector scalar type "
           "\"grosse_t\"\n",
           "GraphQL type \"MypgGrosseTComparisonExp\" is taken: using \"MypgGrosseTComparisonExp2\" for the "
           "comparison type of connector scalar type \"grosse_t\"\n",
           "type \"GeoT\" is taken: using \"MypgGeoT\" for the ScalarType of connector scalar type \"GeoT\"\n",
           "GraphQL type \"MypgGeoTComparisonExp\" is taken: using \"MypgGeoTComparisonExp2\" for the comparison "
           "type of connector scalar type \"GeoT\"\n",
       }) {
    // Exactly once, not at least once: scalars are met in several places during an add, and each
    // change of name is to be reported a single time.
    EXPECT_EQ(Count(add.out, line), 1u) << line << "in:\n" << add.out;
  }
  // The prefix is not put in front of a name that already has it, as would happen if the
  // comparison type were derived from MypgGrosseT without care.
  EXPECT_THAT(add.out, Not(HasSubstr("MypgMypg")));
  p.ExpectConsistent();
  // The update knows every one of them for the tool's and changes nothing.
  auto settled = p.Files();
  // The names now in use were given in the add because others were taken. An update that derived
  // them anew without recognising its own documents would find all of them taken and choose
  // others.
  auto again = p.Run(UpdateModel("Things"));
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, "");
  EXPECT_EQ(p.Files(), settled);
}

// Every name derived otherwise than the connector's, ASCII or not, gets one line; a valid name is
// kept without one; a name of punctuation alone is spelled out.
TEST(DerivedNamesTest, EveryNameChangedGetsOneLine) {
  // Spelled as the tool quotes it, since it is pasted into the expected messages below. The name
  // is itself invalid in GraphQL and becomes OddThing.
  const std::string type = "connector object type \"odd-thing\"";
  // Each entry gives the connector's name, the expected field and the middle part of the message;
  // subject and ending are added in the loop. An empty message part means that the name may not be
  // mentioned at all.
  struct Column {
    std::string column, field, line;  // no line: kept as it is
  } columns[] = {
      {"1col", "_1col", "is not a valid GraphQL name: using \"_1col\""},
      {"__typename", "_typename", "begins with \"__\", which GraphQL keeps for its own names: using \"_typename\""},
      {"a: b", "a__b", "is not a valid GraphQL name: using \"a__b\""},
      {"~", "tilde", "is not a valid GraphQL name: using \"tilde\""},
      {"x-y", "x_y", "is not a valid GraphQL name: using \"x_y\""},
      {"\"\"", "quote_quote", "is not a valid GraphQL name: using \"quote_quote\""},
      {"->", "dash_greater", "is not a valid GraphQL name: using \"dash_greater\""},
      {"", "unnamed", "is not a valid GraphQL name: using \"unnamed\""},
      {"größe", "grosse", "is not ASCII: using \"grosse\""},
      {"_", "_", ""},
      {"id", "id", ""},
      {"Album_ID", "Album_ID", ""},
  };
  // Hides the Collection of the schema inside this test. The schema's collections are therefore
  // pushed with plain braces further down, which build the outer type. Models are capitalised, so
  // ~ gives Tilde here and tilde among the columns.
  struct Collection {
    std::string collection, model, line;
  } collections[] = {
      {"1st table", "_1stTable", "is not a valid GraphQL name: using \"_1stTable\""},
      {"~", "Tilde", "is not a valid GraphQL name: using \"Tilde\""},
      {"\"\"", "QuoteQuote", "is not a valid GraphQL name: using \"QuoteQuote\""},
      {"", "Unnamed", "is not a valid GraphQL name: using \"Unnamed\""},
      {"_", "_", ""},
      {"album_tracks", "AlbumTracks", ""},
  };
  Schema s;
  Object row{"odd-thing", {}};
  // All columns are text but id, which serves as the key of every collection.
  for (const auto& c : columns) row.fields.push_back({c.column, c.column == "id" ? N("int4") : N("text")});
  s.objects = {row};
  // All six collections return the same row type. That is what makes the count of one for the
  // columns' messages worth checking: the type is needed by six Models and may be reported only
  // once.
  for (const auto& c : collections) s.collections.push_back({c.collection, "odd-thing", {}, {{"id"}}});
  Project p(s);
  // One run adds them all: the row type and its columns are named once.
  auto track = p.Run({"update", "dataconnectorlink", "mypg"});
  ASSERT_EQ(track.status, 0) << track.err;
  // Filled while the messages are checked and compared as a whole after the loop, so a column
  // without a field, or a field too many, fails there.
  Typing mapping;
  for (const auto& c : columns) {
    SCOPED_TRACE("column " + Q(c.column));
    mapping[c.field] = c.column;
    // The subject runs from the word column to the blank behind the type, so the quoted name is
    // matched as a whole: the one for _ cannot be found in the line about __typename.
    const std::string subject = "column " + Q(c.column) + " of " + type + " ";
    if (c.line.empty()) {
      EXPECT_THAT(track.out, Not(HasSubstr(subject)));
    } else {
      EXPECT_EQ(Count(track.out, subject + c.line + " for its field\n"), 1u) << track.out;
    }
  }
  EXPECT_EQ(Mapping(p.Def("ObjectType:OddThing")), mapping);
  // The row type's own message, once for all six Models that use it.
  EXPECT_EQ(Count(track.out, type + " is not a valid GraphQL name: using \"OddThing\" for its ObjectType\n"), 1u);
  for (const auto& c : collections) {
    SCOPED_TRACE("collection " + Q(c.collection));
    // Reads the connector's name back from the Model. The collection with the empty name must give
    // the empty string here, where a missing key would give ~.
    EXPECT_EQ(Text(At(p.Def("Model:" + c.model), {"source", "collection"})), c.collection);
    const std::string subject = "collection " + Q(c.collection) + " ";
    if (c.line.empty()) {
      EXPECT_THAT(track.out, Not(HasSubstr(subject)));
    } else {
      EXPECT_EQ(Count(track.out, subject + c.line + " for its Model\n"), 1u) << track.out;
    }
  }
  p.ExpectConsistent();
  // Updates change nothing and say nothing.
  auto settled = p.Files();
  // Stricter than the table: no output at all is allowed, so names that were changed in the add
  // may not be reported again by each update.
  for (const auto& line : p.Updates()) {
    auto again = p.Run(line);
    ASSERT_EQ(again.status, 0) << line[2] << ": " << again.err;
    EXPECT_EQ(again.out, "") << line[2];
  }
  EXPECT_EQ(p.Files(), settled);
}

// What an earlier add named "_" for a name of punctuation alone stays the tool's: the update
// renames nothing and says nothing.
TEST(DerivedNamesTest, NamesAnEarlierAddGavePunctuationStay) {
  Schema s;
  // The name ~ serves as object type, column and collection at once, so the names of the type, the
  // field and the Model all come from punctuation.
  s.objects = {{"~", {{"id", N("int4")}, {"~", N("text")}}}};
  s.collections = {{"~", "~", {}, {{"id"}}}};
  Project p(s);
  auto add = p.Run(AddModel("~"));
  ASSERT_EQ(add.status, 0) << add.err;
  // The names the earlier rule gave.
  p.ReplaceAll("Tilde", "_");
  // The search minds upper and lower case, so types and Models, with Tilde, and fields, with
  // tilde, need a replacement each. Names built from them, such as root fields and filter types,
  // change along.
  p.ReplaceAll("tilde", "_");
  // Makes sure the replaced names form a valid subgraph before the update runs, so that a failure
  // after it speaks about the update and not about this preparation.
  p.ExpectConsistent();
  auto settled = p.Files();
  // The Model is now called _, and that is the name the update is given. Silence and unchanged
  // files show that the older names are accepted and not turned back into Tilde.
  auto update = p.Run(UpdateModel("_"));
  ASSERT_EQ(update.status, 0) << update.err;
  EXPECT_EQ(update.out, "");
  EXPECT_EQ(p.Files(), settled);
}

}  // namespace update_table
}  // namespace vyx::iterationcli
