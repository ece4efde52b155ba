#include "iterationcli/check.h"

#include <fmt/format.h>

#include <map>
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

class Checker {
 public:
  explicit Checker(const std::vector<const md::SubgraphObject*>& docs) : docs_(docs) {
    for (const md::SubgraphObject* obj : docs_) {
      const std::string& kind = obj->Kind.Val;
      const md::DefinitionClass& d = obj->Definition.Val;
      std::string name = TextOf(d.Name);
      if (kind == "ObjectType") {
        auto& fields = fields_[name];
        if (const auto* list = ListOf(d.Fields_)) {
          for (const auto& f : *list) fields.insert(f.Name.Val);
        }
      }
      if (kind == "ObjectType" || kind == "ScalarType") types_.insert(name);
      if (kind == "ObjectBooleanExpressionType") bool_exps_.insert(name);
      if (kind == "Model") {
        models_.insert(name);
        model_types_.emplace(name, TextOf(d.ObjectType));
      }
      if (kind == "Command") commands_.insert(name);
      if (kind == "Model" || kind == "Command") {
        auto& args = arguments_[kind + ":" + name];
        if (const auto* list = ListOf(d.Arguments)) {
          for (const auto& a : *list) args.insert(a.Name.Val);
        }
      }
    }
  }

  std::vector<Problem> Run() {
    Definitions();
    for (const md::SubgraphObject* obj : docs_) References(*obj);
    return std::move(out_);
  }

 private:
  void Add(std::string text) { out_.push_back(Problem{text, 1, text}); }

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

  void Definitions() {
    std::map<std::pair<Space, std::string>, std::vector<std::string>> defs;
    std::map<std::string, int> identities;
    for (const md::SubgraphObject* obj : docs_) {
      for (Definition& d : DefinitionsOf(*obj)) defs[{d.space, d.name}].push_back(std::move(d.what));
      const std::string& kind = obj->Kind.Val;
      if (kind == "TypePermissions" || kind == "ModelPermissions" || kind == "CommandPermissions" ||
          kind == "DataConnectorScalarRepresentation") {
        std::string id = Identity(*obj);
        if (!id.empty()) identities[id]++;
      }
    }
    for (auto& [key, whats] : defs) {
      if (key.first == Space::GraphQLType && IsReservedTypeName(key.second)) {
        whats.insert(whats.begin(), "the built-in GraphQL type");
      }
      if (whats.size() < 2) continue;
      std::string list;
      for (const auto& w : whats) list += (list.empty() ? "" : ", ") + w;
      std::string text = fmt::format("{} {} is defined {} times: {}", SpaceName(key.first), Quote(key.second),
                                     whats.size(), list);
      out_.push_back(Problem{fmt::format("defined {} {}", SpaceName(key.first), key.second),
                             static_cast<int>(whats.size()), text});
    }
    for (const auto& [id, n] : identities) {
      if (n < 2) continue;
      out_.push_back(Problem{"document " + id, n, fmt::format("{} is defined {} times", id, n)});
    }
  }

  // The fields of ObjectType `type`, or null (with a problem added) when no ObjectType has that name.
  const std::set<std::string>* FieldsOf(const std::string& who, const std::string& type) {
    auto it = fields_.find(type);
    if (it != fields_.end()) return &it->second;
    Add(fmt::format("{}: ObjectType {} is not defined", who, Quote(type)));
    return nullptr;
  }

  void TypeRef(const std::string& who, const std::string& what, const std::string& ref) {
    std::string named = named_type(ref);
    if (named.empty() || IsBuiltinScalar(named) || types_.count(named)) return;
    Add(fmt::format("{}: {} has type {}, and {} is not defined", who, what, Quote(ref), Quote(named)));
  }

  void FieldRef(const std::string& who, const std::string& what, const std::string& field,
                const std::set<std::string>* fields, const std::string& type) {
    if (fields && !fields->count(field)) {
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
    const std::set<std::string>& args = arguments_[entity];
    for (const auto& preset : *presets) {
      if (args.count(preset.Argument.Val)) continue;
      Add(fmt::format("{}: role {} presets {}, which is not an argument of the {}", who, Quote(role),
                      Quote(preset.Argument.Val), entity.substr(0, entity.find(':'))));
    }
  }

  void References(const md::SubgraphObject& obj) {
    const std::string& kind = obj.Kind.Val;
    const md::DefinitionClass& d = obj.Definition.Val;
    std::string name = TextOf(d.Name);
    std::string who = fmt::format("{} {}", kind, Quote(name));
    if (kind == "ObjectType") {
      const std::set<std::string>& fields = fields_[name];
      if (const auto* list = ListOf(d.Fields_)) {
        for (const auto& f : *list) TypeRef(who, "field " + Quote(f.Name.Val), f.Type.Val);
      }
      Once(who, "field", names_of(ListOf(d.Fields_), [](const auto& f) { return f.Name.Val; }));
      if (const auto* maps = ListOf(d.DataConnectorTypeMapping)) {
        for (const auto& m : *maps) {
          if (!m.FieldMapping || m.FieldMapping.ValueIsNull() || !m.FieldMapping->Val) continue;
          for (const auto& [field, unused] : *m.FieldMapping->Val) {
            FieldRef(who, fmt::format("the field mapping for {} maps", Quote(m.DataConnectorName.Val)), field, &fields,
                     name);
          }
        }
      }
    } else if (kind == "TypePermissions") {
      std::string type = TextOf(d.TypeName);
      who = fmt::format("TypePermissions of {}", Quote(type));
      const auto* fields = FieldsOf(who, type);
      if (const auto* perms = ListOf(d.Permissions)) {
        for (const auto& p : *perms) {
          if (!p.Output || p.Output.ValueIsNull() || !p.Output->Val.AllowedFields.Val) continue;
          for (const auto& f : *p.Output->Val.AllowedFields.Val) {
            FieldRef(who, fmt::format("role {} allows", Quote(p.Role.Val)), f, fields, type);
          }
          Once(who, fmt::format("role {} allows", Quote(p.Role.Val)), *p.Output->Val.AllowedFields.Val);
        }
      }
    } else if (kind == "Model") {
      std::string type = TextOf(d.ObjectType);
      const auto* fields = FieldsOf(who, type);
      if (const auto* list = ListOf(d.OrderableFields)) {
        for (const auto& o : *list) FieldRef(who, "orderable field", o.FieldName.Val, fields, type);
      }
      Once(who, "orderable field", names_of(ListOf(d.OrderableFields), [](const auto& o) { return o.FieldName.Val; }));
      std::string filter = TextOf(d.FilterExpressionType);
      if (!filter.empty() && !bool_exps_.count(filter)) {
        Add(fmt::format("{}: filter type {} is not defined", who, Quote(filter)));
      }
      Arguments(who, d);
      if (d.Graphql && !d.Graphql.ValueIsNull()) {
        if (const auto* uniques = ListOf(d.Graphql->Val.SelectUniques)) {
          for (const auto& u : *uniques) {
            if (!u.UniqueIdentifier.Val) continue;
            for (const auto& f : *u.UniqueIdentifier.Val) {
              FieldRef(who, fmt::format("unique lookup {} names", Quote(u.QueryRootField.Val)), f, fields, type);
            }
            Once(who, fmt::format("unique lookup {} names", Quote(u.QueryRootField.Val)), *u.UniqueIdentifier.Val);
          }
        }
      }
    } else if (kind == "ObjectBooleanExpressionType") {
      std::string type = TextOf(d.ObjectType);
      const auto* fields = FieldsOf(who, type);
      if (const auto* list = ListOf(d.ComparableFields)) {
        for (const auto& c : *list) FieldRef(who, "comparable field", c.FieldName.Val, fields, type);
      }
      Once(who, "comparable field", names_of(ListOf(d.ComparableFields), [](const auto& c) { return c.FieldName.Val; }));
    } else if (kind == "Command") {
      TypeRef(who, "the output", TextOf(d.OutputType));
      Arguments(who, d);
    } else if (kind == "ModelPermissions") {
      std::string model = TextOf(d.ModelName);
      who = fmt::format("ModelPermissions of {}", Quote(model));
      if (!models_.count(model)) {
        Add(fmt::format("{}: the Model is not defined", who));
        return;
      }
      const std::string& type = model_types_[model];
      auto known = fields_.find(type);
      const std::set<std::string>* fields = known == fields_.end() ? nullptr : &known->second;
      for (const auto& p : ItemsOf(d.Permissions)) {
        if (!p.Select || p.Select.ValueIsNull()) continue;
        // The fields a role's filter compares are the Model's type's.
        for (const auto& f : FieldsComparedBy(p.Select->Val)) {
          if (fields && !fields->count(f)) {
            Add(fmt::format("{}: the filter of role {} compares {}, which is not a field of ObjectType {}", who,
                            Quote(p.Role.Val), Quote(f), Quote(type)));
          }
        }
        Presets(who, p.Role.Val, ListOf(p.Select->Val.ArgumentPresets), "Model:" + model);
      }
    } else if (kind == "CommandPermissions") {
      std::string command = TextOf(d.CommandName);
      who = fmt::format("CommandPermissions of {}", Quote(command));
      if (!commands_.count(command)) {
        Add(fmt::format("{}: the Command is not defined", who));
        return;
      }
      for (const auto& p : ItemsOf(d.Permissions)) {
        Presets(who, p.Role.Val, ListOf(p.ArgumentPresets), "Command:" + command);
      }
    } else if (kind == "DataConnectorScalarRepresentation") {
      std::string rep = TextOf(d.Representation);
      if (!rep.empty() && !IsBuiltinScalar(rep) && !types_.count(rep)) {
        Add(fmt::format("DataConnectorScalarRepresentation of {} of DataConnectorLink {}: the representation {} is "
                        "not defined",
                        Quote(TextOf(d.DataConnectorScalarType)), Quote(TextOf(d.DataConnectorName)), Quote(rep)));
      }
    }
  }

  const std::vector<const md::SubgraphObject*>& docs_;
  std::map<std::string, std::set<std::string>> fields_;
  std::set<std::string> types_, bool_exps_, models_, commands_;
  std::map<std::string, std::string> model_types_;  // the ObjectType of each Model
  std::map<std::string, std::set<std::string>> arguments_;  // of each Model and Command ("Model:Name")
  std::vector<Problem> out_;
};

}  // namespace

std::vector<std::string> FieldsComparedBy(const md::SelectPermission& select) {
  std::vector<std::string> names;
  if (select.Filter.Val) filter_fields(*select.Filter.Val, names);
  return names;
}

std::vector<Problem> Problems(const std::vector<const md::SubgraphObject*>& docs) { return Checker(docs).Run(); }

Error CheckChanges(const std::vector<const md::SubgraphObject*>& before,
                   const std::vector<const md::SubgraphObject*>& after) {
  std::map<std::string, int> had;
  for (const Problem& p : Problems(before)) had[p.key] = std::max(had[p.key], p.count);
  std::string found;
  for (const Problem& p : Problems(after)) {
    auto it = had.find(p.key);
    if (it != had.end() && it->second >= p.count) continue;
    found += "\n  " + p.text;
  }
  if (found.empty()) return nullptr;
  return common::New("nothing was written: the metadata to write is not consistent:" + found);
}

}  // namespace vyx::iterationcli
