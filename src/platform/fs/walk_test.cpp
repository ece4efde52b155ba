#include "platform/fs/walk.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/fs/path_error.h"
#include "testutil/testutil.h"

namespace vyx::platform::fs {
namespace {

using testutil::TempDir;
using testutil::WriteFile;

const char* name_of(EntryType t) {
  switch (t) {
    case EntryType::Directory: return "dir";
    case EntryType::Regular: return "file";
    case EntryType::Symlink: return "link";
    case EntryType::Other: return "other";
  }
  return "?";
}

// "rel:type" per visit, with "->target-rel" or "!" for links and "ERR" for visits with an error.
std::vector<std::string> walk_log(const std::string& root, const std::string& skip = "") {
  std::vector<std::string> out;
  std::string real = std::filesystem::canonical(root).string();
  std::string base = root;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  Error err = Walk(root, [&](const WalkEntry& e, Error err) -> Error {
    if (err) {
      out.push_back(e.rel + ":ERR");
      return nullptr;
    }
    std::string line = e.rel + ":" + name_of(e.type);
    if (e.type == EntryType::Symlink) {
      line += e.target.empty() ? (Is(e.link_err, ErrLinkOutsideRoot) ? "!outside" : "!dangling")
                               : "->" + e.target.substr(real.size());
    }
    EXPECT_EQ(e.path, e.rel.empty() ? base : base + "/" + e.rel);
    out.push_back(line);
    return !skip.empty() && e.rel == skip ? SkipDir : nullptr;
  });
  EXPECT_EQ(err, nullptr) << common::TextOf(err);
  return out;
}

TEST(Walk, DepthFirstInByteOrderDirectoriesFirstAndLinksNeverEntered) {
  TempDir d;
  std::string root = d.file("root");
  WriteFile(root + "/b.txt", "b");
  WriteFile(root + "/B.txt", "B");
  WriteFile(root + "/a/z.txt", "z");
  WriteFile(root + "/a/sub/y.txt", "y");
  WriteFile(d.file("outside.txt"), "o");
  std::filesystem::create_directories(root + "/empty");
  std::filesystem::create_symlink("a/z.txt", root + "/in_link");
  std::filesystem::create_symlink("a", root + "/dir_link");
  std::filesystem::create_symlink("../outside.txt", root + "/out_link");
  std::filesystem::create_symlink("missing", root + "/dangling");
  ASSERT_EQ(::mkfifo((root + "/pipe").c_str(), 0600), 0);

  EXPECT_EQ(walk_log(root), (std::vector<std::string>{
                               ":dir", "B.txt:file", "a:dir", "a/sub:dir", "a/sub/y.txt:file", "a/z.txt:file",
                               "b.txt:file", "dangling:link!dangling", "dir_link:link->/a", "empty:dir",
                               "in_link:link->/a/z.txt", "out_link:link!outside", "pipe:other"}));
  // A skipped directory hides everything below it.
  EXPECT_EQ(walk_log(root, "a")[2], "a:dir");
  EXPECT_EQ(walk_log(root, "a")[3], "b.txt:file");

  // The root may be a link; a trailing slash changes nothing.
  std::filesystem::create_symlink(root, d.file("via"));
  auto via = walk_log(d.file("via"));
  EXPECT_EQ(via, walk_log(root));
  EXPECT_EQ(walk_log(root + "/").size(), via.size());
}

TEST(Walk, ErrorsReachTheVisitorWhichDecides) {
  TempDir d;
  std::string root = d.file("root");
  WriteFile(root + "/locked/x", "x");
  WriteFile(root + "/z", "z");

  std::vector<std::string> seen;
  Error err = Walk(d.file("missing"), [&](const WalkEntry& e, Error err) {
    seen.push_back(e.path);
    return err;
  });
  EXPECT_EQ(common::TextOf(err), "lstat " + d.file("missing") + ": no such file or directory");
  EXPECT_EQ(seen, std::vector<std::string>{d.file("missing")});
  // A visitor's own error ends the walk at once.
  int visits = 0;
  err = Walk(root, [&](const WalkEntry& e, Error) -> Error {
    ++visits;
    return e.rel == "locked" ? common::New("stop") : nullptr;
  });
  EXPECT_EQ(common::TextOf(err), "stop");
  EXPECT_EQ(visits, 2);

  ::chmod((root + "/locked").c_str(), 0);
  if (::access((root + "/locked/x").c_str(), F_OK) == 0) {
    ::chmod((root + "/locked").c_str(), 0700);
    GTEST_SKIP() << "running with privileges: every directory can be listed";
  }
  // Passed over: the walk goes on after the unreadable directory.
  EXPECT_EQ(walk_log(root), (std::vector<std::string>{":dir", "locked:dir", "locked:ERR", "z:file"}));
  // Returned: the walk ends with it.
  err = Walk(root, [](const WalkEntry&, Error err) { return err; });
  ::chmod((root + "/locked").c_str(), 0700);
  EXPECT_EQ(common::TextOf(err), "open " + root + "/locked: Permission denied");
}

TEST(Walk, ARootThatIsAFileIsTheOnlyEntry) {
  TempDir d;
  WriteFile(d.file("f"), "x");
  EXPECT_EQ(walk_log(d.file("f")), std::vector<std::string>{":file"});
}

TEST(ReadDirNames, SortedWithoutDotsAndErrorsArePathErrors) {
  TempDir d;
  WriteFile(d.file("dir/b"), "");
  WriteFile(d.file("dir/a"), "");
  WriteFile(d.file("dir/.c"), "");
  auto names = ReadDirNames(d.file("dir"));
  ASSERT_TRUE(names.ok());
  EXPECT_EQ(*names, (std::vector<std::string>{".c", "a", "b"}));
  auto missing = ReadDirNames(d.file("nope"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(common::TextOf(missing.error()), "open " + d.file("nope") + ": no such file or directory");
}

}  // namespace
}  // namespace vyx::platform::fs
