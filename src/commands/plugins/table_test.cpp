/*
 * Checks the list table at three points: character counting, the rows chosen from an index built
 * in memory, and the printed text. Add fills the index one manifest at a time, and a fixed
 * selector is passed to ListRows, so the results do not depend on the host. No files or commands
 * are involved.
 */
#include "commands/plugins/table.h"

#include <gtest/gtest.h>

#include <sstream>

namespace vyx::commands::plugins {
namespace {

using vyx::plugins::Platform;
using vyx::plugins::Plugin;
using vyx::plugins::Plugins;

void Add(Plugins& idx, const std::string& name, const std::string& version, const std::string& desc,
         const std::string& selector = "linux-amd64", bool hidden = false) {
  Plugin p;
  p.Name = name;
  p.Version = version;
  p.ShortDescription = desc;
  p.Hidden = hidden;
  Platform pl;
  pl.Selector = selector;
  p.Platforms = {pl};
  p.ParseVersion();
  // idx[name] creates the entry on first use, so repeated calls with one name gather its versions.
  // A failed ASSERT leaves only this helper, not the calling test.
  ASSERT_EQ(idx[name].Append(p), nullptr);
}

TEST(PluginsTable, CountsCharactersNotBytes) {
  EXPECT_EQ(CharCount("abc"), 3u);
  EXPECT_EQ(CharCount("héllo"), 5u);
  EXPECT_EQ(CharCount("日本"), 2u);
  EXPECT_EQ(CharCount("\xE6\x97"), 2u);   // a cut sequence: one per byte
  // The literal is split because "\xFFb" would be read as one longer hex escape.
  EXPECT_EQ(CharCount("a\xFF" "b"), 3u);
  EXPECT_EQ(CharCount("\xC0\xAF"), 2u);   // overlong form
}

TEST(PluginsTable, ListGolden) {
  Plugins idx;
  Add(idx, "zeta", "1.0.0", "Last by name");
  Add(idx, "zeta", "2.0.0", "Newest zeta");
  Add(idx, "alpha", "v0.3", "Déjà vu plugin");
  Add(idx, "mac-only", "1.0.0", "Only for macs", "darwin-arm64");
  Add(idx, "long", "1.0.0", std::string(51, 'x'));
  Add(idx, "exact", "1.0.0", std::string(50, 'y'));
  // 46 + 6 = 52 bytes, so the text is cut. The lone byte that remains counts as one character: 46
  // + 1 + 3 = 50, the same width as "exact".
  Add(idx, "cut", "1.0.0", std::string(46, 'c') + "日本");  // the 47-byte cut splits a character
  Add(idx, "secret", "1.0.0", "Hidden one", "linux-amd64", true);
  Add(idx, "jvq-postgres", "1.0.0", "Named out");
  Add(idx, "clickhouse", "1.0.0", "Named out");
  // zeta takes its version from here but its description from the newest manifest, 2.0.0. mac-only
  // shows "yes" although its platform does not match.
  std::map<std::string, std::string> installed = {{"zeta", "1.0.0"}, {"mac-only", "0.9"}};

  std::ostringstream out;
  ASSERT_EQ(PrintTable(out, {"NAME", "DESCRIPTION", "VERSION", "INSTALLED"}, ListRows(idx, installed, false, "linux-amd64")),
            nullptr);
  std::string cut = std::string(46, 'c') + "\xE6" + "...";
  EXPECT_EQ(out.str(),
            "NAME      DESCRIPTION                                         VERSION  INSTALLED\n"
            "alpha     Déjà vu plugin                                      v0.3     no\n"
            "cut       " + cut + "  1.0.0    no\n"
            "exact     " + std::string(50, 'y') + "  1.0.0    no\n"
            "long      " + std::string(47, 'x') + "...  1.0.0    no\n"
            "mac-only  Only for macs                                       0.9      yes\n"
            "zeta      Newest zeta                                         1.0.0    yes\n");

  auto all = ListRows(idx, installed, true, "linux-amd64");
  std::vector<std::string> names;
  for (const auto& r : all) names.push_back(r[0]);
  EXPECT_EQ(names, (std::vector<std::string>{"alpha", "clickhouse", "cut", "exact", "jvq-postgres", "long", "mac-only",
                                             "secret", "zeta"}));
  auto mac = ListRows(idx, {}, false, "linux-amd64");
  // Sorted order is alpha, cut, exact, long, mac-only, hence index 4. With nothing installed, its
  // platform now decides the state.
  EXPECT_EQ(mac[4][0], "mac-only");
  EXPECT_EQ(mac[4][3], "unavailable on windows");
}

TEST(PluginsTable, HeaderOnlyAndWriteFailure) {
  std::ostringstream out;
  ASSERT_EQ(PrintTable(out, {"NAME", "DESCRIPTION", "VERSION", "INSTALLED"}, {}), nullptr);
  EXPECT_EQ(out.str(), "NAME  DESCRIPTION  VERSION  INSTALLED\n");
  std::ostringstream bad;
  // A stream already marked bad ignores writes, so the check after the flush must report the
  // error.
  bad.setstate(std::ios::badbit);
  EXPECT_NE(PrintTable(bad, {"A"}, {}), nullptr);
}

}  // namespace
}  // namespace vyx::commands::plugins
