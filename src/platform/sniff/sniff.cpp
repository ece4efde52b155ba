/*
 * Guesses a content type by comparing the start of a body with fixed signatures. DetectContentType
 * tries the tables in order and returns at the first hit, so an earlier table wins over a later
 * one. Some signatures are compared exactly, some through a byte mask, and HTML tags and MP4 boxes
 * have matchers of their own. When nothing matches, a scan for control bytes chooses between plain
 * text and a generic binary type. MediaType is separate and strips the parameters from a type
 * string.
 */
#include "platform/sniff/sniff.h"

#include <cstdint>
#include <vector>

namespace vyx::platform::sniff {
namespace {

bool IsWS(unsigned char b) { return b == '\t' || b == '\n' || b == '\x0c' || b == '\r' || b == ' '; }
bool IsTT(unsigned char b) { return b == ' ' || b == '>'; }

// HTML signatures: matched case-insensitively after leading whitespace and followed by a
// tag-terminating byte (space or '>').
const char* const kHTML[] = {"<!DOCTYPE HTML", "<HTML",  "<HEAD", "<SCRIPT", "<IFRAME", "<H1",     "<DIV",
                             "<FONT",          "<TABLE", "<A",    "<STYLE",  "<TITLE",  "<B",      "<BODY",
                             "<BR",            "<P",     "<!--"};

bool HTMLMatch(std::string_view data, std::string_view sig) {
  size_t i = 0;
  while (i < data.size() && IsWS(static_cast<unsigned char>(data[i]))) ++i;
  data.remove_prefix(i);
  // The extra byte is the tag terminator, so data that stops right after "<html" does not match.
  if (data.size() < sig.size() + 1) return false;
  for (size_t k = 0; k < sig.size(); ++k) {
    unsigned char b = static_cast<unsigned char>(data[k]);
    unsigned char s = static_cast<unsigned char>(sig[k]);
    // Clearing bit 0x20 turns 'h' (0x68) into 'H' (0x48). It is done only where the signature has
    // a letter, so '<', '!' and the space must match exactly.
    if (s >= 'A' && s <= 'Z') b &= 0xDF;  // upper-case the data byte
    if (b != s) return false;
  }
  // The terminator keeps "<B" from matching "<base>", where the next byte is 'a'.
  return IsTT(static_cast<unsigned char>(data[sig.size()]));
}

// mask and pat must have equal length, since MaskedMatch indexes mask by positions in pat.
struct Masked {
  std::vector<unsigned char> mask, pat;
  bool skipWS;
  const char* type;
};

Masked M(std::string_view mask, std::string_view pat, bool skipWS, const char* type) {
  return Masked{std::vector<unsigned char>(mask.begin(), mask.end()),
                std::vector<unsigned char>(pat.begin(), pat.end()), skipWS, type};
}

bool MaskedMatch(std::string_view data, const Masked& m) {
  if (m.skipWS) {
    size_t i = 0;
    while (i < data.size() && IsWS(static_cast<unsigned char>(data[i]))) ++i;
    data.remove_prefix(i);
  }
  if (data.size() < m.pat.size()) return false;
  for (size_t i = 0; i < m.pat.size(); ++i) {
    // Only the data byte is masked, so where the mask is 0x00 the pattern must hold 0x00 too, or
    // the entry could never match.
    if ((static_cast<unsigned char>(data[i]) & m.mask[i]) != m.pat[i]) return false;
  }
  return true;
}

struct Exact {
  std::string_view sig;
  const char* type;
};

bool MP4Match(std::string_view data) {
  // ftyp box with an "mp4" brand.
  if (data.size() < 12) return false;
  // The box size is big-endian: 00 00 00 18 means 24 bytes.
  uint32_t boxSize = (static_cast<unsigned char>(data[0]) << 24) | (static_cast<unsigned char>(data[1]) << 16) |
                     (static_cast<unsigned char>(data[2]) << 8) | static_cast<unsigned char>(data[3]);
  // The whole box must lie within the data, which keeps the brand reads below in range. A size of
  // 0 passes here but leaves the loop nothing to visit.
  if (data.size() < boxSize || boxSize % 4 != 0) return false;
  if (data.substr(4, 4) != "ftyp") return false;
  // Brands are four bytes each: a 24-byte box is checked at offsets 8, 16 and 20. Comparing three
  // bytes accepts both "mp41" and "mp42".
  for (uint32_t st = 8; st < boxSize; st += 4) {
    if (st == 12) continue;  // the minor version
    if (data.substr(st, 3) == "mp4") return true;
  }
  return false;
}

bool TextMatch(std::string_view data) {
  for (unsigned char b : data) {
    // Tab, line feed, form feed, carriage return and escape (0x1B) pass, as do bytes from 0x80 up,
    // so UTF-8 text counts as text.
    if (b <= 0x08 || b == 0x0B || (b >= 0x0E && b <= 0x1A) || (b >= 0x1C && b <= 0x1F)) return false;
  }
  return true;
}

using namespace std::string_view_literals;

}  // namespace

std::string DetectContentType(std::string_view data) {
  // The cut comes before blanks are skipped: 512 spaces followed by "<html>" are reported as plain
  // text.
  if (data.size() > 512) data = data.substr(0, 512);

  for (const char* sig : kHTML) {
    if (HTMLMatch(data, sig)) return "text/html; charset=utf-8";
  }
  static const std::vector<Masked> kMaskedBefore = {
      M("\xFF\xFF\xFF\xFF\xFF"sv, "<?xml"sv, true, "text/xml; charset=utf-8"),
  };
  for (const auto& m : kMaskedBefore)
    if (MaskedMatch(data, m)) return m.type;

  static const Exact kExact[] = {
      {"%PDF-"sv, "application/pdf"},
      {"%!PS-Adobe-"sv, "application/postscript"},
  };
  // substr shortens to what is there, so data shorter than a signature compares unequal instead of
  // being read past its end.
  for (const auto& e : kExact)
    if (data.substr(0, e.sig.size()) == e.sig) return e.type;

  // Byte-order marks.
  {
    // The marks must be tested before TextMatch, since UTF-16 text usually contains zero bytes,
    // which it rejects.
    auto bom = [&](std::string_view sig) { return data.substr(0, sig.size()) == sig; };
    if (bom("\xFE\xFF"sv)) return "text/plain; charset=utf-16be";
    if (bom("\xFF\xFE"sv)) return "text/plain; charset=utf-16le";
    if (bom("\xEF\xBB\xBF"sv)) return "text/plain; charset=utf-8";
  }

  static const Exact kExact2[] = {
      // Images.
      {"\x00\x00\x01\x00"sv, "image/x-icon"},
      {"\x00\x00\x02\x00"sv, "image/x-icon"},
      {"BM"sv, "image/bmp"},
      {"GIF87a"sv, "image/gif"},
      {"GIF89a"sv, "image/gif"},
      {"\x89PNG\x0D\x0A\x1A\x0A"sv, "image/png"},
      {"\xFF\xD8\xFF"sv, "image/jpeg"},
  };
  for (const auto& e : kExact2)
    if (data.substr(0, e.sig.size()) == e.sig) return e.type;

  // The zero mask bytes skip the four-byte chunk size after RIFF or FORM. The literals before
  // "AIFF" and "AVI " are split because a hex escape would otherwise swallow the 'A' as another
  // digit.
  static const std::vector<Masked> kMasked2 = {
      M("\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv, "RIFF\x00\x00\x00\x00WEBPVP"sv, false,
        "image/webp"),
      // Audio and video.
      M("\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "FORM\x00\x00\x00\x00" "AIFF"sv, false,
        "audio/aiff"),
      M("\xFF\xFF\xFF"sv, "ID3"sv, false, "audio/mpeg"),
      M("\xFF\xFF\xFF\xFF\xFF"sv, "OggS\x00"sv, false, "application/ogg"),
      M("\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, "MThd\x00\x00\x00\x06"sv, false, "audio/midi"),
      M("\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "RIFF\x00\x00\x00\x00" "AVI "sv, false,
        "video/avi"),
      M("\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "RIFF\x00\x00\x00\x00WAVE"sv, false,
        "audio/wave"),
  };
  for (const auto& m : kMasked2)
    if (MaskedMatch(data, m)) return m.type;
  if (MP4Match(data)) return "video/mp4";

  static const Exact kExact3[] = {
      {"\x1A\x45\xDF\xA3"sv, "video/webm"},
      // Fonts.
      {"\x00\x01\x00\x00"sv, "font/ttf"},
      {"OTTO"sv, "font/otf"},
      {"ttcf"sv, "font/collection"},
      {"wOFF"sv, "font/woff"},
      {"wOF2"sv, "font/woff2"},
      // Archives.
      {"\x1F\x8B\x08"sv, "application/x-gzip"},
      {"PK\x03\x04"sv, "application/zip"},
      {"Rar!\x1A\x07\x00"sv, "application/x-rar-compressed"},
      {"Rar!\x1A\x07\x01\x00"sv, "application/x-rar-compressed"},
      {"\x00\x61\x73\x6D"sv, "application/wasm"},
  };
  for (const auto& e : kExact3)
    if (data.substr(0, e.sig.size()) == e.sig) return e.type;
  // Embedded OpenType: bytes 34-35 are "LP".
  if (data.size() >= 36 && data.substr(34, 2) == "LP") return "application/vnd.ms-fontobject";

  // Empty data has no binary byte, so it ends up here as plain text.
  if (TextMatch(data)) return "text/plain; charset=utf-8";
  return "application/octet-stream";
}

std::string MediaType(std::string_view contentType) {
  size_t semi = contentType.find(';');
  // Without a semicolon, semi is npos and substr keeps the whole string.
  std::string_view t = contentType.substr(0, semi);
  while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
  return std::string(t);
}

}  // namespace vyx::platform::sniff
