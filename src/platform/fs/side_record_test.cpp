/*
 * Checks the record format by round trip and by exact text, the side name rules by a table and by
 * names freshly made, and the bounded read on real files in a temporary directory. The expected
 * error texts are compared whole, so rewording a message in the code breaks these tests.
 */
#include "platform/fs/side_record.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/fs/fs.h"
#include "testutil/testutil.h"

namespace vyx::platform::fs {
namespace {

TEST(SideRecord, AnyBytesOfANameReadBackAsWritten) {
  // Covers both separators, control bytes, bytes that are not valid UTF-8, and "%41", which would
  // read back as "A" if '%' itself were not escaped.
  const std::vector<std::string> names = {
      "plain.zqm", "caf\xe9/\xff\xfe.zqm", "a b\tc\nd\re%41", std::string("\x01\x7f\x80", 3), "100%", "-",
  };
  std::string text;
  for (const auto& n : names) text += EncodeRecord("temp", {n, "x"});
  text += EncodeRecord("commit", {});
  text += "temp cut-short-by-a-kill";
  auto records = ParseRecords(text);
  ASSERT_TRUE(records.ok()) << records.error();
  // One more than the names, for "commit"; the last line has no line end and must not count.
  ASSERT_EQ(records->size(), names.size() + 1);
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ((*records)[i].kind, "temp");
    EXPECT_EQ((*records)[i].fields, (std::vector<std::string>{names[i], "x"}));
    EXPECT_EQ((*records)[i].line, i + 1);
  }
  EXPECT_EQ(records->back().kind, "commit");
  EXPECT_TRUE(records->back().fields.empty());
  EXPECT_EQ(EncodeRecord("temp", {"a b", "%\n"}), "temp a%20b %25%0A\n");

  for (const std::string bad : {"temp a%2\n", "temp a%zz\n", "temp  a\n", "temp a \n", "\n"}) {
    auto parsed = ParseRecords("commit\n" + bad);
    ASSERT_FALSE(parsed.ok()) << bad;
    EXPECT_EQ(common::TextOf(parsed.error()), "line 2: not a record");
  }
}

TEST(SideRecord, ASideNameIsOneOfItsOwnTargetInItsDirectory) {
  // 214 bytes, over the 200 a side name keeps whole, so the table can hold a cut that is accepted
  // (200 bytes kept) and one that is too short (100).
  const std::string long_name = std::string(210, 'n') + ".zqm";
  struct Case {
    std::string side, target, kind;
    bool is;
  } cases[] = {
      {".a.zqm.tmp-Ab12Cd", "a.zqm", "tmp", true},
      {"m/t/.a.zqm.bak-Ab12Cd", "m/t/a.zqm", "bak", true},
      {"m/.a.zqm.tmp-Ab12Cd", "m/t/a.zqm", "tmp", false},   // another directory
      {".a.zqm.tmp-Ab12Cd", "m/a.zqm", "tmp", false},
      {".b.zqm.tmp-Ab12Cd", "a.zqm", "tmp", false},         // another file's
      {".a.zqm.bak-Ab12Cd", "a.zqm", "tmp", false},         // another kind
      {".a.zqm.tmp-Ab12C", "a.zqm", "tmp", false},          // not six letters
      {".a.zqm.tmp-Ab1/Cd", "a.zqm", "tmp", false},
      {"a.zqm", "a.zqm", "tmp", false},
      {"../.a.zqm.tmp-Ab12Cd", "../a.zqm", "tmp", false},   // outside the directory
      {"/m/.a.zqm.tmp-Ab12Cd", "/m/a.zqm", "tmp", false},
      {"m/../.a.zqm.tmp-Ab12Cd", "m/../a.zqm", "tmp", false},
      {"." + std::string(200, 'n') + ".tmp-Ab12Cd", long_name, "tmp", true},  // a long name cut
      {"." + std::string(100, 'n') + ".tmp-Ab12Cd", long_name, "tmp", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsSideNameOf(c.side, c.target, c.kind), c.is) << c.side << " of " << c.target;
  }
  // Names just made must pass the check, the cut ones included. With kind "bak" a cut name has 200
  // bytes and an affix of 12, so 212 stays under the limit of 220 below.
  const std::vector<std::string> targets = {"a.zqm", "m/t/a.zqm", long_name, "m/caf\xc3\xa9" + std::string(300, 'e')};
  for (const std::string& target : targets) {
    const std::string made = SideNameOf(target, "bak");
    EXPECT_TRUE(IsSideNameOf(made, target, "bak")) << made;
    EXPECT_LE(BaseOf(made).size(), 220u) << "a name the file system takes";
  }
}

TEST(SideRecord, ARecordFileIsReadOnlyWhenItIsARegularFileWithinItsBound) {
  testutil::TempDir d;
  testutil::WriteFile(d.file("record"), "temp a b\n");
  // The text is 9 bytes long: a bound of exactly 9 is accepted, and 8 is refused from the file's
  // size.
  auto text = ReadRecordFile(d.file("record"), 9);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, "temp a b\n");
  auto large = ReadRecordFile(d.file("record"), 8);
  ASSERT_FALSE(large.ok());
  EXPECT_TRUE(common::Is(large.error(), ErrRecordFileTooLarge));
  EXPECT_EQ(common::TextOf(large.error()), d.file("record") + " holds more than 8 bytes (9)");
  // Nobody ever opens the FIFO for writing, so a blocking open would hang the test here. The link
  // points to a readable record, so only the refusal to follow links can make that read fail.
  ASSERT_EQ(mkfifo(d.file("fifo").c_str(), 0644), 0);
  ASSERT_EQ(symlink(d.file("record").c_str(), d.file("link").c_str()), 0);
  for (const std::string name : {"fifo", "link"}) {
    auto read = ReadRecordFile(d.file(name), 100);
    EXPECT_FALSE(read.ok()) << name;
  }
  EXPECT_EQ(common::TextOf(ReadRecordFile(d.file("fifo"), 100).error()), d.file("fifo") + " is not a regular file");
}

}  // namespace
}  // namespace vyx::platform::fs
