/*
 * Checks the YAML routines against exact text and exact errors, using two small record types, one
 * nested in the other. Marshal and Encoder are compared with the full expected output, so
 * indentation and separators are pinned down too. Unmarshal is tried on several documents, on none
 * and on malformed input.
 */
#include "pkg/yaml/yaml.h"

#include <gtest/gtest.h>

#include <sstream>

namespace vyx::pkg::yaml {
namespace {

struct Inner {
  types::SrcInfo<std::string> Name;
  static constexpr auto Fields() { return std::tuple{types::Field{"name", &Inner::Name}}; }
  bool operator==(const Inner&) const = default;
};

struct Outer {
  types::SrcInfo<std::string> Version;
  types::SrcInfo<Inner> Nested;
  static constexpr auto Fields() {
    return std::tuple{types::Field{"version", &Outer::Version}, types::Field{"nested", &Outer::Nested}};
  }
  bool operator==(const Outer&) const = default;
};

TEST(YamlTest, MarshalIndentsNestedMappingsByTwo) {
  Inner inner;
  inner.Name.Val = "é";
  Outer o;
  o.Version.Val = "v1";
  o.Nested.Val = inner;
  auto text = Marshal(o);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, "version: v1\nnested:\n  name: é\n");
}

TEST(YamlTest, UnmarshalReadsOnlyTheFirstDocument) {
  Outer o;
  // The third document is an unclosed sequence, so success here shows that parsing stops after the
  // first one; the unknown key "extra" must not fail either.
  ASSERT_EQ(Unmarshal("version: v1\nextra: ignored\n---\nversion: v2\n---\n[broken\n", o), nullptr);
  EXPECT_EQ(o.Version.Val, "v1");
  EXPECT_EQ(o.Version.Line, 1);
}

TEST(YamlTest, UnmarshalOfNoDocumentIsEOF) {
  Outer o;
  for (const char* text : {"", "# only a comment\n", "\n\n"}) {
    Error err = Unmarshal(text, o);
    ASSERT_NE(err, nullptr);
    EXPECT_TRUE(common::Is(err, ErrEOF));
    EXPECT_EQ(TextOf(err), "EOF");
  }
  // An unclosed sequence is a syntax error, while a sequence given for a string field parses but
  // fails in decoding.
  EXPECT_NE(Unmarshal("version: [\n", o), nullptr);
  EXPECT_NE(Unmarshal("version: [a]\n", o), nullptr);
}

TEST(YamlTest, EncoderSeparatesDocuments) {
  std::ostringstream out;
  Encoder enc = NewEncoder(out);
  Outer a, b;
  a.Version.Val = "v1";
  b.Version.Val = "v2";
  b.Version.Comments.SetLine("# second");
  ASSERT_EQ(enc.Encode(a), nullptr);
  ASSERT_EQ(enc.Encode(b), nullptr);
  ASSERT_EQ(enc.Close(), nullptr);
  EXPECT_EQ(out.str(), "version: v1\nnested:\n  name: \"\"\n---\nversion: v2 # second\nnested:\n  name: \"\"\n");
  // Encoding after Close must fail rather than append another document.
  EXPECT_NE(enc.Encode(a), nullptr);
}

TEST(YamlTest, EncoderReportsWriteFailures) {
  std::ostringstream out;
  // With badbit set beforehand each write fails, and the stream stays bad, so Close has to report
  // an error as well.
  out.setstate(std::ios::badbit);
  Encoder enc(out);
  EXPECT_NE(enc.Encode(Outer{}), nullptr);
  EXPECT_NE(enc.Close(), nullptr);
}

}  // namespace
}  // namespace vyx::pkg::yaml
