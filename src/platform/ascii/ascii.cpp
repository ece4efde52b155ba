#include "platform/ascii/ascii.h"

#include <unicode/translit.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <mutex>

namespace vyx::platform::ascii {

namespace {

// Any script into Latin letters, then Latin letters into ASCII. Made on first use: a script's
// rules are loaded when text of that script first comes.
constexpr char kRules[] = "Any-Latin; Latin-ASCII";

struct Transliterator {
  std::mutex mu;
  std::unique_ptr<icu::Transliterator> t;
  bool failed = false;
};

Transliterator& shared() {
  static Transliterator* t = new Transliterator;  // never destroyed: callers may run at exit
  return *t;
}

// The code point written as a word of its own.
std::string code_point_word(UChar32 c) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "u%04x", static_cast<unsigned>(c));
  return buf;
}

}  // namespace

bool IsAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string Fold(std::string_view utf8) {
  if (IsAscii(utf8)) return std::string(utf8);
  // A byte that is no UTF-8 becomes U+FFFD, which no rule writes: it is spelled as a code point.
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
  {
    Transliterator& tr = shared();
    std::lock_guard<std::mutex> lock(tr.mu);
    if (!tr.t && !tr.failed) {
      UErrorCode status = U_ZERO_ERROR;
      tr.t.reset(icu::Transliterator::createInstance(kRules, UTRANS_FORWARD, status));
      if (U_FAILURE(status)) tr.t.reset();
      tr.failed = !tr.t;
    }
    if (tr.t) tr.t->transliterate(u);
  }
  std::string out;
  bool word_left = false;  // the last thing written is a code point's word
  for (int32_t i = 0; i < u.length();) {
    UChar32 c = u.char32At(i);
    i += U16_LENGTH(c);
    if (c < 0x80) {
      if (word_left && std::isalnum(static_cast<unsigned char>(c))) out += ' ';
      out += static_cast<char>(c);
      word_left = false;
      continue;
    }
    if (!out.empty() && std::isalnum(static_cast<unsigned char>(out.back()))) out += ' ';
    out += code_point_word(c);
    word_left = true;
  }
  return out;
}

}  // namespace vyx::platform::ascii
