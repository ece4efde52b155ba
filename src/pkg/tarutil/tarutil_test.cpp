#include "pkg/tarutil/tarutil.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/archive/archive.h"

namespace vyx::pkg::tarutil {
namespace {

namespace arc = platform::archive;

std::vector<arc::Entry> ReadBack(const std::string& data) {
  std::vector<arc::Entry> out;
  auto r = arc::Reader::Open(data, arc::Format::TarGz);
  EXPECT_TRUE(r.ok()) << common::TextOf(r.error());
  if (!r.ok()) return out;
  arc::Entry e;
  while (true) {
    auto more = r->Next(e);
    EXPECT_TRUE(more.ok()) << common::TextOf(more.error());
    if (!more.ok() || !*more) break;
    out.push_back(e);
  }
  return out;
}

File Member(std::string path, std::string content, uint32_t mode = 0640, int64_t mtime = 1700000000) {
  FileInfo info;
  info.Name = path.substr(path.rfind('/') + 1);
  info.Size = static_cast<int64_t>(content.size());
  info.Mode = mode;
  info.ModTime = mtime;
  return File{std::move(path), info, std::move(content)};
}

TEST(Unpack, RegularFilesInOrderDirectoriesSkippedOtherTypesRefused) {
  auto build = [](bool withLink) {
    auto w = arc::Writer::Create(arc::Format::TarGz);
    arc::Entry d;
    d.name = "dir/";
    d.type = arc::EntryType::Directory;
    EXPECT_EQ(w->Add(d), nullptr);
    arc::Entry a;
    a.name = "./dir/a.txt";
    a.content = "A";
    EXPECT_EQ(w->Add(a), nullptr);
    if (withLink) {
      arc::Entry l;
      l.name = "dir/link";
      l.type = arc::EntryType::Symlink;
      l.linkname = "a.txt";
      EXPECT_EQ(w->Add(l), nullptr);
    }
    arc::Entry b;
    b.name = "b";
    b.content = std::string(70000, 'b');
    EXPECT_EQ(w->Add(b), nullptr);
    return *w->Finish();
  };
  auto files = Unpack(build(false));
  ASSERT_TRUE(files.ok()) << common::TextOf(files.error());
  ASSERT_EQ(files->size(), 2u);
  EXPECT_EQ((*files)[0].Path, "./dir/a.txt");  // the name exactly as stored
  EXPECT_EQ((*files)[0].Content, "A");
  EXPECT_FALSE((*files)[0].Header.has_value());
  EXPECT_EQ((*files)[1].Content.size(), 70000u);

  auto refused = Unpack(build(true));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(common::TextOf(refused.error()), "Unknown file type for file dir/link");

  EXPECT_FALSE(Unpack("plain text, not gzip").ok());
}

TEST(Create, HeadersFromFileInfoAndSizeOfTheWholeArchive) {
  std::vector<File> files = {Member("a.txt", "alpha", 0640), Member("sub/dir/b.bin", std::string(300000, '\x7f'), 0755),
                             Member(std::string(150, 'n') + "/long.txt", "long name")};
  auto a = Create(files);
  ASSERT_TRUE(a.ok()) << common::TextOf(a.error());
  EXPECT_EQ(a->Size, static_cast<int64_t>(a->Data.size()));
  auto back = ReadBack(a->Data);
  ASSERT_EQ(back.size(), 3u);
  EXPECT_EQ(back[0].name, "a.txt");
  EXPECT_EQ(back[0].content, "alpha");
  EXPECT_EQ(back[0].mode & 07777, 0640u);
  EXPECT_EQ(back[0].mtime, 1700000000);
  EXPECT_EQ(back[0].type, arc::EntryType::Regular);
  EXPECT_EQ(back[1].name, "sub/dir/b.bin");
  EXPECT_EQ(back[1].content, files[1].Content);
  EXPECT_EQ(back[1].mode & 07777, 0755u);
  EXPECT_EQ(back[2].name, files[2].Path);

  auto empty = Create({});
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->Size, static_cast<int64_t>(empty->Data.size()));
  EXPECT_TRUE(ReadBack(empty->Data).empty());
}

TEST(CreateTarForDev, SameNamesAndContentsGiveTheSameBytes) {
  auto one = CreateTarForDev({Member("a", "1", 0644, 1), Member("b/c", std::string(600000, 'c'), 0755, 2)});
  auto two = CreateTarForDev({Member("a", "1", 0600, 99999), Member("b/c", std::string(600000, 'c'), 0700, 3)});
  ASSERT_TRUE(one.ok());
  ASSERT_TRUE(two.ok());
  EXPECT_EQ(*one, *two);
  auto back = ReadBack(*one);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].mode & 07777, 0600u);
  EXPECT_EQ(back[0].mtime, 0);
  EXPECT_EQ(back[0].uid, 0);
  EXPECT_TRUE(back[0].uname.empty());
  // The gzip header carries no time and no name.
  ASSERT_GE(one->size(), 10u);
  EXPECT_EQ(one->substr(3, 5), std::string(5, '\0'));
  auto other = CreateTarForDev({Member("a", "2")});
  EXPECT_NE(*one, *other);
}

}  // namespace
}  // namespace vyx::pkg::tarutil
