/*
 * Implements what the update jobs share: finding a document through the index and its file's
 * editor, recording replaced type names for the later sweep, and turning gathered refusals or new
 * documents into one error or one append.
 */
#include "iterationcli/update/run.h"

#include "iterationcli/edit.h"
#include "iterationcli/values.h"

namespace vyx::iterationcli::update {

Result<Located> Run::Locate(const std::string& identity) {
  Located at;
  at.path = index.PathOf(identity);
  auto ed = files.Load(at.path);
  if (!ed.ok()) return ed.error();
  auto def = files.Definition(at.path, identity);
  if (!def.ok()) return def.error();
  at.editor = *ed;
  at.def = std::move(*def);
  return at;
}

void Run::Lost(const std::string& type_text) {
  const std::string named = named_in(type_text);
  if (!named.empty() && !IsBuiltinScalar(named)) lost.insert(named);
}

Result<bool> Run::SetType(yaml::Editor& ed, const NodePtr& parent, std::string_view key, const std::string& text) {
  // Read before the edit, which overwrites it; it is recorded as lost only when the text really
  // changed.
  const std::string old = scalar_of(get(parent, key));
  auto set = set_text(ed, parent, key, text);
  if (set.ok() && *set) Lost(old);
  return set;
}

bool Run::NamesScalar(const std::string& type_text) const {
  if (type_text.empty() || type_text[0] == '[') return false;
  std::string named = type_text;
  while (!named.empty() && named.back() == '!') named.pop_back();
  // String! is stripped to String first. A name the index does not know as an ObjectType counts as
  // a scalar.
  return !index.Has("ObjectType:" + named);
}

Error Run::Refused() const {
  if (refusals.empty()) return nullptr;
  std::string text = "nothing was written:";
  for (const auto& r : refusals) text += "\n  " + r;
  return common::New(text);
}

Error Run::AppendNewDocuments() {
  bool any = false;
  for (const GeneratedDoc& doc : made) {
    if (doc.existed) continue;
    auto node = DocumentNode(doc.obj);
    if (!node.ok()) return node.error();
    auto ed = files.Load(entity_file);
    if (!ed.ok()) return ed.error();
    if (Error err = (*ed)->AddDocument(*node)) return err;
    any = true;
  }
  if (any) files.MarkChanged(entity_file);
  // Emptied so that a second call does not append the same documents again.
  made.clear();
  return nullptr;
}

}  // namespace vyx::iterationcli::update
