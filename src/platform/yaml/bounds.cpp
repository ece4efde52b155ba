#include "platform/yaml/bounds.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "platform/hash/hash.h"
#include "platform/yaml/reader.h"

namespace vyx::platform::yaml {

const Error ErrUnreadable = common::New("yaml: the text would not read back");
const Error ErrNotAsWritten = common::New("yaml: the text would not read back as written");

namespace {

// "<text>" wrapping both ErrUnreadable and the reader's failure.
class UnreadableError : public common::ErrorBase {
 public:
  explicit UnreadableError(Error cause) : cause_(std::move(cause)) {}
  std::string Text() const override {
    return fmt::format("yaml: the text would not read back: {}", common::TextOf(cause_));
  }
  std::vector<Error> Unwrap() const override { return {ErrUnreadable, cause_}; }

 private:
  Error cause_;
};

bool IsCollection(const Node& n) { return n.kind == Kind::Sequence || n.kind == Kind::Mapping; }

// The step to the entry at index `j` of a collection's content.
PathStep StepOf(const Node& collection, size_t j) {
  if (collection.kind == Kind::Sequence) return PathStep{{}, j};
  const Node* key = Resolve(collection.content[j - j % 2].get());
  if (j % 2 == 0 || !key || key->kind != Kind::Scalar) return PathStep{"?", std::nullopt};
  return PathStep{key->value, std::nullopt};
}

// The tree's nesting as the reader counts it (reader.cpp: a collection is refused when kMaxDepth
// collections are open around it). Walked without recursion, however deep the tree.
Error CheckTree(size_t index, const Node& root) {
  struct Frame {
    const Node* node;
    size_t next = 0;
  };
  std::vector<Frame> stack;
  std::optional<std::vector<PathStep>> first;
  int deepest = 0;
  auto enter = [&](const Node* n) {
    if (!n || !IsCollection(*n)) return;
    const int level = static_cast<int>(stack.size()) + 1;
    deepest = std::max(deepest, level);
    if (level > kMaxDepth && !first) {
      first.emplace();
      first->reserve(stack.size());
      for (const Frame& f : stack) first->push_back(StepOf(*f.node, f.next - 1));
    }
    stack.push_back(Frame{n});
  };
  enter(&root);
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.node->content.size()) {
      stack.pop_back();
      continue;
    }
    const Node* child = top.node->content[top.next++].get();
    enter(child);
  }
  if (!first) return nullptr;
  return std::make_shared<DepthError>(index, std::move(*first), deepest);
}

// "yaml: the text would not read back as written[: <where>]", wrapping ErrNotAsWritten and
// ErrUnreadable.
class NotAsWrittenError : public common::ErrorBase {
 public:
  explicit NotAsWrittenError(std::string where) : where_(std::move(where)) {}
  std::string Text() const override {
    return where_.empty() ? common::TextOf(ErrNotAsWritten) : common::TextOf(ErrNotAsWritten) + ": " + where_;
  }
  std::vector<Error> Unwrap() const override { return {ErrNotAsWritten, ErrUnreadable}; }

 private:
  std::string where_;
};

// The tag a node is compared by: a scalar's as it stands for (a timestamp as the text it reads
// as), a collection's own or its kind's.
std::string_view content_tag(const Node& n) {
  if (n.kind == Kind::Scalar) {
    std::string_view t = ScalarTag(n);
    return t == kTimestampTag ? kStrTag : t;
  }
  if (!n.tag.empty()) return n.tag;
  return n.kind == Kind::Sequence ? kSeqTag : kMapTag;
}

// The text a scalar is compared by: none for a null, whatever spells it.
std::string_view content_value(const Node& n) { return content_tag(n) == kNullTag ? std::string_view() : n.value; }

// The anchor an alias names.
std::string_view alias_name(const Node& n) { return n.alias() ? std::string_view(n.alias()->anchor()) : ""; }

// Whether the entry at index `j` of a collection's content is a mapping's merge key.
bool merge_key_at(const Node& collection, size_t j) {
  return collection.kind == Kind::Mapping && j % 2 == 0 && collection.content[j] && IsMergeKey(*collection.content[j]);
}

// A node as a difference names it.
std::string describe(const Node* n) {
  if (!n) return "nothing";
  switch (n->kind) {
    case Kind::Alias:
      return fmt::format("an alias of \"{}\"", alias_name(*n));
    case Kind::Sequence:
      return fmt::format("a sequence of {} items", n->content.size());
    case Kind::Mapping:
      return fmt::format("a mapping of {} entries", n->content.size() / 2);
    case Kind::Scalar:
      break;
  }
  if (content_tag(*n) == kNullTag) return "null";
  std::string text = n->value.size() > 40 ? n->value.substr(0, 40) + "..." : n->value;
  return fmt::format("{} \"{}\"", content_tag(*n), text);
}

// Whether two nodes agree, their entries and items aside: "" when they do, else what differs.
std::string node_difference(const Node* a, const Node* b) {
  auto differ = [&] { return fmt::format("{} was written, {} reads back", describe(a), describe(b)); };
  if (!a || !b) return a == b ? "" : differ();
  if (a->kind != b->kind || content_tag(*a) != content_tag(*b)) return differ();
  switch (a->kind) {
    case Kind::Alias:
      return alias_name(*a) == alias_name(*b) ? "" : differ();
    case Kind::Scalar:
      return content_value(*a) == content_value(*b) ? "" : differ();
    case Kind::Sequence:
    case Kind::Mapping:
      return a->content.size() == b->content.size() ? "" : differ();
  }
  return "";
}

// The first place where the streams differ, as a difference names it; empty when they agree.
// Walked without recursion, however deep the trees.
std::string stream_difference(const std::vector<NodePtr>& a, const std::vector<NodePtr>& b) {
  if (a.size() != b.size()) {
    return fmt::format("{} documents were written, {} read back", a.size(), b.size());
  }
  struct Frame {
    const Node* a;
    const Node* b;
    size_t next = 0;
  };
  for (size_t d = 0; d < a.size(); ++d) {
    std::vector<Frame> stack;
    auto where = [&](const std::string& what) {
      std::vector<PathStep> path;
      for (size_t i = 0; i + 1 < stack.size(); ++i) path.push_back(StepOf(*stack[i].a, stack[i].next - 1));
      return fmt::format("document {}: {}{}", d, path.empty() ? "" : PathText(path) + ": ", what);
    };
    stack.push_back(Frame{a[d].get(), b[d].get()});
    if (std::string what = node_difference(a[d].get(), b[d].get()); !what.empty()) return where(what);
    while (!stack.empty()) {
      Frame& top = stack.back();
      if (!top.a || top.a->kind == Kind::Alias || top.a->kind == Kind::Scalar || top.next == top.a->content.size()) {
        stack.pop_back();
        continue;
      }
      const size_t j = top.next++;
      const Node* ca = top.a->content[j].get();
      const Node* cb = top.b->content[j].get();
      const bool merge_a = merge_key_at(*top.a, j), merge_b = merge_key_at(*top.b, j);
      stack.push_back(Frame{ca, cb});
      if (merge_a != merge_b) {
        return where(merge_a ? "a merge key was written, a key reads back" : "a key was written, a merge key reads back");
      }
      if (std::string what = node_difference(ca, cb); !what.empty()) return where(what);
    }
  }
  return "";
}

// Feeds the content of a stream (see SameContent) to a digest, a buffer at a time. Walked without
// recursion, however deep the trees.
class ContentFeed {
 public:
  void Stream(const std::vector<NodePtr>& documents) {
    Count(documents.size());
    for (const NodePtr& d : documents) Tree(d.get());
  }
  std::string Sum() {
    hasher_.Write(buffer_);
    buffer_.clear();
    return hasher_.Sum();
  }

 private:
  void Put(std::string_view s) {
    Count(s.size());
    buffer_.append(s);
    if (buffer_.size() >= kFlushAt) {
      hasher_.Write(buffer_);
      buffer_.clear();
    }
  }
  void Count(size_t n) {
    char bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>((static_cast<uint64_t>(n) >> (8 * i)) & 0xFF);
    buffer_.append(bytes, sizeof bytes);
  }
  void Node1(const Node* n, bool merge) {
    if (!n) {
      Put("0");
      return;
    }
    Put(merge ? "<<" : "");
    switch (n->kind) {
      case Kind::Alias:
        Put("*");
        Put(alias_name(*n));
        return;
      case Kind::Scalar:
        Put("=");
        Put(content_tag(*n));
        Put(content_value(*n));
        return;
      case Kind::Sequence:
      case Kind::Mapping:
        Put(n->kind == Kind::Sequence ? "[" : "{");
        Put(content_tag(*n));
        Count(n->content.size());
        return;
    }
  }
  void Tree(const Node* root) {
    struct Frame {
      const Node* node;
      size_t next = 0;
    };
    std::vector<Frame> stack;
    auto enter = [&](const Node* n, bool merge) {
      Node1(n, merge);
      if (n && (n->kind == Kind::Sequence || n->kind == Kind::Mapping)) stack.push_back(Frame{n});
    };
    enter(root, false);
    while (!stack.empty()) {
      Frame& top = stack.back();
      if (top.next == top.node->content.size()) {
        stack.pop_back();
        continue;
      }
      const size_t j = top.next++;
      const Node* parent = top.node;
      enter(parent->content[j].get(), merge_key_at(*parent, j));
    }
  }

  static constexpr size_t kFlushAt = 1 << 16;
  hash::Hasher hasher_{hash::Algorithm::Sha256};
  std::string buffer_;
};

}  // namespace

bool SameContent(const std::vector<NodePtr>& a, const std::vector<NodePtr>& b) {
  return stream_difference(a, b).empty();
}

std::string ContentDigest(const std::vector<NodePtr>& documents) {
  ContentFeed feed;
  feed.Stream(documents);
  return feed.Sum();
}

DepthError::DepthError(size_t document, std::vector<PathStep> path, int depth)
    : document_(document), path_(std::move(path)), depth_(depth) {}

std::string DepthError::Text() const {
  return fmt::format("yaml: {} is nested {} levels deep, past the reader's bound of {} levels", PathText(path_),
                     depth_, kMaxDepth);
}

std::string PathText(const std::vector<PathStep>& path, size_t max_steps) {
  std::string out;
  const size_t n = std::min(path.size(), max_steps);
  for (size_t i = 0; i < n; ++i) {
    if (path[i].index) {
      out += fmt::format("[{}]", *path[i].index);
    } else {
      if (i > 0) out += '.';
      out += path[i].key;
    }
  }
  if (n < path.size()) out += "...";
  return out;
}

Error CheckNesting(const std::vector<NodePtr>& documents) {
  for (size_t i = 0; i < documents.size(); ++i) {
    if (!documents[i]) continue;
    if (Error err = CheckTree(i, *documents[i])) return err;
  }
  return nullptr;
}

Error CheckReadsBack(std::string_view text, const std::vector<NodePtr>& documents) {
  if (Error err = CheckNesting(documents)) return err;
  auto read = ReadAll(text);
  if (!read.ok()) return std::make_shared<UnreadableError>(read.error());
  if (documents.empty()) return nullptr;  // no trees given: nothing to compare with
  if (std::string what = stream_difference(documents, *read); !what.empty()) {
    return std::make_shared<NotAsWrittenError>(what);
  }
  return nullptr;
}

Error CheckReadsBackTo(std::string_view text, std::string_view digest) {
  auto read = ReadAll(text);
  if (!read.ok()) return std::make_shared<UnreadableError>(read.error());
  if (ContentDigest(*read) != digest) return std::make_shared<NotAsWrittenError>("");
  return nullptr;
}

}  // namespace vyx::platform::yaml
