/*
 * Checks the archive reader, writer and path join by building archives in memory and reading them
 * back. Build runs a list of entries through a Writer and hands back the bytes, and ReadAll turns
 * such bytes into entries again, so a test can compare what went in with what came out. File, Dir
 * and Link make the entries by hand. The cases cover what each format keeps, a format opened as
 * another, a cut archive and names that climb out of the target directory.
 */
#include "platform/archive/archive.h"

#include <gtest/gtest.h>

#include <vector>

namespace vyx::platform::archive {
namespace {

Entry File(std::string name, std::string content, uint32_t mode = 0644) {
  Entry e;
  e.name = std::move(name);
  e.content = std::move(content);
  e.mode = mode;
  return e;
}
Entry Dir(std::string name, uint32_t mode = 0755) {
  Entry e;
  e.name = std::move(name);
  e.type = EntryType::Directory;
  e.mode = mode;
  return e;
}
// The link's type is a parameter because symbolic and hard links both carry their target in
// `linkname`.
Entry Link(std::string name, std::string target, EntryType t = EntryType::Symlink) {
  Entry e;
  e.name = std::move(name);
  e.type = t;
  e.linkname = std::move(target);
  e.mode = 0777;
  return e;
}

// A failed Finish is reported and gives an empty string, so the caller's later checks still run.
std::string Build(Format f, const std::vector<Entry>& entries) {
  auto w = Writer::Create(f);
  EXPECT_TRUE(w.ok());
  for (const auto& e : entries) EXPECT_EQ(w->Add(e), nullptr) << e.name;
  auto out = w->Finish();
  EXPECT_TRUE(out.ok()) << common::TextOf(out.error());
  return out.ok() ? *out : std::string();
}

// Stops at the first error or at the end, and returns the entries read up to then. `e` is reused
// for each Next, so a copy of it is stored.
std::vector<Entry> ReadAll(std::string_view data, Format f) {
  std::vector<Entry> out;
  auto r = Reader::Open(data, f);
  EXPECT_TRUE(r.ok()) << common::TextOf(r.error());
  if (!r.ok()) return out;
  Entry e;
  while (true) {
    auto more = r->Next(e);
    EXPECT_TRUE(more.ok()) << common::TextOf(more.error());
    if (!more.ok() || !*more) break;
    out.push_back(e);
  }
  return out;
}

TEST(Archive, RoundTripsEveryFormat) {
  std::vector<Entry> in = {Dir("bin/"), File("bin/tool", "#!/bin/sh\n", 04755), File("README", std::string(100000, 'x')),
                           Link("bin/alias", "tool")};
  for (Format f : {Format::Tar, Format::TarGz, Format::Zip}) {
    // The checks below go by index, so they also hold each format to giving the entries back in
    // the order they were added.
    auto got = ReadAll(Build(f, in), f);
    ASSERT_EQ(got.size(), in.size()) << static_cast<int>(f);
    EXPECT_EQ(got[0].type, EntryType::Directory);
    EXPECT_EQ(got[0].TypeFlag(), '5');
    EXPECT_EQ(got[1].name, "bin/tool");
    EXPECT_EQ(got[1].content, "#!/bin/sh\n");
    EXPECT_EQ(got[1].TypeFlag(), '0');
    // Masked so that the check holds whether or not a format keeps the setuid bit: 04755 & 0777 is
    // 0755.
    EXPECT_EQ(got[1].mode & 0777, 0755u);
    EXPECT_EQ(got[2].content.size(), 100000u);
    EXPECT_EQ(got[3].type, EntryType::Symlink);
    EXPECT_EQ(got[3].TypeFlag(), '2');
    EXPECT_EQ(got[3].linkname, "tool");
  }
  // Tar keeps special bits; ModeOf strips them.
  auto tar = ReadAll(Build(Format::Tar, in), Format::Tar);
  EXPECT_EQ(tar[1].mode, 04755u);
  EXPECT_EQ(ModeOf(tar[1].mode), 0755u);
}

TEST(Archive, HardLinksAreReportedAsSuch) {
  auto got = ReadAll(Build(Format::Tar, {File("a", "x"), Link("b", "a", EntryType::HardLink)}), Format::Tar);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].type, EntryType::HardLink);
  EXPECT_EQ(got[1].TypeFlag(), '1');
  EXPECT_EQ(got[1].linkname, "a");
}

TEST(Archive, EachFormatOnlyReadsItself) {
  std::string zip = Build(Format::Zip, {File("a", "x")});
  std::string tar = Build(Format::Tar, {File("a", "x")});
  std::string tgz = Build(Format::TarGz, {File("a", "x")});
  // A refusal may come from Open or from the first Next, and both count as false here, as does an
  // archive that reads as empty.
  auto openAndRead = [](std::string_view d, Format f) -> bool {
    auto r = Reader::Open(d, f);
    if (!r.ok()) return false;
    Entry e;
    auto more = r->Next(e);
    return more.ok() && *more;
  };
  EXPECT_FALSE(openAndRead(zip, Format::TarGz));
  EXPECT_FALSE(openAndRead(zip, Format::Tar));
  EXPECT_FALSE(openAndRead(tar, Format::TarGz));
  EXPECT_FALSE(openAndRead(tar, Format::Zip));
  EXPECT_FALSE(openAndRead(tgz, Format::Zip));
  EXPECT_FALSE(openAndRead("not an archive at all", Format::Zip));
  EXPECT_TRUE(openAndRead(tgz, Format::TarGz));
}

TEST(Archive, TruncatedArchiveFailsCleanly) {
  std::string tgz = Build(Format::TarGz, {File("a", std::string(200000, 'q'))});
  std::string cut = tgz.substr(0, tgz.size() / 2);
  auto r = Reader::Open(cut, Format::TarGz);
  ASSERT_TRUE(r.ok());
  Entry e;
  auto more = r->Next(e);
  // An error, an early end or short content all pass; what must not happen is a successful read
  // with all 200000 bytes.
  EXPECT_FALSE(more.ok() && *more && e.content.size() == 200000u);
}

TEST(Archive, JoinInsideRefusesEscapes) {
  // "a/../b" stays inside and gives "/t/b", while "a/../../x" goes one level above "/t" and is
  // refused. "." names the directory itself, but an empty name is refused.
  struct Case {
    const char* name;
    const char* want;  // nullptr: refused
  } cases[] = {
      {"a/b", "/t/a/b"},       {"./a", "/t/a"},          {"a/../b", "/t/b"},   {"a/", "/t/a"},
      {".", "/t"},             {"../x", nullptr},        {"..", nullptr},      {"a/../../x", nullptr},
      {"/etc/passwd", nullptr}, {"\\x", nullptr},        {"", nullptr},        {"a//b/./c", "/t/a/b/c"},
  };
  for (const auto& c : cases) {
    auto got = JoinInside("/t", c.name);
    if (c.want) {
      // ASSERT, since the next line dereferences the result.
      ASSERT_TRUE(got.ok()) << c.name;
      EXPECT_EQ(*got, c.want) << c.name;
    } else {
      EXPECT_FALSE(got.ok()) << c.name;
    }
  }
  EXPECT_EQ(common::TextOf(JoinInside("/t", "../x").error()), "illegal file path in archive: \"../x\"");
}

}  // namespace
}  // namespace vyx::platform::archive
