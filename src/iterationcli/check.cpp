#include "iterationcli/check.h"

#include <fmt/format.h>

#include <map>
#include <optional>
#include <set>

#include "common/base/quote.h"
#include "iterationcli/names.h"
#include "iterationcli/values.h"

namespace vyx::iterationcli {

namespace {

using common::Quote;

// The named type inside a type reference ("[Album!]!" gives "Album").
std::string named_type(const std::string& ref) {
  std::string out;
  for (char c : ref) {
    if (c != '[' && c != ']' && c != '!' && c != ' ') out += c;
  }
  return out;
}

template <class P>
void filter_fields(const P& p, std::vector<std::string>& out) {
  if (p.FieldComparison && !p.FieldComparison.ValueIsNull()) out.push_back(p.FieldComparison->Val.Field_.Val);
  if (p.FieldIsNull && !p.FieldIsNull.ValueIsNull()) out.push_back(p.FieldIsNull->Val.Field_.Val);
  for (const auto* list : {ListOf(p.And), ListOf(p.Or)}) {
    if (!list) continue;
    for (const auto& q : *list) filter_fields(q, out);
  }
  if (p.Not && !p.Not.ValueIsNull()) filter_fields(p.Not->Val, out);
}

// What the documents of a subgraph define, as the references of documents look it up.
struct Tables {
  std::map<std::string, std::set<std::string>> fields;  // of each ObjectType
  std::set<std::string> types, bool_exps, models, commands;
  std::map<std::string, std::string> model_types;           // the ObjectType of each Model
  std::map<std::string, std::set<std::string>> arguments;  // of each Model and Command ("Model:Name")
  std::map<std::pair<Space, std::string>, std::vector<std::string>> defs;  // what defines each name
  std::map<std::string, int> identities;  // of the documents that must be one of their kind

  void Add(const md::SubgraphObject& obj) {
    const std::string& kind = obj.Kind.Val;
    const md::DefinitionClass& d = obj.Definition.Val;
    std::string name = TextOf(d.Name);
    if (kind == "ObjectType") {
      auto& f = fields[name];
      if (const auto* list = ListOf(d.Fields_)) {
        for (const auto& item : *list) f.insert(item.Name.Val);
      }
    }
    if (kind == "ObjectType" || kind == "ScalarType") types.insert(name);
    if (kind == "ObjectBooleanExpressionType") bool_exps.insert(name);
    if (kind == "Model") {
      models.insert(name);
      model_types.emplace(name, TextOf(d.ObjectType));
    }
    if (kind == "Command") commands.insert(name);
    if (kind == "Model" || kind == "Command") {
      auto& args = arguments[kind + ":" + name];
      if (const auto* list = ListOf(d.Arguments)) {
        for (const auto& a : *list) args.insert(a.Name.Val);
      }
    }
    for (Definition& def : DefinitionsOf(obj)) defs[{def.space, def.name}].push_back(std::move(def.what));
    if (kind == "TypePermissions" || kind == "ModelPermissions" || kind == "CommandPermissions" ||
        kind == "DataConnectorScalarRepresentation") {
      std::string id = Identity(obj);
      if (!id.empty()) identities[id]++;
    }
  }
};

// The tables of the documents so far and, while a group of new documents is checked, the group's:
// a name is defined when either defines it, and the earlier definition of a Model decides its type.
class View {
 public:
  explicit View(const Tables& base, const Tables* group = nullptr) : base_(base), group_(group) {}

  bool IsObjectType(const std::string& t) const { return In(&Tables::fields, t); }
  bool HasField(const std::string& t, const std::string& f) const {
    for (const Tables* tables : {&base_, group_}) {
      if (!tables) continue;
      auto it = tables->fields.find(t);
      if (it != tables->fields.end() && it->second.count(f)) return true;
    }
    return false;
  }
  bool IsType(const std::string& n) const { return In(&Tables::types, n); }
  bool IsBoolExp(const std::string& n) const { return In(&Tables::bool_exps, n); }
  bool IsModel(const std::string& n) const { return In(&Tables::models, n); }
  bool IsCommand(const std::string& n) const { return In(&Tables::commands, n); }
  std::string ModelType(const std::string& model) const {
    for (const Tables* tables : {&base_, group_}) {
      if (!tables) continue;
      auto it = tables->model_types.find(model);
      if (it != tables->model_types.end()) return it->second;
    }
    return std::string();
  }
  bool HasArgument(const std::string& entity, const std::string& a) const {
    for (const Tables* tables : {&base_, group_}) {
      if (!tables) continue;
      auto it = tables->arguments.find(entity);
      if (it != tables->arguments.end() && it->second.count(a)) return true;
    }
    return false;
  }

 private:
  template <class C>
  bool In(C Tables::*member, const std::string& key) const {
    return (base_.*member).count(key) || (group_ && (group_->*member).count(key));
  }

  const Tables& base_;
  const Tables* group_;
};

// A name whose definition would extend the check of a document that refers to it: an ObjectType
// ("object:T", whose fields are then checked), a Model ("model:M") or a Command ("command:C").
std::string ObjectKey(const std::string& t) { return "object:" + t; }
std::string ModelKey(const std::string& m) { return "model:" + m; }
std::string CommandKey(const std::string& c) { return "command:" + c; }

// The problems of the names that `group` defines (all of `base`'s when there is no group), counted
// over both.
void DefinitionProblems(const Tables& base, const Tables* group, std::vector<Problem>& out) {
  const Tables& defining = group ? *group : base;
  for (const auto& [key, own] : defining.defs) {
    std::vector<std::string> whats;
    if (key.first == Space::GraphQLType && IsReservedTypeName(key.second)) whats.push_back("the built-in GraphQL type");
    if (group) {
      auto it = base.defs.find(key);
      if (it != base.defs.end()) whats.insert(whats.end(), it->second.begin(), it->second.end());
    }
    whats.insert(whats.end(), own.begin(), own.end());
    if (whats.size() < 2) continue;
    std::string list;
    for (const auto& w : whats) list += (list.empty() ? "" : ", ") + w;
    std::string text = fmt::format("{} {} is defined {} times: {}", SpaceName(key.first), Quote(key.second),
                                   whats.size(), list);
    out.push_back(Problem{fmt::format("defined {} {}", SpaceName(key.first), key.second),
                          static_cast<int>(whats.size()), text});
  }
  for (const auto& [id, own] : defining.identities) {
    int n = own;
    if (group) {
      auto it = base.identities.find(id);
      if (it != base.identities.end()) n += it->second;
    }
    if (n < 2) continue;
    out.push_back(Problem{"document " + id, n, fmt::format("{} is defined {} times", id, n)});
  }
}

// The problems of the references of documents, as a view sees the names they refer to.
class Checker {
 public:
  // `waits` (when given) receives, for each document checked, the names whose definition would
  // extend its check.
  Checker(const View& view, std::vector<Problem>& out, std::vector<std::string>* waits = nullptr)
      : view_(view), out_(out), waits_(waits) {}

  void References(const md::SubgraphObject& obj) {
    const std::string& kind = obj.Kind.Val;
    const md::DefinitionClass& d = obj.Definition.Val;
    std::string name = TextOf(d.Name);
    std::string who = fmt::format("{} {}", kind, Quote(name));
    if (kind == "ObjectType") {
      if (const auto* list = ListOf(d.Fields_)) {
        for (const auto& f : *list) TypeRef(who, "field " + Quote(f.Name.Val), f.Type.Val);
      }
      Once(who, "field", names_of(ListOf(d.Fields_), [](const auto& f) { return f.Name.Val; }));
      if (const auto* maps = ListOf(d.DataConnectorTypeMapping)) {
        for (const auto& m : *maps) {
          if (!m.FieldMapping || m.FieldMapping.ValueIsNull() || !m.FieldMapping->Val) continue;
          for (const auto& [field, unused] : *m.FieldMapping->Val) {
            FieldRef(who, fmt::format("the field mapping for {} maps", Quote(m.DataConnectorName.Val)), field, true,
                     name);
          }
        }
      }
    } else if (kind == "TypePermissions") {
      std::string type = TextOf(d.TypeName);
      who = fmt::format("TypePermissions of {}", Quote(type));
      bool known = ObjectTypeOf(who, type);
      if (const auto* perms = ListOf(d.Permissions)) {
        for (const auto& p : *perms) {
          if (!p.Output || p.Output.ValueIsNull() || !p.Output->Val.AllowedFields.Val) continue;
          for (const auto& f : *p.Output->Val.AllowedFields.Val) {
            FieldRef(who, fmt::format("role {} allows", Quote(p.Role.Val)), f, known, type);
          }
          Once(who, fmt::format("role {} allows", Quote(p.Role.Val)), *p.Output->Val.AllowedFields.Val);
        }
      }
    } else if (kind == "Model") {
      std::string type = TextOf(d.ObjectType);
      bool known = ObjectTypeOf(who, type);
      if (const auto* list = ListOf(d.OrderableFields)) {
        for (const auto& o : *list) FieldRef(who, "orderable field", o.FieldName.Val, known, type);
      }
      Once(who, "orderable field", names_of(ListOf(d.OrderableFields), [](const auto& o) { return o.FieldName.Val; }));
      std::string filter = TextOf(d.FilterExpressionType);
      if (!filter.empty() && !view_.IsBoolExp(filter)) {
        Add(fmt::format("{}: filter type {} is not defined", who, Quote(filter)));
      }
      Arguments(who, d);
      if (d.Graphql && !d.Graphql.ValueIsNull()) {
        if (const auto* uniques = ListOf(d.Graphql->Val.SelectUniques)) {
          for (const auto& u : *uniques) {
            if (!u.UniqueIdentifier.Val) continue;
            for (const auto& f : *u.UniqueIdentifier.Val) {
              FieldRef(who, fmt::format("unique lookup {} names", Quote(u.QueryRootField.Val)), f, known, type);
            }
            Once(who, fmt::format("unique lookup {} names", Quote(u.QueryRootField.Val)), *u.UniqueIdentifier.Val);
          }
        }
      }
    } else if (kind == "ObjectBooleanExpressionType") {
      std::string type = TextOf(d.ObjectType);
      bool known = ObjectTypeOf(who, type);
      if (const auto* list = ListOf(d.ComparableFields)) {
        for (const auto& c : *list) FieldRef(who, "comparable field", c.FieldName.Val, known, type);
      }
      Once(who, "comparable field", names_of(ListOf(d.ComparableFields), [](const auto& c) { return c.FieldName.Val; }));
    } else if (kind == "Command") {
      TypeRef(who, "the output", TextOf(d.OutputType));
      Arguments(who, d);
    } else if (kind == "ModelPermissions") {
      std::string model = TextOf(d.ModelName);
      who = fmt::format("ModelPermissions of {}", Quote(model));
      if (!view_.IsModel(model)) {
        Wait(ModelKey(model));
        Add(fmt::format("{}: the Model is not defined", who));
        return;
      }
      const std::string type = view_.ModelType(model);
      bool known = view_.IsObjectType(type);
      if (!known) Wait(ObjectKey(type));
      for (const auto& p : ItemsOf(d.Permissions)) {
        if (!p.Select || p.Select.ValueIsNull()) continue;
        // The fields a role's filter compares are the Model's type's.
        for (const auto& f : FieldsComparedBy(p.Select->Val)) {
          if (known && !view_.HasField(type, f)) {
            Add(fmt::format("{}: the filter of role {} compares {}, which is not a field of ObjectType {}", who,
                            Quote(p.Role.Val), Quote(f), Quote(type)));
          }
        }
        Presets(who, p.Role.Val, ListOf(p.Select->Val.ArgumentPresets), "Model:" + model);
      }
    } else if (kind == "CommandPermissions") {
      std::string command = TextOf(d.CommandName);
      who = fmt::format("CommandPermissions of {}", Quote(command));
      if (!view_.IsCommand(command)) {
        Wait(CommandKey(command));
        Add(fmt::format("{}: the Command is not defined", who));
        return;
      }
      for (const auto& p : ItemsOf(d.Permissions)) {
        Presets(who, p.Role.Val, ListOf(p.ArgumentPresets), "Command:" + command);
      }
    } else if (kind == "DataConnectorScalarRepresentation") {
      std::string rep = TextOf(d.Representation);
      if (!rep.empty() && !IsBuiltinScalar(rep) && !view_.IsType(rep)) {
        Add(fmt::format("DataConnectorScalarRepresentation of {} of DataConnectorLink {}: the representation {} is "
                        "not defined",
                        Quote(TextOf(d.DataConnectorScalarType)), Quote(TextOf(d.DataConnectorName)), Quote(rep)));
      }
    }
  }

 private:
  void Add(std::string text) { out_.push_back(Problem{text, 1, text}); }
  void Wait(std::string key) {
    if (waits_) waits_->push_back(std::move(key));
  }

  // A list that names each item once (fields, list entries, arguments): every item named more
  // than once is a problem, counted by how often it stands there.
  void Once(const std::string& who, const std::string& what, const std::vector<std::string>& items) {
    std::map<std::string, int> seen;
    for (const auto& item : items) seen[item]++;
    for (const auto& [item, n] : seen) {
      if (n < 2) continue;
      out_.push_back(Problem{fmt::format("repeated {}: {} {}", who, what, item), n,
                             fmt::format("{}: {} {} is listed {} times", who, what, Quote(item), n)});
    }
  }

  template <class List, class Name>
  static std::vector<std::string> names_of(const List* list, Name name) {
    std::vector<std::string> out;
    if (list) {
      for (const auto& item : *list) out.push_back(name(item));
    }
    return out;
  }

  // Whether ObjectType `type` is defined; a problem when it is not.
  bool ObjectTypeOf(const std::string& who, const std::string& type) {
    if (view_.IsObjectType(type)) return true;
    Wait(ObjectKey(type));
    Add(fmt::format("{}: ObjectType {} is not defined", who, Quote(type)));
    return false;
  }

  void TypeRef(const std::string& who, const std::string& what, const std::string& ref) {
    std::string named = named_type(ref);
    if (named.empty() || IsBuiltinScalar(named) || view_.IsType(named)) return;
    Add(fmt::format("{}: {} has type {}, and {} is not defined", who, what, Quote(ref), Quote(named)));
  }

  // A field of ObjectType `type`, checked when the type is `known`.
  void FieldRef(const std::string& who, const std::string& what, const std::string& field, bool known,
                const std::string& type) {
    if (known && !view_.HasField(type, field)) {
      Add(fmt::format("{}: {} {} is not a field of ObjectType {}", who, what, Quote(field), Quote(type)));
    }
  }

  void Arguments(const std::string& who, const md::DefinitionClass& d) {
    if (const auto* args = ListOf(d.Arguments)) {
      for (const auto& a : *args) TypeRef(who, "argument " + Quote(a.Name.Val), a.Type.Val);
    }
    Once(who, "argument", names_of(ListOf(d.Arguments), [](const auto& a) { return a.Name.Val; }));
  }

  // A role's argument presets name arguments of the Model or Command (`entity`: "Model:Name").
  void Presets(const std::string& who, const std::string& role, const std::vector<md::ArgumentPreset>* presets,
               const std::string& entity) {
    if (!presets) return;
    for (const auto& preset : *presets) {
      if (view_.HasArgument(entity, preset.Argument.Val)) continue;
      Add(fmt::format("{}: role {} presets {}, which is not an argument of the {}", who, Quote(role),
                      Quote(preset.Argument.Val), entity.substr(0, entity.find(':'))));
    }
  }

  const View& view_;
  std::vector<Problem>& out_;
  std::vector<std::string>* waits_;
};

// The most times each problem occurs.
std::map<std::string, int> Counts(const std::vector<Problem>& problems) {
  std::map<std::string, int> had;
  for (const Problem& p : problems) had[p.key] = std::max(had[p.key], p.count);
  return had;
}

// The refusal of the problems of `after` that `had` does not have as many times; null when none.
Error Refusal(const std::map<std::string, int>& had, const std::vector<Problem>& after) {
  std::string found;
  for (const Problem& p : after) {
    auto it = had.find(p.key);
    if (it != had.end() && it->second >= p.count) continue;
    found += "\n  " + p.text;
  }
  if (found.empty()) return nullptr;
  return common::New("nothing was written: the metadata to write is not consistent:" + found);
}

}  // namespace

std::vector<std::string> FieldsComparedBy(const md::SelectPermission& select) {
  std::vector<std::string> names;
  if (select.Filter.Val) filter_fields(*select.Filter.Val, names);
  return names;
}

std::vector<Problem> Problems(const std::vector<const md::SubgraphObject*>& docs) {
  Tables tables;
  for (const md::SubgraphObject* obj : docs) tables.Add(*obj);
  std::vector<Problem> out;
  DefinitionProblems(tables, nullptr, out);
  View view(tables);
  Checker checker(view, out);
  for (const md::SubgraphObject* obj : docs) checker.References(*obj);
  return out;
}

Error CheckChanges(const std::vector<const md::SubgraphObject*>& before,
                   const std::vector<const md::SubgraphObject*>& after) {
  return Refusal(Counts(Problems(before)), Problems(after));
}

struct GrowingCheck::State {
  std::vector<const md::SubgraphObject*> docs;  // the subgraph so far, in order
  Tables tables;                                // of `docs`
  std::map<std::string, int> had;               // the problems of the subgraph as loaded
  // For each name not defined yet, the documents (by their place in `docs`) whose check its
  // definition would extend.
  std::map<std::string, std::set<size_t>> waiting;

  // The group the last Check accepted: its documents, the names it defines that documents may wait
  // for, and what its documents and those checked again wait for.
  struct Group {
    std::vector<const md::SubgraphObject*> docs;
    std::vector<std::string> defined;
    std::vector<std::pair<std::string, size_t>> waits;
  };
  std::optional<Group> accepted;
};

GrowingCheck::GrowingCheck(const std::vector<const md::SubgraphObject*>& before) : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.docs = before;
  for (const md::SubgraphObject* obj : before) s.tables.Add(*obj);
  std::vector<Problem> problems;
  DefinitionProblems(s.tables, nullptr, problems);
  View view(s.tables);
  std::vector<std::string> waits;
  Checker checker(view, problems, &waits);
  for (size_t i = 0; i < before.size(); ++i) {
    checker.References(*before[i]);
    for (auto& key : waits) s.waiting[std::move(key)].insert(i);
    waits.clear();
  }
  s.had = Counts(problems);
}

GrowingCheck::~GrowingCheck() = default;

Error GrowingCheck::Check(const std::vector<const md::SubgraphObject*>& docs) {
  State& s = *state_;
  s.accepted.reset();
  State::Group g;
  g.docs = docs;
  Tables group;
  for (const md::SubgraphObject* obj : docs) group.Add(*obj);
  std::vector<Problem> problems;
  DefinitionProblems(s.tables, &group, problems);
  // The documents so far whose check a name of the group extends, then the group's own, in the
  // order of the whole subgraph.
  for (const auto& [t, unused] : group.fields) g.defined.push_back(ObjectKey(t));
  for (const auto& m : group.models) g.defined.push_back(ModelKey(m));
  for (const auto& c : group.commands) g.defined.push_back(CommandKey(c));
  std::set<size_t> woken;
  for (const auto& key : g.defined) {
    auto it = s.waiting.find(key);
    if (it != s.waiting.end()) woken.insert(it->second.begin(), it->second.end());
  }
  View view(s.tables, &group);
  std::vector<std::string> waits;
  Checker checker(view, problems, &waits);
  auto check = [&](const md::SubgraphObject& obj, size_t at) {
    checker.References(obj);
    for (auto& key : waits) g.waits.emplace_back(std::move(key), at);
    waits.clear();
  };
  for (size_t i : woken) check(*s.docs[i], i);
  for (size_t i = 0; i < docs.size(); ++i) check(*docs[i], s.docs.size() + i);
  if (Error err = Refusal(s.had, problems)) return err;
  s.accepted = std::move(g);
  return nullptr;
}

void GrowingCheck::Keep() {
  State& s = *state_;
  if (!s.accepted) return;
  for (const md::SubgraphObject* obj : s.accepted->docs) {
    s.tables.Add(*obj);
    s.docs.push_back(obj);
  }
  // A document checked again waits for what it still lacks, a part of what it waited for.
  for (const auto& key : s.accepted->defined) s.waiting.erase(key);
  for (auto& [key, at] : s.accepted->waits) s.waiting[std::move(key)].insert(at);
  s.accepted.reset();
}

}  // namespace vyx::iterationcli
