/*
 * Produces the texts of the login exchange and reads the redirect's query back. Verifier, state
 * and challenge all pass through Base64URL, the first two from random bytes and the last from a
 * digest. FormEncode and ParseQuery are inverses for a map of unique keys, one escaping each key
 * and value and the other splitting first and unescaping afterwards. No function keeps state
 * between calls.
 */
#include "oauth/pkce.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <vector>

#include "common/base/hex.h"
#include "platform/hash/hash.h"

namespace vyx::oauth {

using common::HexDigit;

std::string Base64URL(std::string_view data, Padding padding) {
  // Four characters for each started group of three bytes, plus one for the NUL that
  // EVP_EncodeBlock writes. For 32 bytes that is 4 * 11 + 1 = 45; the returned length, 44, leaves
  // the NUL out, and stripping one '=' gives 43.
  std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
  out.resize(static_cast<size_t>(n));
  for (char& c : out) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  if (padding == Padding::kStrip) {
    while (!out.empty() && out.back() == '=') out.pop_back();
  }
  return out;
}

Result<std::string> RandomBase64URL(size_t n, Padding padding) {
  std::vector<unsigned char> buf(n);
  // RAND_bytes reports success only with 1; on anything else the buffer is dropped and no text is
  // made from it.
  if (RAND_bytes(buf.data(), static_cast<int>(n)) != 1) {
    return common::New("unable to read from the secure random source");
  }
  return Base64URL(std::string_view(reinterpret_cast<const char*>(buf.data()), n), padding);
}

Result<std::string> NewVerifier() { return RandomBase64URL(32, Padding::kStrip); }

Result<std::string> NewState() { return RandomBase64URL(16, Padding::kKeep); }

std::string CodeChallengeS256(std::string_view verifier) {
  return Base64URL(platform::hash::Sha256(verifier), Padding::kStrip);
}

std::string FormEscape(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  // The byte must be unsigned: 0xC3 as a negative char would shift to a negative index into kHex.
  // As 195 it gives digits 12 and 3, "%C3".
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

std::string FormEncode(const std::map<std::string, std::string>& values) {
  std::string out;
  for (const auto& [k, v] : values) {
    // Empty output marks the first pair reliably, since even an empty key with an empty value
    // leaves an '=' behind.
    if (!out.empty()) out.push_back('&');
    out += FormEscape(k);
    out.push_back('=');
    out += FormEscape(v);
  }
  return out;
}

namespace {
// On false `out` may hold the part decoded so far, so callers must discard it.
bool Unescape(std::string_view in, std::string& out) {
  out.clear();
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '+') {
      out.push_back(' ');
    } else if (in[i] == '%') {
      // Both digits must lie inside the input: "%4" has i + 2 == size and is refused, while "%2F"
      // gives 2 * 16 + 15 = 47, a '/'.
      if (i + 2 >= in.size() || HexDigit(in[i + 1]) < 0 || HexDigit(in[i + 2]) < 0) return false;
      out.push_back(static_cast<char>(HexDigit(in[i + 1]) * 16 + HexDigit(in[i + 2])));
      i += 2;
    } else {
      out.push_back(in[i]);
    }
  }
  return true;
}
}  // namespace

// Splitting comes before decoding, so an escaped "%26" or "%3D" stays part of its key or value
// instead of acting as a separator.
std::multimap<std::string, std::string> ParseQuery(std::string_view query) {
  std::multimap<std::string, std::string> out;
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    std::string key, value;
    // Without an '=' the whole pair is the key and the value stays empty, so "flag" gives {"flag",
    // ""}.
    if (!Unescape(pair.substr(0, eq), key)) continue;
    if (eq != std::string_view::npos && !Unescape(pair.substr(eq + 1), value)) continue;
    // A multimap inserts an equal key after those already present; FirstValue relies on this to
    // find the earliest value.
    out.emplace(std::move(key), std::move(value));
  }
  return out;
}

}  // namespace vyx::oauth
