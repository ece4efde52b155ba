/*
 * Tests the metadata documents by comparing the exact YAML or JSON text they produce, so key
 * order, empty values and omitted keys are all part of what is checked. ReadYAML, WriteYAML and
 * WriteJSON carry most tests: a document is read into a record, inspected and written again. Later
 * tests cover the kind tables, casts between the envelope and typed records, and equality. Two
 * distinctions run through them: absent against empty, and YAML, which keeps positions and
 * comments, against JSON, which drops them.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "common/metadata/cli_manifest/supergraph_manifest.h"
#include "common/metadata/objects.h"
#include "platform/yaml/emitter.h"
#include "platform/yaml/reader.h"

namespace vyx::common::metadata {
namespace {

using pkg::types::FromJSON;
using pkg::types::ToJSON;

// Reads the first document of the text into a new T. Without err_out a read error fails the test;
// with it the error is handed to the caller, who must check it, and whatever was read before or
// beside the error is still returned.
template <class T>
T ReadYAML(const std::string& text, Error* err_out = nullptr) {
  T out;
  auto docs = platform::yaml::ReadAll(text);
  // EXPECT is used because ASSERT returns without a value and so cannot stand in a function that
  // returns T. The failure is therefore tested again below before docs is dereferenced.
  EXPECT_TRUE(docs.ok()) << TextOf(docs.error());
  if (!docs.ok() || docs->empty()) return out;
  Error err = pkg::types::FromYAML(*(*docs)[0], out);
  if (err_out) {
    *err_out = err;
  } else {
    EXPECT_EQ(err, nullptr) << TextOf(err);
  }
  return out;
}

// A failure comes back as text starting with "ERROR: ", so the comparison in the calling test
// fails and shows the reason, and no failed Result is dereferenced.
template <class T>
std::string WriteYAML(const T& v) {
  auto n = pkg::types::ToYAML(v);
  if (!n.ok()) return "ERROR: " + TextOf(n.error());
  auto s = platform::yaml::Emit(**n);
  if (!s.ok()) return "ERROR: " + TextOf(s.error());
  return *s;
}

// Reports failure as text in the same way as WriteYAML, which lets it be used directly inside an
// expectation.
template <class T>
std::string WriteJSON(const T& v) {
  auto s = ToJSON(v);
  if (!s.ok()) return "ERROR: " + TextOf(s.error());
  return *s;
}

// ---------------------------------------------------------------------------------------------
// Documents as first written

TEST(FirstWritten, DocumentsHaveTheirFixedForm) {
  // Each case compares a whole document. The link shows never-set maps as {} and never-set lists
  // as [], while its unset headers have no key at all. In the cloud manifest the variables are
  // passed with URI first and come out sorted, and the empty value of A_FIRST is still written.
  // The endpoints manifest writes its empty endpoint value for the same reason: it was set.
  struct Case {
    const char* name;
    std::string yaml;
    const char* want;
  } cases[] = {
      {"link", WriteYAML(NewDataConnectorLinkForManifest("mydb")),
       "kind: DataConnectorLink\nversion: v1\ndefinition:\n  name: mydb\n  url:\n    Fn::ManifestRef: mydb\n"
       "  schema:\n    version: v0.1\n    schema:\n      scalar_types: {}\n      object_types: {}\n"
       "      collections: []\n      functions: []\n      procedures: []\n    capabilities:\n"
       "      version: \"\"\n      capabilities:\n        query: {}\n        mutation: {}\n"},
      {"cloud manifest",
       WriteYAML(*NewCloudConnectorManifest("mydb", "zorvin/postgres:v1.0.0",
                                            {{"URI", "postgres://"}, {"A_FIRST", ""}}, "base")),
       "kind: ConnectorManifest\nversion: v1\nspec:\n  supergraphManifests:\n    - base\ndefinition:\n"
       "  name: mydb\n  type: cloud\n  connector:\n    type: hub\n    name: zorvin/postgres:v1.0.0\n"
       "  deployments:\n    - context: .\n      env:\n        A_FIRST:\n          value: \"\"\n"
       "        URI:\n          value: postgres://\n"},
      {"endpoints manifest", WriteYAML(*NewEndpointConnectorManifest("ep", "staging")),
       "kind: ConnectorManifest\nversion: v1\nspec:\n  supergraphManifests:\n    - staging\ndefinition:\n"
       "  name: ep\n  type: endpoints\n  deployments:\n    - endpoint:\n        value: \"\"\n"},
      {"auth config", WriteYAML(NewScaffoldAuthConfig("http://localhost:3050/validate-request")),
       "kind: AuthConfig\nversion: v1\ndefinition:\n  allowRoleEmulationBy: admin\n  mode:\n    webhook:\n"
       "      url: http://localhost:3050/validate-request\n      method: Post\n"},
      {"compatibility config", WriteYAML(NewScaffoldCompatibilityConfig("2024-06-01")),
       "kind: CompatibilityConfig\ndate: \"2024-06-01\"\n"},
      {"supergraph manifest", WriteYAML(cli_manifest::NewSupergraphManifest("base", "base.env.yaml")),
       "kind: SupergraphManifest\nversion: v1\ndefinition:\n  name: base\n  envfile: base.env.yaml\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.yaml, c.want) << c.name;
}

TEST(FirstWritten, GraphqlConfigAndJSONForms) {
  // The adjacent raw strings join into one line of text, so a change in the order of any Fields()
  // tuple on the way down shows up here.
  EXPECT_EQ(WriteJSON(NewScaffoldGraphqlConfig()),
            R"({"kind":"GraphqlConfig","version":"v1","definition":{"query":{"rootOperationTypeName":"Query",)"
            R"("argumentsInput":{"fieldName":"args"},"limitInput":{"fieldName":"limit"},)"
            R"("offsetInput":{"fieldName":"offset"},"filterInput":{"fieldName":"where","operatorNames":)"
            R"({"and":"_and","or":"_or","not":"_not","isNull":"_is_null"}},"orderByInput":{"fieldName":"order_by",)"
            R"("enumDirectionValues":{"asc":"Asc","desc":"Desc"},"enumTypeNames":[{"directions":["Asc","Desc"],)"
            R"("typeName":"OrderBy"}]}},"mutation":{"rootOperationTypeName":"Mutation"}}})");
  // A required map never set is null in JSON; the capabilities records are written whole.
  EXPECT_EQ(WriteJSON(NewDataConnectorLinkForManifest("db")),
            R"({"kind":"DataConnectorLink","version":"v1","definition":{"name":"db","url":{"Fn::ManifestRef":"db"},)"
            R"("schema":{"version":"v0.1","schema":{"scalar_types":null,"object_types":null,"collections":null,)"
            R"("functions":null,"procedures":null},"capabilities":{"version":"","capabilities":{"query":{},)"
            R"("mutation":{}}}}}})");
  // Only the shape can be checked, since the value changes every day. MatchesRegex must match the
  // whole string, so extra characters would fail.
  EXPECT_THAT(TodayUTC(), testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}"));
}

// ---------------------------------------------------------------------------------------------
// Data connector links

TEST(DataConnectorLinkDoc, UrlFormsAndHeadersRoundTrip) {
  // The outputs differ from the inputs on purpose. Keys come out in Fields() order, so singleUrl
  // moves ahead of Fn::ManifestRef, and required parts missing from the input, such as the schema
  // and capabilities, are added in their empty form. In the second case the missing kind and
  // version become empty strings, and the null headers leave no key.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      // both singleUrl and the reference are kept; a value comment survives
      {"kind: DataConnectorLink\nversion: v1\ndefinition:\n  name: db # the link\n  url:\n"
       "    Fn::ManifestRef: db\n    singleUrl:\n      value: http://a\n",
       "kind: DataConnectorLink\nversion: v1\ndefinition:\n  name: db # the link\n  url:\n    singleUrl:\n"
       "      value: http://a\n    Fn::ManifestRef: db\n  schema:\n    version: \"\"\n    schema:\n"
       "      scalar_types: {}\n      object_types: {}\n      collections: []\n      functions: []\n"
       "      procedures: []\n    capabilities:\n      version: \"\"\n      capabilities:\n        query: {}\n"
       "        mutation: {}\n"},
      // no URL key at all, headers null, a differently cased reference key dropped
      {"definition:\n  name: x\n  url:\n    fn::manifestref: y\n  headers: null\n  schema:\n    version: v9\n",
       "kind: \"\"\nversion: \"\"\ndefinition:\n  name: x\n  url: {}\n  schema:\n    version: v9\n    schema:\n"
       "      scalar_types: {}\n      object_types: {}\n      collections: []\n      functions: []\n"
       "      procedures: []\n    capabilities:\n      version: \"\"\n      capabilities:\n        query: {}\n"
       "        mutation: {}\n"},
  };
  for (const auto& c : cases) {
    auto link = ReadYAML<DataConnectorLink>(c.in);
    EXPECT_EQ(WriteYAML(link), c.out);
  }

  auto rw = ReadYAML<DataConnectorLink>(
      "definition:\n  url:\n    readWriteUrls:\n      read:\n        valueFromEnv: READ_URL\n  headers: {}\n");
  // ASSERT stops the test here, because the next line dereferences the optional value.
  ASSERT_TRUE(rw.Definition.Val.URL.Val.ReadWriteUrls);
  // The input gives only a read URL. The write side is a required member, so it exists as an empty
  // record and is written as "write: {}".
  EXPECT_EQ(rw.Definition.Val.URL.Val.ReadWriteUrls->Val.Write.Val, EnvironmentValue{});
  // An empty headers map counts as present and is written back as {}, unlike the null headers in
  // the case above, which count as unset.
  ASSERT_TRUE(rw.Definition.Val.Headers);
  EXPECT_THAT(WriteYAML(rw), testing::HasSubstr("    readWriteUrls:\n      read:\n        valueFromEnv: READ_URL\n"
                                                "      write: {}\n  headers: {}\n"));
  EXPECT_THAT(WriteJSON(rw), testing::HasSubstr(R"("url":{"readWriteUrls":{"read":{"valueFromEnv":"READ_URL"},)"
                                                R"("write":{}}},"headers":{},)"));
}

TEST(DataConnectorLinkDoc, PositionIsTheValuesAndSurvivesOnlyInYAML) {
  // Lines and columns count from 1. The name is on the third line; two spaces of indent, the five
  // characters of "name:" and three more spaces put "db" at column 11, so the position is that of
  // the value and not of its key.
  auto link = ReadYAML<DataConnectorLink>("kind: DataConnectorLink\ndefinition:\n  name:   db # c\n");
  EXPECT_EQ(link.Definition.Val.Name.Line, 3);
  EXPECT_EQ(link.Definition.Val.Name.Column, 11);
  EXPECT_EQ(link.Definition.Val.Name.LineComment(), "# c");
  // The envelope is made through JSON text, so the value arrives but its line, column and comment
  // do not.
  auto obj = link.ToSubGraphObject();
  ASSERT_TRUE(obj.ok()) << TextOf(obj.error());
  ASSERT_TRUE(obj->Definition.Val.Name);
  EXPECT_EQ(obj->Definition.Val.Name->Val, "db");
  EXPECT_FALSE(obj->Definition.Val.Name->Line.has_value());
  EXPECT_FALSE(obj->Definition.Val.Name->LineComment().has_value());
  EXPECT_FALSE(obj->Kind.Line.has_value());
}

// ---------------------------------------------------------------------------------------------
// Connector answers

TEST(SchemaAndCapabilities, ConnectorAnswersAreSortedTrimmedAndKeepAbsence) {
  // The answer is built to exercise several rules at once: Int comes before Bool, "extra" and
  // "unknown" are keys the records do not have, functions is missing, and procedures is an empty
  // list.
  const char* schema_answer = R"({
    "scalar_types": {"Int": {"aggregate_functions": {"max": {"result_type": {"type": "named", "name": "Int"}}},
                             "comparison_operators": {"_eq": {"type": "equal"}}, "extra": 1},
                     "Bool": {"representation": {"type": "boolean"}, "aggregate_functions": {},
                              "comparison_operators": {}}},
    "object_types": {"users": {"fields": {"id": {"type": {"type": "nullable",
                                 "underlying_type": {"type": "array", "element_type": {"type": "named", "name": "Int"}}}}}}},
    "collections": [{"name": "users", "arguments": {}, "type": "users", "uniqueness_constraints": {},
                     "foreign_keys": {}, "unknown": true}],
    "procedures": []
  })";
  SchemaResponse schema;
  ASSERT_EQ(FromJSON(schema_answer, schema), nullptr);
  EXPECT_FALSE(schema.Functions.Val.has_value());  // absent, not empty
  ASSERT_TRUE(schema.Procedures.Val.has_value());
  EXPECT_TRUE(schema.Procedures.Val->empty());

  CapabilitiesResponse caps;
  // Of the three keys under query only variables appears in the text expected below; nested_fields
  // and the null aggregates are not written.
  ASSERT_EQ(FromJSON(R"({"version": "0.1.6", "capabilities": {"query": {"variables": {}, "nested_fields": {},
                         "aggregates": null}, "mutation": {}, "relationships": {"relation_comparisons": {}}}})",
                     caps),
            nullptr);

  // Joins the two answers under the snapshot version, which is a separate value from the
  // connector's own version "0.1.6".
  SchemaAndCapabilitiesV01 snap;
  snap.Version.Val = kSchemaAndCapabilitiesVersion;
  snap.Schema.Val = schema;
  snap.Capabilities.Val = caps;
  // Bool now precedes Int because map keys are sorted. Empty maps that the answer gave are kept,
  // the unknown keys are gone, and the missing functions look just like the empty procedures,
  // since YAML output writes both as [].
  EXPECT_EQ(WriteYAML(snap),
            "version: v0.1\n"
            "schema:\n"
            "  scalar_types:\n"
            "    Bool:\n"
            "      representation:\n"
            "        type: boolean\n"
            "      aggregate_functions: {}\n"
            "      comparison_operators: {}\n"
            "    Int:\n"
            "      aggregate_functions:\n"
            "        max:\n"
            "          result_type:\n"
            "            type: named\n"
            "            name: Int\n"
            "      comparison_operators:\n"
            "        _eq:\n"
            "          type: equal\n"
            "  object_types:\n"
            "    users:\n"
            "      fields:\n"
            "        id:\n"
            "          type:\n"
            "            type: nullable\n"
            "            underlying_type:\n"
            "              type: array\n"
            "              element_type:\n"
            "                type: named\n"
            "                name: Int\n"
            "  collections:\n"
            "    - name: users\n"
            "      arguments: {}\n"
            "      type: users\n"
            "      uniqueness_constraints: {}\n"
            "      foreign_keys: {}\n"
            "  functions: []\n"
            "  procedures: []\n"
            "capabilities:\n"
            "  version: \"0.1.6\"\n"
            "  capabilities:\n"
            "    query:\n"
            "      variables: {}\n"
            "    mutation: {}\n"
            "    relationships:\n"
            "      relation_comparisons: {}\n");
  // JSON output does keep the difference: the missing list is null and the empty one is [].
  EXPECT_THAT(WriteJSON(snap), testing::HasSubstr(R"("functions":null,"procedures":[])"));

  // Read back from the YAML it wrote, the snapshot compares equal by value.
  auto again = ReadYAML<SchemaAndCapabilitiesV01>(WriteYAML(snap));
  // Going through JSON clears the positions that reading YAML attached. Without this the two
  // snapshots would differ in equality even with the same values, because positions are compared
  // as well.
  auto strip = [](SchemaAndCapabilitiesV01 s) {
    auto j = ToJSON(s);
    SchemaAndCapabilitiesV01 out;
    EXPECT_EQ(FromJSON(*j, out), nullptr);
    return out;
  };
  SchemaAndCapabilitiesV01 expect = snap;
  expect.Schema.Val.Functions.Val = std::vector<FunctionInfo>{};  // written as [] in YAML, so read as empty
  // Both sides go through strip, so they are compared in the same position-free state.
  EXPECT_EQ(strip(again), strip(expect));
}

// Builds 5000 nested nullable types with matching closing braces, so the text is well-formed and
// only its depth is at issue. The read has to end in an error that mentions nesting, not in a type
// or an exhausted stack.
TEST(SchemaAndCapabilities, DeepNestingFromAConnectorFailsCleanly) {
  std::string deep;
  for (int i = 0; i < 5000; ++i) deep += R"({"type":"nullable","underlying_type":)";
  deep += R"({"type":"named"})";
  for (int i = 0; i < 5000; ++i) deep += "}";
  metadata::Type t;
  Error err = FromJSON(deep, t);
  ASSERT_NE(err, nullptr);
  EXPECT_THAT(err->Text(), testing::HasSubstr("nesting"));
}

// ---------------------------------------------------------------------------------------------
// Subgraph definitions

TEST(DefinitionClassDoc, RewriteOrdersKeysAndKeepsWhatTheRecordHolds) {
  // The keys are given out of order, with kind last, and some parts are missing: the first
  // comparable field has no fieldName and the second has no operators.
  auto obj = ReadYAML<SubgraphObject>(
      "version: v1\n"
      "definition:\n"
      "  unknownKey: dropped\n"
      "  globalIdSource: false\n"
      "  name: Users # model name\n"
      "  deprecated: {}\n"
      "  comparableFields:\n"
      "    - operators:\n"
      "        enableAll: false\n"
      "    - fieldName: id\n"
      "  source:\n"
      "    dataConnectorName: db\n"
      "    collection: users\n"
      "kind: Model\n");
  // Optional values that were given stay even when they look empty, such as globalIdSource false
  // and deprecated {}. The missing fieldName and operators are filled in as "" and {} because
  // those members are required, the unknown key is dropped, and the comment stays with its value.
  EXPECT_EQ(WriteYAML(obj),
            "kind: Model\n"
            "version: v1\n"
            "definition:\n"
            "  name: Users # model name\n"
            "  comparableFields:\n"
            "    - fieldName: \"\"\n"
            "      operators:\n"
            "        enableAll: false\n"
            "    - fieldName: id\n"
            "      operators: {}\n"
            "  globalIdSource: false\n"
            "  source:\n"
            "    dataConnectorName: db\n"
            "    collection: users\n"
            "  deprecated: {}\n");
  // The same values in the same order, but without the comment, which JSON cannot carry.
  EXPECT_EQ(WriteJSON(obj),
            R"({"kind":"Model","version":"v1","definition":{"name":"Users","comparableFields":[{"fieldName":"",)"
            R"("operators":{"enableAll":false}},{"fieldName":"id","operators":{}}],"globalIdSource":false,)"
            R"("source":{"dataConnectorName":"db","collection":"users"},"deprecated":{}}})");
}

// Covers both halves of the YAML rule for a source. Values that resolve to a string are accepted,
// whether by quotes or by an explicit tag, and other scalars are rejected with their original
// spelling in the message, so 0x1F is not shown as 31. A sequence is rejected by the Source
// record's own reader, hence the different text.
TEST(DefinitionClassDoc, SourceUnionFromYAML) {
  struct Case {
    const char* value;
    const char* string;  // the text form, or null
    const char* error;   // part of the type error, or null
  } cases[] = {
      {"users", "users", nullptr},
      {"\"42\"", "42", nullptr},
      {"'true'", "true", nullptr},
      {"!!str 7", "7", nullptr},
      {"42", nullptr, "unmarshaling source union: 42 cannot be unmarshalled into a string"},
      {"0x1F", nullptr, "unmarshaling source union: 0x1F cannot be unmarshalled into a string"},
      {"true", nullptr, "unmarshaling source union: true cannot be unmarshalled into a string"},
      {"[a, b]", nullptr, "cannot read a sequence"},
  };
  for (const auto& c : cases) {
    Error err;
    auto def = ReadYAML<DefinitionClass>(std::string("name: n\nsource: ") + c.value + "\n", &err);
    EXPECT_EQ(def.Name->Val, "n") << c.value;  // siblings are still read
    if (c.string) {
      EXPECT_EQ(err, nullptr) << c.value << ": " << TextOf(err);
      ASSERT_TRUE(def.Source) << c.value;
      ASSERT_TRUE(def.Source->Val.String.has()) << c.value;
      EXPECT_EQ(*def.Source->Val.String, c.string);
      // Exactly one form may be set after a read.
      EXPECT_FALSE(def.Source->Val.Source.has());
    } else {
      ASSERT_NE(err, nullptr) << c.value;
      EXPECT_THAT(err->Text(), testing::HasSubstr(c.error));
      EXPECT_THAT(err->Text(), testing::HasSubstr("line 2"));
      // After a failed read the member as a whole is unset, not present with an empty union
      // inside.
      EXPECT_FALSE(def.Source) << c.value;
    }
  }
  // The three spellings of null all mean that the key is absent. ReadYAML gets no err_out here, so
  // it also checks that none of them is reported as an error, although a null scalar is not a
  // string.
  for (const char* absent : {"source:\n", "source: null\n", "source: ~\n"}) {
    auto def = ReadYAML<DefinitionClass>(absent);
    EXPECT_FALSE(def.Source) << absent;
    EXPECT_EQ(WriteYAML(def), "{}\n") << absent;
  }
}

TEST(DefinitionClassDoc, SourceUnionFromAndToJSON) {
  struct Case {
    const char* json;
    const char* error;
  } errors[] = {{R"({"source":[1]})", "Union does not contain array"},
                {R"({"source":1.5})", "Union does not contain number"},
                {R"({"source":false})", "Union does not contain bool"}};
  for (const auto& c : errors) {
    DefinitionClass d;
    // The full text is compared, so these JSON errors carry neither a line nor a path.
    Error err = FromJSON(c.json, d);
    ASSERT_NE(err, nullptr) << c.json;
    EXPECT_EQ(err->Text(), c.error);
  }
  DefinitionClass d;
  ASSERT_EQ(FromJSON(R"({"source":"coll"})", d), nullptr);
  EXPECT_EQ(*d.Source->Val.String, "coll");
  // The same record is used again on purpose: a null must remove the text that the previous read
  // left in it.
  ASSERT_EQ(FromJSON(R"({"source":null})", d), nullptr);
  EXPECT_FALSE(d.Source);

  // A reader never sets both forms, but code can. The writers then choose the text and ignore the
  // record.
  SourceUnion both;
  both.String.emplace("text");
  both.Source.emplace();
  DefinitionClass w;
  w.Source.Set(both);
  EXPECT_EQ(WriteJSON(w), R"({"source":"text"})");
  EXPECT_EQ(WriteYAML(w), "source: text\n");
  // Here the member is present but its union is empty, so the key is written with null. An unset
  // member would leave the key out.
  w.Source.Set(SourceUnion{});
  EXPECT_EQ(WriteJSON(w), R"({"source":null})");
}

// The three permissions differ in their filter: null, an empty predicate, and a nested one. The
// second has no role, and the argument presets hold one literal with nested values and one that is
// null.
TEST(PermissionsDoc, FiltersLiteralsAndNesting) {
  const char* in =
      "permissions:\n"
      "  - role: admin\n"
      "    select:\n"
      "      filter: null\n"
      "  - select:\n"
      "      filter: {}\n"
      "    allowExecution: false\n"
      "  - role: user\n"
      "    select:\n"
      "      filter:\n"
      "        and:\n"
      "          - fieldComparison:\n"
      "              field: id\n"
      "              operator: _eq\n"
      "              value:\n"
      "                sessionVariable: x-user-id\n"
      "          - not:\n"
      "              or:\n"
      "                - fieldIsNull:\n"
      "                    field: deleted\n"
      "      argumentPresets:\n"
      "        - argument: limit\n"
      "          value:\n"
      "            literal: {z: 1, a: [true, null]}\n"
      "        - argument: empty\n"
      "          value:\n"
      "            literal: null\n";
  auto def = ReadYAML<DefinitionClass>(in);
  const auto& perms = *def.Permissions->Val;
  ASSERT_EQ(perms.size(), 3u);
  // A null filter and an empty one must not be merged: the first holds no predicate, while the
  // second holds one with nothing in it.
  EXPECT_FALSE(perms[0].Select->Val.Filter.Val.has());
  EXPECT_TRUE(perms[1].Select->Val.Filter.Val.has());
  // The filter key stays even when it is null. The missing role is added as "", the flow-style
  // literal becomes block style with its keys sorted so that a comes before z, and the null
  // literal is dropped, which leaves "value: {}". The null inside the list is an element and is
  // kept.
  EXPECT_EQ(WriteYAML(def),
            "permissions:\n"
            "  - role: admin\n"
            "    select:\n"
            "      filter: null\n"
            "  - role: \"\"\n"
            "    select:\n"
            "      filter: {}\n"
            "    allowExecution: false\n"
            "  - role: user\n"
            "    select:\n"
            "      filter:\n"
            "        and:\n"
            "          - fieldComparison:\n"
            "              field: id\n"
            "              operator: _eq\n"
            "              value:\n"
            "                sessionVariable: x-user-id\n"
            "          - not:\n"
            "              or:\n"
            "                - fieldIsNull:\n"
            "                    field: deleted\n"
            "      argumentPresets:\n"
            "        - argument: limit\n"
            "          value:\n"
            "            literal:\n"
            "              a:\n"
            "                - true\n"
            "                - null\n"
            "              z: 1\n"
            "        - argument: empty\n"
            "          value: {}\n");
  // Partial matches are enough here, since the YAML comparison above already covers the whole
  // document.
  EXPECT_THAT(WriteJSON(def), testing::HasSubstr(R"({"role":"admin","select":{"filter":null}})"));
  EXPECT_THAT(WriteJSON(def), testing::HasSubstr(R"("literal":{"a":[true,null],"z":1})"));
  // A missing filter is written as null too.
  auto missing = ReadYAML<SelectPermission>("argumentPresets: []\n");
  // The filter is written although the input never mentioned it, so a reader cannot tell from the
  // output whether it was null or missing.
  EXPECT_EQ(WriteJSON(missing), R"({"filter":null,"argumentPresets":[]})");
}

TEST(RelationshipsDoc, MissingPartsAreWrittenEmpty) {
  // The model target lacks its relationshipType, one path element is empty, and each mapping entry
  // gives only one of its two sides.
  auto def = ReadYAML<DefinitionClass>(
      "target:\n  model:\n    name: orders\n    subgraph: sales\n  command:\n    name: c\n"
      "mapping:\n  - source:\n      fieldPath:\n        - fieldName: id\n        - {}\n  - target:\n"
      "      argument:\n        argumentName: x\n");
  // The missing side of each mapping becomes {} and the empty path element gets fieldName "". The
  // command target gains nothing, since relationshipType is added for the model only.
  EXPECT_EQ(WriteYAML(def),
            "target:\n  model:\n    name: orders\n    subgraph: sales\n    relationshipType: \"\"\n  command:\n"
            "    name: c\nmapping:\n  - source:\n      fieldPath:\n        - fieldName: id\n        - fieldName: \"\"\n"
            "    target: {}\n  - source: {}\n    target:\n      argument:\n        argumentName: x\n");
  EXPECT_THAT(WriteJSON(def), testing::HasSubstr(R"("target":{}},{"source":{},)"));
}

// ---------------------------------------------------------------------------------------------
// Supergraph-level documents through the envelope

TEST(SupergraphObjectDoc, ConfigurationDocumentsReadThroughTheEnvelope) {
  // Documents of different kinds go through one envelope record, and only the keys that belong to
  // them appear in the result. The compatibility case has version after date because the
  // envelope's order decides. In the last case claim locations are a fixed record, not a free map:
  // x-other is dropped, while the allowed-roles key appears as {} without being in the input.
  struct Case {
    std::string in;
    const char* json;
  } cases[] = {
      {WriteYAML(NewScaffoldAuthConfig("http://h/v")),
       R"({"kind":"AuthConfig","version":"v1","definition":{"allowRoleEmulationBy":"admin","mode":{"webhook":)"
       R"({"url":"http://h/v","method":"Post"}}}})"},
      {"kind: CompatibilityConfig\ndate: 2024-06-01\nversion: v1\n",
       R"({"kind":"CompatibilityConfig","date":"2024-06-01","version":"v1"})"},
      {"kind: GraphqlConfig\ndefinition:\n  apolloFederation: {}\n  query:\n    filterInput:\n      fieldName: w\n",
       R"({"kind":"GraphqlConfig","definition":{"query":{"rootOperationTypeName":"","filterInput":{"fieldName":"w",)"
       R"("operatorNames":{"and":"","or":"","not":"","isNull":""}}},"apolloFederation":{"enableRootFields":false}}})"},
      {"kind: AuthConfig\ndefinition:\n  mode:\n    jwt:\n      allowedSkew: 60\n      key:\n        fixed:\n"
       "          algorithm: HS256\n          key:\n            valueFromEnv: JWT_SECRET\n      claimsConfig:\n"
       "        locations:\n          x-zorvin-default-role:\n            literal: user\n          x-other: {}\n"
       "      tokenLocation:\n        type: BearerAuthorization\n",
       R"({"kind":"AuthConfig","definition":{"mode":{"jwt":{"allowedSkew":60,"claimsConfig":{"locations":)"
       R"({"x-zorvin-default-role":{"literal":"user"},"x-zorvin-allowed-roles":{}}},"tokenLocation":)"
       R"({"type":"BearerAuthorization"},"key":{"fixed":{"algorithm":"HS256","key":{"valueFromEnv":"JWT_SECRET"}}}}}}})"},
  };
  for (const auto& c : cases) {
    auto obj = ReadYAML<SupergraphObject>(c.in);
    EXPECT_EQ(WriteJSON(obj), c.json) << c.in;
  }
  Error err;
  // The audience is a single word on the fifth line, and the reader rejects it there. The returned
  // record is ignored because only the error matters.
  ReadYAML<SupergraphObject>("kind: AuthConfig\ndefinition:\n  mode:\n    jwt:\n      audience: one\n", &err);
  ASSERT_NE(err, nullptr);
  EXPECT_THAT(err->Text(), testing::HasSubstr("line 5"));
}

// ---------------------------------------------------------------------------------------------
// Kinds and casts

TEST(Kinds, ListsAndTypeNames) {
  // Twelve kinds are listed but the type-name table below has eleven entries;
  // ObjectBooleanExpressionType is the one without an entry. A new kind has to be considered for
  // both.
  EXPECT_EQ(SubgraphObjectKinds().size(), 12u);
  EXPECT_TRUE(IsSubgraphObjectKind("ObjectBooleanExpressionType"));
  EXPECT_FALSE(IsSubgraphObjectKind("model"));  // case counts
  EXPECT_FALSE(IsSubgraphObjectKind("AuthConfig"));
  // The comparison is between vectors, so the order of the kinds counts as well.
  EXPECT_EQ(SupergraphObjectKinds(), (std::vector<std::string>{"AuthConfig", "CompatibilityConfig", "GraphqlConfig"}));
  // The supergraph manifest is a document of its own and not one of the objects in this list.
  EXPECT_FALSE(IsSupergraphObjectKind(kSupergraphManifestKind));
  EXPECT_EQ(SubgraphObjectKindTypeNames().size(), 11u);
  EXPECT_EQ(SubgraphObjectKindTypeNames().at("ObjectType"), "ObjectType1");
  EXPECT_EQ(SubgraphObjectKindTypeNames().count("ObjectBooleanExpressionType"), 0u);
}

// A record whose qualified name ends with a kind's name but not with the table's type name.
struct ObjectTypeDoc {
  static constexpr std::string_view kQualifiedName = "metadata.ObjectType";
  pkg::types::SrcInfo<std::string> Kind;
  static constexpr auto Fields() { return std::tuple{pkg::types::Field{"kind", &ObjectTypeDoc::Kind}}; }
  bool operator==(const ObjectTypeDoc&) const = default;
};

TEST(Casts, KindDecidesWhichTypedRecordIsAllowed) {
  SubgraphObject link_obj;
  link_obj.Kind.Val = "DataConnectorLink";
  // The kind maps to the type name DataConnectorLink, which does not fit the requested manifest
  // type. The cast is refused on the kind alone, before the otherwise empty definition could
  // matter.
  auto bad = CastSubgraphObjectToType<ConnectorManifest>(link_obj);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error()->Text(), "cannot convert Subgraph object DataConnectorLink to metadata.ConnectorManifest");

  SubgraphObject ot;
  // The table turns ObjectType into ObjectType1, and "metadata.ObjectType" does not match that, so
  // the cast fails even though the kind and the record name look alike.
  ot.Kind.Val = "ObjectType";
  EXPECT_FALSE(CastSubgraphObjectToType<ObjectTypeDoc>(ot).ok());
  // Kinds with no entry in the table are not checked. The same envelope can then be cast to two
  // unrelated record types, so success here says nothing about whether the record fits the kind.
  for (const char* kind : {"ObjectBooleanExpressionType", "", "SomethingElse"}) {
    SubgraphObject o;
    o.Kind.Val = kind;
    EXPECT_TRUE(CastSubgraphObjectToType<ObjectTypeDoc>(o).ok()) << kind;
    EXPECT_TRUE(CastSubgraphObjectToType<DataConnectorLink>(o).ok()) << kind;
  }
}

TEST(Casts, EnvelopeToTypedManifestDropsPositions) {
  // The name carries a comment and a position, so that their loss in the cast can be seen below.
  auto obj = ReadYAML<SubgraphObject>(
      "kind: ConnectorManifest\nversion: v1\nspec:\n  supergraphManifests: [base]\ndefinition:\n  name: db # c\n"
      "  type: cloud\n  connector:\n    type: hub\n    name: zorvin/pg\n  deployments:\n    - context: ./build\n"
      "      region: us\n");
  auto m = CastSubgraphObjectToType<ConnectorManifest>(obj);
  ASSERT_TRUE(m.ok()) << TextOf(m.error());
  EXPECT_EQ(m->Definition.Val.Name.Val, "db");
  EXPECT_FALSE(m->Definition.Val.Name.Line.has_value());
  EXPECT_FALSE(m->Definition.Val.Name.LineComment().has_value());
  EXPECT_EQ(*m->Spec->Val.SupergraphManifests.Val, std::vector<std::string>{"base"});
  // The size is asserted first because the next lines index the first deployment.
  ASSERT_EQ(m->Definition.Val.Deployments.Val->size(), 1u);
  EXPECT_EQ((*m->Definition.Val.Deployments.Val)[0].Context->Val, "./build");
  EXPECT_EQ((*m->Definition.Val.Deployments.Val)[0].Region->Val, "us");
  EXPECT_EQ(m->GetKind(), "ConnectorManifest");
  EXPECT_EQ(m->GetVersion(), "v1");

  // Back to the envelope: the same values, and the typed record's required list never set
  // arrives absent.
  ConnectorManifest bare;
  bare.Kind.Val = "ConnectorManifest";
  auto back = bare.ToSubGraphObject();
  ASSERT_TRUE(back.ok());
  // The list never set is null in the JSON form, and reading that null leaves the envelope's
  // optional member unset, not holding an empty list.
  EXPECT_FALSE(back->Definition.Val.Deployments);
  EXPECT_FALSE(back->Spec);
}

TEST(Casts, ConnectorDefinitionsFromVariants) {
  EndpointConnectorManifestDefinition ep;
  ep.Name.Val = "ep";
  ep.Type.Val = "endpoints";
  EndpointDeployment d;
  // Only the env variable name is set, so the result must not gain a value key.
  d.Endpoint.Val.ValueFromEnv.Set("EP_URL");
  ep.Deployments.Val = std::vector<EndpointDeployment>{d};
  auto general = CastToConnectorDefinition(ep);
  ASSERT_TRUE(general.ok());
  // The endpoint variant has no connector at all, and the general definition must show that as
  // unset.
  EXPECT_FALSE(general->Connector);
  // The exact text also proves that the deployment gained no cloud keys such as context or env.
  EXPECT_EQ(WriteJSON(*general),
            R"({"name":"ep","type":"endpoints","deployments":[{"endpoint":{"valueFromEnv":"EP_URL"}}]})");

  CloudConnectorManifestDefinition cloud;
  cloud.Name.Val = "c";
  cloud.Type.Val = "cloud";
  cloud.Connector.Val.Type.Val = "hub";
  // Context and mode are set while env and region are left alone, to see which of them survive the
  // cast as present.
  DeploymentElement de;
  de.Context.Val = ".";
  de.Mode.Set("dev");
  cloud.Deployments.Val = std::vector<DeploymentElement>{de};
  auto g2 = CastToConnectorDefinition(cloud);
  ASSERT_TRUE(g2.ok());
  ASSERT_TRUE(g2->Connector);
  // In the general deployment these members are optional, including the context that the cloud
  // variant holds as a plain required value.
  const Deployment& dep = (*g2->Deployments.Val)[0];
  EXPECT_FALSE(dep.Env);  // the variant's map was never set
  EXPECT_EQ(dep.Context->Val, ".");
  EXPECT_EQ(dep.Mode->Val, "dev");
  EXPECT_FALSE(dep.Region);
}

TEST(Casts, FromChecksTheRecordTypeAndKeepsTheReceiverOnFailure) {
  DataConnectorLink link = NewDataConnectorLinkForManifest("db");
  auto manifest = NewEndpointConnectorManifest("ep", "base");
  ASSERT_TRUE(manifest.ok());
  // The records have different qualified names, so From refuses at its first check. The message
  // gives the receiver's type first and the source's second.
  Error err = link.From(*manifest);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Text(), "cannot convert to metadata.DataConnectorLink from metadata.ConnectorManifest");

  DataConnectorLink other = NewDataConnectorLinkForManifest("other");
  ASSERT_EQ(link.From(other), nullptr);
  EXPECT_EQ(link.Definition.Val.Name.Val, "other");
  // Whole-record equality works here because both links were built in code and hold no positions.
  // The never-set maps and lists also compare equal: they travel as null and are read back as
  // never set.
  EXPECT_EQ(link, other);
}

TEST(Equality, AbsentDiffersFromEmpty) {
  DefinitionClass a, b;
  EXPECT_EQ(a, b);
  // Setting an empty string makes the member present, which is enough to make the records differ.
  b.Description.Set("");
  EXPECT_NE(a, b);
  ConnectorManifestSpec s1, s2;
  // The same rule holds for a required list: one set to no elements is not equal to one never set.
  s2.SupergraphManifests.Val = std::vector<std::string>{};
  EXPECT_NE(s1, s2);
  EnvironmentValue e1, e2;
  e1.Value.Set("x");
  e2.Value.Set("x");
  e2.Value->Line = 3;  // positions count in deep equality
  EXPECT_NE(e1, e2);
}

}  // namespace
}  // namespace vyx::common::metadata
