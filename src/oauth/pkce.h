// The pieces of an OAuth 2 authorization-code exchange with PKCE that are plain text work:
// random verifier and state, the S256 code challenge, URL-safe base64 and HTML-form encoding.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "common/base/errors.h"

namespace vyx::oauth {

// How URL-safe base64 ends: with or without its trailing '=' signs.
enum class Padding { kKeep, kStrip };

// Standard base64 with '+' and '/' replaced by '-' and '_'.
std::string Base64URL(std::string_view data, Padding padding);

// `n` bytes from the operating system's cryptographically secure source, written as URL-safe
// base64. Fails when the secure source cannot deliver; weaker bytes are never substituted.
Result<std::string> RandomBase64URL(size_t n, Padding padding);

// The PKCE code verifier: 32 random bytes, URL-safe base64 without padding (43 characters).
Result<std::string> NewVerifier();

// The anti-forgery state: 16 random bytes, URL-safe base64 with padding (24 characters, "==" at
// the end).
Result<std::string> NewState();

// The S256 code challenge of a verifier: URL-safe base64, without padding, of the SHA-256 digest of
// the verifier's text.
std::string CodeChallengeS256(std::string_view verifier);

// Percent-encodes one value as HTML forms do: A-Z a-z 0-9 '-' '_' '.' '~' stay, a space becomes
// '+', every other byte becomes "%XX" with upper-case hex digits.
std::string FormEscape(std::string_view s);

// "k1=v1&k2=v2..." with the keys in ascending byte order and keys and values form-escaped.
std::string FormEncode(const std::map<std::string, std::string>& values);

// Decodes a URL query or a form body: pairs separated by '&', key and value by the first '=', '+'
// a space and "%XX" a byte. A pair with a malformed escape is skipped. Values of one key keep their
// order.
std::multimap<std::string, std::string> ParseQuery(std::string_view query);

}  // namespace vyx::oauth
