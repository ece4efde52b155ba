/*
 * Turns collections, functions and procedures of a connector schema into metadata documents,
 * fitting them in with the documents and names a subgraph already has. Generator::Model and
 * Generator::Command clear the per-run state with Begin, walk the types their target reaches by
 * way of TypeText, Emit the documents into one list and sort it at the end. Names are first
 * derived from the connector's spelling alone, then passed through Pick, which settles clashes and
 * leaves a note for the user. Index is the state shared between runs: what Emit adds is found
 * again by later runs, and Mark, Rollback and Commit let a caller take such additions back.
 */
#include "iterationcli/generate.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "common/base/quote.h"
#include "iterationcli/values.h"
#include "platform/ascii/ascii.h"

namespace vyx::iterationcli {

namespace {

using common::Quote;

// The one role that the generated permission documents name; the tool grants it output, select or
// execution rights on what it creates.
constexpr const char kAdminRole[] = "admin";
constexpr const char kVersion[] = "v1";

// The cast to unsigned char matters here and below: the cctype functions are undefined for
// negative values, which a plain char can hold for bytes above 127.
bool is_name_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool is_name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

md::SubgraphObject new_doc(const char* kind, md::DefinitionClass def) {
  md::SubgraphObject obj;
  obj.Kind.Val = kind;
  obj.Version.Val = kVersion;
  obj.Definition.Val = std::move(def);
  return obj;
}

// The order of documents in a written file: the entity, its permissions, the types it reaches
// (in the order they were met), the scalar representations.
int rank(const std::string& kind) {
  if (kind == "Model" || kind == "Command") return 0;
  if (kind == "ModelPermissions" || kind == "CommandPermissions") return 1;
  if (kind == "ScalarType" || kind == "DataConnectorScalarRepresentation") return 3;
  return 2;
}

// The sort has to be stable: documents of equal rank keep the order they were emitted in, so an
// ObjectType still stands directly before its TypePermissions, and both before the types its
// fields reach.
void order_docs(std::vector<GeneratedDoc>& docs) {
  std::stable_sort(docs.begin(), docs.end(), [](const GeneratedDoc& a, const GeneratedDoc& b) {
    return rank(a.obj.Kind.Val) < rank(b.obj.Kind.Val);
  });
}

// The connector names of a map's entries (object type columns, arguments).
template <class M>
std::vector<std::string> keys_of(const M& m) {
  std::vector<std::string> out;
  for (const auto& [key, unused] : m) out.push_back(key);
  return out;
}

// Whether `base` begins with `prefix` as a word of its own: what follows, if anything, is no
// lower-case letter ("DbAlbum" and "Db" begin with "Db", "Dbx" does not).
bool begins_with_word(const std::string& base, const std::string& prefix) {
  if (prefix.empty() || base.compare(0, prefix.size(), prefix) != 0) return false;
  return base.size() == prefix.size() || !std::islower(static_cast<unsigned char>(base[prefix.size()]));
}

// The link's prefix for names of `spaces`: its type name, or for root fields its root field name.
bool root_spaces(std::initializer_list<Space> spaces) {
  return std::find(spaces.begin(), spaces.end(), Space::QueryField) != spaces.end() ||
         std::find(spaces.begin(), spaces.end(), Space::MutationField) != spaces.end();
}

// The name Pick tries after `base`: the link's type name (for root fields: its root field name)
// followed by it, or `base` itself when it begins with that prefix already, so that a prefix is
// never doubled (the numbers follow then).
std::string prefixed_name(std::initializer_list<Space> spaces, const std::string& link, const std::string& base) {
  // With link "mypg", base "Album" gives "MypgAlbum" among type names, and base "album" gives
  // "mypgAlbum" among root fields, where the prefix starts in lower case and the base is
  // capitalised after it.
  const std::string type_prefix = TypeName(link);
  if (!root_spaces(spaces) || base.empty()) {
    return begins_with_word(base, type_prefix) ? base : type_prefix + base;
  }
  const std::string root_prefix = RootFieldName(type_prefix);
  if (begins_with_word(base, root_prefix)) return base;
  std::string upper = base;
  upper[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[0])));
  return root_prefix + upper;
}

// The name the tool tried after `base` before prefixes were kept single: the prefix always put in
// front. Names written then are still the tool's.
std::string doubled_prefixed_name(std::initializer_list<Space> spaces, const std::string& link,
                                  const std::string& base) {
  // With link "db" and base "DbAlbum" this gives "DbDbAlbum", where prefixed_name leaves "DbAlbum"
  // alone. Picked accepts both forms, so dropping this one would make such names look like the
  // user's own.
  if (!root_spaces(spaces) || base.empty()) return TypeName(link) + base;
  std::string upper = base;
  upper[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[0])));
  return RootFieldName(TypeName(link)) + upper;
}

// Whether `name` is `base` followed by a number from 2 on.
bool numbered(const std::string& name, const std::string& base) {
  // The length test also guarantees that at least one character follows the base, so number[0]
  // below can be read. For base "Album", "Album2" and "Album10" pass, while "Album", "Album1" and
  // "Album02" do not.
  if (name.size() <= base.size() || name.compare(0, base.size(), base) != 0) return false;
  std::string_view number = std::string_view(name).substr(base.size());
  if (number[0] == '0' || !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  return number.size() > 1 || number[0] >= '2';
}

}  // namespace

// An empty result means that no built-in scalar holds the values, and ScalarTypeOf then gives the
// connector scalar a ScalarType of its own. Representations not listed here, such as "int64", end
// up that way.
std::string BuiltinForRepresentation(const std::string& rep) {
  if (rep == "boolean") return "Boolean";
  if (rep == "string") return "String";
  if (rep == "int8" || rep == "int16" || rep == "int32") return "Int";
  if (rep == "float32" || rep == "float64") return "Float";
  return "";
}

// Translates the constraint's columns to field names in the constraint's order. One column without
// a field voids the whole result, because a lookup by part of a key would not be unique; callers
// treat an empty list as "no lookup".
std::vector<std::string> UniqueFields(const md::UniquenessConstraint& uc,
                                      const std::map<std::string, std::string>& field_of_column) {
  std::vector<std::string> ids;
  const auto& cols = uc.UniqueColumns.Val;
  if (!cols) return ids;
  for (const auto& col : *cols) {
    auto it = field_of_column.find(col);
    if (it == field_of_column.end()) return {};
    ids.push_back(it->second);
  }
  return ids;
}

// List root "album" with the ids "album_id" and "title" gives "albumByAlbumIdAndTitle": the first
// id is joined with "By", later ones with "And". With no ids the list root comes back unchanged.
std::string UniqueRootField(const std::string& list_root, const std::vector<std::string>& ids) {
  std::string suffix;
  for (const auto& id : ids) suffix += (suffix.empty() ? "By" : "And") + TypeName(id);
  return list_root + suffix;
}

md::OrderableField OrderableFieldOf(const std::string& field) {
  md::OrderableField o;
  o.FieldName.Val = field;
  o.OrderByDirections.Val.EnableAll.Set(true);
  return o;
}

md::ComparableField ComparableFieldOf(const std::string& field) {
  md::ComparableField c;
  c.FieldName.Val = field;
  c.Operators.Val.EnableAll.Set(true);
  return c;
}

namespace {

// Whether `s` is a GraphQL name as the grammar has it: a letter or "_", then letters, digits and
// "_", all ASCII.
bool is_graphql_name(std::string_view s) {
  // The emptiness test has to come first, as the next test reads s[0].
  return !s.empty() && is_name_start(s[0]) && std::all_of(s.begin(), s.end(), is_name_char);
}

// Whether GraphQL keeps a name for its own (introspection): it begins with "__".
bool is_reserved_name(std::string_view s) { return s.size() >= 2 && s[0] == '_' && s[1] == '_'; }

bool has_letter_or_digit(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

// The words a character of a name made only of punctuation is spelled with; none for a blank.
std::vector<std::string_view> spelled_char(char c) {
  switch (c) {
    case '!': return {"exclamation"};
    case '"': return {"quote"};
    case '#': return {"hash"};
    case '$': return {"dollar"};
    case '%': return {"percent"};
    case '&': return {"ampersand"};
    case '\'': return {"apostrophe"};
    case '(': return {"open", "paren"};
    case ')': return {"close", "paren"};
    case '*': return {"star"};
    case '+': return {"plus"};
    case ',': return {"comma"};
    case '-': return {"dash"};
    case '.': return {"dot"};
    case '/': return {"slash"};
    case ':': return {"colon"};
    case ';': return {"semicolon"};
    case '<': return {"less"};
    case '=': return {"equals"};
    case '>': return {"greater"};
    case '?': return {"question"};
    case '@': return {"at"};
    case '[': return {"open", "bracket"};
    case '\\': return {"backslash"};
    case ']': return {"close", "bracket"};
    case '^': return {"caret"};
    case '_': return {"underscore"};
    case '`': return {"backtick"};
    case '{': return {"open", "brace"};
    case '|': return {"pipe"};
    case '}': return {"close", "brace"};
    case '~': return {"tilde"};
    // Blanks and characters without a word both end here; spelled_words tells them apart, skipping
    // the blanks and writing the rest in hexadecimal.
    default: return {};
  }
}

// A name made only of punctuation (no letter or digit once written in ASCII) spelled out in
// words: "~" gives "tilde", "->" "dash greater"; a blank separates nothing, any other character
// is "x" and its two hexadecimal digits; no word at all gives "unnamed".
std::vector<std::string> spelled_words(std::string_view folded) {
  std::vector<std::string> words;
  for (char c : folded) {
    const auto w = spelled_char(c);
    if (!w.empty()) {
      words.insert(words.end(), w.begin(), w.end());
    } else if (!std::isspace(static_cast<unsigned char>(c))) {
      words.push_back(fmt::format("x{:02x}", static_cast<unsigned char>(c)));
    }
  }
  // Reached for an empty name or one made of blanks, so callers get at least one word and can
  // build a non-empty name from it.
  if (words.empty()) words.emplace_back("unnamed");
  return words;
}

}  // namespace

// Joins the runs of letters and digits in PascalCase and drops what separates them: "album_id"
// gives "AlbumId". Only the first character of a run changes, so "albumID" gives "AlbumID".
// Different inputs can give the same result ("album_id" and "album-id"), so callers that need a
// unique name go on to Pick or FreeName.
std::string TypeName(const std::string& s) {
  const std::string folded = platform::ascii::Fold(s);
  std::string out;
  // From here on the two kinds of name part ways: without a letter or digit the loop below would
  // leave nothing to build a name from, so the punctuation is spelled out instead.
  if (!has_letter_or_digit(folded)) {
    // "_" is a name already; other names of punctuation alone are spelled out.
    if (is_graphql_name(s) && !is_reserved_name(s)) return s;
    for (std::string w : spelled_words(folded)) {
      w[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(w[0])));
      out += w;
    }
    return out;
  }
  // Starts true so that the first run is capitalised like the later ones.
  bool upper = true;
  for (char c : folded) {
    if (!std::isalnum(static_cast<unsigned char>(c))) {
      upper = true;
      continue;
    }
    out += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    upper = false;
  }
  // A name may not start with a digit: "2fa" becomes "_2fa". At least one letter or digit was
  // found above, so out is not empty here.
  if (!is_name_start(out[0])) out.insert(0, "_");
  return out;
}

// Lists the spellings to accept when judging whether an existing name belongs to a connector name.
// For "~" these are "Tilde" and "_"; for "album" just "Album"; for "_" just "_", since TypeName
// gives that already.
std::vector<std::string> TypeNameForms(const std::string& s) {
  std::vector<std::string> forms = {TypeName(s)};
  if (forms[0] != "_" && !has_letter_or_digit(platform::ascii::Fold(s))) forms.emplace_back("_");
  return forms;
}

// Unlike TypeName, keeps a valid name exactly as it is, case included, and replaces bad characters
// one for one rather than dropping them: "album-id" gives "album_id", and "->" gives
// "dash_greater".
std::string FieldName(const std::string& s) {
  if (is_graphql_name(s) && !is_reserved_name(s)) return s;
  const std::string folded = platform::ascii::Fold(s);
  std::string out;
  if (!has_letter_or_digit(folded)) {
    for (const std::string& w : spelled_words(folded)) out += (out.empty() ? "" : "_") + w;
    return out;
  }
  for (char c : folded) out += is_name_char(c) ? c : '_';
  // A leading digit gets an underscore in front, as in "_2fa". The loop after this then trims a
  // run of leading underscores to one, so "__typename" ends as "_typename".
  if (!is_name_start(out[0])) out.insert(0, "_");
  // Names starting with two underscores are reserved for introspection.
  while (out.size() > 1 && out[0] == '_' && out[1] == '_') out.erase(0, 1);
  return out;
}

// Gives the reason as the end of a sentence, or an empty string if the name could stand unchanged.
// The ASCII test comes first because a non-ASCII name fails the grammar test as well, and the more
// exact reason is the one to report.
std::string WhyRenamed(const std::string& connector_name) {
  if (!platform::ascii::IsAscii(connector_name)) return "is not ASCII";
  if (!is_graphql_name(connector_name)) return "is not a valid GraphQL name";
  if (is_reserved_name(connector_name)) return "begins with \"__\", which GraphQL keeps for its own names";
  return "";
}

// Maps each connector name to a distinct field or argument name in two passes. Names that are
// valid as they stand are settled first, so a repaired name cannot push them aside: given
// "album-id" and "album_id", the second keeps its name and the first becomes "album_id2".
std::map<std::string, std::string> DeriveNames(const std::vector<std::string>& connector_names,
                                               const std::set<std::string>& taken) {
  std::map<std::string, std::string> out;
  std::set<std::string> used = taken;
  std::vector<std::string> rest;
  for (const auto& c : connector_names) {
    if (FieldName(c) == c && !used.count(c)) {
      out[c] = c;
      used.insert(c);
    } else {
      rest.push_back(c);
    }
  }
  // Sorted so that the numbers handed out below depend on the set of names and not on the order
  // the caller listed them in. ObjectTypeOf relies on getting the same names when it derives them
  // again for the same type.
  std::sort(rest.begin(), rest.end());
  for (const auto& c : rest) {
    std::string base = FieldName(c), name = base;
    // Counting starts at 2, the unnumbered base being the first, and goes on until a name is free
    // of both the taken names and those given out in this call.
    for (int n = 2; used.count(name); ++n) name = base + std::to_string(n);
    used.insert(name);
    out[c] = name;
  }
  return out;
}

// Lowers only the first character: "AlbumId" gives "albumId", and a name that starts with an
// underscore stays as it is.
std::string RootFieldName(const std::string& type_name) {
  std::string out = type_name;
  if (!out.empty()) out[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(out[0])));
  return out;
}

// ---------------------------------------------------------------------------------------------
// Index

template <class Map>
void Index::Inserted(Map& map, const typename Map::key_type& key) {
  // Callers must call this only after an insertion that really happened; otherwise Rollback would
  // erase an entry that was there before Mark. The closure holds the map by reference and the key
  // by value, so the key outlives the caller's variable.
  if (recording_) undo_.push_back([&map, key] { map.erase(key); });
}

// Registers a document under its identity and under the connector things it stands for. The first
// document to claim a key keeps it, since emplace does not overwrite. An empty path marks a
// document made by the generator and not yet read from a file. The names are added before the
// identity test, so a document without an identity still has its names counted.
void Index::Add(const md::SubgraphObject& obj, const std::string& path) {
  names_.Add(obj);
  std::string id = Identity(obj);
  if (id.empty()) return;
  if (where_.emplace(id, path).second) Inserted(where_, id);
  // Keeps a pointer to the caller's object, not a copy, so an object passed with a path must stay
  // alive and in place as long as the index is used. Emit passes an empty path, which keeps its
  // short-lived object out of this map.
  if (!path.empty() && loaded_.emplace(id, &obj).second) Inserted(loaded_, id);
  const md::DefinitionClass& d = obj.Definition.Val;
  const std::string& kind = obj.Kind.Val;
  std::string name = TextOf(d.Name);
  auto put = [&](std::map<std::pair<std::string, std::string>, std::string>& map, std::pair<std::string, std::string> key,
                 std::string value) {
    // An undo step is recorded only if the key was new, so that Rollback leaves an earlier owner
    // of the key alone.
    if (map.emplace(key, std::move(value)).second) Inserted(map, key);
  };
  // One ObjectType can map several connector types, even of different links, and each pair of link
  // and connector type leads back to its name.
  if (kind == "ObjectType" && d.DataConnectorTypeMapping && !d.DataConnectorTypeMapping.ValueIsNull()) {
    for (const auto& m : OrEmpty(d.DataConnectorTypeMapping->Val)) {
      put(object_types_, {m.DataConnectorName.Val, m.DataConnectorObjectType.Val}, name);
    }
  } else if (kind == "DataConnectorScalarRepresentation") {
    put(scalars_, {TextOf(d.DataConnectorName), TextOf(d.DataConnectorScalarType)}, TextOf(d.Representation));
    std::tuple<std::string, std::string, std::string> entry{TextOf(d.Representation), TextOf(d.DataConnectorName),
                                                            TextOf(d.DataConnectorScalarType)};
    // The same fact as the entry above, keyed the other way round: the scalar type comes first in
    // the tuple, so that RepresentsOther can walk its connector scalars as one range of the
    // ordered set.
    if (representing_.insert(entry).second && recording_) undo_.push_back([this, entry] { representing_.erase(entry); });
  } else if ((kind == "Model" || kind == "Command") && d.Source && !d.Source.ValueIsNull() && d.Source->Val.Source) {
    const md::Source& s = *d.Source->Val.Source;
    const std::string& link = s.DataConnectorName.Val;
    if (kind == "Model" && s.Collection) put(models_, {link, TextOf(s.Collection)}, name);
    if (kind == "Command" && s.DataConnectorCommand && !s.DataConnectorCommand.ValueIsNull()) {
      const md::DataConnectorCommand& c = s.DataConnectorCommand->Val;
      // A command source names a function or a procedure; both share one map, with the function
      // looked at first.
      std::string target = c.Function ? TextOf(c.Function) : TextOf(c.Procedure);
      put(commands_, {link, target}, name);
    }
  }
}

// Swaps a loaded document for an edited copy, which the index owns from then on; an identity that
// was not loaded is ignored. These changes are not recorded for undo, so Rollback leaves them
// standing.
void Index::Revise(md::SubgraphObject obj) {
  const std::string id = Identity(obj);
  auto it = loaded_.find(id);
  if (it == loaded_.end()) return;
  // The map stores the address of the new element, so the container behind revised_ must not move
  // its elements when it grows.
  it->second = &revised_.emplace_back(std::move(obj));
  const md::DefinitionClass& d = it->second->Definition.Val;
  if (it->second->Kind.Val == "ObjectType") {
    // Type mappings that the edit added become findable. Pairs already known keep their entry, and
    // pairs that the edit dropped are not removed.
    for (const auto& m : ItemsOf(d.DataConnectorTypeMapping)) {
      object_types_.emplace(std::pair{m.DataConnectorName.Val, m.DataConnectorObjectType.Val}, TextOf(d.Name));
    }
  }
}

// Starts a new recording and forgets the previous one, so there is a single level of undo: a
// Rollback goes back to the latest Mark only. The names keep their own record and must be marked
// together with the maps.
void Index::Mark() {
  undo_.clear();
  recording_ = true;
  names_.Mark();
}

// Steps are undone newest first, the reverse of how they were made. Commit at the end clears the
// list and stops the recording, so a second Rollback finds no map entries to erase.
void Index::Rollback() {
  for (auto it = undo_.rbegin(); it != undo_.rend(); ++it) (*it)();
  names_.Rollback();
  Commit();
}

// Keeps what was added since Mark and ends the recording; additions after this are permanent until
// the next Mark.
void Index::Commit() {
  undo_.clear();
  recording_ = false;
  names_.Commit();
}

namespace {
// An empty string stands for "no entry", which the lookups below pass on to their callers.
std::string lookup(const std::map<std::pair<std::string, std::string>, std::string>& m, const std::string& a,
                   const std::string& b) {
  auto it = m.find({a, b});
  return it == m.end() ? std::string() : it->second;
}
}  // namespace

// The result is empty in two cases: the identity is unknown, or its document was made by the
// generator and has no file yet.
std::string Index::PathOf(const std::string& identity) const {
  auto it = where_.find(identity);
  return it == where_.end() ? std::string() : it->second;
}
// Null also for documents the generator made, as those are never put in loaded_. ObjectTypeOf uses
// this to tell a type on disk from one it made itself.
const md::SubgraphObject* Index::Loaded(const std::string& identity) const {
  auto it = loaded_.find(identity);
  return it == loaded_.end() ? nullptr : it->second;
}
// Identities have the form kind, colon, name, and the map is ordered, so one kind forms a single
// range. The colon in the prefix matters: without it "Model" would also take in
// "ModelPermissions".
std::vector<const md::SubgraphObject*> Index::LoadedOfKind(const std::string& kind) const {
  std::vector<const md::SubgraphObject*> out;
  const std::string prefix = kind + ":";
  for (auto it = loaded_.lower_bound(prefix); it != loaded_.end() && it->first.compare(0, prefix.size(), prefix) == 0;
       ++it) {
    out.push_back(it->second);
  }
  return out;
}
std::string Index::ObjectTypeFor(const std::string& link, const std::string& t) const {
  return lookup(object_types_, link, t);
}
std::string Index::ScalarRepresentationFor(const std::string& link, const std::string& s) const {
  return lookup(scalars_, link, s);
}
// True if the ScalarType already stands for some connector scalar besides the given one. The
// search starts at the smallest possible tuple for that type, with both other parts empty, and
// stops where the type changes.
bool Index::RepresentsOther(const std::string& scalar_type, const std::string& link, const std::string& scalar) const {
  for (auto it = representing_.lower_bound({scalar_type, "", ""});
       it != representing_.end() && std::get<0>(*it) == scalar_type; ++it) {
    if (std::get<1>(*it) != link || std::get<2>(*it) != scalar) return true;
  }
  return false;
}
std::string Index::ModelFor(const std::string& link, const std::string& c) const { return lookup(models_, link, c); }
std::string Index::CommandFor(const std::string& link, const std::string& f) const {
  return lookup(commands_, link, f);
}

// ---------------------------------------------------------------------------------------------
// Generator


bool MapsLink(const md::DefinitionClass& def, const std::string& link) {
  // A mapping can be absent or present with a null value; both count as no mapping, here and in
  // the functions that follow.
  if (!def.DataConnectorTypeMapping || def.DataConnectorTypeMapping.ValueIsNull()) return false;
  for (const auto& m : OrEmpty(def.DataConnectorTypeMapping->Val)) {
    if (m.DataConnectorName.Val == link) return true;
  }
  return false;
}

bool MapsConnectorType(const md::DefinitionClass& def, const std::string& link, const std::string& connector_type) {
  if (!def.DataConnectorTypeMapping || def.DataConnectorTypeMapping.ValueIsNull()) return false;
  for (const auto& m : OrEmpty(def.DataConnectorTypeMapping->Val)) {
    if (m.DataConnectorName.Val == link && m.DataConnectorObjectType.Val == connector_type) return true;
  }
  return false;
}

namespace {
// The returned pointer leads into def and is good only while def lives. The first entry for the
// link and connector type decides: if it has no field mapping the answer is null, even if a later
// entry for the same pair has one.
const std::map<std::string, md::FieldMappingValue>* field_mapping_of(const md::DefinitionClass& def,
                                                                     const std::string& link,
                                                                     const std::string& connector_type) {
  if (!def.DataConnectorTypeMapping || def.DataConnectorTypeMapping.ValueIsNull()) return nullptr;
  for (const auto& m : OrEmpty(def.DataConnectorTypeMapping->Val)) {
    if (m.DataConnectorName.Val != link || m.DataConnectorObjectType.Val != connector_type) continue;
    if (m.FieldMapping && !m.FieldMapping.ValueIsNull() && m.FieldMapping->Val) return &*m.FieldMapping->Val;
    return nullptr;
  }
  return nullptr;
}
}  // namespace

// Lists pairs of field and column exactly as the mapping spells them out, so it is empty when
// there is none. ColumnsOfFields starts from the fields instead and covers those that the mapping
// leaves out.
std::vector<std::pair<std::string, std::string>> MappedColumns(const md::DefinitionClass& def,
                                                               const std::string& link,
                                                               const std::string& connector_type) {
  std::vector<std::pair<std::string, std::string>> out;
  if (const auto* mapping = field_mapping_of(def, link, connector_type)) {
    for (const auto& [key, value] : *mapping) out.emplace_back(key, value.Column.Val.Name.Val);
  }
  return out;
}

// Lists each field of the type with the column it reads. Suppose the mapping sends "albumId" to
// "album_id" and says nothing of "title": the result pairs "albumId" with "album_id" and "title"
// with "title".
std::vector<std::pair<std::string, std::string>> ColumnsOfFields(const md::DefinitionClass& def,
                                                                 const std::string& link,
                                                                 const std::string& connector_type) {
  const std::map<std::string, md::FieldMappingValue>* mapping = field_mapping_of(def, link, connector_type);
  std::vector<std::pair<std::string, std::string>> out;
  if (!def.Fields_ || def.Fields_.ValueIsNull()) return out;
  for (const auto& f : OrEmpty(def.Fields_->Val)) {
    // A field without an entry in the mapping reads the column of its own name, so that is the
    // starting value.
    std::string column = f.Name.Val;
    if (mapping) {
      auto it = mapping->find(f.Name.Val);
      if (it != mapping->end()) column = it->second.Column.Val.Name.Val;
    }
    out.emplace_back(f.Name.Val, column);
  }
  return out;
}

// Only looks the name up and reserves nothing: two calls in a row can give the same answer. Model
// and Command take the name themselves once they run with it.
std::string Generator::FreeName(Space space, const std::string& base) const {
  return index_.names().Free({space}, base, prefixed_name({space}, link_, base));
}

// Recognises a name the tool could have given for base, whatever is taken now. With link "mypg"
// and base "Album" it accepts "Album", "MypgAlbum" and "MypgAlbum2", but not "Album2", as numbers
// come only after the prefixed form.
bool Generator::Picked(std::initializer_list<Space> spaces, const std::string& name, const std::string& base) const {
  std::string prefixed = prefixed_name(spaces, link_, base);
  std::string doubled = doubled_prefixed_name(spaces, link_, base);
  return name == base || name == prefixed || numbered(name, prefixed) || name == doubled || numbered(name, doubled);
}

// Picked for a name built around a connector name, with fixed text before and after it, tried with
// each spelling from TypeNameForms.
bool Generator::PickedFor(std::initializer_list<Space> spaces, const std::string& name, const std::string& connector,
                          const std::string& before, const std::string& after) const {
  for (const std::string& form : TypeNameForms(connector)) {
    if (Picked(spaces, name, before + form + after)) return true;
  }
  return false;
}

// Finds one name that serves in all the given spaces, notes any departure from base, and reserves
// the result. Because of the reservation, calling it twice for the same thing gives two different
// names; code that may meet a thing again has to check for it first.
std::string Generator::Pick(std::initializer_list<Space> spaces, const std::string& base, const std::string& role) {
  std::string prefixed = prefixed_name(spaces, link_, base);
  Names& names = index_.names();
  std::string name = names.Free(spaces, base, prefixed);
  if (name != base) {
    const char* space = SpaceName(*spaces.begin());
    // The note should name the space where the clash is, which need not be the first one given: a
    // type name can be free as a Type and taken as a GraphQLType.
    for (Space s : spaces) {
      if (names.Taken(s, base)) {
        space = SpaceName(s);
        break;
      }
    }
    // A reserved type name is reported as built in rather than taken, since there is no document
    // of the user's to look for.
    bool builtin = std::find(spaces.begin(), spaces.end(), Space::GraphQLType) != spaces.end() &&
                   IsReservedTypeName(base);
    notes_.push_back(fmt::format("{} {} is {}: using {} for {}", builtin ? SpaceName(Space::GraphQLType) : space,
                                 Quote(base), builtin ? "built in" : "taken", Quote(name), role));
  }
  // Taken in each space and not just the one that clashed, so that later picks stay clear of it
  // everywhere it is used.
  for (Space s : spaces) names.Take(s, name);
  return name;
}

// Leaves a note only if the connector name could not have stood as it was. "album" turned into
// "Album" passes silently, while "album-x" turned into "AlbumX" is reported as not a valid GraphQL
// name.
void Generator::NoteTypeName(const std::string& connector_name, const std::string& subject, const std::string& name,
                             const char* role) {
  if (name == connector_name) return;
  // A valid name written in the type names' case (PascalCase) is no change worth a line.
  const std::string why = WhyRenamed(connector_name);
  if (!why.empty()) notes_.push_back(fmt::format("{} {}: using {} for its {}", subject, why, Quote(name), role));
}

// Differs from NoteTypeName in the last case: DeriveNames changes a valid field name only when it
// clashes, so here a change without another reason is reported as a clash.
void Generator::NoteFieldName(const std::string& connector_name, const std::string& subject, const std::string& name,
                              const char* role) {
  if (name == connector_name) return;
  const std::string why = WhyRenamed(connector_name);
  if (!why.empty()) {
    notes_.push_back(fmt::format("{} {}: using {} for its {}", subject, why, Quote(name), role));
  } else {
    // A valid name is kept unless another field or argument has it.
    notes_.push_back(fmt::format("{} {} is taken: using {} for {}", role, Quote(connector_name), Quote(name), subject));
  }
}

// Prefers to share an existing ScalarType of the same name, and otherwise picks a new one. Sharing
// avoids Pick on purpose, because Pick would find the name taken and move on to a prefixed one.
std::string Generator::ScalarTypeNameFor(const std::string& scalar) {
  std::string name = TypeName(scalar);
  NoteTypeName(scalar, fmt::format("connector scalar type {}", Quote(scalar)), name, "ScalarType");
  // A ScalarType of that name is this scalar's to use only when it represents no other connector
  // scalar type: two connector types never share one, however alike their names.
  if (!IsReservedTypeName(name) && index_.Has("ScalarType:" + name) && !index_.RepresentsOther(name, link_, scalar)) {
    return name;
  }
  return Pick({Space::Type, Space::GraphQLType}, name,
              fmt::format("the ScalarType of connector scalar type {}", Quote(scalar)));
}

std::string Generator::NewModelName(const std::string& collection) const {
  return FreeName(Space::Model, TypeName(collection));
}

std::string Generator::NewCommandName(const std::string& function_or_procedure) const {
  return FreeName(Space::Command, TypeName(function_or_procedure));
}

// Filled by ObjectTypeOf, so it has content only for types reached since the last Begin. The
// reference goes stale at the next Begin; an unknown type gets a shared empty list.
const std::vector<Generator::FieldInfo>& Generator::FieldsReached(const std::string& connector_type) const {
  static const std::vector<FieldInfo> none;
  auto it = fields_.find(connector_type);
  return it == fields_.end() ? none : it->second;
}

// Clears what was reached for one entity only. The index and its names stay, so types made for an
// earlier entity are found again and marked as existing rather than made under a second name.
void Generator::Begin() {
  objects_seen_.clear();
  scalars_seen_.clear();
  fields_.clear();
}

// Puts a document in the list and marks whether the index already had its identity. If slot lies
// inside the list the document replaces the placeholder there; otherwise it goes at the end.
void Generator::Emit(md::SubgraphObject obj, std::vector<GeneratedDoc>& out, size_t slot) {
  GeneratedDoc doc{std::move(obj), false};
  std::string id = Identity(doc.obj);
  doc.existed = index_.Has(id);
  // The empty path is essential: with a path the index would keep a pointer to doc.obj, which is
  // moved from just below and gone when this returns.
  if (!doc.existed) index_.Add(doc.obj, "");
  if (slot < out.size()) {
    out[slot] = std::move(doc);
  } else {
    out.push_back(std::move(doc));
  }
}

// Returns the GraphQL name for a connector scalar and emits the documents it still lacks. A choice
// in represented_ wins over a representation in the index, and only without either is a name
// worked out. The scalar must exist in the schema, which NamedType checks, as at() throws
// otherwise.
std::string Generator::ScalarTypeOf(const std::string& scalar, std::vector<GeneratedDoc>& out) {
  if (auto it = scalars_seen_.find(scalar); it != scalars_seen_.end()) return it->second;
  auto chosen = represented_.find(scalar);
  std::string name = chosen != represented_.end() ? chosen->second : index_.ScalarRepresentationFor(link_, scalar);
  bool represented = !name.empty();
  if (!represented) {
    // The representation decides whether a built-in scalar holds the values; only when it names
    // none does the connector scalar get a ScalarType of its own name (never a built-in one's).
    const md::ScalarType& st = schema_.ScalarTypes.Val->at(scalar);
    if (st.Representation && !st.Representation.ValueIsNull()) {
      name = BuiltinForRepresentation(st.Representation->Val.Type.Val);
    }
    if (name.empty()) name = ScalarTypeNameFor(scalar);
  }
  scalars_seen_[scalar] = name;

  // Runs for represented scalars too, since a representation can name a ScalarType that has no
  // document yet.
  if (!IsBuiltinScalar(name) && !index_.Has("ScalarType:" + name)) {
    md::DefinitionClass def;
    def.Name.Set(name);
    def.Graphql.Set(md::Tion{}).Val.TypeName.Set(name);
    Emit(new_doc("ScalarType", std::move(def)), out);
  }
  // A scalar whose representation was given beforehand needs no further document; only a newly
  // worked out name is written down as one.
  if (represented) return name;
  md::DefinitionClass rep;
  rep.DataConnectorName.Set(link_);
  rep.DataConnectorScalarType.Set(scalar);
  rep.Representation.Set(name);
  // Carries the link's name as well as the scalar's, so equal scalars of two links do not clash:
  // link "mypg" and scalar "int4" give "MypgInt4ComparisonExp".
  std::string comparison = TypeName(link_) + TypeName(scalar) + "ComparisonExp";
  rep.Graphql.Set(md::Tion{}).Val.ComparisonExpressionTypeName.Set(
      Pick({Space::GraphQLType}, comparison,
           fmt::format("the comparison type of connector scalar type {}", Quote(scalar))));
  Emit(new_doc("DataConnectorScalarRepresentation", std::move(rep)), out);
  return name;
}

// Returns the ObjectType name for a connector type, emitting it, its permissions and whatever its
// fields reach. There are three cases: a type on disk is followed as the user wrote it, a type
// made earlier by the generator is rebuilt under the same name without fresh notes, and an unknown
// type gets a new name. The type must exist in the schema, or at() throws.
Result<std::string> Generator::ObjectTypeOf(const std::string& connector_type, std::vector<GeneratedDoc>& out) {
  if (auto it = objects_seen_.find(connector_type); it != objects_seen_.end()) return it->second;
  const md::ObjectType& ot = schema_.ObjectTypes.Val->at(connector_type);
  std::string name = index_.ObjectTypeFor(link_, connector_type);
  if (const md::SubgraphObject* loaded = name.empty() ? nullptr : index_.Loaded("ObjectType:" + name)) {
    // The type on disk decides which columns are fields and what they are called.
    objects_seen_[connector_type] = name;
    // This reference is held across the TypeText calls below, which can add further types to
    // fields_, so that container must keep references to its elements valid when it grows.
    std::vector<FieldInfo>& infos = fields_[connector_type];
    std::vector<std::string> allowed;
    const auto& columns = OrEmpty(ot.Fields_.Val);
    for (const auto& [field, column] : ColumnsOfFields(loaded->Definition.Val, link_, connector_type)) {
      allowed.push_back(field);
      auto c = columns.find(column);
      // A field whose column the schema does not have stays in the allowed fields, as the type
      // still declares it, but is left out of the infos, so that Model does not build filters,
      // ordering or unique lookups on it.
      if (c == columns.end()) continue;
      infos.push_back(FieldInfo{field, column, IsScalar(c->second.Type.Val)});
      // What the exposed columns reach (scalar representations for filtering) is made when missing.
      auto type = TypeText(c->second.Type.Val, out);
      if (!type.ok()) {
        return common::Errorf("field {} of object type {}: {}", Quote(column), Quote(connector_type), type.error());
      }
    }
    // Permissions already present are the user's to decide and are left alone; only a type with
    // none gets them, covering the fields it declares.
    if (!index_.Has("TypePermissions:" + name)) {
      md::DefinitionClass perm;
      perm.TypeName.Set(name);
      md::Permission admin;
      admin.Role.Val = kAdminRole;
      admin.Output.Set(md::TypeOutputPermission{}).Val.AllowedFields.Val = std::move(allowed);
      perm.Permissions.Set(std::vector<md::Permission>{std::move(admin)});
      Emit(new_doc("TypePermissions", std::move(perm)), out);
    }
    return name;
  }
  // Made earlier in this run: its fields were named (and their lines written) then.
  const bool made_before = !name.empty();
  // Only a type seen for the first time is named and noted. Going through Pick again for a known
  // type would find its own name taken and give it another.
  if (name.empty()) {
    NoteTypeName(connector_type, fmt::format("connector object type {}", Quote(connector_type)),
                 TypeName(connector_type), "ObjectType");
    name = Pick({Space::Type, Space::GraphQLType}, TypeName(connector_type),
                fmt::format("the ObjectType of connector object type {}", Quote(connector_type)));
  }
  // Recorded before the fields are visited, which is what ends the recursion: if Artist has a
  // column of Album and Album one of Artist, the second visit to Artist returns at the top with
  // this name.
  objects_seen_[connector_type] = name;
  // The type and its permissions stand before the types its fields reach.
  size_t slot = out.size();
  // Two places are kept free, for the type and its permissions, while nested types are appended
  // behind them. They are addressed by index because the vector may move its elements as it grows.
  out.resize(out.size() + 2);

  std::vector<md::ObjectFieldDefinition> fields;
  std::map<std::string, md::FieldMappingValue> mapping;
  std::vector<FieldInfo>& infos = fields_[connector_type];
  // Derived from the column names alone, so a type made earlier gets the same field names again as
  // long as its columns are the same.
  std::map<std::string, std::string> field_names = DeriveNames(keys_of(OrEmpty(ot.Fields_.Val)));
  for (const auto& [column, field] : OrEmpty(ot.Fields_.Val)) {
    auto type = TypeText(field.Type.Val, out);
    if (!type.ok()) return common::Errorf("field {} of object type {}: {}", Quote(column), Quote(connector_type),
                                          type.error());
    md::ObjectFieldDefinition f;
    f.Name.Val = field_names[column];
    // The notes for these columns were written when the type was first made; repeating them for
    // each entity that reaches the type would only bury the new ones.
    if (!made_before) {
      NoteFieldName(column, fmt::format("column {} of connector object type {}", Quote(column), Quote(connector_type)),
                    f.Name.Val, "field");
    }
    f.Type.Val = *type;
    if (field.Description && !field.Description.ValueIsNull()) f.Description.Set(field.Description->Val);
    md::FieldMappingValue m;
    m.Column.Val.Name.Val = column;
    mapping.emplace(f.Name.Val, std::move(m));
    // Remembers the field next to its column: Model filters and orders by field, but finds unique
    // keys by column.
    infos.push_back(FieldInfo{f.Name.Val, column, IsScalar(field.Type.Val)});
    fields.push_back(std::move(f));
  }

  md::DefinitionClass def;
  def.Name.Set(name);
  def.Fields_.Set(std::move(fields));
  auto& gql = def.Graphql.Set(md::Tion{}).Val;
  gql.TypeName.Set(name);
  // The name made earlier is already reserved by this very type, so another Pick would call it
  // taken and put a misleading line in the notes.
  if (index_.Has("ObjectType:" + name)) {
    // Made earlier in this run: the same type again, not written twice.
    gql.InputTypeName.Set(name + "Input");
  } else {
    gql.InputTypeName.Set(Pick({Space::GraphQLType}, name + "Input",
                               fmt::format("the input type of ObjectType {}", Quote(name))));
  }
  if (ot.Description && !ot.Description.ValueIsNull()) def.Description.Set(ot.Description->Val);
  md::DataConnectorTypeMapping dctm;
  dctm.DataConnectorName.Val = link_;
  dctm.DataConnectorObjectType.Val = connector_type;
  dctm.FieldMapping.Set(std::move(mapping));
  def.DataConnectorTypeMapping.Set(std::vector<md::DataConnectorTypeMapping>{std::move(dctm)});
  // Fills the first of the two places kept above; the permissions go in the second, after this,
  // when the field list is complete.
  Emit(new_doc("ObjectType", std::move(def)), out, slot);

  md::DefinitionClass perm;
  perm.TypeName.Set(name);
  md::Permission admin;
  admin.Role.Val = kAdminRole;
  std::vector<std::string> allowed;
  for (const auto& f : infos) allowed.push_back(f.name);
  admin.Output.Set(md::TypeOutputPermission{}).Val.AllowedFields.Val = std::move(allowed);
  perm.Permissions.Set(std::vector<md::Permission>{std::move(admin)});
  Emit(new_doc("TypePermissions", std::move(perm)), out, slot + 1);
  return name;
}
// Tells whether a column can be filtered and ordered by: a named scalar, nullable or not. Arrays
// do not count, even arrays of scalars, because only "nullable" is unwrapped. A nullable without
// an underlying type ends the loop and fails the next test, so malformed input gives false and not
// an error.
bool Generator::IsScalar(const md::Type& t) const {
  const md::Type* cur = &t;
  while (cur->Type_.Val == "nullable" && cur->UnderlyingType && !cur->UnderlyingType.ValueIsNull()) {
    cur = &cur->UnderlyingType->Val;
  }
  if (cur->Type_.Val != "named" || !cur->Name || cur->Name.ValueIsNull()) return false;
  const auto& scalars = schema_.ScalarTypes.Val;
  return scalars && scalars->count(cur->Name->Val) > 0;
}

// Scalars are looked up before object types, so a name defined as both is read as the scalar. This
// check is also what makes the at() calls in ScalarTypeOf and ObjectTypeOf succeed.
Result<std::string> Generator::NamedType(const std::string& name, std::vector<GeneratedDoc>& out) {
  if (schema_.ScalarTypes.Val && schema_.ScalarTypes.Val->count(name)) return ScalarTypeOf(name, out);
  if (schema_.ObjectTypes.Val && schema_.ObjectTypes.Val->count(name)) return ObjectTypeOf(name, out);
  return common::New(fmt::format("type {} is not defined in the schema of DataConnectorLink {}", Quote(name),
                                 Quote(link_)));
}

// Writes a connector type in GraphQL notation and, on the way, emits the documents for the types
// it names. An array of nullable scalars held as Int gives "[Int]!", and a nullable array of
// non-null ones gives "[Int!]".
Result<std::string> Generator::TypeText(const md::Type& t, std::vector<GeneratedDoc>& out) {
  // A connector type is non-null unless wrapped in "nullable".
  bool nullable = false;
  const md::Type* cur = &t;
  // Several nullable wrappers in a row count as one, since GraphQL has no way to say it twice.
  while (cur->Type_.Val == "nullable") {
    if (!cur->UnderlyingType || cur->UnderlyingType.ValueIsNull()) {
      return common::New("a nullable type without its underlying_type");
    }
    nullable = true;
    cur = &cur->UnderlyingType->Val;
  }
  std::string text;
  if (cur->Type_.Val == "named") {
    if (!cur->Name || cur->Name.ValueIsNull()) return common::New("a named type without its name");
    auto named = NamedType(cur->Name->Val, out);
    if (!named.ok()) return named.error();
    text = *named;
  } else if (cur->Type_.Val == "array") {
    if (!cur->ElementType || cur->ElementType.ValueIsNull()) return common::New("an array type without its element_type");
    auto elem = TypeText(cur->ElementType->Val, out);
    if (!elem.ok()) return elem.error();
    text = "[" + *elem + "]";
  } else {
    return common::New(fmt::format("types of kind {} are not supported", Quote(cur->Type_.Val)));
  }
  return nullable ? text : text + "!";
}

// Fills in the argument definitions and the mapping from argument name to connector name, and
// emits the types the arguments need. An error leaves def and source as they were, since both are
// set only at the end.
Error Generator::Arguments(const std::string& of, const md::SrcInfo<md::Map<md::ArgumentInfo>>& args,
                           std::vector<GeneratedDoc>& out, md::DefinitionClass& def, md::Source& source) {
  // With no arguments def.Arguments stays unset rather than empty; Model tests exactly that to
  // decide whether an arguments input type is needed.
  if (!args.Val || args.Val->empty()) return nullptr;
  std::vector<md::ArgumentDefinition> defs;
  std::map<std::string, std::string> mapping;
  std::map<std::string, std::string> names = DeriveNames(keys_of(*args.Val));
  for (const auto& [name, info] : *args.Val) {
    auto type = TypeText(info.Type.Val, out);
    if (!type.ok()) return common::Errorf("argument {}: {}", Quote(name), type.error());
    md::ArgumentDefinition a;
    a.Name.Val = names[name];
    NoteFieldName(name, fmt::format("argument {} of {}", Quote(name), of), a.Name.Val, "argument");
    a.Type.Val = *type;
    if (info.Description && !info.Description.ValueIsNull()) a.Description.Set(info.Description->Val);
    mapping.emplace(a.Name.Val, name);
    defs.push_back(std::move(a));
  }
  def.Arguments.Set(std::move(defs));
  source.ArgumentMapping.Set(std::move(mapping));
  return nullptr;
}

// Builds the documents for one collection: the Model, its filter type, its permissions and the
// types it reaches. The caller supplies the model name, usually from NewModelName, and it is
// reserved here without a further check. A failure can come after names and documents have entered
// the index, so a caller that wants to go on must Rollback to a Mark set before.
Result<Bundle> Generator::Model(const std::string& collection, const std::string& model_name) {
  Begin();
  const md::CollectionInfo* coll = nullptr;
  if (schema_.Collections.Val) {
    for (const auto& c : *schema_.Collections.Val) {
      if (c.Name.Val == collection && !coll) coll = &c;
    }
  }
  if (!coll) {
    return common::New(
        fmt::format("collection {} not found in DataConnectorLink {}", Quote(collection), Quote(link_)));
  }
  const std::string& row_type = coll->Type.Val;
  // Checked here because ObjectTypeOf is called directly, not through NamedType, and reads the
  // type with at().
  if (!schema_.ObjectTypes.Val || !schema_.ObjectTypes.Val->count(row_type)) {
    return common::New(fmt::format("the type {} of collection {} is not an object type of DataConnectorLink {}",
                                   Quote(row_type), Quote(collection), Quote(link_)));
  }

  Bundle b;
  b.entity_name = model_name;
  const std::string self = fmt::format("Model {}", Quote(model_name));
  NoteTypeName(collection, fmt::format("collection {}", Quote(collection)), TypeName(collection), "Model");
  if (model_name != TypeName(collection)) {
    notes_.push_back(fmt::format("Model {} is taken: using {} for collection {}", Quote(TypeName(collection)),
                                 Quote(model_name), Quote(collection)));
  }
  index_.names().Take(Space::Model, model_name);
  auto object_type = ObjectTypeOf(row_type, b.docs);
  if (!object_type.ok()) return common::Errorf("collection {}: {}", Quote(collection), object_type.error());
  // Refers to the list inside fields_ and is used until the end, while Arguments may still reach
  // further types. The row type's own list does not change any more, as ObjectTypeOf returns early
  // for a type it has seen.
  const std::vector<FieldInfo>& fields = FieldsReached(row_type);

  md::DefinitionClass model;
  md::Source source;
  source.DataConnectorName.Val = link_;
  source.Collection.Set(collection);
  // Works on locals that go into the document later, so the types that arguments reach are emitted
  // before the Model; order_docs puts the Model first again.
  if (Error err = Arguments(fmt::format("collection {}", Quote(collection)), coll->Arguments, b.docs, model, source)) {
    return common::Errorf("collection {}: {}", Quote(collection), err);
  }
  model.Name.Set(model_name);
  model.ObjectType.Set(*object_type);
  model.Source.Set(md::SourceUnion{}).Val.Source.emplace(std::move(source));
  if (coll->Description && !coll->Description.ValueIsNull()) model.Description.Set(coll->Description->Val);

  std::vector<md::OrderableField> orderable;
  std::vector<md::ComparableField> comparable;
  for (const auto& f : fields) {
    // Fields that hold objects or arrays can be selected but are neither ordered by nor compared
    // here.
    if (!f.scalar) continue;
    orderable.push_back(OrderableFieldOf(f.name));
    comparable.push_back(ComparableFieldOf(f.name));
  }
  model.OrderableFields.Set(std::move(orderable));

  // One name serves both as the document's name and as its GraphQL type, so it has to be free in
  // both spaces.
  std::string bool_exp = Pick({Space::Type, Space::GraphQLType}, model_name + "BoolExp", "the filter type of " + self);
  model.FilterExpressionType.Set(bool_exp);
  auto& gql = model.Graphql.Set(md::Tion{}).Val;
  // The list root field picks before the unique lookups do, so it has first claim on the plain
  // name.
  std::string root = Pick({Space::QueryField}, RootFieldName(model_name), "the list root field of " + self);
  gql.SelectMany.Set(md::SelectManyGraphQlDefinition{}).Val.QueryRootField.Val = root;
  // One unique lookup per uniqueness constraint whose columns are all fields.
  std::map<std::string, std::string> field_of_column;
  // If two fields read the same column, the first one declared stands for it in the unique
  // lookups, as emplace keeps the first.
  for (const auto& f : fields) field_of_column.emplace(f.column, f.name);
  std::vector<md::SelectUniqueGraphQlDefinition> uniques;
  std::set<std::vector<std::string>> keys;
  for (const auto& [constraint, uc] : OrEmpty(coll->UniquenessConstraints.Val)) {
    auto ids = UniqueFields(uc, field_of_column);
    // Skips constraints with a column that is no field, and those whose fields repeat an earlier
    // constraint. The comparison includes the order, so a key on (a, b) and one on (b, a) both get
    // a lookup.
    if (ids.empty() || !keys.insert(ids).second) continue;
    md::SelectUniqueGraphQlDefinition u;
    // Built on the model's plain root name even if the list root had to be prefixed, so each
    // lookup is prefixed only if it clashes itself. Model "Album" with the id "album_id" asks for
    // "albumByAlbumId".
    u.QueryRootField.Val = Pick({Space::QueryField}, UniqueRootField(RootFieldName(model_name), ids),
                                "a unique lookup of " + self);
    u.UniqueIdentifier.Val = std::move(ids);
    uniques.push_back(std::move(u));
  }
  if (!uniques.empty()) gql.SelectUniques.Set(std::move(uniques));
  gql.OrderByExpressionType.Set(
      Pick({Space::GraphQLType}, model_name + "OrderBy", "the order-by type of " + self));
  if (model.Arguments) {
    gql.ArgumentsInputType.Set(Pick({Space::GraphQLType}, model_name + "Arguments", "the arguments type of " + self));
  }
  Emit(new_doc("Model", std::move(model)), b.docs);

  md::DefinitionClass filter;
  filter.Name.Set(bool_exp);
  filter.ObjectType.Set(*object_type);
  filter.DataConnectorName.Set(link_);
  filter.DataConnectorObjectType.Set(row_type);
  filter.ComparableFields.Set(std::move(comparable));
  filter.Graphql.Set(md::Tion{}).Val.TypeName.Set(bool_exp);
  Emit(new_doc("ObjectBooleanExpressionType", std::move(filter)), b.docs);

  md::DefinitionClass perm;
  perm.ModelName.Set(model_name);
  md::Permission admin;
  admin.Role.Val = kAdminRole;
  admin.Select.Set(md::SelectPermission{});
  perm.Permissions.Set(std::vector<md::Permission>{std::move(admin)});
  Emit(new_doc("ModelPermissions", std::move(perm)), b.docs);
  // Sorted only now that the list is complete. The notes leave with the bundle, so they belong to
  // this entity.
  order_docs(b.docs);
  b.notes = TakeNotes();
  return b;
}

// The lambda is generic because functions and procedures are lists of different types; either list
// may be missing from the schema.
bool Generator::HasFunctionOrProcedure(const std::string& name) const {
  auto in = [&](const auto& list) {
    return list && std::any_of(list->begin(), list->end(), [&](const auto& f) { return f.Name.Val == name; });
  };
  return in(schema_.Functions.Val) || in(schema_.Procedures.Val);
}

bool Generator::HasCollection(const std::string& name) const {
  const auto& list = schema_.Collections.Val;
  return list && std::any_of(list->begin(), list->end(), [&](const auto& c) { return c.Name.Val == name; });
}

// The counterpart of Model for a function or procedure, with the same conditions: the name is
// reserved without a further check, and an error may leave additions in the index for the caller
// to roll back.
Result<Bundle> Generator::Command(const std::string& target, const std::string& command_name) {
  Begin();
  const md::SrcInfo<md::Map<md::ArgumentInfo>>* args = nullptr;
  const md::Type* result = nullptr;
  const md::Opt<std::string>* description = nullptr;
  bool is_function = false;
  auto find = [&](const auto& list, bool function) {
    // Stops once a match is there, so of a function and a procedure with the same name the
    // function wins, being searched first.
    if (!list || args) return;
    for (const auto& f : *list) {
      if (f.Name.Val != target) continue;
      args = &f.Arguments;
      result = &f.ResultType.Val;
      description = &f.Description;
      is_function = function;
      return;
    }
  };
  find(schema_.Functions.Val, true);
  find(schema_.Procedures.Val, false);
  if (!args) {
    return common::New(
        fmt::format("function or procedure {} not found in DataConnectorLink {}", Quote(target), Quote(link_)));
  }
  const char* what = is_function ? "function" : "procedure";

  Bundle b;
  b.entity_name = command_name;
  NoteTypeName(target, fmt::format("{} {}", what, Quote(target)), TypeName(target), "Command");
  if (command_name != TypeName(target)) {
    notes_.push_back(fmt::format("Command {} is taken: using {} for {} {}", Quote(TypeName(target)),
                                 Quote(command_name), what, Quote(target)));
  }
  index_.names().Take(Space::Command, command_name);
  // The result may be of any form TypeText can write, a scalar or a list included, so unlike Model
  // there is no demand for an object type.
  auto output = TypeText(*result, b.docs);
  if (!output.ok()) return common::Errorf("{} {}: result type: {}", what, Quote(target), output.error());

  md::DefinitionClass cmd;
  md::Source source;
  source.DataConnectorName.Val = link_;
  auto& dc = source.DataConnectorCommand.Set(md::DataConnectorCommand{}).Val;
  (is_function ? dc.Function : dc.Procedure).Set(target);
  if (Error err = Arguments(fmt::format("{} {}", what, Quote(target)), *args, b.docs, cmd, source)) {
    return common::Errorf("{} {}: {}", what, Quote(target), err);
  }
  cmd.Name.Set(command_name);
  cmd.OutputType.Set(*output);
  cmd.Source.Set(md::SourceUnion{}).Val.Source.emplace(std::move(source));
  auto& gql = cmd.Graphql.Set(md::Tion{}).Val;
  // Functions become query fields and procedures mutation fields. The name is checked only against
  // the space it will live in, so a query and a mutation may share one, and the kind set below
  // must follow the same test.
  gql.RootFieldName.Set(Pick({is_function ? Space::QueryField : Space::MutationField}, RootFieldName(command_name),
                             fmt::format("the root field of Command {}", Quote(command_name))));
  gql.RootFieldKind.Set(is_function ? "Query" : "Mutation");
  // Three levels to pass: the pointer set by the search, whether the description is present, and
  // whether its value is null.
  if (description && *description && !description->ValueIsNull()) cmd.Description.Set((*description)->Val);
  Emit(new_doc("Command", std::move(cmd)), b.docs);

  md::DefinitionClass perm;
  perm.CommandName.Set(command_name);
  md::Permission admin;
  admin.Role.Val = kAdminRole;
  admin.AllowExecution.Set(true);
  perm.Permissions.Set(std::vector<md::Permission>{std::move(admin)});
  Emit(new_doc("CommandPermissions", std::move(perm)), b.docs);
  order_docs(b.docs);
  b.notes = TakeNotes();
  return b;
}

}  // namespace vyx::iterationcli
