/*
 * Tests the archive code by round trips and by refusals. Archives are built either with the
 * platform's tar writer, which can also make directories and links, or with the package's own
 * writers, then read back and compared. The streaming tests put the bytes in a temporary file,
 * because that reader takes a descriptor, and collect the result in a Recorder that also checks
 * the order of the sink calls. The remaining tests look at stored headers and at byte-for-byte
 * equality.
 */
#include "pkg/tarutil/tarutil.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>

#include "platform/archive/archive.h"

namespace vyx::pkg::tarutil {
namespace {

namespace arc = platform::archive;

// Reads every member until the end or the first error, so a damaged archive gives a shorter list
// plus a recorded failure. It uses EXPECT because a fatal ASSERT needs a function that returns
// void. The entry is copied, not moved, since the loop fills the same one again.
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
  // For "sub/dir/b.bin" the last slash is at 7, so the name starts at 8: "b.bin". Without a slash,
  // rfind gives npos, and adding 1 wraps to 0, which keeps the whole path. The name and size are
  // taken before the return moves both strings.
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
    // The link sits between two regular files, so the refusal has to discard a member already read
    // instead of returning a partial list.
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

// A file holding `data`, read from its start; closed at the end of the test.
struct TempArchive {
  explicit TempArchive(const std::string& data) : f(std::tmpfile()) {
    EXPECT_NE(f, nullptr);
    EXPECT_EQ(std::fwrite(data.data(), 1, data.size(), f), data.size());
    // The reader uses the descriptor directly and would miss bytes still in the stdio buffer,
    // hence the flush. The seek is needed because reading starts at the current offset, which the
    // write left at the end.
    EXPECT_EQ(std::fflush(f), 0);
    EXPECT_EQ(std::fseek(f, 0, SEEK_SET), 0);
  }
  ~TempArchive() { std::fclose(f); }
  int fd() const { return fileno(f); }
  FILE* f;
};

// Records what UnpackStream hands on; fails Begin of the member named `refuse`.
struct Recorder : MemberSink {
  // A refused member returns before `open` is set, so the recorder is still outside a member and
  // can be used for another archive. Calls out of order come back as errors, which end the unpack
  // and show up in the test.
  Error Begin(const std::string& name) override {
    if (open) return common::New("Begin inside a member");
    if (name == refuse) return common::New("refused " + name);
    files.push_back(File{name, std::nullopt, ""});
    open = true;
    return nullptr;
  }
  Error Write(std::string_view piece) override {
    if (!open) return common::New("Write outside a member");
    files.back().Content.append(piece);
    ++pieces;
    return nullptr;
  }
  Error End() override {
    if (!open) return common::New("End outside a member");
    open = false;
    return nullptr;
  }
  std::vector<File> files;
  size_t pieces = 0;
  bool open = false;
  std::string refuse;
};

// A gzip-compressed tar of `count` members of `size` zero bytes each, made without holding them.
std::string Zeros(int count, int64_t size) {
  std::string out;
  auto w = StreamWriter::Open(
      [&](std::string_view piece) -> Error {
        out.append(piece);
        return nullptr;
      },
      HeaderStyle::Minimal, platform::archive::GzipOptions{9, 1, 256 * 1024});
  EXPECT_TRUE(w.ok());
  const std::string block(1 << 20, '\0');
  for (int i = 0; i < count; ++i) {
    EXPECT_EQ((*w)->Begin("zeros/" + std::to_string(i), nullptr, size), nullptr);
    // Each round writes at most one block. A size of 1.5 MiB gives a write of 1 MiB and one of 0.5
    // MiB; `left` then falls below zero and the loop ends. A size of 0 writes nothing.
    for (int64_t left = size; left > 0; left -= static_cast<int64_t>(block.size())) {
      EXPECT_EQ((*w)->Write(std::string_view(block).substr(0, static_cast<size_t>(std::min<int64_t>(left, block.size())))),
                nullptr);
    }
  }
  EXPECT_EQ((*w)->Close(), nullptr);
  return out;
}

TEST(UnpackStream, HandsOnWhatUnpackReadsAPieceAtATime) {
  auto w = arc::Writer::Create(arc::Format::TarGz);
  arc::Entry d;
  d.name = "dir/";
  d.type = arc::EntryType::Directory;
  ASSERT_EQ(w->Add(d), nullptr);
  for (auto [name, content] : std::vector<std::pair<std::string, std::string>>{
           {"./dir/a.txt", "A"}, {"empty", ""}, {"big", std::string(300000, 'x')}, {"..\\odd name", "kept as stored"}}) {
    arc::Entry e;
    e.name = name;
    e.content = content;
    ASSERT_EQ(w->Add(e), nullptr);
  }
  std::string data = *w->Finish();
  // Unpack's result serves as the expected value, so the two readers are held to the same names,
  // contents and order.
  auto want = Unpack(data);
  ASSERT_TRUE(want.ok());
  TempArchive file(data);
  Recorder got;
  ASSERT_EQ(UnpackStream(file.fd(), 1 << 20, got), nullptr);
  ASSERT_EQ(got.files.size(), want->size());
  for (size_t i = 0; i < want->size(); ++i) {
    EXPECT_EQ(got.files[i].Path, (*want)[i].Path);
    EXPECT_EQ(got.files[i].Content, (*want)[i].Content);
  }
  // Passing each of the four files on whole would give at most 4 pieces. With a 64 KiB buffer, the
  // 300000 bytes of "big" alone need at least 5.
  EXPECT_GT(got.pieces, 4u);  // the large member came in several pieces
  EXPECT_FALSE(got.open);

  // The sink's failure and the refused types end the unpack with their error.
  TempArchive again(data);
  Recorder refusing;
  refusing.refuse = "big";
  EXPECT_EQ(common::TextOf(UnpackStream(again.fd(), 1 << 20, refusing)), "refused big");
  TempArchive not_gzip("plain text, not gzip");
  EXPECT_NE(UnpackStream(not_gzip.fd(), 1 << 20, refusing), nullptr);
}

TEST(UnpackStream, RefusesAnArchiveThatUnpacksPastTheBound) {
  struct Case {
    std::string name;
    int count;
    int64_t size;
    uint64_t bound;
    int begun;  // members begun (-1: any number short of all)
    bool refused;
  };
  // In numbers: the bomb's 16 MiB is over the 1 MiB bound at its header, so nothing is begun.
  // Sixteen members of 64 KiB fill 1 MiB with content alone, and their 512-byte headers push the
  // total past it, well short of 40. Four such members come to about 256 KiB and fit. For the
  // empty members the bound is 102400 bytes, exactly 200 headers, so the 201st passes it at the
  // latest.
  const std::vector<Case> cases = {
      // One member whose stored size passes the bound is refused before it begins.
      {"one bomb", 1, 16 << 20, 1 << 20, 0, true},
      // Members that pass the bound together: refused at the member that passes it.
      {"many members", 40, 64 << 10, 1 << 20, -1, true},
      {"within", 4, 64 << 10, 1 << 20, 4, false},
      // Tar headers count too: a small bound is passed by the headers of empty members.
      {"empty members", 2000, 0, 100 << 10, -1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string data = Zeros(c.count, c.size);
    TempArchive file(data);
    Recorder got;
    Error err = UnpackStream(file.fd(), c.bound, got);
    uint64_t written = 0;
    for (const File& f : got.files) written += f.Content.size();
    // Checked for refused archives too, where the last member may be incomplete: what reached the
    // sink stays within the bound.
    EXPECT_LE(written, c.bound);
    if (!c.refused) {
      EXPECT_EQ(err, nullptr) << common::TextOf(err);
      EXPECT_EQ(got.files.size(), static_cast<size_t>(c.begun));
      continue;
    }
    ASSERT_NE(err, nullptr);
    EXPECT_TRUE(common::Is(err, ErrTooLarge));
    EXPECT_EQ(common::TextOf(err), "archive unpacks to more than " + std::to_string(c.bound) + " bytes");
    if (c.begun >= 0) {
      EXPECT_EQ(got.files.size(), static_cast<size_t>(c.begun));
    } else {
      EXPECT_GE(got.files.size(), 1u);  // refused part-way, not at the start
    }
    EXPECT_LT(got.files.size(), static_cast<size_t>(c.count));
  }
}

TEST(Create, HeadersFromFileInfoAndSizeOfTheWholeArchive) {
  // The third path has 159 characters, more than the 100 bytes of a tar header's name field, so it
  // shows that long names survive the round trip.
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

  // No members is valid input: the result is still a readable archive, and it yields no entries.
  auto empty = Create({});
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->Size, static_cast<int64_t>(empty->Data.size()));
  EXPECT_TRUE(ReadBack(empty->Data).empty());
}

TEST(CreateTarForDev, SameNamesAndContentsGiveTheSameBytes) {
  // The two lists differ only in modes and times, which the minimal header style must leave out.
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
  // In a gzip header, byte 3 holds the flags and bytes 4 to 7 the modification time. Zero flags
  // mean that no file name follows, and a zero time keeps the moment of packing out of the bytes.
  EXPECT_EQ(one->substr(3, 5), std::string(5, '\0'));
  auto other = CreateTarForDev({Member("a", "2")});
  // Guards the equality above against a writer that would give the same bytes for any input.
  EXPECT_NE(*one, *other);
}

}  // namespace
}  // namespace vyx::pkg::tarutil
