/*
 * Parses short YAML texts and checks what comes out: positions, comments, tags, aliases, merges
 * and error texts. The emitter half goes the other way, writing a tree as text and reading that
 * text back, so a mistake in either the reader or the emitter can fail it. Two helpers carry the
 * traffic: one gives the first document of a text, the other sends a whole stream through reader
 * and emitter. Mappings are checked by index as well as by key, since their content alternates
 * key, value, key, value.
 */
#include "platform/yaml/reader.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "platform/yaml/emitter.h"

namespace vyx::platform::yaml {
namespace {

// Returns the first document only. A failed read is recorded as a test failure but does not stop
// the caller, which gets null, as it does for an empty stream; callers therefore assert the result
// before they dereference it.
NodePtr ReadOne(const std::string& text) {
  auto docs = ReadAll(text);
  EXPECT_TRUE(docs.ok()) << TextOf(docs.error());
  if (!docs.ok() || docs->empty()) return nullptr;
  return (*docs)[0];
}

// Errors come back as text starting with "ERROR: ", so a failure shows up as a readable mismatch
// in the caller's comparison. One emitter takes every document in turn, which is what puts the
// "---" separators between them.
std::string RoundTrip(const std::string& text) {
  auto docs = ReadAll(text);
  if (!docs.ok()) return "ERROR: " + TextOf(docs.error());
  Emitter e;
  for (auto& d : *docs) {
    if (Error err = e.Add(*d)) return "ERROR: " + TextOf(err);
  }
  return e.Take();
}

TEST(ReaderTest, PositionsAreThoseOfTheValueInCharacters) {
  auto root = ReadOne("kind: DataConnectorLink\nnaïveé: ééé # c\nlist:\n  - a\n  - b: 1\n");
  ASSERT_TRUE(root);
  auto kind = MappingValue(*root, "kind");
  ASSERT_TRUE(kind);
  EXPECT_EQ(kind->line, 1);
  EXPECT_EQ(kind->column, 7);
  auto v = MappingValue(*root, "naïveé");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->line, 2);
  // Six characters, the colon and a space put the value at column 9. Counted in bytes it would be
  // 11, because ï and é take two bytes each.
  EXPECT_EQ(v->column, 9);
  EXPECT_EQ(v->line_comment(), "# c");
  auto list = MappingValue(*root, "list");
  ASSERT_TRUE(list);
  EXPECT_EQ(list->kind, Kind::Sequence);
  // A block sequence has no opening mark of its own, so its position is that of its first "-", one
  // line below the key.
  EXPECT_EQ(list->line, 4);
  EXPECT_EQ(list->column, 3);
  auto b = MappingValue(*list->content[1], "b");
  EXPECT_EQ(b->line, 5);
  // In "  - b: 1" the dash is at column 3, the key at 5 and the value at 8.
  EXPECT_EQ(b->column, 8);
}

TEST(ReaderTest, LinesRunOverTheWholeStreamAndCrlfIsOneBreak) {
  // The literal is split after the byte order mark because the "a" that follows is a hex digit and
  // would otherwise be read as part of the \xBF escape.
  auto docs = ReadAll("\xEF\xBB\xBF" "a: 1\r\n# c\r\nb: x # lc\r\n---\r\nc: é # ü\r\n");
  ASSERT_TRUE(docs.ok()) << TextOf(docs.error());
  ASSERT_EQ(docs->size(), 2u);
  auto a = MappingValue(*(*docs)[0], "a");
  EXPECT_EQ(a->line, 1);
  // The skipped mark takes up no column: "a: " fills 1 to 3, so the value is at 4.
  EXPECT_EQ(a->column, 4);
  auto b = MappingValue(*(*docs)[0], "b");
  EXPECT_EQ(b->line, 3);
  EXPECT_EQ(b->line_comment(), "# lc");
  auto c = MappingValue(*(*docs)[1], "c");
  // The count does not restart with the second document, and the "---" line is counted too.
  EXPECT_EQ(c->line, 5);
  EXPECT_EQ(c->column, 4);
  EXPECT_EQ(c->line_comment(), "# ü");
  EXPECT_EQ((*docs)[0]->content[2]->head_comment(), "# c");  // key b
}

TEST(ReaderTest, CommentsAttachWhereTheNotesSay) {
  auto root = ReadOne(
      "# top\n"
      "\n"
      "# above kind\n"
      "kind: X # on value\n"
      "def: # after key\n"
      "  name: n\n"
      "  # foot of name entry\n"
      "list:\n"
      "  - a\n"
      "  # foot of a\n"
      "# above other\n"
      "other: [1, 2] # after flow\n");
  ASSERT_TRUE(root);
  // The blank line after "# top" is what separates the root's comment from the comment of the
  // first key.
  EXPECT_EQ(root->head_comment(), "# top");
  // Keys have even indexes and their values the odd ones: kind is 0 and 1, def 2 and 3, list 4 and
  // 5, other 6 and 7.
  const auto& c = root->content;
  EXPECT_EQ(c[0]->head_comment(), "# above kind");
  EXPECT_EQ(c[1]->line_comment(), "# on value");
  EXPECT_EQ(c[3]->line_comment(), "# after key");
  // The comment is indented deeper than the "list:" that follows, so it closes the block above it
  // and goes to the key "name", not to its value.
  EXPECT_EQ(c[3]->content[0]->foot_comment(), "# foot of name entry");
  EXPECT_EQ(c[5]->content[0]->foot_comment(), "# foot of a");
  // This comment stands at the column of the key below it, so it is a head comment and not a foot
  // of the list before it.
  EXPECT_EQ(c[6]->head_comment(), "# above other");
  EXPECT_EQ(c[7]->line_comment(), "# after flow");
}

TEST(ReaderTest, NoCommentsFoundInsideScalars) {
  auto root = ReadOne(
      "a: \"x # y\" # real\n"
      "b: b#c\n"
      "c: |\n"
      "  # not a comment\n"
      "  text\n"
      "d: 'it''s # no'\n"
      "e: >- # header\n"
      "  folded\n"
      "  # still text\n");
  ASSERT_TRUE(root);
  EXPECT_EQ(MappingValue(*root, "a")->value, "x # y");
  EXPECT_EQ(MappingValue(*root, "a")->line_comment(), "# real");
  EXPECT_EQ(MappingValue(*root, "b")->value, "b#c");
  // A "#" begins a comment only after white space, so "b#c" is one plain scalar.
  EXPECT_EQ(MappingValue(*root, "b")->line_comment(), "");
  EXPECT_EQ(MappingValue(*root, "c")->value, "# not a comment\ntext\n");
  EXPECT_EQ(MappingValue(*root, "d")->value, "it's # no");
  // The last line is indented like the scalar's text and so belongs to it. Folding joins the two
  // lines with a space, and the "-" in the header drops the final line break.
  EXPECT_EQ(MappingValue(*root, "e")->value, "folded # still text");
  EXPECT_EQ(MappingValue(*root, "e")->line_comment(), "# header");
}

TEST(ReaderTest, TagsResolveByTheCoreSchema) {
  auto root = ReadOne(
      "a: 1\nb: -1.5e3\nc: true\nd: ~\ne:\nf: \"1\"\ng: !!str 2\nh: yes\ni: 0x1F\nj: .inf\nk: !x y\n");
  ASSERT_TRUE(root);
  // Dereferences the lookup unchecked, so k must be a key of the text above.
  auto tag = [&](const char* k) { return std::string(ScalarTag(*MappingValue(*root, k))); };
  EXPECT_EQ(tag("a"), "!!int");
  EXPECT_EQ(tag("b"), "!!float");
  EXPECT_EQ(tag("c"), "!!bool");
  EXPECT_EQ(tag("d"), "!!null");
  EXPECT_EQ(tag("e"), "!!null");
  EXPECT_EQ(tag("f"), "!!str");
  EXPECT_EQ(tag("g"), "!!str");
  // "yes" is a boolean in YAML 1.1 but a plain string in the core schema.
  EXPECT_EQ(tag("h"), "!!str");
  EXPECT_EQ(tag("i"), "!!int");
  EXPECT_EQ(tag("j"), "!!float");
  EXPECT_EQ(tag("k"), "!x");
  EXPECT_TRUE(IsNull(MappingValue(*root, "e").get()));
}

TEST(ReaderTest, AliasesShareTheAnchoredNode) {
  auto root = ReadOne("base: &b\n  x: 1 # one\nuse: *b\n");
  ASSERT_TRUE(root);
  auto use = MappingValue(*root, "use");
  ASSERT_EQ(use->kind, Kind::Alias);
  // Compares addresses: the alias leads to the anchored node itself, not to an equal copy. The
  // alias node still has a line of its own, checked below.
  EXPECT_EQ(Resolve(use.get()), MappingValue(*root, "base").get());
  EXPECT_EQ(use->line, 3);
}

TEST(ReaderTest, MergeKeysBringInTheEntriesAMappingLacks) {
  auto root = ReadOne("a: &a {x: 1, y: 1}\nb: &b {y: 2, z: 2}\nm:\n  <<: [*a, *b]\n  x: 0\nbad: {<<: 3}\n");
  ASSERT_TRUE(root);
  auto m = MappingValue(*root, "m");
  // The mapping's own x wins over the merged one. For y, which both sources have, the earlier in
  // the list wins: *a gives 1 and *b's 2 is dropped. Only *b has z.
  EXPECT_EQ(MappingValue(*m, "x")->value, "0");
  EXPECT_EQ(MappingValue(*m, "y")->value, "1");
  EXPECT_EQ(MappingValue(*m, "z")->value, "2");
  EXPECT_FALSE(MappingValue(*m, "<<"));
  auto merged = WithMerges(*m);
  ASSERT_TRUE(merged.ok());
  ASSERT_TRUE(*merged);
  // Three entries, x, y and z, each a key and a value.
  EXPECT_EQ((*merged)->content.size(), 6u);
  EXPECT_FALSE(*WithMerges(*MappingValue(*root, "a")));  // none: the mapping itself is used
  // The wrong merge value does not fail the read, which succeeded above; the error appears when
  // the merge is carried out.
  auto bad = WithMerges(*MappingValue(*root, "bad"));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(TextOf(bad.error()), "yaml: line 6: map merge requires map or sequence of maps as the value");
}

TEST(ReaderTest, BadInputFailsWithTheLine) {
  struct Case {
    std::string text, want;
  };
  // One level over the limit. The brackets are never closed, so the depth check has to fire before
  // the parser reaches the end and reports a syntax error.
  std::string deep(1001, '[');
  // The sequence a holds ten items, and each of b to j holds ten aliases of the one before. A few
  // hundred bytes thus stand for 10^10 items at j.
  std::string laughs = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  for (char c = 'b'; c <= 'j'; ++c) {
    laughs += std::string(1, c) + ": &" + std::string(1, c) + " [";
    // c - 1 is an int, so the cast is needed to append the previous letter as a character.
    for (int i = 0; i < 10; ++i) laughs += std::string(i ? ", *" : "*") + static_cast<char>(c - 1);
    laughs += "]\n";
  }
  // An anchor nested 600 deep, used 600 deep: as deep as 1200 when expanded.
  std::string deep_alias = "a: &a " + std::string(600, '[') + std::string(600, ']') + "\nb: " +
                           std::string(600, '[') + "*a" + std::string(600, ']') + "\n";
  Case cases[] = {
      {"a: 1\nb: [1, 2\n", "yaml: line 3:"},
      {"a: *nope\n", "yaml: line 1: unknown anchor 'nope' referenced"},
      {"a: &r [*r]\n", "unknown anchor 'r'"},
      {deep, "exceeded max depth of 1000"},
      {deep_alias, "yaml: line 2: exceeded max depth of 1000"},
      {laughs, "document contains excessive aliasing"},
      {"a: \xff\n", "yaml: line 1:"},
      {"\xFF\xFE" "a\0:\0 \0" "1\0", "yaml: line 1:"},
      {"a: 1\n\tb: 2\n", "yaml: line 2:"},
  };
  for (const auto& c : cases) {
    auto r = ReadAll(c.text);
    // Some inputs run to thousands of characters, so only the first 60 are printed.
    ASSERT_FALSE(r.ok()) << c.text.substr(0, 60);
    EXPECT_NE(TextOf(r.error()).find(c.want), std::string::npos) << TextOf(r.error());
  }
  // The counterpart to the failing case: 999 nested sequences are within the limit and must be
  // read.
  std::string ok_deep = std::string(999, '[') + std::string(999, ']');
  EXPECT_TRUE(ReadAll(ok_deep).ok());
}

// The broken second document must not spoil the first, which is returned before the rest is
// parsed. The reader keeps only a view of its text, and the literals used here live long enough
// for it.
TEST(ReaderTest, ReadingStopsAtTheDocumentAsked) {
  Reader r("a: 1\n---\nb: [\n");
  auto first = r.Next();
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(*first);
  EXPECT_FALSE(r.Next().ok());
  EXPECT_FALSE(r.Next().ok());
  // Comments alone make no document, so the first call reports the end of the stream and not an
  // error.
  Reader empty("# only a comment\n");
  auto none = empty.Next();
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(*none);
}

// Input YAML -> tree -> output YAML. Where the output equals the input the case is written once.
TEST(EmitterTest, GoldenRoundTrips) {
  struct Case {
    const char* name;
    std::string in, out;
  };
  // Where the output differs, the emitter has normalized: flow collections become blocks unless
  // empty, aliases are expanded, and CRLF becomes LF. Quotes stay only on texts that need them; y,
  // n and yes count among these, being booleans to YAML 1.1 readers.
  Case cases[] = {
      {"comments in every place",
       "# top of document\n"
       "\n"
       "# head of kind\n"
       "kind: X # line of kind\n"
       "definition: # after key with block value\n"
       "  # head of name\n"
       "  name: my_db # name c\n"
       "  headers:\n"
       "    # above first item\n"
       "    - a # item a\n"
       "    # between items\n"
       "    - b\n"
       "    # foot of list\n"
       "  # foot of definition\n"
       "# foot of document\n"
       "---\n"
       "# second doc head\n"
       "name: m1 # m1 comment\n",
       ""},
      {"flow collections become block",
       "k: [x, \"é\", y] # c2\nflowmap: {a: 1, b: 2} # flow comment\nempty: [] # e\nnone: {}\n",
       "k: # c2\n  - x\n  - é\n  - \"y\"\nflowmap: # flow comment\n  a: 1\n  b: 2\nempty: [] # e\nnone: {}\n"},
      {"aliases are written in full",
       "base: &anc value # anchored\naliased: *anc # alias comment\nm: &m {x: 1}\nn: *m\n",
       "base: value # anchored\naliased: value # alias comment\nm:\n  x: 1\n\"n\":\n  x: 1\n"},
      {"items that are mappings",
       "list:\n  # above\n  - a: 1\n    b: 2\n  # between\n  - c: 3\n  - # on item\n    d: 4\n", ""},
      {"nested sequences", "- - a\n  - b\n- c\n", ""},
      {"block scalars",
       "a: | # c\n  line1\n  line2\nb: >-\n  folded\n  text\nc: |+\n  kept\n\n\nd: x\n",
       "a: | # c\n  line1\n  line2\nb: folded text\nc: |+\n  kept\n\n\nd: x\n"},
      {"multi-line plain scalar", "a: word1\n  word2 # c\n", "a: word1 word2 # c\n"},
      {"quoting kept where needed",
       "a: \"yes\"\nb: 'null'\nc: \"123\"\nd: \"\"\ne: ~\nf:\ng: 'plain'\nh: !!str 12\n",
       "a: \"yes\"\nb: \"null\"\nc: \"123\"\nd: \"\"\ne: ~\nf: null\ng: plain\nh: \"12\"\n"},
      {"comment spellings kept", "a: 1 #x\nb: 2\t# tab\n#nospace\nc: 3\n", "a: 1 #x\nb: 2 # tab\n#nospace\nc: 3\n"},
      {"blank lines inside a head comment", "a: 1\n\n# one\n\n# two\nb: 2\n", "a: 1\n# one\n\n# two\nb: 2\n"},
      {"root scalar", "hello # c\n", ""},
      {"custom tags", "a: !custom x\nb: !!int 3\n", "a: !custom x\nb: 3\n"},
      {"crlf", "a: 1 # c\r\nb: x\r\n", "a: 1 # c\nb: x\n"},
      {"comment above explicit document start", "# before\n---\na: 1\n", "# before\n\na: 1\n"},
      {"sequence not indented under key", "key:\n- a\n- b\n# foot\n", "key:\n  - a\n  - b\n# foot\n"},
      {"complex key", "? [a, b]\n: v\n", "? - a\n  - b\n: v\n"},
      {"tags that need escapes and an empty key",
       "- !!map%22 2.\n- a: !e%C3%A9 x\n  &k : v\n",
       "- !<tag:yaml.org%2C2002:map%22> \"2.\"\n- a: !<!e%C3%A9> x\n  null: v\n"},
  };
  for (const auto& c : cases) {
    // An empty out stands for "same as in", so a case cannot use it to expect empty output.
    std::string want = c.out.empty() ? c.in : c.out;
    std::string got = RoundTrip(c.in);
    EXPECT_EQ(got, want) << c.name;
    // A second round changes nothing.
    EXPECT_EQ(RoundTrip(got), got) << c.name << " (second round)";
  }
}

TEST(EmitterTest, TrickyTextsReadBackAsTheSameText) {
  // Longer than the 1024 characters YAML allows an implicit key, so as a key it reads back only if
  // written in the explicit "? " form.
  std::string long_key(1500, 'k');
  struct Case {
    std::string s, written;
  };
  // Texts of several lines become block scalars: "|-" with no final line break, "|" with one, "|+"
  // with more. " lead\nx" needs the 2 in "|2-", because otherwise the indentation would be taken
  // from its first line, which has an extra space.
  Case cases[] = {
      {"", "\"\""}, {"null", "\"null\""}, {"~", "\"~\""}, {"true", "\"true\""}, {"yes", "\"yes\""},
      {"On", "\"On\""}, {"12", "\"12\""}, {"1.5", "\"1.5\""}, {"0x1F", "\"0x1F\""},
      {"1_000", "\"1_000\""}, {"2024-01-01", "\"2024-01-01\""}, {".inf", "\".inf\""},
      {" lead", "\" lead\""}, {"trail ", "\"trail \""}, {"a: b", "\"a: b\""}, {"a #b", "\"a #b\""},
      {"a:", "\"a:\""}, {"- x", "\"- x\""}, {"*x", "\"*x\""}, {"&x", "\"&x\""}, {"!x", "\"!x\""},
      {"%x", "\"%x\""}, {"@x", "\"@x\""}, {"`x", "\"`x\""}, {"{x", "\"{x\""}, {"[x", "\"[x\""},
      {"|", "\"|\""}, {">", "\">\""}, {"#x", "\"#x\""}, {"'x", "\"'x\""}, {"\"x", "\"\\\"x\""},
      {"---", "\"---\""}, {"...", "\"...\""}, {"tab\there", "\"tab\\there\""},
      {"bell\a", "\"bell\\a\""}, {"nel\xC2\x85x", "\"nel\\Nx\""}, {"cr\r", "\"cr\\r\""},
      {"line1\nline2", "|-\n  line1\n  line2"}, {"line1\n", "|\n  line1"},
      {"a\n\n", "|+\n  a\n"}, {" lead\nx", "|2-\n   lead\n  x"}, {"trail \nx", "\"trail \\nx\""},
      {"\n", "\"\\n\""}, {"./app", "./app"}, {"app2", "app2"}, {"a,b[c]{d}", "a,b[c]{d}"},
      {"x-zorvin-default-role", "x-zorvin-default-role"}, {"Fn::ManifestRef", "Fn::ManifestRef"},
      {"é ü", "é ü"}, {long_key, long_key},
  };
  // Each text is tried both as the value of k and as a key, since a key has stricter limits on how
  // it may be written.
  for (const auto& c : cases) {
    auto root = NewMapping();
    root->content.push_back(NewScalar("k"));
    root->content.push_back(NewScalar(c.s));
    root->content.push_back(NewScalar(c.s));
    root->content.push_back(NewScalar("v"));
    auto text = Emit(*root);
    ASSERT_TRUE(text.ok());
    EXPECT_NE(text->find("k: " + c.written), std::string::npos) << *text;
    auto back = ReadOne(*text);
    ASSERT_TRUE(back) << *text;
    ASSERT_EQ(back->content.size(), 4u) << *text;
    EXPECT_EQ(back->content[1]->value, c.s) << *text;
    // The value alone would not show that "null" or "12" came back as a string; the tag does.
    EXPECT_EQ(back->content[1]->tag, "!!str") << *text;
    EXPECT_EQ(back->content[2]->value, c.s) << *text;
  }
}

TEST(EmitterTest, RandomTextsRoundTrip) {
  // Characters of several bytes are whole entries, so any joining of entries is still valid UTF-8,
  // which the emitter requires.
  const std::vector<std::string> alphabet = {"a", " ", "\n", ":", "#", "-", "\"", "'", "\\", "\t",
                                             "é", "1", ".", "{", "[", "\r", "\x01", "?", "&", "!",
                                             "|", ">", "%", ",", "~", "\xE2\x80\xA8", "\xEF\xBB\xBF"};
  // A fixed seed repeats the same texts on every run. The standard fixes the output of mt19937 but
  // not that of its distributions, and here the numbers are reduced with % alone.
  std::mt19937 rng(12345);
  for (int iter = 0; iter < 20000; ++iter) {
    std::string s;
    // Zero to eight pieces, so the empty text is covered too.
    int len = static_cast<int>(rng() % 9);
    for (int i = 0; i < len; ++i) s += alphabet[rng() % alphabet.size()];
    // The same text goes in as a mapping key and as an item of the sequence below it, two places
    // with different quoting needs.
    auto seq = NewSequence();
    seq->content.push_back(NewScalar(s));
    auto map = NewMapping();
    map->content.push_back(NewScalar(s));
    map->content.push_back(seq);
    auto text = Emit(*map);
    ASSERT_TRUE(text.ok());
    auto back = ReadAll(*text);
    ASSERT_TRUE(back.ok()) << TextOf(back.error()) << "\n" << *text;
    ASSERT_EQ(back->size(), 1u) << *text;
    const Node& m = *(*back)[0];
    ASSERT_EQ(m.content.size(), 2u) << *text;
    EXPECT_EQ(m.content[0]->value, s) << *text;
    ASSERT_EQ(m.content[1]->content.size(), 1u) << *text;
    EXPECT_EQ(m.content[1]->content[0]->value, s) << *text;
  }
}

// A timestamp-tagged scalar is written plainly only when its text has the timestamp form.
TEST(EmitterTest, TimestampsArePlainOnlyInTheirForm) {
  struct Case {
    const char* text;
    const char* want;  // as a sequence item
  } cases[] = {
      {"2024-03-05", "- 2024-03-05\n"},
      {"2024-03-05T04:30:00.5Z", "- 2024-03-05T04:30:00.5Z\n"},
      {"2024-03-05T10:00:00+05:30", "- 2024-03-05T10:00:00+05:30\n"},
      {"2024-3-5t1:02:03-08", "- 2024-3-5t1:02:03-08\n"},
      {"2024-03-05T04:30", "- !!timestamp \"2024-03-05T04:30\"\n"},
      {"yesterday", "- !!timestamp yesterday\n"},
      {"2024-03-05T04:30:00Z: x", "- !!timestamp \"2024-03-05T04:30:00Z: x\"\n"},
  };
  for (const auto& c : cases) {
    // Adds the text to the message of any failure in this round of the loop.
    SCOPED_TRACE(c.text);
    auto seq = NewSequence();
    // The tag is set by hand whatever the text is, so the emitter has to decide whether the plain
    // form would still show it. "2024-03-05T04:30" lacks seconds and so gets the tag written out.
    seq->content.push_back(NewScalar(c.text, kTimestampTag));
    auto text = Emit(*seq);
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(*text, c.want);
    // What was written reads back as the same text.
    auto back = ReadAll(*text);
    ASSERT_TRUE(back.ok()) << *text;
    // at() throws on an empty sequence, where [] would be undefined behaviour.
    EXPECT_EQ((*back)[0]->content.at(0)->value, c.text);
  }
}

TEST(EmitterTest, InvalidUtf8Fails) {
  auto n = NewScalar("a\xff");
  EXPECT_FALSE(Emit(*n).ok());
  Emitter e;
  EXPECT_TRUE(e.Add(*NewScalar("a")) == nullptr);
  EXPECT_TRUE(e.Add(*NewScalar("b")) == nullptr);
  // The separator goes between documents, with none before the first.
  EXPECT_EQ(e.str(), "a\n---\nb\n");
}

// The comments sit on the value, not on the key as after a read, and are still written around the
// whole entry. The line comment given without "#" gets one.
TEST(EmitterTest, CommentsMadeInMemoryArePlaced) {
  auto root = NewMapping();
  auto k = NewScalar("name");
  auto v = NewScalar("x");
  v->extra().head_comment = "# head";
  v->extra().line_comment = "line";
  v->extra().foot_comment = "# foot";
  root->content = {k, v};
  auto list = NewSequence();
  list->content.push_back(NewScalar("a"));
  list->extra().line_comment = "# on list";
  list->extra().foot_comment = "# after list";
  root->content.push_back(NewScalar("list"));
  root->content.push_back(list);
  auto text = Emit(*root);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, "# head\nname: x # line\n# foot\nlist: # on list\n  - a\n# after list\n");
}

// "app2" precedes "app10" because 2 is less than 10, though byte order says the reverse. Runs of
// equal value are settled by the shorter one first, so "a1" comes before "a01".
TEST(NaturalOrderTest, DigitRunsCompareByValue) {
  struct Case {
    const char *a, *b;
  };
  Case less[] = {{"app2", "app10"}, {"a2", "a10"}, {"Int32", "Int64"}, {"col2", "col10"},
                 {"a10", "b"},      {"a", "a1"},   {"a1", "a01"},      {"A", "a"},
                 {"x9y", "x10a"},   {"", "a"},     {"a1b2", "a1b10"},  {"a-1", "a1"}};
  // Both directions are checked, because an order that held both ways could not be used for
  // sorting. The equal pair after the loop must be less in neither.
  for (const auto& c : less) {
    EXPECT_TRUE(NaturalLess(c.a, c.b)) << c.a << " < " << c.b;
    EXPECT_FALSE(NaturalLess(c.b, c.a)) << c.b << " !< " << c.a;
  }
  EXPECT_FALSE(NaturalLess("a1", "a1"));
}

}  // namespace
}  // namespace vyx::platform::yaml
