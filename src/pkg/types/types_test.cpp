/*
 * Checks how record types that list their members in a Fields() table are read from YAML and JSON,
 * written back, and searched by path. YAML text goes through Parse to a node, FromYAML fills a
 * record from that node, and WriteYAML or ToJSON turns the record into text that is compared whole
 * or in part. SrcInfo holds a value with its position and comments, while Opt adds the states
 * absent and present but null. Reading updates the record it is given, so several tests put values
 * in first and then check which survive. The tests share no state, as each builds its own records.
 */
#include "pkg/types/types.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "platform/yaml/emitter.h"
#include "platform/yaml/reader.h"

namespace vyx::pkg::types {
namespace {

// Example records: this is how a record type declares its field table.
struct EnvValue {
  // Both members are optional, so an empty mapping is a valid value and is written back as {} in
  // JSON.
  Opt<std::string> Value;
  Opt<std::string> ValueFromEnv;
  static constexpr auto Fields() {
    return std::tuple{Field{"value", &EnvValue::Value}, Field{"valueFromEnv", &EnvValue::ValueFromEnv}};
  }
  bool operator==(const EnvValue&) const = default;
};

// Recursion goes through Opt (or Box).
struct Type {
  // The key is "type", not the member's name: the string in Fields() decides what is read, written
  // and matched in paths.
  SrcInfo<std::string> Kind;
  Opt<std::string> Name;
  // Type is still incomplete here, so a plain member of its own type would not compile. Opt works
  // because it holds only a pointer.
  Opt<Type> ElementType;
  static constexpr auto Fields() {
    return std::tuple{Field{"type", &Type::Kind}, Field{"name", &Type::Name},
                      Field{"element_type", &Type::ElementType}};
  }
  bool operator==(const Type&) const = default;
};

// SrcInfo members are written even when never given, Opt members only when present. With just a
// name set, the JSON still has "tags":null and "filter":null but no "enabled" or "skew".
struct Definition {
  SrcInfo<std::string> Name;
  // The list inside has a null state of its own, apart from being empty. YAML writes both as [],
  // JSON writes null or [].
  SrcInfo<List<std::string>> Tags;
  Opt<Map<EnvValue>> Headers;
  Opt<bool> Enabled;
  Opt<double> Skew;
  Opt<Any> Literal;
  SrcInfo<Box<types::Type>> Filter;  // required key, value may be null
  Opt<types::Type> Type;  // a member named like its type: name the type qualified
  // The order of this tuple is the order of keys in the output, whatever order the input had.
  // Moving an entry changes the text expected by the tests below.
  static constexpr auto Fields() {
    return std::tuple{Field{"name", &Definition::Name},       Field{"tags", &Definition::Tags},
                      Field{"headers", &Definition::Headers}, Field{"enabled", &Definition::Enabled},
                      Field{"skew", &Definition::Skew},       Field{"literal", &Definition::Literal},
                      Field{"filter", &Definition::Filter},   Field{"type", &Definition::Type}};
  }
  bool operator==(const Definition&) const = default;
};

struct Document {
  SrcInfo<std::string> Kind;
  SrcInfo<std::string> Version;
  // The type is qualified because the member takes over the name Definition inside this struct, as
  // with Type above.
  SrcInfo<types::Definition> Definition;
  Opt<List<std::string>> Extra;
  static constexpr auto Fields() {
    return std::tuple{Field{"kind", &Document::Kind}, Field{"version", &Document::Version},
                      Field{"definition", &Document::Definition}, Field{"extra", &Document::Extra}};
  }
  bool operator==(const Document&) const = default;
};

// Gives the root node of the first document. A read error is recorded with EXPECT, since ASSERT
// cannot be used in a function that returns a value, and a null node is returned so that callers
// can still dereference the result.
platform::yaml::NodePtr Parse(const std::string& text) {
  auto docs = platform::yaml::ReadAll(text);
  EXPECT_TRUE(docs.ok()) << TextOf(docs.error());
  if (!docs.ok() || docs->empty()) return platform::yaml::NewNull();
  return (*docs)[0];
}

// A failure in either step becomes text starting with "ERROR: ", so a comparison with the expected
// YAML fails and shows the cause. In **n the first star unwraps the result and the second follows
// the node pointer.
template <class T>
std::string WriteYAML(const T& v) {
  auto n = ToYAML(v);
  if (!n.ok()) return "ERROR: " + TextOf(n.error());
  auto s = platform::yaml::Emit(**n);
  if (!s.ok()) return "ERROR: " + TextOf(s.error());
  return *s;
}

TEST(RecordTest, ReadsValuesPositionsAndLineComments) {
  Document d;
  ASSERT_EQ(FromYAML(*Parse("# above kind\n"
                            "kind: DataConnectorLink # the kind\n"
                            "version: 1\n"
                            "unknown: dropped\n"
                            "definition:\n"
                            "  name: my_db # db\n"
                            "  tags: [a, b]\n"
                            "  headers:\n"
                            "    h10: {value: x}\n"
                            "    h2: {valueFromEnv: ENV}\n"
                            "  enabled: true\n"
                            "  skew: 1.5\n"
                            "  literal: {b: [1, true, null], a: x}\n"
                            "  type: {type: array, element_type: {type: named, name: Int}}\n"),
                     d),
            nullptr);
  EXPECT_EQ(d.Kind.Val, "DataConnectorLink");
  EXPECT_EQ(d.Kind.Line, 2);
  EXPECT_EQ(d.Kind.Column, 7);
  EXPECT_EQ(d.Kind.LineComment(), "# the kind");
  EXPECT_EQ(d.Kind.HeadComment(), std::nullopt);  // comments above an entry belong to its key
  EXPECT_EQ(d.Version.Val, "1");                // a scalar reads as its written text
  EXPECT_EQ(d.Definition.Line, 6);
  EXPECT_EQ(d.Definition.Column, 3);
  const Definition& def = d.Definition.Val;
  EXPECT_EQ(def.Name.Val, "my_db");
  EXPECT_EQ(def.Name.LineComment(), "# db");
  EXPECT_EQ(def.Tags.Val, (std::vector<std::string>{"a", "b"}));
  ASSERT_TRUE(def.Headers);
  EXPECT_EQ(def.Headers->Line, 9);
  EXPECT_EQ(def.Headers->Val->at("h10").Value->Val, "x");
  EXPECT_EQ(def.Headers->Val->at("h2").ValueFromEnv->Val, "ENV");
  EXPECT_EQ(def.Enabled->Val, true);
  EXPECT_EQ(def.Skew->Val, 1.5);
  // The source lists b before a and the expected value a before b, so key order plays no part in
  // this comparison.
  EXPECT_EQ(def.Literal->Val, Any::parse(R"({"a":"x","b":[1,true,null]})"));
  // The filter key is missing from the input although the member is required. That is no read
  // error; the box just stays empty.
  EXPECT_FALSE(def.Filter.Val);
  ASSERT_TRUE(def.Type);
  EXPECT_EQ(def.Type->Val.ElementType->Val.Name->Val, "Int");
  EXPECT_EQ(def.Type->Val.ElementType->Val.Name->Line, 14);
}

// The input is out of order on purpose. Output follows Fields(), and map keys sort by number, h2
// before h10, where plain text order would put h10 first. Flow mappings come out in block style,
// and "yes" keeps its quotes.
TEST(RecordTest, WritesDeclaredOrderNaturalKeysAndComments) {
  Document d;
  ASSERT_EQ(FromYAML(*Parse("definition:\n"
                            "  headers: # hs\n"
                            "    h10: {value: x}\n"
                            "    h2: {value: \"yes\"}\n"
                            "  name: my_db # db\n"
                            "  # lost: comments above entries belong to keys\n"
                            "  enabled: false\n"
                            "version: v1\n"
                            "kind: K\n"),
                     d),
            nullptr);
  EXPECT_EQ(WriteYAML(d),
            "kind: K\n"
            "version: v1\n"
            "definition:\n"
            "  name: my_db # db\n"
            "  tags: []\n"
            "  headers: # hs\n"
            "    h2:\n"
            "      value: \"yes\"\n"
            "    h10:\n"
            "      value: x\n"
            "  enabled: false\n"
            "  filter: null\n");
}

TEST(RecordTest, MadeInMemory) {
  Document d;
  d.Definition.Val.Name.Val = "";
  // Set directly on a value, head and foot comments are written above and below the entry. Reading
  // does not fill the head from a comment above a key, so a record made in memory can hold
  // comments that a parsed one would not.
  d.Definition.Val.Name.Comments.SetHead("# head");
  d.Definition.Val.Name.Comments.SetFoot("# foot");
  // This also creates the record, which is why the next line may use -> on a field that was absent
  // until now.
  d.Definition.Val.Enabled.SetValueNull();
  d.Definition.Val.Enabled->Comments.SetLine("# empty");
  d.Definition.Val.Skew.Set(60.0);
  // The box starts empty, so emplace() must build the Type before Kind can be set. Its absent
  // optionals stay out of the output, leaving only "type: x".
  d.Definition.Val.Filter.Val.emplace().Kind.Val = "x";
  EXPECT_EQ(WriteYAML(d),
            "kind: \"\"\n"
            "version: \"\"\n"
            "definition:\n"
            "  # head\n"
            "  name: \"\"\n"
            "  # foot\n"
            "  tags: []\n"
            "  enabled: null # empty\n"
            "  skew: 60\n"
            "  filter:\n"
            "    type: x\n");
  // JSON drops the comments, writes the list that was never set as null where YAML has [], and
  // prints 60.0 as 60.
  EXPECT_EQ(*ToJSON(d),
            R"({"kind":"","version":"","definition":{"name":"","tags":null,"enabled":null,"skew":60,)"
            R"("filter":{"type":"x"}}})");
}

TEST(RecordTest, NullHandling) {
  struct Case {
    const char* yaml;
    bool tags_nil;
    bool extra_present;
  };
  // Required: a null keeps the value without position. Optional: null, ~ and empty are absent.
  for (const char* v : {"null", "~", "", "!!null ''"}) {
    Document d;
    d.Kind.Val = "kept";
    // Filled beforehand so that the check for absence proves the null cleared it, rather than that
    // it was never set.
    d.Extra.Set(std::vector<std::string>{"x"});
    std::string text = std::string("kind: ") + v + "\nextra: " + v + "\ndefinition: " + v + "\n";
    ASSERT_EQ(FromYAML(*Parse(text), d), nullptr) << text;
    EXPECT_EQ(d.Kind.Val, "kept") << text;
    EXPECT_FALSE(d.Kind.Line) << text;
    EXPECT_FALSE(d.Extra) << text;
    EXPECT_FALSE(d.Definition.Line) << text;
    EXPECT_EQ(WriteYAML(d).find("extra"), std::string::npos);
    EXPECT_EQ(ToJSON(d)->find("extra"), std::string::npos);
  }
  // A required list: never given and given empty look alike in YAML and differ in JSON.
  Document never, empty;
  // Leaving out tags keeps the list null, while [] makes it present with no items; the JSON checks
  // below rely on that difference.
  ASSERT_EQ(FromYAML(*Parse("definition: {name: a}\n"), never), nullptr);
  ASSERT_EQ(FromYAML(*Parse("definition: {name: a, tags: []}\n"), empty), nullptr);
  EXPECT_NE(never, empty);
  EXPECT_EQ(WriteYAML(never), WriteYAML(empty));
  EXPECT_THAT(*ToJSON(never), testing::HasSubstr(R"("tags":null)"));
  EXPECT_THAT(*ToJSON(empty), testing::HasSubstr(R"("tags":[])"));
}

TEST(RecordTest, TypeErrorsAreCollectedAndSiblingsStillRead) {
  Document d;
  d.Definition.Val.Name.Val = "before";
  Error err = FromYAML(*Parse("kind: K\n"
                              "definition:\n"
                              "  name: {deep: map}\n"
                              "  enabled: yes\n"
                              "  tags: [ok]\n"
                              "version: v1\n"
                              "extra: [a, [b]]\n"
                              "kind: again\n"),
                       d);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(TextOf(err),
            "yaml: type errors:\n"
            "  line 8: mapping key \"kind\" already defined at line 1\n"
            "  line 3: cannot read a mapping as text\n"
            "  line 4: cannot read \"yes\" as a boolean\n"
            "  line 7: cannot read a sequence as text");
  // The combined error can still be found by its type, so callers need not match on the text.
  ASSERT_NE(common::As<TypeError>(err), nullptr);
  EXPECT_EQ(d.Kind.Val, "K");
  EXPECT_EQ(d.Version.Val, "v1");
  // Every SrcInfo on the way to a bad node stays as it was.
  EXPECT_EQ(d.Definition.Val.Name.Val, "before");
  // Definition keeps no position because its name and enabled failed, even though its tags were
  // fine.
  EXPECT_FALSE(d.Definition.Line);
  // One bad item loses the whole list: "a" was readable, but [b] was not, so Extra stays absent.
  EXPECT_FALSE(d.Extra);
}

// Both ~ and null become the key "", so using the two in one mapping counts as a duplicate.
// "null2" is ordinary text.
TEST(RecordTest, NullMapKeysReadAsEmptyText) {
  Any v;
  ASSERT_EQ(FromYAML(*Parse("~: a\nnull2: b\n"), v), nullptr);
  EXPECT_EQ(v, Any::parse(R"({"":"a","null2":"b"})"));
  ASSERT_NE(FromYAML(*Parse("~: a\nnull: b\n"), v), nullptr);  // the same key twice
}

TEST(RecordTest, WrongShapes) {
  struct Case {
    const char* yaml;
    const char* want;
  };
  Case cases[] = {
      {"definition: [a]\n", "line 1: cannot read a sequence as a record"},
      {"definition: text\n", "line 1: cannot read \"text\" as a record"},
      {"definition: {tags: x}\n", "line 1: cannot read \"x\" as a list"},
      {"definition: {headers: [x]}\n", "line 1: cannot read a sequence as a map"},
      {"definition: {skew: abc}\n", "line 1: cannot read \"abc\" as a number"},
      {"definition: {headers: {[a]: {}}}\n", "line 1: cannot read a sequence as a map key"},
      {"definition: {headers: {a: {}, a: {}}}\n", "line 1: mapping key \"a\" already defined at line 1"},
  };
  for (const auto& c : cases) {
    Document d;
    Error err = FromYAML(*Parse(c.yaml), d);
    ASSERT_NE(err, nullptr) << c.yaml;
    EXPECT_THAT(TextOf(err), testing::HasSubstr(c.want));
  }
}

// Version gets the position and comment of the node behind *k. Column 7 is where "&k" starts; the
// K itself is at column 10. The anchor is not written back, so value and comment appear twice.
TEST(RecordTest, AliasTakesTheAnchoredNodesPositionAndIsWrittenInFull) {
  Document d;
  ASSERT_EQ(FromYAML(*Parse("kind: &k K # anchored\nversion: *k\n"), d), nullptr);
  EXPECT_EQ(d.Version.Val, "K");
  EXPECT_EQ(d.Version.Line, 1);
  EXPECT_EQ(d.Version.Column, 7);
  EXPECT_EQ(d.Version.LineComment(), "# anchored");
  EXPECT_THAT(WriteYAML(d), testing::StartsWith("kind: K # anchored\nversion: K # anchored\n"));
}

// Document has no fields for base, h1 and h2, so they are dropped as keys, yet their anchors can
// still be used. For headers, A comes from h1, B from h1 ahead of h2, and C from the mapping
// itself ahead of h2.
TEST(RecordTest, MergeKeysStandWhereAMappingIsExpected) {
  const char* text =
      "base: &base {name: from-base, tags: [b], enabled: true}\n"
      "h1: &h1 {A: {value: a1}, B: {value: b1}}\n"
      "h2: &h2 {B: {value: b2}, C: {value: c2}}\n"
      "kind: K\n"
      "definition:\n"
      "  <<: *base\n"
      "  name: own # own keys win\n"
      "  headers:\n"
      "    <<: [*h1, *h2] # the earlier source wins\n"
      "    C: {value: own}\n"
      "  literal: {<<: {x: 1}, y: 2}\n";
  Document d;
  ASSERT_EQ(FromYAML(*Parse(text), d), nullptr);
  const Definition& def = d.Definition.Val;
  EXPECT_EQ(def.Name.Val, "own");
  EXPECT_EQ(def.Tags.Val, (std::vector<std::string>{"b"}));
  EXPECT_EQ(def.Tags.Line, 1);  // read where the merged entry stands
  ASSERT_TRUE(def.Enabled);
  EXPECT_TRUE(def.Enabled->Val);
  ASSERT_TRUE(def.Headers);
  EXPECT_EQ(def.Headers->Val->at("A").Value->Val, "a1");
  EXPECT_EQ(def.Headers->Val->at("B").Value->Val, "b1");
  EXPECT_EQ(def.Headers->Val->at("C").Value->Val, "own");
  // Three entries, A, B and C: the merge key itself does not end up in the map.
  EXPECT_EQ(def.Headers->Val->size(), 3u);
  ASSERT_TRUE(def.Literal);
  EXPECT_EQ(def.Literal->Val, Any::parse(R"({"x":1,"y":2})"));

  Document bad;
  Error err = FromYAML(*Parse("definition:\n  <<: [x]\n  name: n\n"), bad);
  ASSERT_NE(err, nullptr);
  EXPECT_THAT(TextOf(err), testing::HasSubstr("line 2: map merge requires map or sequence of maps as the value"));
  // A quoted "<<" is an ordinary key.
  Document quoted;
  ASSERT_EQ(FromYAML(*Parse("definition:\n  headers: {'<<': {value: v}}\n"), quoted), nullptr);
  EXPECT_EQ(quoted.Definition.Val.Headers->Val->at("<<").Value->Val, "v");
}

// A node made in memory has no position or comments, so reading it replaces the value only: Line
// stays 4 and Column stays unset. A comment replaces the old one only once the node carries one.
TEST(SrcInfoTest, UnmarshalYAMLOfANodeMadeInMemoryKeepsPositionAndComments) {
  SrcInfo<std::string> s;
  s.Line = 4;
  s.Comments.SetLine("# old");
  auto n = platform::yaml::NewScalar("new");
  ASSERT_EQ(FromYAML(*n, s), nullptr);
  EXPECT_EQ(s.Val, "new");
  EXPECT_EQ(s.Line, 4);
  EXPECT_FALSE(s.Column);
  EXPECT_EQ(s.LineComment(), "# old");
  n->extra().line_comment = "# new";
  ASSERT_EQ(FromYAML(*n, s), nullptr);
  EXPECT_EQ(s.LineComment(), "# new");
}

TEST(JSONTest, ReadingKeepsPositionsAndCommentsAndHandlesNull) {
  Document d;
  ASSERT_EQ(FromYAML(*Parse("kind: K # c\ndefinition: {name: n, tags: [a], headers: {h: {value: v}}}\nextra: [x]\n"), d),
            nullptr);
  ASSERT_EQ(FromJSON(R"({"kind":"J","definition":{"name":null,"tags":null,"headers":null},"extra":null})", d),
            nullptr);
  EXPECT_EQ(d.Kind.Val, "J");
  EXPECT_EQ(d.Kind.Line, 1);
  EXPECT_EQ(d.Kind.LineComment(), "# c");
  EXPECT_EQ(d.Definition.Val.Name.Val, "n");   // null leaves text as it was
  EXPECT_FALSE(d.Definition.Val.Tags.Val);     // and empties a list
  EXPECT_FALSE(d.Definition.Val.Headers);      // an optional becomes absent
  EXPECT_FALSE(d.Extra);
  EXPECT_THAT(*ToJSON(d), testing::Not(testing::HasSubstr("# c")));
  // JSON values must have the right type. A number is refused as text here, while in YAML
  // "version: 1" reads as "1".
  EXPECT_NE(FromJSON(R"({"kind":1})", d), nullptr);
  EXPECT_NE(FromJSON(R"({"definition":{"enabled":"true"}})", d), nullptr);
  EXPECT_NE(FromJSON("{", d), nullptr);
  // Well-formed JSON, but 2000 levels deep and an array where a record belongs: it must come back
  // as an error.
  EXPECT_NE(FromJSON(std::string(2000, '[') + std::string(2000, ']'), d), nullptr);
}

// JSON sorts map keys as plain text, so h10 comes before h2, the reverse of the YAML order. It
// also escapes <, > and &, drops the fraction of 1.0, and uses an exponent for 1e-7 but not for
// 0.000001.
TEST(JSONTest, WriterOutput) {
  Document d;
  d.Kind.Val = "<a & b>";
  d.Definition.Val.Headers.Set(std::map<std::string, EnvValue>{{"h2", {}}, {"h10", {}}});
  d.Definition.Val.Skew.Set(1e21);
  d.Definition.Val.Literal.Set(Any::parse(R"({"b":1.0,"a":[0.000001, 1e-7]})"));
  EXPECT_EQ(*ToJSON(d),
            R"({"kind":"\u003ca \u0026 b\u003e","version":"","definition":{"name":"","tags":null,)"
            R"("headers":{"h10":{},"h2":{}},"skew":1e+21,"literal":{"a":[0.000001,1e-7],"b":1},"filter":null}})");
  // The second argument is the indent width. A map can be written on its own, and empty records
  // stay {} on one line.
  EXPECT_EQ(*ToJSON(d.Definition.Val.Headers->Val, 2), "{\n  \"h10\": {},\n  \"h2\": {}\n}");
  // JSON has no form for NaN or infinity, so a single such number fails the whole write. YAML can
  // express them, hence the "-.inf" at the end.
  d.Definition.Val.Skew->Val = std::nan("");
  auto bad = ToJSON(d);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(TextOf(bad.error()), "json: unsupported value: NaN");
  d.Definition.Val.Skew->Val = -INFINITY;
  EXPECT_EQ(TextOf(ToJSON(d).error()), "json: unsupported value: -Inf");
  EXPECT_THAT(WriteYAML(d), testing::HasSubstr("skew: -.inf\n"));
}

// The change is made two optionals down, so a copy that shared its inner records would alter a as
// well. Copying a again then leaves Line as the only difference, which shows that positions count
// in equality.
TEST(RecordTest, CopiesAreDeepAndEqualityCoversEverything) {
  Document a;
  ASSERT_EQ(FromYAML(*Parse("definition: {type: {type: array, element_type: {type: named}}}\n"), a), nullptr);
  Document b = a;
  EXPECT_EQ(a, b);
  b.Definition.Val.Type->Val.ElementType->Val.Kind.Val = "changed";
  EXPECT_EQ(a.Definition.Val.Type->Val.ElementType->Val.Kind.Val, "named");
  EXPECT_NE(a, b);
  b = a;
  b.Definition.Val.Type->Val.ElementType->Val.Kind.Line = 99;
  EXPECT_NE(a, b);
}

// An optional field keeps its "present but null" mark in its pointer: copies and moves carry it,
// a new value or a reset clears it, and equality tells a null field from a present empty one.
TEST(OptTest, NullMarkTravelsWithTheValue) {
  Opt<std::string> null_field;
  null_field.SetValueNull();
  null_field->Comments.SetLine("# empty");
  ASSERT_TRUE(null_field.has());
  ASSERT_TRUE(null_field.ValueIsNull());

  Opt<std::string> copy = null_field;
  EXPECT_TRUE(copy.ValueIsNull());
  EXPECT_EQ(copy->LineComment(), "# empty");
  // Compares the addresses of the two records, not their contents.
  EXPECT_NE(&*copy, &*null_field);  // a deep copy
  EXPECT_EQ(copy, null_field);

  Opt<std::string> empty_text;
  // Gives a present record with empty text and the same comment as null_field, so the null mark is
  // all that sets the two apart.
  empty_text.emplace().Comments.SetLine("# empty");
  EXPECT_FALSE(empty_text.ValueIsNull());
  EXPECT_NE(empty_text, null_field);  // same record, but one is null

  Opt<std::string> moved = std::move(copy);
  EXPECT_TRUE(moved.ValueIsNull());
  EXPECT_FALSE(copy.has());  // NOLINT(bugprone-use-after-move): a moved-from field is absent
  EXPECT_FALSE(copy.ValueIsNull());

  moved.Set("x");
  EXPECT_FALSE(moved.ValueIsNull());
  EXPECT_EQ(moved->Val, "x");
  moved.SetValueNull();
  EXPECT_TRUE(moved.ValueIsNull());
  EXPECT_EQ(moved->Val, "x");  // marked null, the record kept
  moved.reset();
  EXPECT_FALSE(moved.has());
  EXPECT_FALSE(moved.ValueIsNull());

  Opt<std::string> assigned;
  // A value is put in first so that the assignment must replace it and take over the null mark;
  // assigning a plain record afterwards must clear the mark again.
  assigned.Set("y");
  assigned = null_field;
  EXPECT_TRUE(assigned.ValueIsNull());
  SrcInfo<std::string> z;
  z.Val = "z";
  assigned = Opt<std::string>(z);
  EXPECT_FALSE(assigned.ValueIsNull());
  EXPECT_EQ(assigned->Val, "z");
  // Guards the layout: a separate flag beside the pointer would make the field larger and fail
  // here.
  static_assert(sizeof(Opt<std::string>) == sizeof(void*));
}

TEST(CoordinateTest, ReadsLikeAnOptionalNumber) {
  Coordinate none;
  EXPECT_FALSE(none.has_value());
  EXPECT_FALSE(none);
  EXPECT_EQ(none, std::nullopt);
  EXPECT_EQ(std::optional<int>(none), std::nullopt);
  Coordinate line = 7;
  EXPECT_TRUE(line);
  EXPECT_EQ(*line, 7);
  EXPECT_EQ(line, 7);
  EXPECT_NE(line, none);
  EXPECT_EQ(std::optional<int>(line), 7);
  Coordinate zero = 0;  // a number, not "none"
  EXPECT_TRUE(zero.has_value());
  EXPECT_NE(zero, none);
  line.reset();
  EXPECT_EQ(line, none);
  // With no room for a separate flag, "none" has to be one of the int values, and the check on
  // zero above shows that it is not 0.
  static_assert(sizeof(Coordinate) == sizeof(int));
}

TEST(WalkTest, FollowsJSONKeysIndicesAndOptionals) {
  Document d;
  ASSERT_EQ(FromYAML(*Parse("kind: K\n"
                            "definition:\n"
                            "  tags: [a, b]\n"
                            "  headers:\n"
                            "    h: {value: v}\n"
                            "  type: {type: array, element_type: {type: named}}\n"),
                     d),
            nullptr);
  auto pos = [&](std::vector<PathStep> p) { return WalkPosition(d, p); };
  auto r = pos({"definition", "type", "element_type", "type"});
  ASSERT_TRUE(r.ok()) << TextOf(r.error());
  EXPECT_EQ(r->Line, 6);
  EXPECT_EQ(r->Column, 44);
  r = pos({"definition", "tags"});
  ASSERT_TRUE(r.ok()) << TextOf(r.error());
  EXPECT_EQ(r->Line, 3);
  // Keys the record lacks are passed over, wherever they stand.
  r = pos({"nope", "definition", "nosuchkey", "type", "also-not", "type"});
  ASSERT_TRUE(r.ok()) << TextOf(r.error());
  EXPECT_EQ(r->Line, 6);
  EXPECT_EQ(r->Column, 16);

  // Unknown keys are skipped in records only, so "nosuchkey" alone leaves the walk at the record,
  // while a key into a map or plain value faults, even "h", which the map has. Negative indices do
  // not count from the end. Items of tags are bare strings, so a path to one finds no position.
  struct Bad {
    std::vector<PathStep> path;
    const char* want;
  };
  // Paths that do not fit the value: each is a WalkFault.
  Bad faults[] = {
      {{}, "the path ends at a record"},
      {{"nosuchkey"}, "the path ends at a record"},
      {{"definition", "tags", int64_t{5}}, "index 5 is out of range of a list of 2"},
      {{"definition", "tags", int64_t{-1}}, "index -1 is out of range of a list of 2"},
      {{"definition", "tags", int64_t{0}}, "the path ends at a value without a position"},
      {{"definition", "headers", "h", "value"}, "cannot take key \"h\" in a map"},
      {{"definition", "skew"}, "field \"skew\" is absent"},
      {{int64_t{0}}, "cannot take index 0 in a record"},
      {{"kind", "x"}, "cannot take key \"x\" in a plain value"},
  };
  for (const auto& b : faults) {
    auto e = pos(b.path);
    ASSERT_FALSE(e.ok()) << b.want;
    EXPECT_THAT(TextOf(e.error()), testing::HasSubstr(b.want));
    EXPECT_NE(common::As<WalkFault>(e.error()), nullptr) << b.want;
  }
  // A stop ends the walk with its own error, even where a fault would follow.
  auto stop = pos({"definition", StopStep{"no wildcards"}, int64_t{99}});
  // Index 99 on a record would be a fault, but the stop comes first. Its error is not a WalkFault,
  // so callers can tell a deliberate stop from a path that does not fit.
  ASSERT_FALSE(stop.ok());
  EXPECT_EQ(TextOf(stop.error()), "no wildcards");
  EXPECT_EQ(common::As<WalkFault>(stop.error()), nullptr);

  // A field that exists but was never read is no fault: the walk succeeds and returns an empty
  // position.
  Document fresh;
  auto none = WalkPosition(fresh, std::vector<PathStep>{"kind"});
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->Line);
  EXPECT_FALSE(none->Column);
}

TEST(SharedTest, ReadsWritesAndWalksAsTheValue) {
  // Members need not be SrcInfo or Opt: a plain vector of shared pointers works as a field too,
  // with a null pointer standing for null in both directions.
  struct Holder {
    std::vector<std::shared_ptr<const Document>> Docs;
    static constexpr auto Fields() { return std::tuple{Field{"docs", &Holder::Docs}}; }
  };
  Holder h;
  ASSERT_EQ(FromJSON(R"({"docs":[{"kind":"A"},null]})", h), nullptr);
  ASSERT_EQ(h.Docs.size(), 2u);
  EXPECT_EQ(h.Docs[0]->Kind.Val, "A");
  EXPECT_EQ(h.Docs[1], nullptr);
  EXPECT_EQ(*ToJSON(h), R"({"docs":[{"kind":"A","version":"","definition":{"name":"","tags":null,"filter":null}},null]})");

  auto shared = std::make_shared<Document>();
  ASSERT_EQ(FromYAML(*Parse("kind: K\n"), *shared), nullptr);
  // Both entries point to one document, and the walk goes through the pointer without a step for
  // it.
  Holder both{{shared, shared}};
  auto r = WalkPosition(both, std::vector<PathStep>{"docs", int64_t{1}, "kind"});
  ASSERT_TRUE(r.ok()) << TextOf(r.error());
  EXPECT_EQ(r->Line, 1);
  // Entry 1 of h is null, so the index is in range but there is nothing to take "kind" from; the
  // walk reports a fault.
  auto empty = WalkPosition(h, std::vector<PathStep>{"docs", int64_t{1}, "kind"});
  ASSERT_FALSE(empty.ok());
  EXPECT_NE(common::As<WalkFault>(empty.error()), nullptr);
}

}  // namespace
}  // namespace vyx::pkg::types
