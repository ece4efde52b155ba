/*
 * Sends HTTP requests with libcurl and turns each outcome into a Response or an error naming the
 * method and URL. Client::Do fills in a default timeout and passes the request to a Transport;
 * HeaderTransport adds headers and delegates, and CurlTransport does the transfer. Its RoundTrip
 * validates the request, lets configure set up a fresh easy handle, and drives that handle until
 * it finishes or the context ends. Meanwhile the callbacks gather headers and body in an Exchange.
 * Connections, DNS results and TLS sessions outlive a request in the transport's Share.
 */
#include "platform/http/http.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <stdlib.h>
#include <strings.h>

#include <algorithm>
#include <array>
#include <mutex>

namespace vyx::platform::http {

// One shared error object; RoundTrip wraps it when libcurl reports a timeout, so that callers can
// tell a timeout from other failures.
const Error ErrTimeout = common::New("request timed out");

// ---------------------------------------------------------------------------------------------
// Headers

namespace {

// Accepts the characters HTTP allows in a token, which covers header names and methods. The ranges
// are plain ASCII and do not depend on the locale.
bool is_token_char(unsigned char c) {
  if (c >= 'a' && c <= 'z') return true;
  if (c >= 'A' && c <= 'Z') return true;
  if (c >= '0' && c <= '9') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

// "content-TYPE" becomes "Content-Type" and "x-request-id" becomes "X-Request-Id": a letter is
// raised at the start and after each hyphen, and lowered elsewhere. A name with a character
// outside the token set comes back untouched, so that check_headers can still reject it as given.
std::string CanonicalHeaderKey(std::string_view name) {
  std::string out(name);
  for (unsigned char c : out) {
    if (!is_token_char(c)) return out;
  }
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    upper = c == '-';
  }
  return out;
}

// Removes every field of that name, whatever its case, and appends the new one, so a replaced
// header moves to the end of the list.
void Headers::Set(std::string_view name, std::string value) {
  Del(name);
  fields_.push_back(Field{CanonicalHeaderKey(name), std::move(value)});
}

// Keeps fields of the same name, which allows repeated headers such as Set-Cookie.
void Headers::Add(std::string_view name, std::string value) {
  fields_.push_back(Field{CanonicalHeaderKey(name), std::move(value)});
}

void Headers::Del(std::string_view name) {
  fields_.erase(std::remove_if(fields_.begin(), fields_.end(), [&](const Field& f) { return iequals(f.name, name); }),
                fields_.end());
}

// Returns the first of several fields with the name. An absent header and an empty one both give
// ""; Has tells them apart.
std::string Headers::Get(std::string_view name) const {
  for (const auto& f : fields_) {
    if (iequals(f.name, name)) return f.value;
  }
  return "";
}

bool Headers::Has(std::string_view name) const {
  return std::any_of(fields_.begin(), fields_.end(), [&](const Field& f) { return iequals(f.name, name); });
}

// ---------------------------------------------------------------------------------------------
// Certificates

class CertPool {
 public:
  // The pool owns one reference to each certificate and gives it back here.
  ~CertPool() {
    for (X509* x : certs) X509_free(x);
  }
  std::vector<X509*> certs;
};

// Returns a pool in every case, an empty one if nothing could be parsed; CertCount shows how many
// certificates were read.
std::shared_ptr<const CertPool> ParsePEMCertificates(std::string_view pem) {
  auto pool = std::make_shared<CertPool>();
  // Walk the blocks one by one so that a bad block does not hide the ones after it.
  static constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
  static constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
  size_t pos = 0;
  while ((pos = pem.find(kBegin, pos)) != std::string_view::npos) {
    size_t end = pem.find(kEnd, pos);
    // A block without an end line stops the search, keeping what was read before it.
    if (end == std::string_view::npos) break;
    std::string_view block = pem.substr(pos, end + kEnd.size() - pos);
    // Moving on before parsing means that a block that fails is skipped and not found again.
    pos = end + kEnd.size();
    // The BIO reads `block` in place, so `pem` has to stay valid until BIO_free.
    BIO* bio = BIO_new_mem_buf(block.data(), static_cast<int>(block.size()));
    if (bio == nullptr) continue;
    if (X509* x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) pool->certs.push_back(x);
    BIO_free(bio);
  }
  return pool;
}

size_t CertCount(const CertPool& pool) { return pool.certs.size(); }

// ---------------------------------------------------------------------------------------------
// Proxies

namespace {

struct URLParts {
  std::string scheme, host;
  int port = 0;
};

// Breaks a URL into the parts the proxy rules compare, or gives nothing if libcurl cannot parse
// it. Scheme and host are lowered so that later comparisons can be exact.
std::optional<URLParts> split_url(const std::string& url) {
  CURLU* u = curl_url();
  if (u == nullptr) return std::nullopt;
  std::optional<URLParts> out;
  char *scheme = nullptr, *host = nullptr, *port = nullptr;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
    URLParts p;
    p.scheme = scheme;
    p.host = host;
    for (char& c : p.scheme) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    for (char& c : p.host) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    // libcurl returns an IPv6 host with brackets, "[::1]", while parse_ip needs "::1".
    if (p.host.size() > 2 && p.host.front() == '[' && p.host.back() == ']') p.host = p.host.substr(1, p.host.size() - 2);
    p.port = atoi(port);
    out = p;
  }
  // The three strings are libcurl's allocations; those never filled are still null, which
  // curl_free accepts.
  curl_free(scheme);
  curl_free(host);
  curl_free(port);
  curl_url_cleanup(u);
  return out;
}

// The first name wins if both are set. An empty variable counts as unset, so the other name is
// still tried.
std::string env_any(const char* upper, const char* lower) {
  for (const char* n : {upper, lower}) {
    const char* v = getenv(n);
    if (v != nullptr && *v != '\0') return v;
  }
  return "";
}

// An IPv4 address occupies b[0] to b[3] in network order.
struct IP {
  int family = 0;  // AF_INET or AF_INET6
  std::array<unsigned char, 16> b{};
};

std::optional<IP> parse_ip(const std::string& s) {
  IP ip;
  if (inet_pton(AF_INET, s.c_str(), ip.b.data()) == 1) {
    ip.family = AF_INET;
    return ip;
  }
  if (inet_pton(AF_INET6, s.c_str(), ip.b.data()) == 1) {
    ip.family = AF_INET6;
    // An IPv4-mapped address counts as the IPv4 address.
    static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::equal(mapped, mapped + 12, ip.b.begin())) {
      std::copy(ip.b.begin() + 12, ip.b.end(), ip.b.begin());
      ip.family = AF_INET;
    }
    return ip;
  }
  return std::nullopt;
}

bool is_loopback(const IP& ip) {
  if (ip.family == AF_INET) return ip.b[0] == 127;
  static const unsigned char one[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return std::equal(one, one + 16, ip.b.begin());
}

bool in_net(const IP& ip, const IP& net, int bits) {
  if (ip.family != net.family) return false;
  int max = ip.family == AF_INET ? 32 : 128;
  if (bits < 0 || bits > max) return false;
  for (int i = 0; i < bits; ++i) {
    int byte = i / 8, bit = 7 - i % 8;
    if (((ip.b[byte] >> bit) & 1) != ((net.b[byte] >> bit) & 1)) return false;
  }
  return true;
}

std::string trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return std::string(s);
}

// Whether NO_PROXY exempts host:port.
bool no_proxy_matches(const std::string& no_proxy, const std::string& host, int port) {
  // Stays empty when the host is a name; the address and range entries then cannot match. Names
  // are never resolved for this test.
  auto hostIP = parse_ip(host);
  size_t start = 0;
  // With `<=` the text after the last comma is handled too, and `start` then passes the size and
  // ends the loop. An empty list gives one empty entry, which is skipped.
  while (start <= no_proxy.size()) {
    size_t comma = no_proxy.find(',', start);
    if (comma == std::string::npos) comma = no_proxy.size();
    std::string entry = trim(std::string_view(no_proxy).substr(start, comma - start));
    start = comma + 1;
    for (char& c : entry) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    if (entry.empty()) continue;
    if (entry == "*") return true;
    if (auto slash = entry.find('/'); slash != std::string::npos) {
      auto net = parse_ip(entry.substr(0, slash));
      if (net && hostIP && in_net(*hostIP, *net, atoi(entry.c_str() + slash + 1))) return true;
      continue;
    }
    // Bare addresses are tried before any port is split off, since the colons of "::1" would
    // otherwise be taken for a port separator.
    if (auto ip = parse_ip(entry)) {
      if (hostIP && ip->family == hostIP->family && ip->b == hostIP->b) return true;
      continue;
    }
    // name, optionally with a port; bracketed IPv6 with a port
    int entry_port = 0;
    if (entry.front() == '[') {
      auto close = entry.find(']');
      if (close == std::string::npos) continue;
      // For "[::1]:8080" the digits begin two places after the bracket. Without a port, entry_port
      // stays 0 and any port matches.
      if (close + 1 < entry.size() && entry[close + 1] == ':') entry_port = atoi(entry.c_str() + close + 2);
      auto ip = parse_ip(entry.substr(1, close - 1));
      if (ip && hostIP && ip->family == hostIP->family && ip->b == hostIP->b && (!entry_port || entry_port == port))
        return true;
      continue;
    }
    if (auto colon = entry.rfind(':'); colon != std::string::npos) {
      entry_port = atoi(entry.c_str() + colon + 1);
      entry.resize(colon);
    }
    if (entry_port && entry_port != port) continue;
    // "*.example.com" is reduced to ".example.com" and follows the same rule as an entry written
    // that way.
    if (entry.rfind("*.", 0) == 0) entry = entry.substr(1);
    if (entry.front() == '.') {
      // A leading dot means subdomains only: ".example.com" matches "a.example.com" but not
      // "example.com".
      if (host.size() > entry.size() && host.compare(host.size() - entry.size(), entry.size(), entry) == 0) return true;
    } else if (host == entry || (host.size() > entry.size() && host.compare(host.size() - entry.size(), entry.size(),
                                                                            entry) == 0 &&
                                 host[host.size() - entry.size() - 1] == '.')) {
      return true;
    }
  }
  return false;
}

}  // namespace

// An empty result means a direct connection. That covers URLs that cannot be parsed, schemes other
// than http and https, an unset variable, the local machine and hosts listed in NO_PROXY.
std::string ProxyForURL(const std::string& url) {
  auto parts = split_url(url);
  if (!parts) return "";
  std::string proxy;
  if (parts->scheme == "https") {
    proxy = env_any("HTTPS_PROXY", "https_proxy");
  } else if (parts->scheme == "http") {
    proxy = env_any("HTTP_PROXY", "http_proxy");
  }
  if (proxy.empty()) return "";
  if (parts->host == "localhost") return "";
  if (auto ip = parse_ip(parts->host); ip && is_loopback(*ip)) return "";
  if (no_proxy_matches(env_any("NO_PROXY", "no_proxy"), parts->host, parts->port)) return "";
  return proxy;
}

// ---------------------------------------------------------------------------------------------
// Errors

namespace {

// "Post": the method as the error's operation.
std::string op_name(const std::string& method) {
  std::string op = method;
  for (size_t i = 0; i < op.size(); ++i) {
    op[i] = static_cast<char>(i == 0 ? toupper(static_cast<unsigned char>(op[i]))
                                     : tolower(static_cast<unsigned char>(op[i])));
  }
  return op;
}

// The URL without user information, query and fragment.
std::string redact_url(const std::string& url) {
  std::string u = url.substr(0, url.find_first_of("?#"));
  auto scheme_end = u.find("://");
  size_t host_start = scheme_end == std::string::npos ? 0 : scheme_end + 3;
  size_t path_start = u.find('/', host_start);
  // The search is held to the part before the path, so an '@' in the path is left alone. Taking
  // the last one also covers a password that contains '@'.
  size_t at = u.rfind('@', path_start == std::string::npos ? std::string::npos : path_start);
  if (at != std::string::npos && at >= host_start) u.erase(host_start, at + 1 - host_start);
  return u;
}

// Puts the method and URL in front of the cause's text and hands out the cause through Unwrap, so
// that callers can still find it.
class RequestError final : public common::ErrorBase {
 public:
  RequestError(std::string op, std::string url, Error cause)
      : op_(std::move(op)), url_(std::move(url)), cause_(std::move(cause)) {}
  std::string Text() const override { return fmt::format("{} \"{}\": {}", op_, url_, common::TextOf(cause_)); }
  std::vector<Error> Unwrap() const override { return {cause_}; }

 private:
  std::string op_, url_;
  Error cause_;
};

Error request_error(const Request& req, Error cause) {
  return std::make_shared<RequestError>(op_name(req.method), redact_url(req.url), std::move(cause));
}

// Checks fields before they become header lines. A CR or LF in a value would begin another line on
// the wire, and a NUL would cut the C string handed to libcurl.
Error check_headers(const Headers& h) {
  for (const auto& f : h.fields()) {
    if (f.name.empty() || !std::all_of(f.name.begin(), f.name.end(), [](char c) { return is_token_char(c); })) {
      return common::New(fmt::format("invalid header field name {:?}", f.name));
    }
    // The explicit length 3 keeps the NUL in the search set; a plain literal would end before it.
    if (f.value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      return common::New(fmt::format("invalid header field value for \"{}\": it contains CR, LF or NUL", f.name));
    }
  }
  return nullptr;
}

// Supplies the text for responses that carry none, as with HTTP/2. Codes not listed give "", and
// RoundTrip then reports the number alone.
std::string reason_phrase(int code) {
  switch (code) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 413: return "Request Entity Too Large";
    case 415: return "Unsupported Media Type";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The libcurl transport

namespace {

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A connection, DNS and TLS-session cache shared by the requests of one transport.
class Share {
 public:
  Share() {
    sh_ = curl_share_init();
    curl_share_setopt(sh_, CURLSHOPT_LOCKFUNC, &Share::lock);
    curl_share_setopt(sh_, CURLSHOPT_UNLOCKFUNC, &Share::unlock);
    curl_share_setopt(sh_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(sh_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(sh_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(sh_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  // Cleanup may still call the lock functions; the mutexes are alive then, as members are
  // destroyed after this body.
  ~Share() { curl_share_cleanup(sh_); }
  CURLSH* get() const { return sh_; }

 private:
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<Share*>(self)->mu_[static_cast<size_t>(data) % kLocks].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<Share*>(self)->mu_[static_cast<size_t>(data) % kLocks].unlock();
  }
  static constexpr size_t kLocks = CURL_LOCK_DATA_LAST;
  CURLSH* sh_;
  std::array<std::mutex, kLocks> mu_;
};

// State of one transfer, on RoundTrip's stack and handed to the callbacks as their user pointer.
struct Exchange {
  const Request* req;
  Response resp;
  Error callback_err;
  int64_t sent = 0;
};

size_t on_write(char* p, size_t size, size_t n, void* ud) {
  auto* ex = static_cast<Exchange*>(ud);
  size_t len = size * n;
  if (ex->req->on_body) {
    if (Error err = ex->req->on_body(std::string_view(p, len))) {
      ex->callback_err = err;
      // Any count other than `len` makes libcurl abort the transfer. The error is kept in the
      // Exchange because libcurl itself would report only a write failure.
      return 0;
    }
  } else {
    ex->resp.body.append(p, len);
  }
  return len;
}

// Called for each part of a streamed body; a reader result of 0 tells libcurl that the body is
// complete.
size_t on_read(char* buf, size_t size, size_t n, void* ud) {
  auto* ex = static_cast<Exchange*>(ud);
  auto got = ex->req->body_reader(buf, size * n);
  if (!got) {
    ex->callback_err = got.error();
    return CURL_READFUNC_ABORT;
  }
  ex->sent += static_cast<int64_t>(*got);
  return std::min(*got, size * n);
}

size_t on_header(char* p, size_t size, size_t n, void* ud) {
  auto* ex = static_cast<Exchange*>(ud);
  std::string_view line(p, size * n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.rfind("HTTP/", 0) == 0) {
    // libcurl delivers the headers of every response in the exchange, including interim ones and
    // followed redirects. Starting over at each status line leaves those of the last response.
    ex->resp.headers = Headers();
    ex->resp.status_line.clear();
    auto sp = line.find(' ');
    // "HTTP/1.1 404 Not Found" is stored as "404 Not Found"; RoundTrip later separates the reason
    // from the code.
    if (sp != std::string_view::npos) ex->resp.status_line = trim(line.substr(sp + 1));
  } else if (auto colon = line.find(':'); colon != std::string_view::npos && colon > 0) {
    ex->resp.headers.Add(line.substr(0, colon), trim(line.substr(colon + 1)));
  }
  return size * n;
}

CURLcode on_ssl_context(CURL*, void* ssl_ctx, void* ud) {
  auto* pool = static_cast<const CertPool*>(ud);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  // These roots are added to the ones libcurl has loaded and do not replace them. The store takes
  // its own reference, so the pool keeps its ownership.
  for (X509* x : pool->certs) X509_STORE_add_cert(store, x);
  return CURLE_OK;
}

class CurlTransport final : public Transport {
 public:
  explicit CurlTransport(TransportOptions opts) : opts_(std::move(opts)) { global_init(); }
  Result<Response> RoundTrip(const Request& req) override;

 private:
  void configure(CURL* h, const Request& req, Exchange& ex, curl_slist*& headers, char* errbuf) const;
  TransportOptions opts_;
  Share share_;
};

// Sets every option for one request. libcurl keeps plain pointers to `ex`, `errbuf`, `headers` and
// the request body, so all of them must live until the easy handle is cleaned up.
void CurlTransport::configure(CURL* h, const Request& req, Exchange& ex, curl_slist*& headers, char* errbuf) const {
  curl_easy_setopt(h, CURLOPT_SHARE, share_.get());
  curl_easy_setopt(h, CURLOPT_URL, req.url.c_str());
  // Keeps libcurl from using signals for timeouts, which would disturb a program with several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // Offers HTTP/2 on TLS connections and stays with HTTP/1.1 on plain ones.
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_2TLS));
  curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(h, CURLOPT_TCP_KEEPIDLE, 30L);
  curl_easy_setopt(h, CURLOPT_TCP_KEEPINTVL, 30L);
  curl_easy_setopt(h, CURLOPT_MAXCONNECTS, 100L);
  curl_easy_setopt(h, CURLOPT_MAXAGE_CONN, 90L);
  curl_easy_setopt(h, CURLOPT_EXPECT_100_TIMEOUT_MS, 1000L);
  // A limit of zero or less is not set: connecting then falls under libcurl's default and the
  // whole request has no limit.
  if (opts_.connect_timeout.count() > 0) {
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, long(opts_.connect_timeout.count()));
  }
  if (req.timeout.count() > 0) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, long(req.timeout.count()));
  if (opts_.follow_redirects) {
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  }

  // Proxies are resolved here; libcurl's own reading of the environment is switched off.
  std::string proxy = ProxyForURL(req.url);
  // An empty string switches proxies off for the handle. Leaving the option unset would let
  // libcurl look at the environment again.
  curl_easy_setopt(h, CURLOPT_PROXY, proxy.c_str());
  curl_easy_setopt(h, CURLOPT_NOPROXY, "");

  if (opts_.tls.insecure_skip_verify) {
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
  } else if (opts_.tls.extra_roots && !opts_.tls.extra_roots->certs.empty()) {
    curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, &on_ssl_context);
    curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, const_cast<CertPool*>(opts_.tls.extra_roots.get()));
  }

  // Method and body.
  const std::string& m = req.method;
  bool has_body = req.body_reader || !req.body.empty();
  if (m == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (has_body) {
    // This option turns on sending a body but also makes the method POST, so other methods put
    // their name back below.
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    if (req.body_reader) {
      curl_easy_setopt(h, CURLOPT_READFUNCTION, &on_read);
      curl_easy_setopt(h, CURLOPT_READDATA, &ex);
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(req.body_size));
    } else {
      // Giving the size lets the body contain NUL bytes; libcurl would otherwise measure it as a C
      // string.
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(req.body.size()));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, req.body.data());
    }
    if (m != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, m.c_str());
  } else if (m != "GET") {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, m.c_str());
  }

  // Headers: the request's, and none of libcurl's defaults it did not ask for.
  for (const auto& f : req.headers.fields()) {
    // In libcurl's notation "Name;" sends a header with an empty value, while "Name:" would remove
    // the header.
    std::string line = f.value.empty() ? f.name + ";" : f.name + ": " + f.value;
    headers = curl_slist_append(headers, line.c_str());
  }
  // A name followed by a bare colon suppresses libcurl's own header. Here that is the default
  // Accept; below, the form content type it gives to posted bodies, and the wait for a 100
  // response that Expect brings.
  if (!req.headers.Has("Accept")) headers = curl_slist_append(headers, "Accept:");
  if (has_body && !req.headers.Has("Content-Type")) headers = curl_slist_append(headers, "Content-Type:");
  if (has_body && !req.headers.Has("Expect")) headers = curl_slist_append(headers, "Expect:");
  // A negative size means the reader's length is unknown, so the body goes out in chunks.
  if (has_body && req.body_reader && req.body_size < 0 && !req.headers.Has("Transfer-Encoding")) {
    headers = curl_slist_append(headers, "Transfer-Encoding: chunked");
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);

  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_write);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &ex);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &ex);
}

// Wakes the transfer loop when the run context ends; detached before the multi handle goes.
struct Waker {
  std::mutex mu;
  CURLM* multi = nullptr;
};

Result<Response> CurlTransport::RoundTrip(const Request& req) {
  if (req.url.empty()) return request_error(req, common::New("empty URL"));
  if (req.method.empty() || !std::all_of(req.method.begin(), req.method.end(), [](char c) { return is_token_char(c); })) {
    return request_error(req, common::New(fmt::format("invalid method {:?}", req.method)));
  }
  if (Error err = check_headers(req.headers)) return request_error(req, err);
  // A context that has already ended costs no connection.
  if (req.ctx && req.ctx->Done()) return request_error(req, req.ctx->Err());

  CURL* h = curl_easy_init();
  CURLM* multi = curl_multi_init();
  if (h == nullptr || multi == nullptr) {
    if (h) curl_easy_cleanup(h);
    if (multi) curl_multi_cleanup(multi);
    return request_error(req, common::New("cannot start the HTTP client"));
  }
  Exchange ex;
  ex.req = &req;
  curl_slist* headers = nullptr;
  char errbuf[CURL_ERROR_SIZE] = {0};
  configure(h, req, ex, headers, errbuf);
  curl_multi_add_handle(multi, h);

  auto waker = std::make_shared<Waker>();
  waker->multi = multi;
  runctx::Context::CallbackId cb = 0;
  if (req.ctx) {
    cb = req.ctx->OnDone([waker] {
      std::lock_guard lk(waker->mu);
      // This is the libcurl call made for use from another thread. If no poll is running, the next
      // one returns at once, so a wake-up between the Done test and the poll is not lost.
      if (waker->multi) curl_multi_wakeup(waker->multi);
    });
  }

  bool cancelled = false;
  CURLcode result = CURLE_OK;
  bool finished = false;
  while (true) {
    int running = 0;
    CURLMcode mc = curl_multi_perform(multi, &running);
    int left = 0;
    // Completion arrives only as a message, and the transfer's result with it, so the queue is
    // emptied after each perform.
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg == CURLMSG_DONE) {
        result = msg->data.result;
        finished = true;
      }
    }
    if (mc != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      snprintf(errbuf, sizeof errbuf, "%s", curl_multi_strerror(mc));
      break;
    }
    // Tested before the context, so a transfer that has completed is reported as such even if the
    // context ended in the same round.
    if (finished || running == 0) break;
    if (req.ctx && req.ctx->Done()) {
      cancelled = true;
      break;
    }
    // Sleeps until there is socket activity, a wake-up or one second has passed.
    curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
  }

  if (req.ctx) req.ctx->RemoveOnDone(cb);
  {
    std::lock_guard lk(waker->mu);
    // Must come before curl_multi_cleanup. The lock waits for a callback in progress, and later
    // callbacks find null.
    waker->multi = nullptr;
  }

  long code = 0;
  char* eff = nullptr;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
  curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &eff);
  // The string belongs to the easy handle, so it is copied before the cleanup. After redirects it
  // is the final URL.
  if (eff) ex.resp.url = eff;
  curl_multi_remove_handle(multi, h);
  curl_easy_cleanup(h);
  curl_multi_cleanup(multi);
  // The list goes last because the easy handle refers to it.
  curl_slist_free_all(headers);

  // The order decides which error the caller sees: the context's first, then the callback's own,
  // then libcurl's description of the failure.
  if (cancelled) return request_error(req, req.ctx->Err());
  if (ex.callback_err) return request_error(req, ex.callback_err);
  // The loop can also end with nothing running and no completion message; that must not pass for a
  // successful response.
  if (!finished && result == CURLE_OK) result = CURLE_RECV_ERROR;
  if (result != CURLE_OK) {
    // The buffer usually holds more detail than the general text for the code.
    std::string detail = errbuf[0] ? errbuf : curl_easy_strerror(result);
    if (result == CURLE_OPERATION_TIMEDOUT) return request_error(req, common::Wrap(detail, ErrTimeout));
    return request_error(req, common::New(detail));
  }
  // An HTTP error status is an ordinary result: a 404 returns a Response and no error.
  ex.resp.status = static_cast<int>(code);
  std::string reason;
  auto sp = ex.resp.status_line.find(' ');
  if (sp != std::string::npos) reason = trim(std::string_view(ex.resp.status_line).substr(sp + 1));
  if (reason.empty()) reason = reason_phrase(ex.resp.status);
  // Rebuilt the same way for all protocol versions: a bare "200" becomes "200 OK", and a code
  // without known text stays a number.
  ex.resp.status_line = reason.empty() ? std::to_string(code) : fmt::format("{} {}", code, reason);
  return std::move(ex.resp);
}

}  // namespace

std::shared_ptr<Transport> NewCurlTransport(TransportOptions opts) {
  return std::make_shared<CurlTransport>(std::move(opts));
}

Result<Response> HeaderTransport::RoundTrip(const Request& req) {
  Request copy = req;
  // Set overrides a header of the same name in the request, so this transport's values win. The
  // work is done on a copy because the caller's request is const.
  for (const auto& f : headers_.fields()) copy.headers.Set(f.name, f.value);
  return inner_->RoundTrip(copy);
}

Result<Response> Client::Do(Request req) const {
  if (!transport_) return request_error(req, common::New("no HTTP transport"));
  // Zero means that the request named no timeout. A negative value passes through, and configure
  // then sets no limit.
  if (req.timeout.count() == 0) req.timeout = timeout_;
  return transport_->RoundTrip(req);
}

}  // namespace vyx::platform::http
