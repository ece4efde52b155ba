// The layered settings store: each key's value is, first that applies, a bound flag set on the
// command line, the environment variable (with a prefix), the configuration file's value, the
// bound flag's default, the registered default, and the zero value of the type asked for.
//
//   settings::Store s;
//   s.SetEnvPrefix("ZORVIN_VYX");
//   s.AutomaticEnv();                                        // ZORVIN_VYX_<KEY in upper case>
//   s.BindFlag("timeout", root.PersistentFlags().Shared("timeout"));
//   int t = s.GetInt("timeout");
//
// Variable names keep every character of the key other than letters, which are upper-cased:
// the key "certificate-authority" is read from ZORVIN_VYX_CERTIFICATE-AUTHORITY. An empty
// variable counts as unset. Keys are compared as given.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/cli/flags.h"

namespace vyx::platform::settings {

class Store {
 public:
  // An empty store: no prefix, no environment lookup, nothing bound.
  Store() = default;

  void SetEnvPrefix(std::string prefix) { prefix_ = std::move(prefix); }
  // Every key is also looked up in the environment.
  void AutomaticEnv() { automatic_env_ = true; }
  void SetDefault(const std::string& key, std::string value) { defaults_[key] = std::move(value); }
  // A value read from the configuration file.
  void SetConfigValue(const std::string& key, std::string value) { config_[key] = std::move(value); }
  // The flag's value counts when it was set on the command line, its default after the
  // environment and the file. The store keeps the flag alive.
  void BindFlag(const std::string& key, std::shared_ptr<const cli::Flag> flag);

  // The environment variable that holds `key` (prefix, "_", key with letters upper-cased).
  std::string EnvName(const std::string& key) const;

  // The effective text of `key`, or nothing when no layer has it.
  std::optional<std::string> Lookup(const std::string& key) const;
  bool IsSet(const std::string& key) const { return Lookup(key).has_value(); }
  std::string GetString(const std::string& key) const;
  // A text that is not a decimal integer gives 0.
  int GetInt(const std::string& key) const;
  // True only for 1, t, T, TRUE, true, True.
  bool GetBool(const std::string& key) const;

 private:
  std::string prefix_;
  bool automatic_env_ = false;
  std::map<std::string, std::string> defaults_;
  std::map<std::string, std::string> config_;
  std::map<std::string, std::shared_ptr<const cli::Flag>> flags_;
};

}  // namespace vyx::platform::settings
