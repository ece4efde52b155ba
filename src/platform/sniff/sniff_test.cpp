/*
 * Checks content sniffing from leading bytes and the cutting of parameters off a media type. The
 * table test feeds one sample per row to DetectContentType and compares the whole result, charset
 * included. A separate test pins the edge of the 512-byte window, and the last one covers
 * MediaType on its own.
 */
#include "platform/sniff/sniff.h"

#include <gtest/gtest.h>

namespace vyx::platform::sniff {
namespace {

using namespace std::string_literals;

TEST(Sniff, DetectsTable) {
  struct Case {
    // Samples holding a zero byte carry the s suffix, because a plain literal would end at its
    // first zero when turned into a std::string. The "plain tar" row is 8 name bytes plus 92
    // zeros, so the mode text starts at offset 100.
    std::string name, data, want;
  } cases[] = {
      {"empty", "", "text/plain; charset=utf-8"},
      {"html doctype", "<!DOCTYPE html><html>", "text/html; charset=utf-8"},
      {"html after blanks", " \n\t<HtMl>", "text/html; charset=utf-8"},
      {"html comment", "<!-- x -->", "text/html; charset=utf-8"},
      {"html 404 page", "<html><head><title>404</title>", "text/html; charset=utf-8"},
      {"tag needs terminator", "<htmlx", "text/plain; charset=utf-8"},
      {"xml", "  <?xml version=\"1.0\"?>", "text/xml; charset=utf-8"},
      {"pdf", "%PDF-1.4\n", "application/pdf"},
      {"postscript", "%!PS-Adobe-3.0", "application/postscript"},
      {"utf16be bom", "\xFE\xFFxx", "text/plain; charset=utf-16be"},
      {"utf16le bom", "\xFF\xFExx", "text/plain; charset=utf-16le"},
      {"utf8 bom", "\xEF\xBB\xBFhi", "text/plain; charset=utf-8"},
      {"png", "\x89PNG\r\n\x1A\n\0\0"s, "image/png"},
      {"gif", "GIF89a....", "image/gif"},
      {"jpeg", "\xFF\xD8\xFF\xE0", "image/jpeg"},
      {"bmp", "BM\0\0"s, "image/bmp"},
      {"webp", "RIFF\x01\x02\x03\x04WEBPVP8 "s, "image/webp"},
      {"wave", "RIFF\x01\x02\x03\x04WAVEfmt "s, "audio/wave"},
      {"ogg", "OggS\0\x02"s, "application/ogg"},
      {"mp3", "ID3\x03\0"s, "audio/mpeg"},
      {"mp4", "\0\0\0\x18" "ftypmp42\0\0\0\0mp42isom"s, "video/mp4"},
      {"webm", "\x1A\x45\xDF\xA3\x01"s, "video/webm"},
      {"woff2", "wOF2....", "font/woff2"},
      {"gzip", "\x1F\x8B\x08\0\0\0\0\0"s, "application/x-gzip"},
      {"gzip wrong method", "\x1F\x8B\x07\0"s, "application/octet-stream"},
      {"zip", "PK\x03\x04\x14\0"s, "application/zip"},
      {"empty zip is not a local header", "PK\x05\x06\0\0"s, "application/octet-stream"},
      {"rar", "Rar!\x1A\x07\x00\x01"s, "application/x-rar-compressed"},
      {"wasm", "\0asm\x01\0\0\0"s, "application/wasm"},
      {"shell script", "#!/bin/sh\necho hi\n", "text/plain; charset=utf-8"},
      {"ELF binary", "\x7F" "ELF\x02\x01\x01\0\0\0"s, "application/octet-stream"},
      {"escape byte is text", "a\x1B[0m", "text/plain; charset=utf-8"},
      {"form feed is text", "a\x0C" "b", "text/plain; charset=utf-8"},
      {"vertical tab is binary", "a\x0B" "b", "application/octet-stream"},
      {"plain tar", std::string("file.txt") + std::string(92, '\0') + "0000644", "application/octet-stream"},
  };
  for (const auto& c : cases) {
    // The row's name is printed on failure, since many rows share the same wanted type.
    EXPECT_EQ(DetectContentType(c.data), c.want) << c.name;
  }
}

TEST(Sniff, LooksOnlyAtTheFirst512Bytes) {
  std::string text(512, 'a');
  // The zeros sit at offsets 512 to 514, just past the window, so the text verdict stands.
  EXPECT_EQ(DetectContentType(text + std::string("\0\0\0", 3)), "text/plain; charset=utf-8");
  // Here the zero is at offset 511, the last byte looked at, and turns the result binary. The
  // explicit length 1 keeps the zero in the string.
  EXPECT_EQ(DetectContentType(std::string(511, 'a') + std::string("\0", 1)), "application/octet-stream");
}

TEST(Sniff, MediaTypeCutsParameters) {
  EXPECT_EQ(MediaType("text/plain; charset=utf-8"), "text/plain");
  EXPECT_EQ(MediaType("application/zip"), "application/zip");
  // Blanks around the type are dropped along with the parameter, even one without a value.
  EXPECT_EQ(MediaType(" a/b ;x"), "a/b");
}

}  // namespace
}  // namespace vyx::platform::sniff
