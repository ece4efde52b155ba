// Content-type sniffing over the first 512 bytes of a body, following the WHATWG MIME Sniffing
// standard's rules for an unknown type as web servers apply them: HTML, XML and PDF signatures
// (leading blanks skipped for HTML and XML), PostScript, the UTF-16 and UTF-8 byte-order marks,
// images, audio and video, fonts, archives (zip, gzip, RAR), WebAssembly; then "text/plain;
// charset=utf-8" when no binary byte is present, else "application/octet-stream".
#pragma once

#include <string>
#include <string_view>

namespace vyx::platform::sniff {

// The content type of `data` (only its first 512 bytes are looked at), always a valid type,
// possibly with parameters ("text/html; charset=utf-8").
std::string DetectContentType(std::string_view data);

// The type without parameters: the text before the first ";", blanks trimmed.
std::string MediaType(std::string_view contentType);

}  // namespace vyx::platform::sniff
