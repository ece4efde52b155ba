#include "platform/yaml/bounds.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/yaml/edit.h"
#include "platform/yaml/emitter.h"
#include "platform/yaml/reader.h"

namespace vyx::platform::yaml {
namespace {

using testing::HasSubstr;

// `levels` collections nested in one another, the innermost holding `leaf` (or nothing): mappings
// under the key "a", or sequences of one item.
NodePtr Nested(int levels, bool sequences, bool leaf) {
  NodePtr inner = sequences ? NewSequence() : NewMapping();
  if (leaf) {
    if (sequences) {
      inner->content.push_back(NewScalar("x"));
    } else {
      SetMappingValue(*inner, "k", NewScalar("x"));
    }
  }
  for (int i = 1; i < levels; ++i) {
    NodePtr outer = sequences ? NewSequence() : NewMapping();
    if (sequences) {
      outer->content.push_back(inner);
    } else {
      SetMappingValue(*outer, "a", inner);
    }
    inner = outer;
  }
  return inner;
}

// The check and the reader agree on every side of the bound, for the trees (with the text, or
// alone through CheckNesting) and for the text alone, and a text that passes reads back.
TEST(CheckReadsBackTest, AgreesWithTheReaderAroundTheBound) {
  for (int levels : {1, kMaxDepth - 1, kMaxDepth, kMaxDepth + 1, kMaxDepth + 7}) {
    for (bool sequences : {false, true}) {
      for (bool leaf : {false, true}) {
        SCOPED_TRACE(fmt::format("{} levels of {}, leaf {}", levels, sequences ? "sequences" : "mappings", leaf));
        NodePtr tree = Nested(levels, sequences, leaf);
        auto text = Emit(*tree);
        ASSERT_TRUE(text.ok()) << TextOf(text.error());
        const bool within = levels <= kMaxDepth;
        EXPECT_EQ(ReadAll(*text).ok(), within);

        Error by_tree = CheckReadsBack(*text, {tree});
        Error by_text = CheckReadsBack(*text);
        Error by_nesting = CheckNesting({tree});
        EXPECT_EQ(by_tree == nullptr, within) << TextOf(by_tree);
        EXPECT_EQ(by_text == nullptr, within) << TextOf(by_text);
        EXPECT_EQ(by_nesting == nullptr, within) << TextOf(by_nesting);
        if (within) continue;
        // The nesting half alone finds what the trees give the whole check.
        EXPECT_EQ(TextOf(by_nesting), TextOf(by_tree));
        EXPECT_TRUE(common::Is(by_tree, ErrUnreadable));
        EXPECT_TRUE(common::Is(by_text, ErrUnreadable));
        // From the tree: where and how deep.
        const auto* deep = common::As<DepthError>(by_tree);
        ASSERT_NE(deep, nullptr);
        EXPECT_EQ(deep->depth(), levels);
        ASSERT_EQ(deep->path().size(), static_cast<size_t>(kMaxDepth));
        EXPECT_EQ(deep->path().front(), sequences ? (PathStep{{}, 0}) : (PathStep{"a", std::nullopt}));
        EXPECT_EQ(TextOf(by_tree),
                  fmt::format("yaml: {} is nested {} levels deep, past the reader's bound of 1000 levels",
                              sequences ? "[0][0][0][0][0][0][0][0][0][0][0][0]..." : "a.a.a.a.a.a.a.a.a.a.a.a...",
                              levels));
        // From the text alone: the reader's own failure.
        EXPECT_EQ(common::As<DepthError>(by_text), nullptr);
        EXPECT_THAT(TextOf(by_text), HasSubstr("yaml: the text would not read back: yaml: line "));
        EXPECT_THAT(TextOf(by_text), HasSubstr("exceeded max depth of 1000"));
      }
    }
  }
}

// The place named is the first collection past the bound, found in the document it is in, its
// path made of keys and item indexes; the rest of a long path is left out.
TEST(CheckReadsBackTest, NamesThePlaceInItsDocument) {
  auto editor = Editor::Read("kind: First\n---\nkind: Link\ndefinition:\n  name: db\n  items:\n    - a\n    - b\n");
  ASSERT_TRUE(editor.ok());
  NodePtr second = editor->documents()[1];
  NodePtr def = MappingValue(*second, "definition");
  NodePtr items = MappingValue(*def, "items");
  // The root (level 1) > definition (2) > items (3) > item [2] (4) > the value of "t": 996 mappings
  // from level 5 down to the bound.
  NodePtr item = NewMapping();
  SetMappingValue(*item, "t", Nested(kMaxDepth - 4, false, true));
  ASSERT_EQ(editor->Append(items, item), nullptr);
  auto text = editor->Write();
  ASSERT_TRUE(text.ok());
  EXPECT_TRUE(ReadAll(*text).ok());
  EXPECT_EQ(CheckReadsBack(*text, editor->documents()), nullptr);

  // One level more, the chain under a key that is itself a collection, is past.
  NodePtr complex_key = NewMapping();
  complex_key->content.push_back(Nested(1, true, true));
  complex_key->content.push_back(Nested(kMaxDepth - 4, false, true));
  ASSERT_EQ(editor->Replace(MappingValue(*item, "t"), complex_key), nullptr);
  text = editor->Write();
  ASSERT_TRUE(text.ok());
  EXPECT_FALSE(ReadAll(*text).ok());
  Error err = CheckReadsBack(*text, editor->documents());
  const auto* deep = common::As<DepthError>(err);
  ASSERT_NE(deep, nullptr) << TextOf(err);
  EXPECT_EQ(deep->document(), 1u);
  EXPECT_EQ(deep->depth(), kMaxDepth + 1);
  ASSERT_EQ(deep->path().size(), static_cast<size_t>(kMaxDepth));
  EXPECT_EQ(PathText(deep->path(), 6), "definition.items[2].t.?.a...");
  EXPECT_EQ(PathText(deep->path(), deep->path().size()).size(), std::string("definition.items[2].t.?").size() + 995 * 2);
  EXPECT_EQ(PathText({}), "");
}

// Bounds the trees do not show are the reading's: an alias as deep as what it names, the alias
// budget, and text the reader does not take.
TEST(CheckReadsBackTest, TheReadingCoversWhatTheTreesDoNotShow) {
  std::string deep_alias = "a: &a " + std::string(600, '[') + std::string(600, ']') + "\nb: " +
                           std::string(600, '[') + "*a" + std::string(600, ']') + "\n";
  std::string laughs = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  for (char c = 'b'; c <= 'j'; ++c) {
    laughs += std::string(1, c) + ": &" + std::string(1, c) + " [";
    for (int i = 0; i < 10; ++i) laughs += std::string(i ? ", *" : "*") + static_cast<char>(c - 1);
    laughs += "]\n";
  }
  struct Case {
    std::string text, want;
  };
  const Case cases[] = {
      {deep_alias, "yaml: the text would not read back: yaml: line 2: exceeded max depth of 1000"},
      {laughs, "document contains excessive aliasing"},
      {"a: [1, 2\n", "yaml: the text would not read back: yaml: line "},
      {"a: 1\n---\nb: *nope\n", "unknown anchor 'nope' referenced"},
  };
  for (const auto& c : cases) {
    // The trees of a text the reader refuses: what a writer holds when it means to store it.
    NodePtr tree = NewMapping();
    SetMappingValue(*tree, "a", NewScalar("1"));
    Error err = CheckReadsBack(c.text, {tree, nullptr});
    ASSERT_NE(err, nullptr) << c.text.substr(0, 40);
    EXPECT_TRUE(common::Is(err, ErrUnreadable));
    EXPECT_THAT(TextOf(err), HasSubstr(c.want));
  }
  EXPECT_EQ(CheckReadsBack(""), nullptr);
  EXPECT_EQ(CheckReadsBack("a: &x [1]\nb: *x\n---\nc: d\n"), nullptr);
}

std::vector<NodePtr> ReadStream(const std::string& text) {
  auto docs = ReadAll(text);
  EXPECT_TRUE(docs.ok()) << text;
  return docs.ok() ? *docs : std::vector<NodePtr>();
}

// What a reader sees is compared, nothing else: each pair reads alike or not, and the digests agree
// with the comparison.
TEST(SameContentTest, ComparesWhatAReaderSees) {
  struct Case {
    std::string a, b;
    bool same;
  } cases[] = {
      {"a: 1 # c\n", "# head\na: 1\n", true},
      {"a: {b: [1, x]}\n", "a:\n  b:\n    - 1\n    - x\n", true},
      {"a: ~\n", "a: null\n", true},
      {"? a\n", "a:\n", true},
      {"a: 'x'\n", "a: x\n", true},
      {"a: |\n  x\n", "a: \"x\\n\"\n", true},
      {"a: &x 1\nb: *x\n", "a: &x 1\nb: *x\n", true},
      {"a: 1\n", "a: '1'\n", false},
      {"a: 1\n", "a: 2\n", false},
      {"a: [1]\n", "a: [1, 2]\n", false},
      {"a: 1\nb: 2\n", "b: 2\na: 1\n", false},
      {"a: {b: 1}\n", "a: [b]\n", false},
      {"a: |+\n  x\n\nb: 1\n", "a: |+\n  x\nb: 1\n", false},
      {"<<: {x: 1}\n", "'<<': {x: 1}\n", false},
      {"a: &x 1\nb: *x\n", "a: &y 1\nb: *y\n", false},
      {"a: !t 1\n", "a: 1\n", false},
      {"a: 1\n", "a: 1\n---\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a + " | " + c.b);
    auto a = ReadStream(c.a), b = ReadStream(c.b);
    EXPECT_EQ(SameContent(a, b), c.same);
    EXPECT_EQ(ContentDigest(a) == ContentDigest(b), c.same);
    EXPECT_EQ(CheckReadsBack(c.b, a) == nullptr, c.same);
    EXPECT_EQ(CheckReadsBackTo(c.b, ContentDigest(a)) == nullptr, c.same);
  }
  // Trees made in memory compare with what their text reads as.
  NodePtr made = NewMapping();
  SetMappingValue(*made, "n", NewScalar("1"));
  SetMappingValue(*made, "when", NewScalar("2024-03-05", kTimestampTag));
  SetMappingValue(*made, "none", NewNull());
  EXPECT_EQ(CheckReadsBack("n: '1'\nwhen: 2024-03-05\nnone:\n", {made}), nullptr);
  EXPECT_NE(CheckReadsBack("n: 1\nwhen: 2024-03-05\nnone:\n", {made}), nullptr);
}

// A text that reads, but as something else than the trees it was written from, is refused,
// naming the first place that differs.
TEST(CheckReadsBackTest, RefusesATextThatReadsAsSomethingElse) {
  auto meant = ReadStream("a:\n  b: [1, 2]\n  c: x\n");
  Error err = CheckReadsBack("a:\n  b: [1, 3]\n  c: x\n", meant);
  ASSERT_NE(err, nullptr);
  EXPECT_TRUE(common::Is(err, ErrNotAsWritten));
  EXPECT_TRUE(common::Is(err, ErrUnreadable));
  EXPECT_EQ(TextOf(err),
            "yaml: the text would not read back as written: document 0: a.b[1]: !!int \"2\" was written, !!int "
            "\"3\" reads back");
  err = CheckReadsBack("a:\n  b: [1, 2]\nc: x\n", meant);
  EXPECT_EQ(TextOf(err),
            "yaml: the text would not read back as written: document 0: a mapping of 1 entries was written, a "
            "mapping of 2 entries reads back");
  err = CheckReadsBackTo("a: 1\n", ContentDigest(meant));
  EXPECT_EQ(TextOf(err), "yaml: the text would not read back as written");
  EXPECT_TRUE(common::Is(err, ErrNotAsWritten));
}

}  // namespace
}  // namespace vyx::platform::yaml
