/*
 * Turns log calls into finished lines on a stream. A logger holds an immutable configuration
 * behind a mutex; starting an event takes a snapshot of it, or null when the thresholds reject the
 * level, and null turns the later calls on the event into no-ops. Msg runs the hooks, which may
 * still add fields, then renders the line as JSON or console text and writes it under one
 * process-wide lock. Changing a logger swaps in a new configuration, so events already begun keep
 * the old one.
 */
#include "common/logger.h"

#include <time.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <mutex>

#include "common/base/json_quote.h"
#include "common/base/quote.h"
#include "platform/term/spinner.h"

namespace vyx::common {
namespace {

// Atomic because each event start reads it without taking a lock.
std::atomic<int> g_level{static_cast<int>(Level::Trace)};

// A static inside a function is built on first use, so logging works even while other static
// objects are being initialised.
std::mutex& write_mutex() {
  static std::mutex m;
  return m;
}

// Changes ASCII letters only, so the result does not depend on the locale.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

const char* abbreviation(Level l) {
  switch (l) {
    case Level::Trace: return "TRC";
    case Level::Debug: return "DBG";
    case Level::Info: return "INF";
    case Level::Warn: return "WRN";
    case Level::Error: return "ERR";
    case Level::Fatal: return "FTL";
    case Level::Panic: return "PNC";
    default: return "";
  }
}

const char* level_color(Level l) {
  switch (l) {
    case Level::Trace: return "\x1b[35m";
    case Level::Debug: return "\x1b[33m";
    case Level::Info: return "\x1b[32m";
    case Level::Warn: return "\x1b[31m";
    // Error, fatal, panic and unnamed levels share bold red.
    default: return "\x1b[1m\x1b[31m";
  }
}

constexpr const char* kReset = "\x1b[0m";

// Also hands back the zone's offset in seconds east of UTC at that moment, so daylight saving is
// accounted for.
struct tm local_tm(std::chrono::system_clock::time_point t, long& offset) {
  time_t secs = std::chrono::system_clock::to_time_t(t);
  struct tm tm {};
  localtime_r(&secs, &tm);
  offset = tm.tm_gmtoff;
  return tm;
}

std::string console_time(std::chrono::system_clock::time_point t) {
  long off = 0;
  struct tm tm = local_tm(t, off);
  // Hours 0 and 12 both give 0 here and are shown as 12: 00:05 becomes "12:05AM", 12:05 "12:05PM"
  // and 13:05 "1:05PM".
  int h = tm.tm_hour % 12;
  if (h == 0) h = 12;
  return fmt::format("{}:{:02}{}", h, tm.tm_min, tm.tm_hour < 12 ? "AM" : "PM");
}

bool needs_quote(std::string_view s) {
  // The unsigned type matters: as signed chars, the bytes of non-ASCII UTF-8 text would be
  // negative, fall below 0x20 and force quotes.
  for (unsigned char c : s) {
    if (c < 0x20 || c == ' ' || c == '\\' || c == '"' || c == '=' || c == 0x7f) return true;
  }
  return false;
}

std::string console_value(const nlohmann::json& v) {
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    return needs_quote(s) ? Quote(s) : s;
  }
  // With the replace handler, invalid UTF-8 nested inside a value is substituted; the default
  // handler would throw out of the log call.
  return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void append_json_value(std::string& out, const nlohmann::json& v) {
  if (v.is_string()) {
    AppendJSONQuoted(out, v.get_ref<const std::string&>());
  } else {
    out += v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
}

}  // namespace

std::string LevelName(Level l) {
  switch (l) {
    case Level::Trace: return "trace";
    case Level::Debug: return "debug";
    case Level::Info: return "info";
    case Level::Warn: return "warn";
    case Level::Error: return "error";
    case Level::Fatal: return "fatal";
    case Level::Panic: return "panic";
    case Level::NoLevel: return "";
    case Level::Disabled: return "disabled";
  }
  // Reached for numbers without a name, such as 42, which gives "42".
  return std::to_string(static_cast<int>(l));
}

Result<Level> ParseLevel(std::string_view text) {
  // NoLevel is left out because its name is empty: with it in the list, empty text would parse as
  // a level instead of being an error.
  static const Level named[] = {Level::Trace, Level::Debug, Level::Info,  Level::Warn,
                                Level::Error, Level::Fatal, Level::Panic, Level::Disabled};
  std::string low = lower(text);
  for (Level l : named) {
    if (low == LevelName(l)) return l;
  }
  std::string_view digits = text;
  // from_chars does not accept a leading plus, so it is removed first: "+5" reads as 5.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  int64_t n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // The whole text must be a number, so "5x" fails, and the last condition rejects "+-5", which
  // would otherwise read as -5. A number too large for int64 sets ec and is reported as unknown,
  // whereas 200 gets the out-of-bounds error.
  bool whole = !digits.empty() && ec == std::errc() && end == digits.data() + digits.size() &&
               !(digits.size() > 1 && digits[0] == '-' && text.front() == '+');
  if (!whole) return common::New(fmt::format("Unknown Level String: '{}', defaulting to NoLevel", text));
  if (n < -128 || n > 127) return common::New(fmt::format("Out-Of-Bounds Level: '{}', defaulting to NoLevel", n));
  return static_cast<Level>(n);
}

void SetGlobalLevel(Level l) { g_level.store(static_cast<int>(l)); }
Level GlobalLevel() { return static_cast<Level>(g_level.load()); }

std::string FormatRFC3339Local(std::chrono::system_clock::time_point t) {
  long off = 0;
  struct tm tm = local_tm(t, off);
  std::string zone;
  if (off == 0) {
    zone = "Z";
  } else {
    // The sign is taken off before dividing so that hours and minutes both come out positive:
    // -12600 seconds gives 3 and 30, written "-03:30".
    long a = off < 0 ? -off : off;
    zone = fmt::format("{}{:02}:{:02}", off < 0 ? '-' : '+', a / 3600, (a % 3600) / 60);
  }
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec, zone);
}

void TimeHook::Run(LogEvent& e, Level, std::string_view) { e.Time(std::chrono::system_clock::now()); }

Logger::Logger() {
  // All silent loggers share one configuration without a sink, which keeps config_ from ever being
  // null.
  static const auto silent = std::make_shared<const Config>();
  config_ = silent;
}

Logger::Logger(std::ostream& out, Format format, bool no_color) {
  auto c = std::make_shared<Config>();
  c->sink = std::make_shared<const Sink>(Sink{&out, format, no_color});
  config_ = std::move(c);
}

Logger::Logger(const Logger& other) : config_(other.config()) {}

Logger& Logger::operator=(const Logger& other) {
  // The other logger's snapshot is taken before this one's lock. Holding both locks could deadlock
  // two threads assigning in opposite directions, and self-assignment would lock the same mutex
  // twice.
  auto c = other.config();
  std::lock_guard lk(mu_);
  config_ = std::move(c);
  return *this;
}

std::shared_ptr<const Logger::Config> Logger::config() const {
  std::lock_guard lk(mu_);
  return config_;
}

Logger& Logger::SetLevel(Level l) {
  std::lock_guard lk(mu_);
  // Copies and then swaps, because events and other loggers may still be reading the present
  // configuration. The lock is held throughout so that two changes at once cannot lose one.
  auto c = std::make_shared<Config>(*config_);
  c->level = l;
  config_ = std::move(c);
  return *this;
}

Level Logger::GetLevel() const { return config()->level; }

Logger& Logger::AddHook(std::shared_ptr<LogHook> h) {
  // Null hooks are dropped here, which lets Msg call each hook without a check.
  if (!h) return *this;
  std::lock_guard lk(mu_);
  auto c = std::make_shared<Config>(*config_);
  c->hooks.push_back(std::move(h));
  config_ = std::move(c);
  return *this;
}

bool Logger::Config::Writes(Level l) const {
  // Disabled is refused by name: as the highest value it would otherwise pass both thresholds.
  // Used as a threshold, it stops every named level, because all the others are lower.
  if (!sink || l == Level::Disabled) return false;
  return l >= level && l >= GlobalLevel();
}

bool Logger::Enabled(Level l) const { return config()->Writes(l); }

LogEvent Logger::WithLevel(Level l) const {
  auto c = config();
  // A null configuration is how the event knows that it will not be written.
  if (!c->Writes(l)) c.reset();
  return LogEvent(std::move(c), l);
}
LogEvent Logger::Trace() const { return WithLevel(Level::Trace); }
LogEvent Logger::Debug() const { return WithLevel(Level::Debug); }
LogEvent Logger::Info() const { return WithLevel(Level::Info); }
LogEvent Logger::Warn() const { return WithLevel(Level::Warn); }
LogEvent Logger::Error() const { return WithLevel(Level::Error); }
LogEvent Logger::Fatal() const { return WithLevel(Level::Fatal); }
LogEvent Logger::Panic() const { return WithLevel(Level::Panic); }

LogEvent& LogEvent::Json(std::string key, nlohmann::json value) {
  if (enabled()) fields_.push_back(Field{std::move(key), std::move(value)});
  return *this;
}
LogEvent& LogEvent::Str(std::string key, std::string value) { return Json(std::move(key), std::move(value)); }
LogEvent& LogEvent::Int(std::string key, int64_t value) { return Json(std::move(key), value); }
LogEvent& LogEvent::Bool(std::string key, bool value) { return Json(std::move(key), value); }
LogEvent& LogEvent::Float(std::string key, double value) { return Json(std::move(key), value); }
LogEvent& LogEvent::Err(const common::Error& err) {
  if (err) Json("error", err->Text());
  return *this;
}

LogEvent& LogEvent::Time(std::chrono::system_clock::time_point t) {
  if (!enabled()) return *this;
  // Kept in two forms: the time point for the console's time of day, and the text as a field for
  // JSON.
  time_ = t;
  return Json("time", FormatRFC3339Local(t));
}

void LogEvent::Msg(std::string_view message) {
  if (!enabled()) return;
  // Hooks run before rendering, so fields they add appear in this line, and before the write lock
  // is taken, so a hook that writes a log line of its own does not block on it.
  for (const auto& h : config_->hooks) h->Run(*this, level_, message);
  std::string line = render(message);
  std::lock_guard lk(write_mutex());
  config_->sink->out->write(line.data(), static_cast<std::streamsize>(line.size()));
  config_->sink->out->flush();
}

std::string LogEvent::render(std::string_view message) const {
  const Logger::Sink& sink = *config_->sink;
  std::string out;
  if (sink.format == Logger::Format::Json) {
    out += '{';
    bool first = true;
    auto key = [&](std::string_view k) {
      if (!first) out += ',';
      first = false;
      AppendJSONQuoted(out, k);
      out += ':';
    };
    if (level_ != Level::NoLevel) {
      key("level");
      AppendJSONQuoted(out, LevelName(level_));
    }
    // JSON keeps fields in the order they were added, between the level and the message; the
    // console branch below sorts them.
    for (const auto& f : fields_) {
      key(f.key);
      append_json_value(out, f.value);
    }
    if (!message.empty()) {
      key("message");
      AppendJSONQuoted(out, message);
    }
    out += "}\n";
    return out;
  }

  bool color = !sink.no_color;
  auto paint = [&](const char* code, const std::string& text) {
    return color ? std::string(code) + text + kReset : text;
  };
  std::vector<std::string> parts;
  if (time_) parts.push_back(paint("\x1b[90m", console_time(*time_)));
  // Levels without an abbreviation, such as NoLevel, add no part, so no stray blank appears.
  if (const char* ab = abbreviation(level_); *ab) parts.push_back(paint(level_color(level_), ab));
  if (!message.empty()) parts.emplace_back(message);
  std::vector<const Field*> rest;
  for (const auto& f : fields_) {
    // The time already stands at the start of the line, so its field is not repeated.
    if (f.key != "time") rest.push_back(&f);
  }
  // The error goes first and the rest by key: zone, error, app are printed as error, app, zone.
  // The stable sort keeps repeated keys in the order they were added.
  std::stable_sort(rest.begin(), rest.end(), [](const Field* a, const Field* b) {
    bool ae = a->key == "error", be = b->key == "error";
    if (ae != be) return ae;
    return a->key < b->key;
  });
  for (const Field* f : rest) {
    if (f->key == "error") {
      parts.push_back(paint("\x1b[36m", "error=") + paint("\x1b[1m\x1b[31m", console_value(f->value)));
    } else {
      parts.push_back(paint("\x1b[36m", f->key + "=") + console_value(f->value));
    }
  }
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += ' ';
    out += parts[i];
  }
  out += '\n';
  return out;
}

Logger GetLogger(bool console, bool no_color, std::ostream& out) {
  Logger l(out, console ? Logger::Format::Console : Logger::Format::Json, no_color);
  // Added before any caller's hook, so later hooks already see the time among the event's fields.
  l.AddHook(std::make_shared<TimeHook>());
  return l;
}

// Msg calls this just before it writes the line, and only for lines that pass the thresholds, so
// suppressed lines leave the spinner alone. A null spinner is allowed.
void SpinnerHook::Run(LogEvent&, Level, std::string_view) {
  if (spinner) spinner->RestartIfActive();
}

}  // namespace vyx::common
