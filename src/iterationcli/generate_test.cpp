#include "iterationcli/generate.h"

#include <gtest/gtest.h>

#include "iterationcli/edit.h"
#include "platform/yaml/reader.h"

namespace vyx::iterationcli {
namespace {

TEST(NamesTest, ConnectorNamesBecomeValidGraphQLNames) {
  struct Case {
    std::string in, type, field;
  } cases[] = {
      {"Album", "Album", "Album"},
      {"public_album", "PublicAlbum", "public_album"},
      {"album-id", "AlbumId", "album_id"},
      {"2fa codes", "_2faCodes", "_2fa_codes"},
      {"__typename", "Typename", "_typename"},
      {"1col", "_1col", "_1col"},
      {"a: b", "AB", "a__b"},
      // Valid names stay; names of punctuation alone are spelled out.
      {"_", "_", "_"},
      {"_x", "X", "_x"},
      {"", "Unnamed", "unnamed"},
      {"  ", "Unnamed", "unnamed"},
      {"~", "Tilde", "tilde"},
      {"\"\"", "QuoteQuote", "quote_quote"},
      {"__", "UnderscoreUnderscore", "underscore_underscore"},
      {"->", "DashGreater", "dash_greater"},
      {"(*)", "OpenParenStarCloseParen", "open_paren_star_close_paren"},
      {"\x7f", "X7f", "x7f"},
      // Letters folded to ASCII, other scripts transliterated, the same way for every name.
      {"café", "Cafe", "cafe"},
      {"größe", "Grosse", "grosse"},
      {"产品", "ChanPin", "chan_pin"},
      {"Ærø_2", "AEro2", "AEro_2"},
      {"😀", "U1f600", "u1f600"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TypeName(c.in), c.type) << c.in;
    EXPECT_EQ(FieldName(c.in), c.field) << c.in;
  }
  EXPECT_EQ(RootFieldName("AlbumTitles"), "albumTitles");
  // The forms the update takes for the tool's: what earlier versions gave a name of punctuation.
  EXPECT_EQ(TypeNameForms("~"), (std::vector<std::string>{"Tilde", "_"}));
  EXPECT_EQ(TypeNameForms("_"), (std::vector<std::string>{"_"}));
  EXPECT_EQ(TypeNameForms("album"), (std::vector<std::string>{"Album"}));
}

TEST(NamesTest, AValidNameKeepsItselfAndTheOthersTakeTheNumbers) {
  using Names = std::map<std::string, std::string>;
  EXPECT_EQ(DeriveNames({"a-b", "a.b", "a_b"}), (Names{{"a-b", "a_b2"}, {"a.b", "a_b3"}, {"a_b", "a_b"}}));
  EXPECT_EQ(DeriveNames({"order_id", "order-id"}), (Names{{"order-id", "order_id2"}, {"order_id", "order_id"}}));
  // Beside names already given (an update's new columns): never one of those.
  EXPECT_EQ(DeriveNames({"名前", "x"}, {"ming_qian", "x"}), (Names{{"名前", "ming_qian2"}, {"x", "x2"}}));
  // Two names written alike in ASCII.
  EXPECT_EQ(DeriveNames({"café", "cafe"}), (Names{{"café", "cafe2"}, {"cafe", "cafe"}}));
  EXPECT_EQ(DeriveNames({""}), (Names{{"", "unnamed"}}));
  EXPECT_EQ(DeriveNames({"~", "tilde"}), (Names{{"tilde", "tilde"}, {"~", "tilde2"}}));
}

platform::yaml::NodePtr Parse(const std::string& text) {
  auto docs = platform::yaml::ReadAll(text);
  EXPECT_TRUE(docs.ok());
  return (*docs)[0];
}

TEST(SameDataTest, ComparesTagsAndStructureNotComments) {
  EXPECT_TRUE(SameData(Parse("a: 1 # x\n").get(), Parse("a: 1\n").get()));
  EXPECT_FALSE(SameData(Parse("a: 1\n").get(), Parse("a: '1'\n").get()));
  EXPECT_FALSE(SameData(Parse("a: [1]\n").get(), Parse("a: [1, 2]\n").get()));
  EXPECT_TRUE(SameData(Parse("a: ~\n").get(), Parse("a: null\n").get()));
}

}  // namespace
}  // namespace vyx::iterationcli
