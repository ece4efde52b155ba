#include "platform/json/parse.h"

#include <fmt/format.h>

#include <string>
#include <utility>
#include <vector>

namespace vyx::platform::json {

const Error ErrTooDeep = common::New("json: nesting too deep");

namespace {

using Json = nlohmann::json;

// Builds the tree from the parser's events and stops the parse at the first container past the
// bound. Every open container is reached through `open_`; a member's value goes to the slot its
// key made. The containers on `open_` stay where they are while they are open: new elements go
// only into the innermost one.
class TreeBuilder {
 public:
  TreeBuilder(Json& root, size_t max_depth) : root_(root), max_depth_(max_depth) {}

  bool null() { return put(nullptr) != nullptr; }
  bool boolean(bool v) { return put(v) != nullptr; }
  bool number_integer(Json::number_integer_t v) { return put(v) != nullptr; }
  bool number_unsigned(Json::number_unsigned_t v) { return put(v) != nullptr; }
  bool number_float(Json::number_float_t v, const Json::string_t&) { return put(v) != nullptr; }
  bool string(Json::string_t& v) { return put(std::move(v)) != nullptr; }
  bool binary(Json::binary_t& v) { return put(Json::binary(std::move(v))) != nullptr; }

  bool start_object(size_t) { return open(Json::value_t::object); }
  bool start_array(size_t) { return open(Json::value_t::array); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(Json::string_t& k) {
    auto& members = open_.back()->get_ref<Json::object_t&>();
    auto [it, added] = members.try_emplace(std::move(k));
    if (!added) it->second = nullptr;
    slot_ = &it->second;
    return true;
  }

  bool parse_error(size_t, const std::string&, const nlohmann::detail::exception& e) {
    error_ = e.what();
    return false;
  }

  bool too_deep() const { return too_deep_; }
  const std::string& error() const { return error_; }

 private:
  template <class V>
  Json* put(V&& v) {
    if (open_.empty()) {
      root_ = Json(std::forward<V>(v));
      return &root_;
    }
    Json* top = open_.back();
    if (top->is_array()) {
      auto& items = top->get_ref<Json::array_t&>();
      items.emplace_back(std::forward<V>(v));
      return &items.back();
    }
    *slot_ = Json(std::forward<V>(v));
    return slot_;
  }

  bool open(Json::value_t kind) {
    if (open_.size() >= max_depth_) {
      too_deep_ = true;
      return false;
    }
    open_.push_back(put(kind));
    return true;
  }

  bool close() {
    open_.pop_back();
    return true;
  }

  Json& root_;
  size_t max_depth_;
  std::vector<Json*> open_;
  Json* slot_ = nullptr;
  bool too_deep_ = false;
  std::string error_;
};

}  // namespace

Result<nlohmann::json> Parse(std::string_view text, size_t max_depth) {
  Json root;
  TreeBuilder builder(root, max_depth);
  bool ok = false;
  try {
    ok = Json::sax_parse(text.begin(), text.end(), &builder);
  } catch (const Json::exception& e) {
    return common::New(e.what());
  }
  if (builder.too_deep()) return common::Wrap(fmt::format("json: nesting deeper than {}", max_depth), ErrTooDeep);
  if (!ok) return common::New(builder.error().empty() ? std::string("json: cannot parse") : builder.error());
  return root;
}

}  // namespace vyx::platform::json
