#include "platform/yaml/bounds.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "platform/yaml/reader.h"

namespace vyx::platform::yaml {

const Error ErrUnreadable = common::New("yaml: the text would not read back");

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

}  // namespace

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
  return nullptr;
}

}  // namespace vyx::platform::yaml
