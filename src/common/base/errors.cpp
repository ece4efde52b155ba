/*
 * Implements the error chain with three private node types: a leaf, a wrapper with its own text,
 * and a join that derives its text from its members. The factory functions choose the type and
 * return it as a shared Error, and Is walks the links through Unwrap. Wrap and Join drop null
 * causes before they build a node, because the walk and the joined text rely on real links.
 */
#include "common/base/errors.h"

namespace vyx::common {
namespace {

class PlainError final : public ErrorBase {
 public:
  explicit PlainError(std::string text) : text_(std::move(text)) {}
  std::string Text() const override { return text_; }

 private:
  std::string text_;
};

class WrapError final : public ErrorBase {
 public:
  WrapError(std::string text, std::vector<Error> causes) : text_(std::move(text)), causes_(std::move(causes)) {}
  std::string Text() const override { return text_; }
  std::vector<Error> Unwrap() const override { return causes_; }

 private:
  std::string text_;
  std::vector<Error> causes_;
};

class JoinError final : public ErrorBase {
 public:
  explicit JoinError(std::vector<Error> errs) : errs_(std::move(errs)) {}
  std::string Text() const override {
    std::string out;
    for (size_t i = 0; i < errs_.size(); ++i) {
      if (i) out += '\n';
      out += errs_[i]->Text();
    }
    return out;
  }
  std::vector<Error> Unwrap() const override { return errs_; }

 private:
  std::vector<Error> errs_;
};

}  // namespace

Error New(std::string text) { return std::make_shared<PlainError>(std::move(text)); }

Error Wrap(std::string text, Error cause) {
  if (!cause) return New(std::move(text));
  return std::make_shared<WrapError>(std::move(text), std::vector<Error>{std::move(cause)});
}

Error Join(std::vector<Error> errs) {
  std::vector<Error> kept;
  for (auto& e : errs) {
    if (e) kept.push_back(std::move(e));
  }
  if (kept.empty()) return nullptr;
  // A single remaining error is still put into a join, so the result is a new identity, though Is
  // finds the original inside it.
  return std::make_shared<JoinError>(std::move(kept));
}

std::string TextOf(const Error& err) { return err ? err->Text() : std::string("<nil>"); }

bool Is(const Error& err, const Error& target) {
  // Null matches only null, so a missing error is never found inside a real one.
  if (!err || !target) return err == target;
  if (err == target) return true;
  for (const Error& c : err->Unwrap()) {
    if (Is(c, target)) return true;
  }
  return false;
}

namespace detail {
Error make_wrapped(std::string text, std::vector<Error> causes) {
  // Errorf arrives here with no causes when none of its arguments is a non-null Error.
  if (causes.empty()) return New(std::move(text));
  return std::make_shared<WrapError>(std::move(text), std::move(causes));
}
}  // namespace detail

}  // namespace vyx::common
