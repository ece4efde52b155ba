/*
 * Resolves a key by walking the layers from strongest to weakest and returning the first text
 * found. The typed getters all go through Lookup and convert its text on each call, so a changed
 * flag or environment variable shows at the next read.
 */
#include "platform/settings/settings.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>

namespace vyx::platform::settings {

void Store::BindFlag(const std::string& key, std::shared_ptr<const cli::Flag> flag) {
  // A null flag is ignored, and an earlier binding of the key stays.
  if (flag) flags_[key] = std::move(flag);
}

std::string Store::EnvName(const std::string& key) const {
  std::string up = key;
  for (char& c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return prefix_.empty() ? up : prefix_ + "_" + up;
}

std::optional<std::string> Store::Lookup(const std::string& key) const {
  auto f = flags_.find(key);
  if (f != flags_.end() && f->second->Changed) return f->second->Val->String();
  if (automatic_env_) {
    const char* v = std::getenv(EnvName(key).c_str());
    if (v && *v) return std::string(v);
  }
  if (auto c = config_.find(key); c != config_.end()) return c->second;
  // A bound flag always answers here, so a default registered for the same key is not reached.
  if (f != flags_.end()) return f->second->Val->String();
  if (auto d = defaults_.find(key); d != defaults_.end()) return d->second;
  return std::nullopt;
}

std::string Store::GetString(const std::string& key) const { return Lookup(key).value_or(""); }

int Store::GetInt(const std::string& key) const {
  auto v = Lookup(key);
  if (!v || v->empty()) return 0;
  errno = 0;
  char* end = nullptr;
  long long n = std::strtoll(v->c_str(), &end, 10);
  // strtoll skips leading blanks and stops at the first odd character, so " 5" and "12ab" need
  // these tests to give 0.
  if (end != v->c_str() + v->size() || std::isspace(static_cast<unsigned char>((*v)[0])) || errno == ERANGE ||
      n < INT_MIN || n > INT_MAX) {
    return 0;
  }
  return static_cast<int>(n);
}

bool Store::GetBool(const std::string& key) const {
  auto v = Lookup(key);
  if (!v) return false;
  auto b = cli::ParseBool(*v);
  return b.ok() && *b;
}

}  // namespace vyx::platform::settings
