// The levelled logger of the tool: typed fields, hooks, and two line formats on one stream —
// human-readable console lines or JSON lines. Each line is written whole, under one process-wide
// lock, so lines from several threads never interleave. A logger may be reconfigured (assigned,
// its level set, a hook added) while other threads log through it: each line uses the
// configuration the logger had when the line was begun.
//
//   auto log = common::GetLogger(isConsole, /*no_color=*/false, std::cerr);
//   log.SetLevel(common::Level::Info);
//   log.Info().Str("project", name).Msgf("loaded {} files", n);
//   log.Error().Err(err).Send();            // a line with only the error field
//
// A message text is never read as a format: Msg writes it as given; Msgf takes a literal format.
#pragma once

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/base/errors.h"

namespace vyx::platform::term {
class Spinner;
}

namespace vyx::common {

enum class Level : int8_t {
  Trace = -1,
  Debug = 0,
  Info = 1,
  Warn = 2,
  Error = 3,
  Fatal = 4,
  Panic = 5,
  NoLevel = 6,
  Disabled = 7,
};

// "trace", "debug", "info", "warn", "error", "fatal", "panic", "" (no level), "disabled"; any
// other number as decimal text.
std::string LevelName(Level l);

// Reads a level: one of the names above in any case, or a decimal integer from -128 to 127.
// Errors: "Unknown Level String: '<text>', defaulting to NoLevel" and
// "Out-Of-Bounds Level: '<n>', defaulting to NoLevel".
Result<Level> ParseLevel(std::string_view text);

// The process-wide threshold; a line is written only when its level is at least this and at least
// its logger's threshold. Trace until set.
void SetGlobalLevel(Level l);
Level GlobalLevel();

class LogEvent;

// Runs before a line that passes the thresholds is written; hooks run in the order they were added.
class LogHook {
 public:
  virtual ~LogHook() = default;
  virtual void Run(LogEvent& e, Level level, std::string_view message) = 0;
};

// Adds the current local time under "time" (the logger factories add it first).
class TimeHook final : public LogHook {
 public:
  void Run(LogEvent& e, Level level, std::string_view message) override;
};

class Logger {
 public:
  enum class Format { Json, Console };

  // A logger that writes nothing.
  Logger();
  // A logger writing `format` lines to `out` (which must outlive every copy). No threshold of its
  // own and no hooks.
  Logger(std::ostream& out, Format format, bool no_color = false);
  // Copies take the configuration at the time of the copy; assignment replaces this logger's
  // configuration in one step.
  Logger(const Logger& other);
  Logger& operator=(const Logger& other);

  Logger& SetLevel(Level l);
  Level GetLevel() const;
  // Hooks are copied with the logger; adding one to a copy leaves the original alone.
  Logger& AddHook(std::shared_ptr<LogHook> h);

  LogEvent Trace() const;
  LogEvent Debug() const;
  LogEvent Info() const;
  LogEvent Warn() const;
  LogEvent Error() const;
  // Fatal and panic lines are only lines: ending the process is the caller's business.
  LogEvent Fatal() const;
  LogEvent Panic() const;
  LogEvent WithLevel(Level l) const;

  // Whether a line of this level would be written.
  bool Enabled(Level l) const;

 private:
  friend class LogEvent;
  struct Sink {
    std::ostream* out;
    Format format;
    bool no_color;
  };
  // Never changed once shared: a change makes a new one.
  struct Config {
    std::shared_ptr<const Sink> sink;
    Level level = Level::Trace;
    std::vector<std::shared_ptr<LogHook>> hooks;
    // Whether a line of this level is written.
    bool Writes(Level l) const;
  };
  std::shared_ptr<const Config> config() const;

  mutable std::mutex mu_;
  std::shared_ptr<const Config> config_;  // guarded by mu_; never null
};

// One line being built. Field methods are no-ops on a line that will not be written; the line is
// written by Msg, Msgf or Send (and dropped when the event is discarded without one of them).
class LogEvent {
 public:
  LogEvent& Str(std::string key, std::string value);
  LogEvent& Int(std::string key, int64_t value);
  LogEvent& Bool(std::string key, bool value);
  LogEvent& Float(std::string key, double value);
  LogEvent& Json(std::string key, nlohmann::json value);
  // The error's text under "error"; nothing for a null error.
  LogEvent& Err(const common::Error& err);
  // Sets the line's time (for the console's time of day and the JSON "time" key).
  LogEvent& Time(std::chrono::system_clock::time_point t);

  void Msg(std::string_view message);
  template <class... Args>
  void Msgf(fmt::format_string<Args...> f, Args&&... args) {
    if (enabled()) Msg(fmt::format(f, std::forward<Args>(args)...));
  }
  void Send() { Msg(""); }

  struct Field {
    std::string key;
    nlohmann::json value;
  };
  const std::vector<Field>& fields() const { return fields_; }

 private:
  friend class Logger;
  LogEvent(std::shared_ptr<const Logger::Config> config, Level level) : config_(std::move(config)), level_(level) {}
  bool enabled() const { return config_ != nullptr; }
  std::string render(std::string_view message) const;

  std::shared_ptr<const Logger::Config> config_;  // null when the line will not be written
  Level level_;
  std::vector<Field> fields_;
  std::optional<std::chrono::system_clock::time_point> time_;
};

// The tool's logger on `out`: console lines when `console` (standard output is a console), JSON
// lines otherwise; with the time hook, no threshold of its own.
Logger GetLogger(bool console, bool no_color, std::ostream& out);

// Keeps log lines and the spinner from overwriting each other: before each line that is written,
// an active spinner is stopped (erasing its frame) and started again; an inactive one is left alone.
class SpinnerHook final : public LogHook {
 public:
  SpinnerHook(Logger logger, std::shared_ptr<platform::term::Spinner> spinner)
      : logger(std::move(logger)), spinner(std::move(spinner)) {}
  void Run(LogEvent& e, Level level, std::string_view message) override;

  Logger logger;  // the logger at the time the hook was made (not used by the hook)
  std::shared_ptr<platform::term::Spinner> spinner;
};

// RFC 3339 local time with seconds and the zone offset ("Z" for UTC), e.g. 2024-05-23T14:03:09+02:00.
std::string FormatRFC3339Local(std::chrono::system_clock::time_point t);

}  // namespace vyx::common
