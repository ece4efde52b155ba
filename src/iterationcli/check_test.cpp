/*
 * Feeds small YAML subgraphs to the consistency check and compares the problems or refusals that
 * come back. Text is decoded into documents, which are handed over as pointers, so the document
 * vectors have to outlive the calls that use them. The first tests look at the problems of one set
 * of documents, the next at the difference between two sets, and the last runs the growing check
 * beside the whole check and requires the same verdict and wording from both.
 */
#include "iterationcli/check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>

#include "pkg/types/types.h"
#include "platform/yaml/reader.h"

namespace vyx::iterationcli {
namespace {

using testing::HasSubstr;

// Splits the text into its YAML documents and decodes each into its own object. A document that
// fails to decode is recorded as a test failure but still appended, so the result keeps one object
// for each document, in the order of the text. That order matters where refusal texts are
// compared.
std::vector<md::SubgraphObject> Docs(const std::string& text) {
  auto nodes = platform::yaml::ReadAll(text);
  EXPECT_TRUE(nodes.ok());
  std::vector<md::SubgraphObject> out;
  for (const auto& n : *nodes) {
    md::SubgraphObject obj;
    EXPECT_EQ(pkg::types::FromYAML(*n, obj), nullptr);
    out.push_back(std::move(obj));
  }
  return out;
}

// The pointers lead into the vector's own elements: they hold only while that vector lives and
// does not grow. Take them after the last insertion.
std::vector<const md::SubgraphObject*> Ptrs(const std::vector<md::SubgraphObject>& docs) {
  std::vector<const md::SubgraphObject*> out;
  for (const auto& d : docs) out.push_back(&d);
  return out;
}

// Keeps only the wording of each problem, copied out, so a temporary from Docs may be passed
// directly. The keys and counts are tested through CheckChanges instead.
std::vector<std::string> Texts(const std::vector<md::SubgraphObject>& docs) {
  std::vector<std::string> out;
  for (const auto& p : Problems(Ptrs(docs))) out.push_back(p.text);
  return out;
}

// Taken alone, this type has exactly two problems: its field mapping names "name" although the
// fields are id and title, and title has the type Text, which nothing here defines. Tests that add
// a ScalarType Text remove the second one. Its input type name, AlbumInput, is there for other
// documents to clash with.
const char kAlbum[] =
    "kind: ObjectType\nversion: v1\ndefinition:\n  name: Album\n  fields:\n    - {name: id, type: Int!}\n"
    "    - {name: title, type: Text}\n  dataConnectorTypeMapping:\n    - dataConnectorName: db\n"
    "      dataConnectorObjectType: album\n      fieldMapping: {id: {column: {name: id}}, name: {column: {name: n}}}\n"
    "  graphql: {typeName: Album, inputTypeName: AlbumInput}\n";

TEST(ProblemsTest, NamesEveryKindOfInconsistency) {
  std::string text = std::string(kAlbum) +
                     "---\nkind: ScalarType\nversion: v1\ndefinition: {name: Text, graphql: {typeName: AlbumInput}}\n"
                     "---\nkind: TypePermissions\nversion: v1\ndefinition:\n  typeName: Album\n  permissions:\n"
                     "    - {role: admin, output: {allowedFields: [id, title, year]}}\n"
                     "---\nkind: Model\nversion: v1\ndefinition:\n  name: Albums\n  objectType: Album\n"
                     "  filterExpressionType: AlbumBoolExp\n  orderableFields: [{fieldName: year}]\n"
                     "  arguments: [{name: a, type: '[Missing!]'}]\n"
                     "  graphql:\n    selectMany: {queryRootField: albums}\n"
                     "    selectUniques: [{queryRootField: albums, uniqueIdentifier: [album_id]}]\n"
                     "    orderByExpressionType: Int\n"
                     "---\nkind: ObjectBooleanExpressionType\nversion: v1\ndefinition:\n  name: Filter\n"
                     "  objectType: Nope\n  comparableFields: [{fieldName: id}]\n  graphql: {typeName: Filter}\n"
                     "---\nkind: ModelPermissions\nversion: v1\ndefinition: {modelName: Gone, permissions: []}\n"
                     "---\nkind: Command\nversion: v1\ndefinition:\n  name: Login\n  outputType: Token\n"
                     "  graphql: {rootFieldName: albums, rootFieldKind: Mutation}\n"
                     "---\nkind: CommandPermissions\nversion: v1\ndefinition: {commandName: Login, permissions: []}\n"
                     "---\nkind: CommandPermissions\nversion: v1\ndefinition: {commandName: Login, permissions: []}\n";
  // The list is exact, so it also pins what is not reported. The Filter type compares "id" on the
  // undefined type Nope, and only the missing type is named, since fields are checked against
  // known types only. A single definition is enough to clash with a built-in name: "Int" counts 2
  // with one order-by type. The two permissions of Login are counted by their shared identity, and
  // "[Missing!]" is looked up as Missing once brackets and marks are stripped.
  EXPECT_THAT(
      Texts(Docs(text)),
      testing::UnorderedElementsAre(
          "GraphQL type \"AlbumInput\" is defined 2 times: the input type of ObjectType \"Album\", the GraphQL type of "
          "ScalarType \"Text\"",
          "GraphQL type \"Int\" is defined 2 times: the built-in GraphQL type, the order-by type of Model \"Albums\"",
          "Query root field \"albums\" is defined 2 times: the list root field of Model \"Albums\", a unique lookup "
          "of Model \"Albums\"",
          "CommandPermissions:Login is defined 2 times",
          "ObjectType \"Album\": the field mapping for \"db\" maps \"name\" is not a field of ObjectType \"Album\"",
          "TypePermissions of \"Album\": role \"admin\" allows \"year\" is not a field of ObjectType \"Album\"",
          "Model \"Albums\": orderable field \"year\" is not a field of ObjectType \"Album\"",
          "Model \"Albums\": filter type \"AlbumBoolExp\" is not defined",
          "Model \"Albums\": argument \"a\" has type \"[Missing!]\", and \"Missing\" is not defined",
          "Model \"Albums\": unique lookup \"albums\" names \"album_id\" is not a field of ObjectType \"Album\"",
          "ObjectBooleanExpressionType \"Filter\": ObjectType \"Nope\" is not defined",
          "ModelPermissions of \"Gone\": the Model is not defined",
          "Command \"Login\": the output has type \"Token\", and \"Token\" is not defined"));
  // The Mutation field of the same name is another space; a consistent set has no problem.
  EXPECT_THAT(Texts(Docs(kAlbum)), testing::UnorderedElementsAre(testing::HasSubstr("maps \"name\""),
                                                                 testing::HasSubstr("\"Text\" is not defined")));
}

// The user's filter is walked through "and" and "not", which yields id and year; only year is
// missing from Album. The predicate under "relationship" is about another type, so "nope" must not
// appear, and the admin's null filter compares nothing. The checks use Contains because the two
// problems of the Album document are reported as well.
TEST(ProblemsTest, ARolesFilterComparesFieldsOfTheModelsType) {
  std::string text = std::string(kAlbum) +
                     "---\nkind: Model\nversion: v1\ndefinition:\n  name: Albums\n  objectType: Album\n"
                     "---\nkind: ModelPermissions\nversion: v1\ndefinition:\n  modelName: Albums\n  permissions:\n"
                     "    - role: admin\n      select:\n        filter: null\n"
                     "    - role: user\n      select:\n        filter:\n          and:\n"
                     "            - fieldComparison: {field: id, operator: _eq, value: {sessionVariable: x-user}}\n"
                     "            - not: {fieldIsNull: {field: year}}\n"
                     "            - relationship: {name: artist, predicate: {fieldIsNull: {field: nope}}}\n";
  auto texts = Texts(Docs(text));
  EXPECT_THAT(texts, testing::Contains("ModelPermissions of \"Albums\": the filter of role \"user\" compares \"year\", "
                                       "which is not a field of ObjectType \"Album\""));
  EXPECT_THAT(texts, testing::Not(testing::Contains(HasSubstr("\"id\""))));
  EXPECT_THAT(texts, testing::Not(testing::Contains(HasSubstr("nope"))));
}

// Each side has one preset that names a declared argument and one that does not. Arguments are
// looked up under the kind and name together, "Model:Albums" or "Command:Login", and the kind is
// also what ends the message. Every type is defined here, so the two stray presets are the only
// problems.
TEST(ProblemsTest, ARolesPresetsNameArgumentsOfItsModelOrCommand) {
  const char text[] =
      "kind: ScalarType\nversion: v1\ndefinition: {name: Text, graphql: {typeName: Text}}\n"
      "---\nkind: ObjectType\nversion: v1\ndefinition:\n  name: Album\n  fields: [{name: id, type: Text}]\n"
      "---\nkind: Model\nversion: v1\ndefinition:\n  name: Albums\n  objectType: Album\n"
      "  arguments: [{name: country, type: Text}]\n"
      "---\nkind: ModelPermissions\nversion: v1\ndefinition:\n  modelName: Albums\n  permissions:\n"
      "    - role: user\n      select:\n        filter: null\n        argumentPresets:\n"
      "          - {argument: country, value: {literal: NO}}\n          - {argument: year, value: {literal: 1}}\n"
      "---\nkind: Command\nversion: v1\ndefinition:\n  name: Login\n  outputType: Text\n"
      "  arguments: [{name: user, type: Text}]\n"
      "---\nkind: CommandPermissions\nversion: v1\ndefinition:\n  commandName: Login\n  permissions:\n"
      "    - role: user\n      allowExecution: true\n      argumentPresets:\n"
      "        - {argument: user, value: {sessionVariable: x-user}}\n"
      "        - {argument: who, value: {sessionVariable: x-user}}\n";
  EXPECT_THAT(Texts(Docs(text)),
              testing::UnorderedElementsAre(
                  "ModelPermissions of \"Albums\": role \"user\" presets \"year\", which is not an argument of the "
                  "Model",
                  "CommandPermissions of \"Login\": role \"user\" presets \"who\", which is not an argument of the "
                  "Command"));
}

TEST(CheckChangesTest, RefusesOnlyWhatTheChangeBrings) {
  auto before = Docs(std::string(kAlbum) +
                     "---\nkind: ScalarType\nversion: v1\ndefinition: {name: Text, graphql: {typeName: AlbumInput}}\n");
  // The clash and the stray mapping were there before: not the change's to refuse.
  EXPECT_EQ(CheckChanges(Ptrs(before), Ptrs(before)), nullptr);

  // A copy of the documents extended with new ones, as a write would leave the subgraph. Pointers
  // are taken from it only after the insertion, which may move its elements.
  auto after = before;
  auto more = Docs(
      "kind: ObjectType\nversion: v1\ndefinition:\n  name: Other\n  fields: [{name: x, type: Int}]\n"
      "  graphql: {typeName: AlbumInput, inputTypeName: OtherInput}\n"
      "---\nkind: TypePermissions\nversion: v1\ndefinition:\n  typeName: Other\n  permissions:\n"
      "    - {role: admin, output: {allowedFields: [x, y]}}\n");
  after.insert(after.end(), more.begin(), more.end());
  Error err = CheckChanges(Ptrs(before), Ptrs(after));
  // The problem of AlbumInput has the same key before and after, but its count rises from 2 to 3,
  // which is what makes it refusable. Wording alone would not do for this comparison, because the
  // text contains the count.
  ASSERT_NE(err, nullptr);
  std::string text = common::TextOf(err);
  EXPECT_THAT(text, HasSubstr("nothing was written: the metadata to write is not consistent:"));
  // A third definition of a name defined twice already is new.
  EXPECT_THAT(text, HasSubstr("GraphQL type \"AlbumInput\" is defined 3 times"));
  // The problem of a reference uses its own text as key and counts 1. This one is absent before,
  // so it is refused, while the stray mapping of "name" has an equal key and count on both sides
  // and is left out.
  EXPECT_THAT(text, HasSubstr("role \"admin\" allows \"y\" is not a field of ObjectType \"Other\""));
  EXPECT_THAT(text, testing::Not(HasSubstr("maps \"name\"")));
}

// Each group of new documents gets from the growing check what the whole check gives the subgraph
// with the groups accepted before it and the group; a refused group is not kept.
TEST(GrowingCheckTest, GivesEachGroupTheVerdictOfTheWholeCheck) {
  // Consistent alone, since Int is built in. Added to a subgraph, it wakes the documents that wait
  // for "object:T", whose fields can then be checked for the first time.
  const std::string type_t =
      "kind: ObjectType\nversion: v1\ndefinition:\n  name: T\n  fields: [{name: id, type: Int}]\n"
      "  graphql: {typeName: T, inputTypeName: TInput}\n";
  // Not consistent alone: it needs T from the subgraph or from its own group. It wakes permissions
  // that wait for "model:M", and its object type decides which fields their filters may compare.
  const std::string model_m =
      "kind: Model\nversion: v1\ndefinition:\n  name: M\n  objectType: T\n"
      "  graphql: {selectMany: {queryRootField: m}}\n";
  // Consistent alone, with "a" as its only argument, so a waiting preset of "b" becomes a problem
  // as soon as this command is defined.
  const std::string command_c =
      "kind: Command\nversion: v1\ndefinition:\n  name: C\n  outputType: Int\n  arguments: [{name: a, type: Int}]\n"
      "  graphql: {rootFieldName: c, rootFieldKind: Query}\n";
  // Several cases refuse a group that has no fault of its own. Permissions that allow id and
  // secret on an undefined T have one problem at first, the missing type; defining T makes
  // "secret" checkable, and that problem is new. In the case where the Model's type comes later,
  // both the Model and its permissions wait for T, so the unrelated scalar passes and type_t is
  // refused for the filter on "gone". Groups that follow a refused one show that it left nothing
  // behind.
  struct Case {
    std::string name;
    std::string before;
    std::vector<std::string> groups;
    std::vector<bool> accepted;  // the verdict the whole check gives each group
  } cases[] = {
      {"a name the subgraph defines",
       type_t,
       {"kind: ScalarType\nversion: v1\ndefinition: {name: S, graphql: {typeName: TInput}}\n"},
       {false}},
      {"a name an earlier group defines, and a refused group is not kept",
       "",
       {type_t, "kind: ScalarType\nversion: v1\ndefinition: {name: S, graphql: {typeName: T}}\n",
        "kind: ScalarType\nversion: v1\ndefinition: {name: S, graphql: {typeName: S}}\n"},
       {true, false, true}},
      {"permissions that wait for their type allow a field it lacks",
       "kind: TypePermissions\nversion: v1\ndefinition:\n  typeName: T\n  permissions:\n"
       "    - {role: admin, output: {allowedFields: [id, secret]}}\n",
       {type_t},
       {false}},
      {"permissions that wait for their type allow only its fields",
       "kind: TypePermissions\nversion: v1\ndefinition:\n  typeName: T\n  permissions:\n"
       "    - {role: admin, output: {allowedFields: [id]}}\n",
       {type_t},
       {true}},
      {"a filter that waits for its Model compares a field its type lacks",
       type_t + "---\nkind: ModelPermissions\nversion: v1\ndefinition:\n  modelName: M\n  permissions:\n"
                "    - role: user\n      select:\n        filter: {fieldIsNull: {field: gone}}\n",
       {model_m},
       {false}},
      {"a filter whose Model's type comes in a later group",
       model_m + "---\nkind: ModelPermissions\nversion: v1\ndefinition:\n  modelName: M\n  permissions:\n"
                 "    - role: user\n      select:\n        filter: {fieldIsNull: {field: gone}}\n",
       {"kind: ScalarType\nversion: v1\ndefinition: {name: S, graphql: {typeName: S}}\n", type_t},
       {true, false}},
      {"a filter that waits for its Model, which comes after its type",
       "kind: ModelPermissions\nversion: v1\ndefinition:\n  modelName: M\n  permissions:\n"
       "    - role: user\n      select:\n        filter: {fieldIsNull: {field: gone}}\n",
       {model_m, type_t, model_m},
       {false, true, false}},
      {"presets that wait for their Command name an argument it lacks",
       "kind: CommandPermissions\nversion: v1\ndefinition:\n  commandName: C\n  permissions:\n"
       "    - role: user\n      allowExecution: true\n      argumentPresets: [{argument: b, value: {literal: 1}}]\n",
       {command_c},
       {false}},
      {"a second document of what the subgraph has one of",
       "kind: TypePermissions\nversion: v1\ndefinition: {typeName: T, permissions: []}\n",
       {type_t + "---\nkind: TypePermissions\nversion: v1\ndefinition: {typeName: T, permissions: []}\n"},
       {false}},
      {"the group's own references and lists",
       "",
       {"kind: Model\nversion: v1\ndefinition:\n  name: M\n  objectType: Nope\n",
        type_t + "---\nkind: ObjectBooleanExpressionType\nversion: v1\ndefinition:\n  name: B\n  objectType: T\n"
                 "  comparableFields: [{fieldName: id}, {fieldName: id}]\n  graphql: {typeName: B}\n",
        type_t},
       {false, false, true}},
      {"what the user's documents already had is not refused",
       "kind: ScalarType\nversion: v1\ndefinition: {name: A, graphql: {typeName: Dup}}\n"
       "---\nkind: ScalarType\nversion: v1\ndefinition: {name: B, graphql: {typeName: Dup}}\n"
       "---\nkind: TypePermissions\nversion: v1\ndefinition:\n  typeName: Gone\n  permissions:\n"
       "    - {role: admin, output: {allowedFields: [x]}}\n",
       {type_t, "kind: ScalarType\nversion: v1\ndefinition: {name: C, graphql: {typeName: Dup}}\n"},
       {true, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.groups.size(), c.accepted.size());
    // An empty string stands for a subgraph without documents and skips the YAML reader. The
    // vector has to last for the whole case, as the growing check and so_far both point into it.
    const auto before = c.before.empty() ? std::vector<md::SubgraphObject>{} : Docs(c.before);
    // Accepted documents are pointed to by the check and by so_far until the case ends, so the
    // groups are held outside the inner loop.
    std::deque<std::vector<md::SubgraphObject>> groups;  // the documents stay where they are
    GrowingCheck check(Ptrs(before));
    std::vector<const md::SubgraphObject*> so_far = Ptrs(before);
    for (size_t i = 0; i < c.groups.size(); ++i) {
      SCOPED_TRACE(i);
      const auto& group = groups.emplace_back(Docs(c.groups[i]));
      std::vector<const md::SubgraphObject*> after = so_far;
      for (const auto& d : group) after.push_back(&d);
      // The baseline is the subgraph as first loaded, not so_far, just as the growing check counts
      // the existing problems once, in its constructor. Only the second argument grows, by the
      // groups accepted so far and the one under test.
      Error whole = CheckChanges(Ptrs(before), after);
      Error growing = check.Check(Ptrs(group));
      // The table is compared with the whole check and the growing check with the whole check, so
      // a failure shows whether the expectation or the incremental path is off.
      EXPECT_EQ(whole == nullptr, c.accepted[i]) << (whole ? common::TextOf(whole) : "");
      EXPECT_EQ(growing == nullptr, whole == nullptr) << (growing ? common::TextOf(growing) : "");
      // Equal texts require the same problems in the same order. The growing check therefore
      // visits the woken documents by their place in the subgraph, and the group's own after them.
      if (whole && growing) {
        EXPECT_EQ(common::TextOf(growing), common::TextOf(whole));
      }
      if (!growing) so_far = after;
      // Called after a refusal too, on purpose: Check clears the accepted group before it starts,
      // so Keep then finds nothing to add. If a refused group were kept, later verdicts would
      // drift from those on so_far, which grows only on acceptance.
      check.Keep();
    }
  }
}

}  // namespace
}  // namespace vyx::iterationcli
