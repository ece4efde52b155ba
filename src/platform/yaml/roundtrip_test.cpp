// The editor on a corpus of configuration files written for the purpose (testdata/roundtrip):
// comments everywhere, anchors and aliases, merge keys, flow collections, block scalars, CRLF, a
// byte order mark, odd indentation, several documents. Unchanged, each comes back byte for byte;
// with one node changed, only the bytes of that node differ and the file reads back as the edited
// tree.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/yaml/edit.h"
#include "platform/yaml/reader.h"

namespace vyx::platform::yaml {
namespace {

struct CorpusFile {
  std::string name, text;
};

std::vector<CorpusFile> Corpus() {
  std::vector<CorpusFile> out;
  for (const auto& entry : std::filesystem::directory_iterator(std::string(VYX_TEST_SRCDIR) + "/testdata/roundtrip")) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    out.push_back({entry.path().filename().string(), s.str()});
  }
  EXPECT_GE(out.size(), 10u);
  return out;
}

// The tree as text: kinds, tags, values, anchors and aliases, and (with `comments`) the comments.
void Dump(const Node& n, bool comments, std::string& out) {
  if (!n.anchor().empty()) out += "&" + n.anchor() + " ";
  if (comments) out += "<" + n.head_comment() + "|" + n.line_comment() + "|" + n.foot_comment() + ">";
  switch (n.kind) {
    case Kind::Alias: out += "*" + n.value; return;
    case Kind::Scalar: out += ScalarTag(n); out += "'" + n.value + "'"; return;
    default: break;
  }
  out += n.kind == Kind::Sequence ? "[" : "{";
  for (const auto& c : n.content) {
    Dump(*c, comments, out);
    out += ",";
  }
  out += n.kind == Kind::Sequence ? "]" : "}";
}

std::string Dump(const std::vector<NodePtr>& docs, bool comments) {
  std::string out;
  for (const auto& d : docs) {
    Dump(*d, comments, out);
    out += "\n---\n";
  }
  return out;
}

// Every node of the documents in walk order (aliases not followed), with what the tests need.
struct Place {
  NodePtr node;
  const Node* key = nullptr;  // for a mapping value: its key
  bool is_key = false;
  bool shared = false;        // inside (or being) a node an alias refers to
};

void Collect(const NodePtr& n, const std::unordered_set<const Node*>& targets, bool shared, std::vector<Place>& out) {
  shared = shared || targets.count(n.get());
  size_t self = out.size();
  out.push_back({n, nullptr, false, shared});
  (void)self;
  if (n->kind == Kind::Alias) return;
  for (size_t i = 0; i < n->content.size(); ++i) {
    size_t at = out.size();
    Collect(n->content[i], targets, shared, out);
    if (n->kind == Kind::Mapping) {
      out[at].is_key = i % 2 == 0;
      if (i % 2 == 1) out[at].key = n->content[i - 1].get();
    }
  }
}

std::vector<Place> Places(const Editor& e) {
  std::unordered_set<const Node*> targets;
  std::vector<const Node*> todo;
  for (const auto& d : e.documents()) todo.push_back(d.get());
  while (!todo.empty()) {
    const Node* n = todo.back();
    todo.pop_back();
    if (n->kind == Kind::Alias) targets.insert(n->alias().get());
    for (const auto& c : n->content) todo.push_back(c.get());
  }
  std::vector<Place> out;
  for (const auto& d : e.documents()) Collect(d, targets, false, out);
  return out;
}

size_t LineStart(const std::string& s, size_t p) {
  while (p > 0 && s[p - 1] != '\n' && s[p - 1] != '\r') --p;
  return p;
}
size_t LineEnd(const std::string& s, size_t p) {
  while (p < s.size() && s[p] != '\n' && s[p] != '\r') ++p;
  return p;
}

// The bytes of `before` that `after` changed: [first, last) of `before`.
std::pair<size_t, size_t> ChangedRange(const std::string& before, const std::string& after) {
  size_t p = 0;
  while (p < before.size() && p < after.size() && before[p] == after[p]) ++p;
  size_t s = 0;
  while (s < before.size() - p && s < after.size() - p && before[before.size() - 1 - s] == after[after.size() - 1 - s]) ++s;
  return {p, before.size() - s};
}

Editor Read(const std::string& text) {
  auto e = Editor::Read(text);
  EXPECT_TRUE(e.ok()) << TextOf(e.error());
  return std::move(*e);
}

std::string Written(const Editor& e, const std::string& what) {
  auto out = e.Write();
  EXPECT_TRUE(out.ok()) << what << ": " << TextOf(out.error());
  return out.ok() ? *out : "";
}

// Checks that the written text reads back as the editor's tree.
void ExpectReadsBack(const std::string& out, const Editor& e, bool comments, const std::string& what) {
  auto again = ReadAll(out);
  ASSERT_TRUE(again.ok()) << what << ":\n" << out << "\n" << TextOf(again.error());
  EXPECT_EQ(Dump(*again, comments), Dump(e.documents(), comments)) << what << ":\n" << out;
}

// An edit of a node shared through an anchor is refused and changes nothing.
void ExpectRefused(const Error& err, const Editor& e, const std::string& text, const std::string& what) {
  ASSERT_NE(err, nullptr) << what;
  EXPECT_THAT(TextOf(err), testing::HasSubstr("cannot edit")) << what;
  EXPECT_EQ(*e.Write(), text) << what;
}

TEST(RoundTripTest, UnchangedFilesComeBackByteForByte) {
  for (const auto& f : Corpus()) {
    auto out = Read(f.text).Write();
    ASSERT_TRUE(out.ok()) << f.name;
    EXPECT_EQ(*out, f.text) << f.name;
  }
}

TEST(RoundTripTest, OneScalarChangedChangesOnlyItsBytes) {
  for (const auto& f : Corpus()) {
    const size_t count = Places(Read(f.text)).size();
    for (size_t k = 0; k < count; ++k) {
      for (const char* value : {"edited value", "line one\nline two\n"}) {
        Editor e = Read(f.text);
        Place at = Places(e)[k];
        if (at.is_key || (at.node->kind != Kind::Scalar && at.node->kind != Kind::Alias)) continue;
        std::string what = f.name + " node " + std::to_string(k) + " at line " + std::to_string(at.node->line);
        NodePtr old = at.node;
        auto fresh = NewScalar(value);
        Error err = e.Replace(old, fresh);
        if (at.shared) {
          ExpectRefused(err, e, f.text, what);
          continue;
        }
        ASSERT_EQ(err, nullptr) << what << ": " << TextOf(err);
        std::string out = Written(e, what);
        // Read back, the new value has the old one's comments.
        fresh->extra().head_comment = old->head_comment();
        fresh->extra().line_comment = old->line_comment();
        fresh->extra().foot_comment = old->foot_comment();
        ExpectReadsBack(out, e, true, what);
        auto [first, last] = ChangedRange(f.text, out);
        EXPECT_GE(first, old->start) << what << ":\n" << out;
        EXPECT_LE(last, LineEnd(f.text, old->end)) << what << ":\n" << out;
      }
    }
  }
}

TEST(RoundTripTest, OneCollectionChangedChangesOnlyItsBytes) {
  for (const auto& f : Corpus()) {
    const size_t count = Places(Read(f.text)).size();
    for (size_t k = 0; k < count; ++k) {
      for (int edit = 0; edit < 2; ++edit) {
        Editor e = Read(f.text);
        Place at = Places(e)[k];
        NodePtr c = at.node;
        if (at.is_key || (c->kind != Kind::Sequence && c->kind != Kind::Mapping)) continue;
        std::string what = f.name + " node " + std::to_string(k) + " at line " + std::to_string(c->line) +
                           (edit == 0 ? " (entry added)" : " (replaced)");
        auto entry = NewMapping();
        entry->content = {NewScalar("k"), NewScalar("v")};
        Error err;
        if (edit == 1) {
          err = e.Replace(c, entry);
        } else if (c->kind == Kind::Mapping) {
          err = e.Set(c, "added_key", entry);
        } else {
          err = e.Append(c, entry);
        }
        if (at.shared) {
          ExpectRefused(err, e, f.text, what);
          continue;
        }
        ASSERT_EQ(err, nullptr) << what << ": " << TextOf(err);
        std::string out = Written(e, what);
        ExpectReadsBack(out, e, false, what);
        auto [first, last] = ChangedRange(f.text, out);
        if (edit == 0) {
          // Only an insertion, at or after the collection's start.
          EXPECT_LE(last, first) << what << ":\n" << out;
          EXPECT_GE(std::min(first, last), c->start) << what << ":\n" << out;
        } else {
          size_t lo = at.key ? at.key->end : LineStart(f.text, c->start);
          EXPECT_GE(first, lo) << what << ":\n" << out;
          EXPECT_LE(last, LineEnd(f.text, c->end)) << what << ":\n" << out;
        }
      }
    }
  }
}

}  // namespace
}  // namespace vyx::platform::yaml
