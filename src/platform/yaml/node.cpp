/*
 * Implements the YAML node tree: allocation, copying, tag resolution of plain text, merge-key
 * expansion, key lookup and update, and a natural text order. The builders take their nodes from
 * MakeNode, which normally reuses blocks freed on the same thread. Lookups pass keys and mappings
 * through Resolve, so an alias counts as the node it names. MappingValue turns to WithMerges only
 * when a mapping's own entries lack the key, and WithMerges and merge_from call each other to
 * expand nested sources. Child nodes are shared by pointer, so changing one shows in each tree
 * that holds it.
 */
#include "platform/yaml/node.h"

#include <fmt/format.h>

#include <cstddef>
#include <new>

namespace vyx::platform::yaml {
namespace {

// Reading a large file makes and frees nodes by the ten thousand. Each thread keeps the blocks of
// freed nodes on a list of its own and hands them out again, which spares the general allocator
// most of that work. The list is bounded; blocks beyond it go back to the allocator at once.
struct FreeBlock {
  FreeBlock* next;
};
struct BlockList {  // trivially destructible: usable until the thread is gone
  FreeBlock* head;
  size_t count;
  bool closed;  // the thread is ending: blocks go straight back to the allocator
};
// The limit of 16384 blocks applies to each thread and each block size separately.
constexpr size_t kKeptBlocks = size_t{1} << 14;

// The first call on a thread also builds Drain, whose destructor empties the list at thread exit.
// It sets closed before freeing, so that nodes released by later thread-exit destructors go to the
// allocator and not onto a list that is no longer drained.
template <size_t Size>
BlockList& block_list() {
  thread_local BlockList list{nullptr, 0, false};
  thread_local struct Drain {
    ~Drain() {
      BlockList& l = block_list<Size>();
      l.closed = true;
      while (l.head) {
        FreeBlock* next = l.head->next;
        ::operator delete(l.head);
        l.head = next;
      }
      l.count = 0;
    }
  } drain;
  (void)drain;
  return list;
}

// allocate_shared rebinds this allocator to its own type holding the reference counts and the node
// together, so the list in use is the one for that combined size, not for sizeof(Node).
template <class T>
struct NodeAllocator {
  using value_type = T;
  NodeAllocator() = default;
  template <class U>
  NodeAllocator(const NodeAllocator<U>&) {}  // NOLINT(google-explicit-constructor)

  T* allocate(size_t n) {
    // A free block keeps its link in its own first bytes, so T must be large enough to hold one;
    // plain operator new guarantees no more than the default alignment.
    static_assert(sizeof(T) >= sizeof(FreeBlock) && alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
    BlockList& l = block_list<sizeof(T)>();
    if (n == 1 && l.head) {
      FreeBlock* b = l.head;
      l.head = b->next;
      --l.count;
      return reinterpret_cast<T*>(b);
    }
    return static_cast<T*>(::operator new(n * sizeof(T)));
  }
  void deallocate(T* p, size_t n) {
    BlockList& l = block_list<sizeof(T)>();
    // Single-object blocks alone are kept, because allocate takes from the list only for n == 1. A
    // node freed on another thread than the one that made it joins the freeing thread's list, so
    // no lock is needed.
    if (n == 1 && !l.closed && l.count < kKeptBlocks) {
      auto* b = reinterpret_cast<FreeBlock*>(p);
      b->next = l.head;
      l.head = b;
      ++l.count;
      return;
    }
    ::operator delete(p);
  }
  template <class U>
  bool operator==(const NodeAllocator<U>&) const { return true; }
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Empty text gives false, which keeps a lone "-" from resolving as an integer once its sign is
// removed.
bool all_of(std::string_view s, bool (*pred)(char)) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!pred(c)) return false;
  }
  return true;
}

bool is_octal(char c) { return c >= '0' && c <= '7'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// [-+]? ( \. [0-9]+ | [0-9]+ ( \. [0-9]* )? ) ( [eE] [-+]? [0-9]+ )?
bool is_core_float(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  size_t int_digits = 0, frac_digits = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++int_digits;
  bool dot = false;
  if (i < s.size() && s[i] == '.') {
    dot = true;
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++frac_digits;
  }
  if (int_digits == 0 && frac_digits == 0) return false;
  bool exp = false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    size_t e = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++e;
    if (e == 0) return false;
    exp = true;
  }
  // The whole text must be consumed, and a dot or exponent must be present: "1." and "1e3" pass,
  // "12" does not, and "1.2.3" stops at its second dot.
  return i == s.size() && (dot || exp);
}

}  // namespace

// Copies one level: the children and an alias target stay shared with the original, while the
// anchor and comments get their own Extra.
Node::Node(const Node& o)
    : kind(o.kind),
      style(o.style),
      line(o.line),
      column(o.column),
      tag(o.tag),
      value(o.value),
      content(o.content),
      start(o.start),
      end(o.end),
      extra_(o.extra_ ? std::make_unique<Extra>(*o.extra_) : nullptr) {}

Node& Node::operator=(const Node& o) {
  // The copy is complete before the old contents are released, so `o` may be a descendant of this
  // node, and a copy that throws leaves this node unchanged.
  if (this != &o) *this = Node(o);
  return *this;
}

const std::string& Node::empty() {
  static const std::string kEmpty;
  return kEmpty;
}

const NodePtr& Node::no_node() {
  static const NodePtr kNone;
  return kNone;
}

const Node* Resolve(const Node* n) {
  // Alias chains cannot loop: the reader only lets an alias name a node that is complete.
  while (n && n->kind == Kind::Alias) n = n->alias().get();
  return n;
}

std::string_view ResolvePlain(std::string_view s) {
  if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL") return kNullTag;
  if (s == "true" || s == "True" || s == "TRUE" || s == "false" || s == "False" || s == "FALSE") {
    return kBoolTag;
  }
  char c = s[0];
  // Each numeric form starts with a digit, a sign or a dot, so other text is settled here without
  // further tests.
  if (!(is_digit(c) || c == '-' || c == '+' || c == '.')) return kStrTag;
  std::string_view body = s;
  if (c == '-' || c == '+') body.remove_prefix(1);
  if (all_of(body, is_digit)) return kIntTag;
  // The prefixed forms are tested on `s`, not `body`, so they take no sign: "0x1F" is an integer,
  // "-0x1F" a string. Likewise "-.inf" is a float but "-.nan" a string.
  if (s.size() > 2 && s[0] == '0' && s[1] == 'o' && all_of(s.substr(2), is_octal)) return kIntTag;
  if (s.size() > 2 && s[0] == '0' && s[1] == 'x' && all_of(s.substr(2), is_hex)) return kIntTag;
  if (body == ".inf" || body == ".Inf" || body == ".INF") return kFloatTag;
  if (s == ".nan" || s == ".NaN" || s == ".NAN") return kFloatTag;
  if (is_core_float(s)) return kFloatTag;
  return kStrTag;
}

// The result may view the node's own tag, so it must not outlive the node or a change of that tag.
std::string_view ScalarTag(const Node& n) {
  if (!n.tag.empty()) return n.tag;
  return ResolvePlain(n.value);
}

bool IsNull(const Node* n) {
  n = Resolve(n);
  if (!n) return true;
  return n->kind == Kind::Scalar && ScalarTag(*n) == kNullTag;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VYX_PLAIN_NODE_ALLOCATION 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VYX_PLAIN_NODE_ALLOCATION 1
#endif
#endif

NodePtr MakeNode() {
#ifdef VYX_PLAIN_NODE_ALLOCATION
  // Sanitizer builds keep every node a separate allocation so that misuse of a freed one is seen.
  return std::make_shared<Node>();
#else
  return std::allocate_shared<Node>(NodeAllocator<Node>());
#endif
}

NodePtr NewScalar(std::string value, std::string_view tag) {
  auto n = MakeNode();
  n->kind = Kind::Scalar;
  n->tag = std::string(tag);
  n->value = std::move(value);
  return n;
}

NodePtr NewNull() { return NewScalar("null", kNullTag); }

NodePtr NewSequence() {
  auto n = MakeNode();
  n->kind = Kind::Sequence;
  n->style = Style::Block;
  n->tag = std::string(kSeqTag);
  return n;
}

NodePtr NewMapping() {
  auto n = MakeNode();
  n->kind = Kind::Mapping;
  n->style = Style::Block;
  n->tag = std::string(kMapTag);
  return n;
}

NodePtr MappingValue(const Node& mapping, std::string_view key) {
  const Node* m = Resolve(&mapping);
  if (!m || m->kind != Kind::Mapping) return nullptr;
  NodePtr found;
  bool merges = false;
  for (size_t i = 0; i + 1 < m->content.size(); i += 2) {
    const Node* k = m->content[i].get();
    if (IsMergeKey(*k)) {
      merges = true;
      continue;
    }
    // The merge test comes before aliases are followed, so an alias key naming a "<<" scalar is an
    // ordinary key. Keys are compared by text alone, whatever their tags.
    k = Resolve(k);
    if (k && k->kind == Kind::Scalar && k->value == key) found = m->content[i + 1];
  }
  if (found || !merges) return found;
  auto merged = WithMerges(*m);
  // The merged mapping has no merge keys left, so this recursion goes one level deep. A failed
  // merge reads as a missing key.
  return merged.ok() && *merged ? MappingValue(**merged, key) : nullptr;
}

bool IsMergeKey(const Node& key) {
  if (key.kind != Kind::Scalar) return false;
  return (key.value == "<<" && key.style == Style::Plain && key.line > 0) || key.tag == "!!merge";
}

namespace {

Error merge_error(const Node& m) {
  return common::New(fmt::format("yaml: line {}: map merge requires map or sequence of maps as the value", m.line));
}

// Appends the entries of `source` (merges applied) whose keys `out` lacks.
Error merge_from(const Node& m, const Node* source, Node& out) {
  source = Resolve(source);
  if (!source || source->kind != Kind::Mapping) return merge_error(m);
  auto inner = WithMerges(*source);
  if (!inner.ok()) return inner.error();
  // `s` may refer into the mapping owned by `inner`, which must therefore live until the loop
  // ends.
  const Node& s = *inner ? **inner : *source;
  for (size_t i = 0; i + 1 < s.content.size(); i += 2) {
    const Node* k = Resolve(s.content[i].get());
    bool have = false;
    // Only scalar keys are checked for duplicates; a collection key skips this loop and is
    // appended.
    for (size_t j = 0; k && k->kind == Kind::Scalar && j + 1 < out.content.size() && !have; j += 2) {
      const Node* o = Resolve(out.content[j].get());
      have = o->kind == Kind::Scalar && o->value == k->value;
    }
    if (!have) {
      out.content.push_back(s.content[i]);
      out.content.push_back(s.content[i + 1]);
    }
  }
  return nullptr;
}

}  // namespace

Result<NodePtr> WithMerges(const Node& mapping) {
  bool any = false;
  for (size_t i = 0; i + 1 < mapping.content.size() && !any; i += 2) any = IsMergeKey(*mapping.content[i]);
  if (!any) return NodePtr();
  auto out = MakeNode();
  out->kind = Kind::Mapping;
  out->style = mapping.style;
  out->tag = mapping.tag;
  out->line = mapping.line;
  out->column = mapping.column;
  out->start = mapping.start;
  out->end = mapping.end;
  for (size_t i = 0; i + 1 < mapping.content.size(); i += 2) {
    if (IsMergeKey(*mapping.content[i])) continue;
    out->content.push_back(mapping.content[i]);
    out->content.push_back(mapping.content[i + 1]);
  }
  // Merging waits for a second pass so that the mapping's own entries win even when they stand
  // after the merge key: "<<" bringing {x: 2, y: 3} into a mapping with x: 1 gives x: 1, y: 3.
  for (size_t i = 0; i + 1 < mapping.content.size(); i += 2) {
    if (!IsMergeKey(*mapping.content[i])) continue;
    const Node* v = Resolve(mapping.content[i + 1].get());
    if (v && v->kind == Kind::Sequence) {
      for (const auto& item : v->content) {
        if (Error err = merge_from(mapping, item.get(), *out)) return err;
      }
    } else if (Error err = merge_from(mapping, v, *out)) {
      return err;
    }
  }
  return out;
}

void SetMappingValue(Node& mapping, std::string_view key, NodePtr value, std::string_view before) {
  auto& c = mapping.content;
  bool found = false;
  size_t at = c.size();
  for (size_t i = 0; i + 1 < c.size(); i += 2) {
    const Node* k = Resolve(c[i].get());
    if (!k || k->kind != Kind::Scalar) continue;
    if (k->value == key) {
      // Repeated keys all receive the value, so the pointer is copied here and moved only in the
      // insertion below.
      c[i + 1] = value;
      found = true;
    } else if (!before.empty() && k->value == before && at == c.size()) {
      // The first match fixes the position; `at` is the index of a key, so the insertion keeps
      // keys and values paired.
      at = i;
    }
  }
  if (found) return;
  c.insert(c.begin() + static_cast<long>(at), {NewScalar(std::string(key)), std::move(value)});
}

bool NaturalLess(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (is_digit(a[i]) && is_digit(b[j])) {
      size_t si = i, sj = j;
      while (i < a.size() && is_digit(a[i])) ++i;
      while (j < b.size() && is_digit(b[j])) ++j;
      std::string_view ra = a.substr(si, i - si), rb = b.substr(sj, j - sj);
      // At least one digit is left, so "000" compares as "0".
      size_t za = 0, zb = 0;
      while (za + 1 < ra.size() && ra[za] == '0') ++za;
      while (zb + 1 < rb.size() && rb[zb] == '0') ++zb;
      std::string_view va = ra.substr(za), vb = rb.substr(zb);
      // Without leading zeros the longer run is the larger number, and runs of equal length order
      // as text. No conversion to an integer takes place, so long runs cannot overflow. "10"
      // against "9" is decided by 2 digits against 1.
      if (va.size() != vb.size()) return va.size() < vb.size();
      if (va != vb) return va < vb;
      // With equal values, "7" sorts before "007".
      if (za != zb) return za < zb;
      continue;
    }
    // The casts put bytes above 0x7F after ASCII even where char is signed.
    if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
    ++i, ++j;
  }
  // One text has run out: "app" sorts before "app2", and equal texts give false, as a sort
  // comparison requires.
  return (a.size() - i) < (b.size() - j);
}

}  // namespace vyx::platform::yaml
