/*
 * Runs YAML texts through an Editor and compares the whole written stream with the expected one,
 * so a byte that changes outside an edit fails a test as well. Most tests walk a table: MustRead
 * builds the editor, At finds a node in its live tree, an edit is applied, and MustWrite returns
 * the text to compare. Nodes to be edited have to come from the tree of the editor that is called.
 * An edit returns a null Error on success, so a refusal shows as a non-null one, in several tests
 * together with a check that the text is unchanged.
 */
#include "platform/yaml/edit.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/yaml/bounds.h"
#include "platform/yaml/reader.h"

namespace vyx::platform::yaml {
namespace {

// For texts that Read must accept; tests of refused texts call Editor::Read themselves. The check
// is an EXPECT because gtest's ASSERT macros return without a value and do not compile in a
// function that returns one.
Editor MustRead(const std::string& text) {
  auto e = Editor::Read(text);
  EXPECT_TRUE(e.ok()) << TextOf(e.error());
  // An Editor can be moved but not copied, so it has to be moved out of the Result.
  return std::move(*e);
}

// Write is const and uses nothing up, so a test may write, edit further and write again with the
// same editor.
std::string MustWrite(const Editor& e) {
  auto out = e.Write();
  EXPECT_TRUE(out.ok()) << TextOf(out.error());
  // With no text to read back, the empty string makes the caller's comparison fail too.
  if (!out.ok()) return "";
  // Whatever an edit writes reads back, as the documents edited.
  EXPECT_EQ(CheckReadsBack(*out, e.documents()), nullptr) << *out;
  return *out;
}

// A mapping's content holds keys and values in turn: entry i has its key at 2 * i and its value at
// 2 * i + 1. The values are shared, not cloned, so a node taken from an editor's tree brings its
// comments along.
NodePtr Map(std::initializer_list<std::pair<const char*, NodePtr>> entries) {
  auto m = NewMapping();
  for (const auto& [k, v] : entries) {
    m->content.push_back(NewScalar(k));
    m->content.push_back(v);
  }
  return m;
}

NodePtr Seq(std::initializer_list<NodePtr> items) {
  auto s = NewSequence();
  s->content = items;
  return s;
}

// The node counts as text whatever it looks like: Str("2") and Str("yes") are expected as "2" and
// "yes" in quotes, because written plain they could be read as a number or a boolean.
NodePtr Str(const char* s) { return NewScalar(s); }

// The node at a path of mapping keys from the first document's root.
NodePtr At(const Editor& e, const std::vector<const char*>& keys) {
  // An empty path gives the root itself. The walk starts from the current documents, so after an
  // edit it finds the new nodes; a stream without documents makes at() throw.
  NodePtr n = e.documents().at(0);
  for (const char* k : keys) {
    n = MappingValue(*n, k);
    if (!n) return nullptr;
  }
  return n;
}

// The editor cuts the text at these spans, so they must leave out whatever has to survive a
// replacement, such as the comment and line break after a value.
TEST(EditorTest, SpansCoverEachNodesText) {
  // The byte order mark is a literal of its own because a hex escape takes in all hex digits that
  // follow it: the "a" of the first key would become part of "\xBF".
  const std::string text =
      "\xEF\xBB\xBF" "a: &x 'q' # c\r\nb: |\r\n  line\r\n\r\nc:\r\n  - [1, {k: v}]\r\n  -\r\nd: *x\r\n";
  auto docs = ReadAll(text);
  ASSERT_TRUE(docs.ok()) << TextOf(docs.error());
  const Node& root = *(*docs)[0];
  // Spans are byte offsets into the whole text, byte order mark included, with the end exclusive.
  auto span = [&](const NodePtr& n) { return text.substr(n->start, n->end - n->start); };
  // An anchor belongs to the span of its node, so replacing the node removes the anchor with it.
  EXPECT_EQ(span(MappingValue(root, "a")), "&x 'q'");
  // A block scalar starts at its "|" header and ends before the line break of its last content
  // line; the blank line below stays outside.
  EXPECT_EQ(span(MappingValue(root, "b")), "|\r\n  line");
  auto c = MappingValue(root, "c");
  EXPECT_EQ(span(c), "- [1, {k: v}]\r\n  -");
  EXPECT_EQ(span(c->content[0]), "[1, {k: v}]");
  EXPECT_EQ(span(c->content[0]->content[1]), "{k: v}");
  EXPECT_EQ(c->content[1]->start, text.find("-\r\nd") + 1);  // an empty item: just after its "-"
  EXPECT_EQ(span(MappingValue(root, "d")), "*x");
  // The root starts after the 3 bytes of the mark and ends before the final CRLF, 2 bytes, hence
  // the length of size - 5.
  EXPECT_EQ(span((*docs)[0]), text.substr(3, text.size() - 5));
}

TEST(EditorTest, AMissingValueSitsRightAfterItsKey) {
  // The parser puts the value of a key without ":" at the next token, lines or documents away.
  struct Case {
    std::string text;
    // Both count from 1, and columns count characters, not bytes, with none for the mark at the
    // start. In the last case the three letters after "a: " take columns 8 to 10 although they are
    // five bytes, so the key ends at column 11.
    int line, column;  // of the key's end
  } cases[] = {
      {"? k # c\n\n---\nx: 1\n", 1, 4},
      {"m: {k\n  , z}\n", 1, 6},
      {"\xEF\xBB\xBF ?  a: \xC3\xA9t\xC3\xA9\n---\n", 1, 11},  // the key is a mapping
  };
  for (const Case& c : cases) {
    auto docs = ReadAll(c.text);
    ASSERT_TRUE(docs.ok()) << TextOf(docs.error());
    const Node* m = (*docs)[0].get();
    // In the second case the key without a value sits in the flow mapping under "m", so the check
    // moves one level down.
    if (MappingValue(*m, "m")) m = MappingValue(*m, "m").get();
    const Node& key = *m->content[0];
    // The reader supplies a value node even where the text has none. Its span is empty, start
    // equal to end, which gives an edit a place to insert at.
    const Node& value = *m->content[1];
    EXPECT_EQ(value.start, key.end) << c.text;
    EXPECT_EQ(value.end, key.end) << c.text;
    EXPECT_EQ(value.line, c.line) << c.text;
    EXPECT_EQ(value.column, c.column) << c.text;
  }
}

// The uneven spacing, trailing blanks, "..." line and alias in this text would be lost if any part
// were written anew from the tree.
TEST(EditorTest, WithoutEditsTheTextComesBackUnchanged) {
  const std::string text = "\xEF\xBB\xBF# c\r\na:   1\r\n\r\nb: {x: [1,2]}   \r\n---\r\n- &a x\r\n- *a\r\n...\r\n";
  EXPECT_EQ(MustWrite(MustRead(text)), text);
}

// What stands around the old span decides most results. A line comment after a scalar stays behind
// a new scalar, but moves up to the key's line when a block mapping takes the scalar's place,
// since the mapping needs lines of its own below the key.
TEST(EditorTest, ReplacingAValueChangesOnlyItsBytes) {
  struct Case {
    const char* name;
    std::string in;
    std::vector<const char*> path;
    NodePtr value;
    std::string want;
  };
  // Some rows traced: "l1\nl2\n" ends in one line break and gets "|", while "l1\nl2" ends in none
  // and gets "|-"; the comment goes on that header because behind the last line it would be part
  // of the text. In the row with the file's own indentation, "x" stands 4 columns in, so the new
  // "k" goes to column 4 and "m" to column 8. In the last row the value goes below "# c", as on
  // the same line the comment would swallow it.
  Case cases[] = {
      {"plain scalar", "a: 1 # one\nb: 2\n", {"a"}, Str("x"), "a: x # one\nb: 2\n"},
      {"quoting follows the old value", "a: 'old' # c\n", {"a"}, Str("it's"), "a: 'it''s' # c\n"},
      {"double quotes follow too", "a: \"old\"\n", {"a"}, Str("new"), "a: \"new\"\n"},
      {"text that needs quotes", "a: old\n", {"a"}, Str("yes"), "a: \"yes\"\n"},
      {"inside a flow mapping", "a: {x: 1, y: 2} # c\n", {"a", "y"}, Str("a,b"), "a: {x: 1, y: \"a,b\"} # c\n"},
      {"a flow value in block text", "a: [1, 2]\nb: 3\n", {"a"}, Seq({Str("p"), Str("q")}), "a: [p, q]\nb: 3\n"},
      {"a block mapping in place of a block mapping",
       "top:\n    # head\n    old: 1\n    more: 2 # c\nnext: 1\n", {"top"}, Map({{"k", Str("v")}, {"l", Str("w")}}),
       "top:\n    # head\n    k: v\n    l: w # c\nnext: 1\n"},
      {"a mapping in place of a scalar keeps the line comment on the key's line",
       "a: 1 # one\nb: 2\n", {"a"}, Map({{"k", Str("v")}}), "a: # one\n  k: v\nb: 2\n"},
      {"a mapping in place of a scalar on its own line keeps the line comment above it",
       "a:\n  ~ # none yet\nb: 2\n", {"a"}, Map({{"k", Str("v")}}), "a:\n  # none yet\n  k: v\nb: 2\n"},
      {"a mapping in place of an empty value", "a:\nb: 2\n", {"a"}, Map({{"k", Str("v")}}), "a:\n  k: v\nb: 2\n"},
      {"a scalar in place of a block mapping", "a:\n  k: v\nb: 2\n", {"a"}, Str("x"), "a: x\nb: 2\n"},
      {"a scalar in place of an empty value", "a:\nb: 2\n", {"a"}, Str("x"), "a: x\nb: 2\n"},
      {"nested mapping indented as the file does", "a:\n    x: 1\nb: 2 # c\n", {"b"},
       Map({{"k", Map({{"m", Str("v")}})}}), "a:\n    x: 1\nb: # c\n    k:\n        m: v\n"},
      {"a literal block", "a: 1\nb: 2\n", {"a"}, Str("l1\nl2\n"), "a: |\n  l1\n  l2\nb: 2\n"},
      {"a literal block takes the line comment on its header", "a: 1 # c\nb: 2\n", {"a"}, Str("l1\nl2"),
       "a: |- # c\n  l1\n  l2\nb: 2\n"},
      {"a block scalar's header comment stays", "a: |  # c\n  old\n\nb: 2\n", {"a"}, Str("new"),
       "a: new # c\n\nb: 2\n"},
      {"crlf", "a: 1\r\nb: 2\r\n", {"a"}, Map({{"k", Str("v")}, {"l", Str("w")}}), "a:\r\n  k: v\r\n  l: w\r\nb: 2\r\n"},
      {"a mapping in place of an indentless sequence", "a:\n- 1\n- 2\nb: 3\n", {"a"}, Map({{"k", Str("v")}}),
       "a:\n  k: v\nb: 3\n"},
      {"an anchor nobody refers to goes with its node", "a: &n\n  x: 1\nb: 2\n", {"a"}, Map({{"k", Str("v")}}),
       "a:\n  k: v\nb: 2\n"},
      // A key without ":" gets it with its new value, the value below the key's line.
      {"an explicit key's missing value, a mapping", "m:\n  ? a # c\n---\n", {"m", "a"}, Map({{"k", Str("v")}}),
       "m:\n  ? a # c\n  :\n    k: v\n---\n"},
      {"an explicit key's missing value, a scalar", "? a\n? b\n", {"a"}, Str("x"), "? a\n: x\n? b\n"},
      {"a flow entry's missing value", "m: {a , b}\n", {"m", "a"}, Str("x"), "m: {a : x, b}\n"},
      {"a flow entry's missing value at the end", "m: {a}\n", {"m", "a"}, Map({{"k", Str("v")}}),
       "m: {a: {k: v}}\n"},
      {"a flow entry's empty value after \":\" and a line break", "m: {a: # c\n}\n", {"m", "a"}, Str("x"),
       "m: {a: # c\nx}\n"},
  };
  for (auto& c : cases) {
    Editor e = MustRead(c.in);
    NodePtr target = At(e, c.path);
    // Catches a wrong path in the table before a null node reaches Replace.
    ASSERT_TRUE(target) << c.name;
    ASSERT_EQ(e.Replace(target, c.value), nullptr) << c.name;
    EXPECT_EQ(MustWrite(e), c.want) << c.name;
  }
}

// The comment can reach the output by two ways: as bytes left in the text behind the collection,
// or as line_comment on the old node that is reused. The EndComment value and the node passed in
// have to agree, or it is written twice or lost.
TEST(EditorTest, TheCommentWhereAReplacedCollectionEndsStaysOrGoesWithTheValue) {
  struct Case {
    const char* name;
    std::string in;
    EndComment end_comment;
    std::string want;
  };
  // The old last entry, which carries the comment, followed by a new one.
  Case cases[] = {
      {"a sequence, the comment goes with its item", "list:\n  - a\n  - b # about b\nnext: 1\n",
       EndComment::kWithValue, "list:\n  - b # about b\n  - c\nnext: 1\n"},
      {"a sequence, the comment stays in the text", "list:\n  - a\n  - b # about b\nnext: 1\n", EndComment::kStays,
       "list:\n  - b\n  - c # about b\nnext: 1\n"},
      {"without a comment both are alike", "list:\n  - a\n  - b\nnext: 1\n", EndComment::kWithValue,
       "list:\n  - b\n  - c\nnext: 1\n"},
      {"a nested last entry", "list:\n  - a\n  - k: v # about v\nnext: 1\n", EndComment::kWithValue,
       "list:\n  - k: v # about v\n  - c\nnext: 1\n"},
  };
  for (auto& c : cases) {
    Editor e = MustRead(c.in);
    NodePtr list = At(e, {"list"});
    ASSERT_TRUE(list) << c.name;
    // The pointer keeps the old entry alive after its list has been replaced.
    NodePtr kept = list->content.back();
    if (c.end_comment == EndComment::kStays) {
      // What stays in the text is not written twice.
      kept = std::make_shared<Node>(*kept);
      // Clearing works on a new Node, since the old one still belongs to the editor's tree. If the
      // comment were left on it, "# about b" would follow "b" and, from the text, "c" as well.
      kept->extra().line_comment.clear();
    }
    ASSERT_EQ(e.Replace(list, Seq({kept, Str("c")}), Layout::kLikeNeighbours, c.end_comment), nullptr) << c.name;
    EXPECT_EQ(MustWrite(e), c.want) << c.name;
  }

  // A mapping: the last value's comment goes with it.
  Editor m = MustRead("m:\n  p: 1\n  q: 2 # why\nnext: 1\n");
  NodePtr map = At(m, {"m"});
  // Content is p, 1, q, 2, so index 3 is the value of "q". The comment travels on that value node,
  // which is why a newly made key does not lose it.
  ASSERT_EQ(m.Replace(map, Map({{"q", map->content[3]}, {"r", Str("three")}}), Layout::kLikeNeighbours,
                      EndComment::kWithValue),
            nullptr);
  EXPECT_EQ(MustWrite(m), "m:\n  q: 2 # why\n  r: three\nnext: 1\n");
}

// Removal works on whole lines, so an entry can go only if its lines hold nothing that belongs to
// something else and the mapping keeps an entry from the text.
TEST(EditorTest, RemovingEntries) {
  struct Case {
    const char* name;
    std::string in;
    std::vector<const char*> path;
    const char* key;
    std::string want;
  };
  // A comment goes with the entry when it is right above the key at the key's column, like "#
  // about a", or below it and indented deeper than the key, like "# more x". Removing a key the
  // mapping lacks succeeds and leaves the text alone.
  Case cases[] = {
      {"a middle entry", "m:\n  a: 1\n  b: 2 # c\n  c: 3\nnext: 1\n", {"m"}, "b", "m:\n  a: 1\n  c: 3\nnext: 1\n"},
      {"the last entry", "m:\n  a: 1\n  b: 2\nnext: 1\n", {"m"}, "b", "m:\n  a: 1\nnext: 1\n"},
      {"the first entry with its head comment", "m:\n  # about a\n  a: 1\n  b: 2\n", {"m"}, "a", "m:\n  b: 2\n"},
      {"a block value with its deeper comments", "m:\n  a:\n    - x\n    # more x\n  b: 2\n", {"m"}, "a",
       "m:\n  b: 2\n"},
      {"a key it does not have", "m:\n  a: 1\n", {"m"}, "z", "m:\n  a: 1\n"},
      {"a root entry on the first line", "a: 1\nb: 2\n", {}, "a", "b: 2\n"},
      {"crlf", "m:\r\n  a: 1\r\n  b: 2\r\n", {"m"}, "b", "m:\r\n  a: 1\r\n"},
  };
  for (auto& c : cases) {
    Editor e = MustRead(c.in);
    NodePtr m = At(e, c.path);
    ASSERT_TRUE(m) << c.name;
    ASSERT_EQ(e.Remove(m, c.key), nullptr) << c.name;
    EXPECT_EQ(MustWrite(e), c.want) << c.name;
    // The tree has to agree with the text at once. At walks the path again, so this checks the
    // mapping now in the tree.
    EXPECT_EQ(MappingValue(*At(e, c.path), c.key), nullptr) << c.name;
  }

  // Refused, with nothing changed: a flow mapping, the only entry, an entry after "- ".
  for (auto [in, path] : {std::pair<std::string, std::vector<const char*>>{"m: {a: 1, b: 2}\n", {"m"}},
                          {"m:\n  a: 1\n", {"m"}}}) {
    Editor e = MustRead(in);
    EXPECT_NE(e.Remove(At(e, path), "a"), nullptr) << in;
    EXPECT_EQ(MustWrite(e), in);
  }
  // The line of "a" also holds the "- " of the item, so removing the line would break the
  // sequence.
  Editor item = MustRead("- a: 1\n  b: 2\n");
  EXPECT_NE(item.Remove(item.documents()[0]->content[0], "a"), nullptr);

  // Edits inside the removed entry go with it; new entries after it land where it was.
  Editor e = MustRead("m:\n  a: 1\n  b:\n    x: 1\n");
  NodePtr m = At(e, {"m"});
  ASSERT_EQ(e.Replace(MappingValue(*MappingValue(*m, "b"), "x"), Str("2")), nullptr);
  // "c" is placed after "b", an entry that is then removed. Its place must survive that, so it
  // ends up right below "a".
  ASSERT_EQ(e.Set(m, "c", Str("three")), nullptr);
  ASSERT_EQ(e.Remove(m, "b"), nullptr);
  EXPECT_EQ(MustWrite(e), "m:\n  a: 1\n  c: three\n");
  Editor r = MustRead("m:\n  a: 1\n  b: 2\n");
  NodePtr rm = At(r, {"m"});
  // This time the edit is on the entry's own value rather than on a node inside it; the
  // replacement must not be written once the entry is gone.
  ASSERT_EQ(r.Replace(MappingValue(*rm, "b"), Map({{"k", Str("v")}})), nullptr);
  ASSERT_EQ(r.Remove(rm, "b"), nullptr);
  EXPECT_EQ(MustWrite(r), "m:\n  a: 1\n");
}

TEST(EditorTest, SequenceItemsAndDocumentRoots) {
  Editor e = MustRead("list:\n  - a # first\n  -\n  - {x: 1}\n---\nplain\n");
  NodePtr list = At(e, {"list"});
  // In a sequence the new mapping starts on the line of its "- ", with "l" lined up under "k" at
  // column 4. There is no key line to take the comment, so "# first" ends up behind the mapping's
  // last line.
  ASSERT_EQ(e.Replace(list->content[0], Map({{"k", Str("v")}, {"l", Str("w")}})), nullptr);
  // The empty item's span starts directly after "-", so the edit has to add the blank: "-b" would
  // be a plain scalar.
  ASSERT_EQ(e.Replace(list->content[1], Str("b")), nullptr);
  ASSERT_EQ(e.Replace(e.documents()[1], Map({{"now", Str("a map")}})), nullptr);
  EXPECT_EQ(MustWrite(e), "list:\n  - k: v\n    l: w # first\n  - b\n  - {x: 1}\n---\nnow: a map\n");

  // Empty documents: the new root goes on lines of its own, before what follows.
  struct Case {
    std::string in;
    NodePtr root;
    std::string want;
  } cases[] = {
      {"# c\n---\n---", Map({{"k", Str("v")}}), "# c\n---\nk: v\n---"},
      {"---\n...\n", Str("x"), "---\nx\n...\n"},
      {"--- # c\n", Str("x"), "--- # c\nx\n"},
      {"---", Map({{"k", Str("v")}}), "---\nk: v"},
  };
  for (auto& c : cases) {
    Editor d = MustRead(c.in);
    // A lone "---" still makes a document, with an empty root that can be replaced. Where the
    // input has no final line break, as in the last row, the output has none either.
    ASSERT_FALSE(d.documents().empty()) << c.in;
    ASSERT_EQ(d.Replace(d.documents()[0], c.root), nullptr) << c.in;
    EXPECT_EQ(MustWrite(d), c.want) << c.in;
  }
}

TEST(EditorTest, SettingKeys) {
  struct Case {
    const char* name;
    std::string in;
    std::vector<const char*> path;  // to the mapping
    const char* key;
    NodePtr value;
    // Counts entries, not positions in content: 1 means before the second key.
    size_t at;
    std::string want;
  };
  const size_t end = Editor::kAtEnd;
  // Comments decide where an appended entry goes. In the first row "# more on a" is indented
  // deeper than "a" and stays with it, while "# top level" at column 0 is left below the new
  // entry. For an existing key the position has no effect. A mark that starts a later line counts
  // as one column, so in "a:\n" followed by the mark and "b: 1" the key "b" is at column 1 and new
  // entries are indented by one blank.
  Case cases[] = {
      {"appended after the last entry's comment lines", "m:\n  a: 1 # c\n    # more on a\n# top level\nn: 2\n",
       {"m"}, "b", Str("2"), end, "m:\n  a: 1 # c\n    # more on a\n  b: \"2\"\n# top level\nn: 2\n"},
      {"inserted above the next entry and its head comment", "m:\n  a: 1\n\n  # about c\n  c: 3\n", {"m"}, "b",
       Str("x"), 1, "m:\n  a: 1\n\n  b: x\n  # about c\n  c: 3\n"},
      {"keys and values follow their neighbours", "m:\n  'a': \"1\"\n", {"m"}, "b", Str("2"), end,
       "m:\n  'a': \"1\"\n  'b': \"2\"\n"},
      {"a new mapping takes a flow neighbour's style", "m:\n  a: {path: './a'}\n", {"m"}, "b",
       Map({{"path", Str("./b")}}), end, "m:\n  a: {path: './a'}\n  b: {path: './b'}\n"},
      {"a flow mapping", "m: {a: 1} # c\n", {"m"}, "b", Str("x"), end, "m: {a: 1, b: x} # c\n"},
      {"a flow mapping, first place", "m: {a: 1}\n", {"m"}, "b", Str("x"), 0, "m: {b: x, a: 1}\n"},
      {"an empty flow mapping", "m: {}\n", {"m"}, "b", Seq({Str("x")}), end, "m: {b: [x]}\n"},
      {"a flow mapping whose last value is empty, across lines", "m: {a:\n}\n", {"m"}, "b", Str("x"), end,
       "m: {a:\n, b: x}\n"},
      {"the document's end without a line break", "a: 1", {}, "b", Str("x"), end, "a: 1\nb: x"},
      {"a block value under a new key", "a: 1\n", {}, "b", Map({{"c", Seq({Str("d")})}}), end,
       "a: 1\nb:\n  c:\n    - d\n"},
      {"an existing key keeps its key and comments", "# head\na: 1 # c\n", {}, "a", Str("2"), end,
       "# head\na: \"2\" # c\n"},
      {"crlf and a block scalar last", "a: |\r\n  x\r\n\r\nz: 1\r\n", {}, "b", Str("w"), 1,
       "a: |\r\n  x\r\n\r\nb: w\r\nz: 1\r\n"},
      // The last key has no ":" and so no value of its own: the new entry still goes below it, in
      // this document.
      {"after an explicit key without a value", " ? # c\n---\nnext: doc\n", {}, "b", Str("x"), end,
       " ? # c\n b: x\n---\nnext: doc\n"},
      {"after an explicit key on the line below its \"?\"", " ? # c\n\n   # k\n  k\n", {}, "b", Str("x"), end,
       " ? # c\n\n   # k\n  k\n b: x\n"},
      {"a key below an empty explicit key is an entry of its own", "m:\n  ? # c\n  k: 1\n", {"m"}, "b", Str("x"), end,
       "m:\n  ? # c\n  k: 1\n  b: x\n"},
      {"after an explicit key without a value, deeper", "m:\n  ? k\n\n# top\nn: 1\n", {"m"}, "b", Str("x"), end,
       "m:\n  ? k\n  b: x\n\n# top\nn: 1\n"},
      // A byte-order mark at the start of a line is passed over as a blank: the entry it stands in
      // starts at the "?" above it, and a last line holding only one is no content.
      {"after an explicit key whose key follows a byte-order mark", "? # c\n\xEF\xBB\xBFhe\n\xEF\xBB\xBF", {}, "b",
       Str("x"), end, "? # c\n\xEF\xBB\xBFhe\n\xEF\xBB\xBF\nb: x"},
      {"entries of a mapping whose first key follows a byte-order mark", "a:\n\xEF\xBB\xBF" "b: 1\n", {"a"}, "c",
       Str("x"), end, "a:\n\xEF\xBB\xBF" "b: 1\n c: x\n"},
      {"before an entry whose line starts with a byte-order mark", "a:\n\xEF\xBB\xBF" "b: 1\n c: 2\n", {"a"}, "bb",
       Str("x"), 1, "a:\n\xEF\xBB\xBF" "b: 1\n bb: x\n c: 2\n"},
  };
  for (auto& c : cases) {
    Editor e = MustRead(c.in);
    NodePtr m = At(e, c.path);
    ASSERT_TRUE(m) << c.name;
    ASSERT_EQ(e.Set(m, c.key, c.value, c.at), nullptr) << c.name;
    EXPECT_EQ(MustWrite(e), c.want) << c.name;
  }
}

// With Layout::kBlock a new non-empty collection is written in block style, nested ones too,
// whatever the style of what it replaces or of its neighbours, unless the collection that holds it
// is in flow style; the rest of the text stays as it was.
TEST(EditorTest, BlockLayoutOfNewCollections) {
  struct Case {
    const char* name;
    std::string in;
    std::vector<const char*> path;  // Replace: to the node; Set: to the mapping
    const char* key;                // Set's key, or null for Replace
    NodePtr value;
    std::string want;
  };
  // The layout governs collections, not quoting: beside {path: './a'} the new value goes in block
  // style, yet its text still takes the neighbour's single quotes. Inside a flow mapping the
  // request has no effect, as block style cannot be written there.
  Case cases[] = {
      {"in place of an empty flow mapping", "a: {} # c\nb: 3\n", {"a"}, nullptr,
       Map({{"k", Map({{"m", Str("v")}})}, {"l", Seq({Str("p"), Str("q")})}}),
       "a: # c\n  k:\n    m: v\n  l:\n    - p\n    - q\nb: 3\n"},
      {"in place of a flow sequence", "a: [1, 2]\nb: 3\n", {"a"}, nullptr, Seq({Str("p"), Str("q")}),
       "a:\n  - p\n  - q\nb: 3\n"},
      {"nested flow collections of the old value are not followed", "a:\n  x: {k: [1]}\n  w: 2\n", {"a"}, nullptr,
       Map({{"x", Map({{"k", Seq({Str("1"), Str("2")})}})}, {"w", Str("3")}}),
       "a:\n  x:\n    k:\n      - \"1\"\n      - \"2\"\n  w: \"3\"\n"},
      {"an empty collection stays \"{}\"", "a: [1]\n", {"a"}, nullptr, Map({}), "a: {}\n"},
      {"inside a flow mapping it stays flow", "m: {a: {}, b: 1}\n", {"m", "a"}, nullptr, Map({{"k", Str("v")}}),
       "m: {a: {k: v}, b: 1}\n"},
      {"Set of an existing key", "d:\n  name: x\n  schema: {}\n  # after\n  z: 1\n", {"d"}, "schema",
       Map({{"version", Str("v0.1")}, {"types", Map({{"Int", Map({})}})}}),
       "d:\n  name: x\n  schema:\n    version: v0.1\n    types:\n      Int: {}\n  # after\n  z: 1\n"},
      {"Set of a new key beside a flow neighbour", "m:\n  a: {path: './a'}\n", {"m"}, "b",
       Map({{"path", Str("./b")}}), "m:\n  a: {path: './a'}\n  b:\n    path: './b'\n"},
      {"Set of a new key in a flow mapping", "m: {a: 1}\n", {"m"}, "b", Map({{"k", Str("v")}}), "m: {a: 1, b: {k: v}}\n"},
  };
  for (auto& c : cases) {
    Editor e = MustRead(c.in);
    NodePtr target = At(e, c.path);
    ASSERT_TRUE(target) << c.name;
    // Kept in a variable because both calls return the same Error type and share the check below.
    Error err = c.key ? e.Set(target, c.key, c.value, Editor::kAtEnd, Layout::kBlock)
                      : e.Replace(target, c.value, Layout::kBlock);
    ASSERT_EQ(err, nullptr) << c.name;
    EXPECT_EQ(MustWrite(e), c.want) << c.name;
  }

  // A new entry's value replaced again takes the layout of the last edit.
  Editor e = MustRead("m:\n  a: {k: 1}\n");
  NodePtr m = At(e, {"m"});
  // "b" goes from block layout to the default and "c" the other way round, so a layout remembered
  // from the first Set would show in either entry.
  ASSERT_EQ(e.Set(m, "b", Map({{"k", Str("2")}}), Editor::kAtEnd, Layout::kBlock), nullptr);
  ASSERT_EQ(e.Set(m, "b", Map({{"k", Str("3")}})), nullptr);
  ASSERT_EQ(e.Set(m, "c", Map({{"k", Str("4")}})), nullptr);
  ASSERT_EQ(e.Set(m, "c", Map({{"k", Str("5")}}), Editor::kAtEnd, Layout::kBlock), nullptr);
  EXPECT_EQ(MustWrite(e), "m:\n  a: {k: 1}\n  b: {k: \"3\"}\n  c:\n    k: \"5\"\n");
}

TEST(EditorTest, CompactMappingsAndSequencesInSequences) {
  Editor e = MustRead("- a: 1\n  b: 2\n- - x\n  - y\n");
  // Position 0 of a compact mapping is right behind "- ". The new entry takes that place and "a"
  // moves to a line of its own, indented by 2 to stay in the same mapping.
  ASSERT_EQ(e.Set(e.documents()[0]->content[0], "z", Str("0"), 0), nullptr);
  ASSERT_EQ(e.Append(e.documents()[0]->content[1], Str("w")), nullptr);
  // This item and the "w" before it are both added at the end of the text; "w" must come first,
  // since it belongs to the inner sequence.
  ASSERT_EQ(e.Append(e.documents()[0], Map({{"c", Str("3")}, {"d", Str("4")}})), nullptr);
  EXPECT_EQ(MustWrite(e), "- z: \"0\"\n  a: 1\n  b: 2\n- - x\n  - y\n  - w\n- c: \"3\"\n  d: \"4\"\n");
}

// "# foot" stands at the column of the dashes, not deeper, so it does not belong to the item above
// and the new item goes before it. In flow sequences the separator depends on what is there: ", z"
// after "y", but none in "[]".
TEST(EditorTest, AppendingItems) {
  Editor e = MustRead("a:\n- 1 # one\n# foot\nb: [x, y]\nc: []\n");
  ASSERT_EQ(e.Append(At(e, {"a"}), Str("two")), nullptr);
  ASSERT_EQ(e.Append(At(e, {"b"}), Str("z")), nullptr);
  ASSERT_EQ(e.Append(At(e, {"c"}), Map({{"k", Str("v")}})), nullptr);
  EXPECT_EQ(MustWrite(e), "a:\n- 1 # one\n- two\n# foot\nb: [x, y, z]\nc: [{k: v}]\n");
}

TEST(EditorTest, EditsAtTheSamePlaceGoInTreeOrder) {
  // The end of "x" is also the end of "m" and of the document.
  Editor e = MustRead("m:\n  x:\n    p: 1\n");
  NodePtr m = At(e, {"m"});
  // The calls go from the outermost mapping inwards, the reverse of what the text needs. "q" has
  // to be written before "z" and "z" before "last", or a deeper line would follow a shallower one
  // and no longer belong to its mapping.
  ASSERT_EQ(e.Set(e.documents()[0], "last", Str("2")), nullptr);
  ASSERT_EQ(e.Set(m, "z", Str("3")), nullptr);
  ASSERT_EQ(e.Set(At(e, {"m", "x"}), "q", Str("4")), nullptr);
  // Position 0 is a different place, above "x", so this last call yields the first line inside
  // "m".
  ASSERT_EQ(e.Set(m, "w", Str("5"), 0), nullptr);
  EXPECT_EQ(MustWrite(e), "m:\n  w: \"5\"\n  x:\n    p: 1\n    q: \"4\"\n  z: \"3\"\nlast: \"2\"\n");
}

TEST(EditorTest, NewNodesCanBeEditedAgainAndReplacingDropsEditsInside) {
  Editor e = MustRead("a:\n  b: 1\nc: 2\n");
  ASSERT_EQ(e.Set(At(e, {"a"}), "x", Str("1")), nullptr);
  // "x" exists only in the tree so far. Set has to find it there and replace its value; going by
  // the original text would add the key twice.
  ASSERT_EQ(e.Set(At(e, {"a"}), "x", Map({{"deep", Str("v")}})), nullptr);
  ASSERT_EQ(e.Set(At(e, {"a", "x"}), "deeper", Str("w")), nullptr);
  ASSERT_EQ(e.Replace(At(e, {"c"}), Str("3")), nullptr);
  ASSERT_EQ(e.Replace(At(e, {"c"}), Str("4")), nullptr);
  EXPECT_EQ(MustWrite(e), "a:\n  b: 1\n  x:\n    deep: v\n    deeper: w\nc: \"4\"\n");
  // Replacing "a" drops the pending insertion of "x" and what was added inside it, while the edit
  // of "c", which lies outside, stays.
  ASSERT_EQ(e.Replace(At(e, {"a"}), Str("gone")), nullptr);
  EXPECT_EQ(MustWrite(e), "a: gone\nc: \"4\"\n");
  // The tree shows the edits too.
  EXPECT_EQ(At(e, {"a"})->value, "gone");
}

TEST(EditorTest, EditsThroughAliasesAreRefused) {
  const std::string text = "base: &b\n  x: 1\nother: *b\nown: &o {y: 2}\nplain: &p 3\nuse: *p\n";
  Editor e = MustRead(text);
  struct Case {
    const char* name;
    Error err;
  };
  // The edits run while this array is filled, one after another on the same editor, and the loop
  // checks their errors afterwards. The comparison with the original text therefore covers all
  // four refusals together.
  Case cases[] = {
      {"set on the anchored node", e.Set(At(e, {"base"}), "z", Str("1"))},
      {"set on the alias", e.Set(At(e, {"other"}), "z", Str("1"))},
      {"replace inside the anchored node", e.Replace(At(e, {"base", "x"}), Str("2"))},
      {"replace the anchored scalar", e.Replace(At(e, {"plain"}), Str("4"))},
  };
  for (const auto& c : cases) {
    ASSERT_NE(c.err, nullptr) << c.name;
    EXPECT_THAT(TextOf(c.err), testing::HasSubstr("cannot edit")) << c.name;
    EXPECT_THAT(TextOf(c.err), testing::StartsWith("yaml: line ")) << c.name;
  }
  EXPECT_EQ(MustWrite(e), text);
  // An anchored node no alias refers to can be edited; an alias itself can be replaced.
  ASSERT_EQ(e.Set(At(e, {"own"}), "z", Str("3")), nullptr);
  // Replacing the alias changes this one place and leaves the anchored value 3 as it is, unlike an
  // edit of "plain", which would show here too.
  ASSERT_EQ(e.Replace(At(e, {"use"}), Str("5")), nullptr);
  EXPECT_EQ(MustWrite(e), "base: &b\n  x: 1\nother: *b\nown: &o {y: 2, z: \"3\"}\nplain: &p 3\nuse: \"5\"\n");
}

// Covers edits that do not fit their target: an entry set on a scalar, an item appended to a
// scalar, a mapping key replaced, a node from outside the tree, and a null value.
TEST(EditorTest, BadEditsFailAndChangeNothing) {
  Editor e = MustRead("a: 1\nb: [x]\n");
  EXPECT_NE(e.Set(At(e, {"a"}), "k", Str("v")), nullptr);
  EXPECT_NE(e.Append(At(e, {"a"}), Str("v")), nullptr);
  EXPECT_NE(e.Replace(e.documents()[0]->content[0], Str("key")), nullptr);
  EXPECT_NE(e.Replace(NewScalar("elsewhere"), Str("v")), nullptr);
  EXPECT_NE(e.Replace(At(e, {"a"}), nullptr), nullptr);
  // The byte 0xFF cannot occur in UTF-8. Replace accepts the node all the same, and the failure
  // comes from Write, where new nodes are turned into text.
  ASSERT_EQ(e.Replace(At(e, {"a"}), Str("\xff")), nullptr);
  EXPECT_FALSE(e.Write().ok());
  EXPECT_FALSE(Editor::Read("a: [").ok());
}

// A new top-level key of a text with a byte-order mark starts at column 0.
TEST(EditorTest, AByteOrderMarkTakesNoColumn) {
  auto ed = Editor::Read("\xEF\xBB\xBF" "a:\n  b: 1\n");
  ASSERT_TRUE(ed.ok());
  // If the mark counted as a column, "a" would seem to stand at column 1 and "c" would be indented
  // by a blank, which does not fit the mapping.
  ASSERT_EQ(ed->Set(ed->documents()[0], "c", NewScalar("x")), nullptr);
  auto out = ed->Write();
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(*out, "\xEF\xBB\xBF" "a:\n  b: 1\nc: x\n");
}

// Mixed line ends are refused: an edit could not match them all.
TEST(EditorTest, MixedLineEndsAreRefused) {
  // The three texts pair CRLF with a lone CR, LF with CRLF, and a lone CR with LF. Read itself
  // refuses them, before any edit is made.
  for (const char* text : {"a: 1\r\nb: 2\rc: 3\r\n", "a: 1\nb: 2\r\n", "a: 1\rb: 2\n"}) {
    auto ed = Editor::Read(text);
    ASSERT_FALSE(ed.ok()) << text;
    EXPECT_EQ(common::TextOf(ed.error()), "yaml: cannot edit a text with mixed line ends");
  }
  // Each of the three line ends is accepted when it is used throughout, a lone CR included.
  for (const char* text : {"a: 1\r\nb: 2\r\n", "a: 1\rb: 2\r", "a: 1\nb: 2\n"}) EXPECT_TRUE(Editor::Read(text).ok()) << text;
}

// Texts with line breaks that only the reader knows are refused whole.
TEST(EditorTest, TextsWithUnicodeLineBreaksAreRefused) {
  // The characters stand at the start of a text, inside a double-quoted scalar and in a comment;
  // where they occur makes no difference.
  for (const char* text : {"\xC2\x85?", "a: 1\nb: \"x\xE2\x80\xA8y\"\n", "# \xE2\x80\xA9\na: 1\n"}) {
    SCOPED_TRACE(text);
    auto ed = Editor::Read(text);
    ASSERT_FALSE(ed.ok());
    EXPECT_EQ(common::TextOf(ed.error()), "yaml: cannot edit a text with NEL, LS or PS line breaks");
  }
}

TEST(EditorTest, AddingDocuments) {
  // The text has no final line break, so one must be added before "---", or the marker would run
  // on from "a: 1".
  Editor e = MustRead("a: 1");
  ASSERT_EQ(e.AddDocument(Map({{"b", Str("2")}})), nullptr);
  EXPECT_EQ(MustWrite(e), "a: 1\n---\nb: \"2\"\n");
  // A text with nothing but a comment has no documents, so the added one is the first and needs no
  // "---" line.
  Editor empty = MustRead("# only a comment\n");
  ASSERT_EQ(empty.AddDocument(Map({{"b", Str("x")}})), nullptr);
  EXPECT_EQ(MustWrite(empty), "# only a comment\nb: x\n");
}

TEST(EditorTest, RemovingDocuments) {
  const std::string text = "# the file\na: 1\n---\n# second\nb: 2\n---\nc: 3 # third\n";
  struct Case {
    std::vector<size_t> remove;  // indices into the documents as read
    std::string want;
  };
  // Removing the first document keeps the comment above it and the "---" that starts the second.
  // Removing a later one takes its own "---" along, so the marker that remains belongs to the
  // document after it.
  for (const Case& c : std::vector<Case>{
           {{0}, "# the file\n---\n# second\nb: 2\n---\nc: 3 # third\n"},
           {{1}, "# the file\na: 1\n---\nc: 3 # third\n"},
           {{2}, "# the file\na: 1\n---\n# second\nb: 2\n"},
           {{1, 2}, "# the file\na: 1\n"},
           {{0, 1, 2}, "# the file\n"},
       }) {
    Editor e = MustRead(text);
    // Copied because documents() refers to the live list, which shrinks with each removal. For {1,
    // 2}, once document 1 is gone the live list has two entries and index 2 would be out of range.
    std::vector<NodePtr> docs = e.documents();
    for (size_t i : c.remove) ASSERT_EQ(e.RemoveDocument(docs[i]), nullptr);
    EXPECT_EQ(e.documents().size(), docs.size() - c.remove.size());
    EXPECT_EQ(MustWrite(e), c.want);
  }
  // Edits inside a removed document go with it; those outside stay, and new documents follow.
  Editor e = MustRead(text);
  std::vector<NodePtr> docs = e.documents();
  // One edit lies in the document removed next and one in the document after it, so the output
  // shows that removal drops the first and keeps the second.
  ASSERT_EQ(e.Set(docs[1], "b", Str("x")), nullptr);
  ASSERT_EQ(e.Set(docs[2], "d", Str("4")), nullptr);
  ASSERT_EQ(e.RemoveDocument(docs[1]), nullptr);
  ASSERT_EQ(e.AddDocument(Map({{"e", Str("5")}})), nullptr);
  EXPECT_EQ(MustWrite(e), "# the file\na: 1\n---\nc: 3 # third\nd: \"4\"\n---\ne: \"5\"\n");
  // A document added by an edit is simply dropped; one not in the stream is refused.
  Editor added = MustRead("a: 1\n");
  // Held in a variable because a document is identified by its root node: another mapping with the
  // same content would not be found.
  NodePtr extra = Map({{"b", Str("2")}});
  ASSERT_EQ(added.AddDocument(extra), nullptr);
  ASSERT_EQ(added.RemoveDocument(extra), nullptr);
  EXPECT_EQ(MustWrite(added), "a: 1\n");
  // The first removal took the root out of the stream, so a second one with the same node is an
  // error, unlike Remove with a key the mapping lacks.
  EXPECT_NE(added.RemoveDocument(extra), nullptr);
}

}  // namespace
}  // namespace vyx::platform::yaml
