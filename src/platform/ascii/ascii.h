// Text of any script written in ASCII, for names that must be ASCII (GraphQL names made from a
// database's table and column names), over ICU's transliterator.
#pragma once

#include <string>
#include <string_view>

namespace vyx::platform::ascii {

// Whether every byte of `text` is ASCII.
bool IsAscii(std::string_view text);

// `utf8` in ASCII: letters with marks folded to their base letters and ligatures spelled out
// ("café" gives "cafe", "größe" "grosse", "Ærø" "AEro"), other scripts transliterated into Latin
// letters, words apart ("产品" gives "chan pin", "Привет" "Privet"), and what no rule writes in
// Latin letters (a symbol, an emoji, a byte that is no UTF-8) as "u" and its code point's
// hexadecimal digits ("😀" gives "u1f600"), as a word of its own. ASCII text is returned as it is.
// The same text always gives the same result; safe to call from several threads.
std::string Fold(std::string_view utf8);

}  // namespace vyx::platform::ascii
