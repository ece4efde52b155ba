/*
 * Queues crash and error events as JSON text and posts them over HTTP on request. Client::New
 * validates the address and enables the client; the capture calls do nothing on a disabled one and
 * otherwise append a serialized event to the queue under the client's mutex. Nothing is sent until
 * Flush, which takes the whole queue and posts the events in order against one shared deadline. A
 * process-wide client lives behind a separate mutex and is created on first use. CurrentStackTrace
 * produces one line per frame, the form that the capture calls split into JSON frames.
 */
#include "platform/crashreport/crashreport.h"

#include <curl/curl.h>
#include <cxxabi.h>
#include <execinfo.h>
#include <uuid/uuid.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <nlohmann/json.hpp>

#include "common/base/hex.h"

namespace vyx::platform::crashreport {
namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// Encodes the 16 raw bytes of a random UUID directly, which gives 32 hex digits without dashes.
std::string event_id() {
  uuid_t u;
  uuid_generate_random(u);
  return common::HexEncode(std::string_view(reinterpret_cast<const char*>(u), sizeof u));
}

std::string utc_now() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  // The literal Z in the format below is right only because this conversion is to UTC; the
  // reentrant form also avoids a static buffer shared between threads.
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// Turns each non-empty line into one frame, in order: "a\n\nb\n" gives two frames, a and b. The
// last line needs no newline, and an empty trace gives an empty array, not null.
json frames(const std::string& trace) {
  json out = json::array();
  size_t start = 0;
  while (start < trace.size()) {
    size_t end = trace.find('\n', start);
    std::string line = trace.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!line.empty()) out.push_back({{"function", line}});
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

// Checks that `url` is an absolute http(s) address with a host.
Error check_url(const std::string& url) {
  CURLU* h = curl_url();
  if (h == nullptr) return common::New("crash report: out of memory");
  Error err;
  // Both start as null so that the single cleanup below can free them whichever branch was taken.
  char* scheme = nullptr;
  char* host = nullptr;
  if (curl_url_set(h, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    err = common::New("crash report: malformed address");
  } else if (curl_url_get(h, CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK ||
             (std::string(scheme) != "http" && std::string(scheme) != "https")) {
    err = common::New("crash report: address must use http or https");
  } else if (curl_url_get(h, CURLUPART_HOST, &host, 0) != CURLUE_OK || std::string(host).empty()) {
    err = common::New("crash report: address has no host");
  }
  curl_free(scheme);
  curl_free(host);
  curl_url_cleanup(h);
  return err;
}

// Claims every byte as consumed, since a smaller count would make libcurl abort the transfer.
// Without a callback the response body would go to standard output.
size_t discard(char*, size_t size, size_t n, void*) { return size * n; }

// Sends one event and blocks for at most timeout_ms. Success needs both a completed transfer and a
// 2xx status: a 404 completes but returns false, and so does a redirect, which is not followed.
bool post(const std::string& url, const std::string& body, const std::string& release, long timeout_ms) {
  CURL* c = curl_easy_init();
  if (c == nullptr) return false;
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, "Content-Type: application/json");
  std::string ua = "vyx/" + release;
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  // Keeps libcurl from using signals for timeouts, which would be unsuitable in a multithreaded
  // process.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(c, CURLOPT_USERAGENT, ua.c_str());
  // libcurl does not copy this buffer, so body must live until the transfer ends; the header list
  // is likewise freed only afterwards.
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, timeout_ms);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, discard);
  CURLcode rc = curl_easy_perform(c);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(c);
  return rc == CURLE_OK && status >= 200 && status < 300;
}

std::mutex g_mu;
// The slot is allocated once and never deleted, so static destruction at exit does not release the
// client. Callers must hold g_mu.
std::shared_ptr<Client>& global_slot() {
  static auto* c = new std::shared_ptr<Client>;
  return *c;
}

}  // namespace

// The returned client is never null: after an error it is simply disabled. An empty address also
// gives a disabled client, but without an error.
std::pair<std::shared_ptr<Client>, Error> Client::New(Options opts) {
  std::shared_ptr<Client> c(new Client());
  c->opts_ = std::move(opts);
  if (c->opts_.url.empty()) return {c, nullptr};
  if (Error err = check_url(c->opts_.url)) return {c, err};
  c->enabled_ = true;
  return {c, nullptr};
}

void Client::CaptureException(const std::string& type, const std::string& value, const std::string& stacktrace) {
  if (!enabled_) return;
  json ex = {{"type", type}, {"value", value}};
  if (opts_.attach_stacktrace) ex["stacktrace"] = {{"frames", frames(stacktrace)}};
  json ev = {{"event_id", event_id()}, {"timestamp", utc_now()}, {"platform", "native"}, {"level", "fatal"},
             {"release", opts_.release}, {"tags", opts_.tags}, {"exception", {{"values", json::array({ex})}}}};
  std::lock_guard<std::mutex> lock(mu_);
  // Bytes that are not valid UTF-8 are replaced; with the default handler dump would throw on them
  // and the event would be lost.
  pending_.push_back(ev.dump(-1, ' ', false, json::error_handler_t::replace));
}

void Client::CaptureMessage(const std::string& message, const Contexts& contexts, const std::string& stacktrace) {
  if (!enabled_) return;
  json ev = {{"event_id", event_id()}, {"timestamp", utc_now()}, {"platform", "native"}, {"level", "error"},
             {"release", opts_.release}, {"tags", opts_.tags}, {"message", {{"formatted", message}}}};
  // The trace sits at the top level of the event here, whereas CaptureException puts it inside the
  // exception entry.
  if (opts_.attach_stacktrace) ev["stacktrace"] = {{"frames", frames(stacktrace)}};
  if (!contexts.empty()) ev["contexts"] = contexts;
  std::lock_guard<std::mutex> lock(mu_);
  pending_.push_back(ev.dump(-1, ' ', false, json::error_handler_t::replace));
}

bool Client::Flush(std::chrono::milliseconds timeout) {
  std::vector<std::string> todo;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Swapping under the lock leaves it free during the network calls, so captures made meanwhile
    // go into the emptied queue for a later Flush. Each event taken here gets at most one attempt.
    todo.swap(pending_);
  }
  if (todo.empty()) return true;
  auto deadline = Clock::now() + timeout;
  bool all = true;
  for (const auto& body : todo) {
    // The timeout covers the whole batch: with 2000 ms and a first post of 1500 ms, the second
    // gets at most 500. Stopping at zero matters because libcurl reads a timeout of 0 as no limit.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    // post stands on the left of && so that an earlier failure does not keep later events from
    // being sent.
    all = post(opts_.url, body, opts_.release, static_cast<long>(left)) && all;
  }
  return all;
}

std::vector<std::string> Client::Pending() const {
  std::lock_guard<std::mutex> lock(mu_);
  return pending_;
}

std::shared_ptr<Client> Global() {
  std::lock_guard<std::mutex> lock(g_mu);
  if (!global_slot()) global_slot() = Client::New({}).first;
  return global_slot();
}

// Holders of the previous client keep it alive through their own pointers. After a null is stored,
// the next Global call creates a default client.
void SetGlobal(std::shared_ptr<Client> c) {
  std::lock_guard<std::mutex> lock(g_mu);
  global_slot() = std::move(c);
}

// Not inlined, so that its return address is the point in its caller's frame.
__attribute__((noinline)) std::string CurrentStackTrace(int skip) {
  void* addrs[128];
  int n = ::backtrace(addrs, 128);
  // The frames above the caller's are this function's own and whatever stands between it and the
  // unwinder (a sanitizer's wrapper of backtrace, say): the caller's frame is the first one whose
  // address is this function's return address. When it cannot be found, nothing is left out.
  void* const caller = __builtin_return_address(0);
  int first = 0;
  for (int i = 0; i < n; ++i) {
    if (addrs[i] == caller) {
      first = i;
      break;
    }
  }
  // One allocation holds the array and all its strings, so a single free releases them. On failure
  // it is null and every frame is written as "?".
  char** syms = ::backtrace_symbols(addrs, n);
  std::string out;
  // A skip of 0 starts at the caller, 1 at the caller's caller; negative values count as 0, and a
  // skip past the last frame gives an empty text.
  for (int i = first + std::max(skip, 0); i < n; ++i) {
    std::string line = syms ? syms[i] : "?";
    // "binary(mangled+0x12) [0xaddr]": demangle the name between '(' and '+'.
    size_t open = line.find('('), plus = line.find('+', open == std::string::npos ? 0 : open);
    if (open != std::string::npos && plus != std::string::npos && plus > open + 1) {
      std::string mangled = line.substr(open + 1, plus - open - 1);
      int status = 0;
      // "app(_Z3foov+0x12)" becomes "app(foo()+0x12)". A plain C name such as main does not
      // demangle, and its line is kept as it is.
      char* dem = abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status);
      if (status == 0 && dem != nullptr) line = line.substr(0, open + 1) + dem + line.substr(plus);
      std::free(dem);
    }
    out += line;
    out += '\n';
  }
  std::free(syms);
  return out;
}

std::string BuildOS() {
#if defined(_WIN32)
  return "windows";
#elif defined(__APPLE__)
  return "darwin";
#elif defined(__linux__)
  return "linux";
#else
  return "unknown";
#endif
}

// Predefined compiler macros decide this, so it names the build's target: a 32-bit x86 binary
// reports 386 even on a 64-bit system.
std::string BuildArch() {
#if defined(__x86_64__) || defined(_M_X64)
  return "amd64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  return "arm64";
#elif defined(__i386__) || defined(_M_IX86)
  return "386";
#else
  return "unknown";
#endif
}

}  // namespace vyx::platform::crashreport
