/*
 * Runs the directory walk, the passing-name rule and the sorted listing against real trees built
 * in temporary directories. walk_log turns each visit into one short text, so a test compares
 * order, entry types, link results and errors as a single vector. Tests that need the visitor's
 * own verdict, or the error that comes back from the walk, call Walk directly. A Seam whose Listed
 * callback deletes files places a removal exactly between a directory's listing and the reading of
 * its entries, so no test depends on timing.
 */
#include "platform/fs/walk.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/fs/fs.h"
#include "platform/fs/path_error.h"
#include "testutil/testutil.h"

namespace vyx::platform::fs {
namespace {

using testutil::TempDir;
using testutil::WriteFile;

// The switch has no default, so a compiler that checks enum switches can point out a new
// EntryType. The final return serves values outside the four cases.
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
std::vector<std::string> walk_log(const std::string& root, const std::string& skip = "", const Seam* seam = nullptr) {
  std::vector<std::string> out;
  // Link targets arrive as resolved paths, so the prefix cut from them has to be the resolved
  // root. With a root reached through a link, the length of the given path would cut at the wrong
  // place.
  std::string real = std::filesystem::canonical(root).string();
  // Visited paths are expected without a doubled slash: root "/t/root/" and rel "a" must give
  // "/t/root/a". The size check leaves a root of "/" whole.
  std::string base = root;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  auto visit = [&](const WalkEntry& e, Error err) -> Error {
    if (err) {
      // Answering an error visit with null passes it over, so the walk goes on and is expected to
      // end without an error below.
      out.push_back(e.rel + ":ERR");
      return nullptr;
    }
    std::string line = e.rel + ":" + name_of(e.type);
    if (e.type == EntryType::Symlink) {
      // An empty target means the link gave no usable path, and link_err tells why. With the
      // resolved root /t/root, the target /t/root/a/z.txt is logged as ->/a/z.txt.
      line += e.target.empty() ? (Is(e.link_err, ErrLinkOutsideRoot) ? "!outside" : "!dangling")
                               : "->" + e.target.substr(real.size());
    }
    EXPECT_EQ(e.path, e.rel.empty() ? base : base + "/" + e.rel);
    out.push_back(line);
    // The line is stored before SkipDir is returned, so a skipped directory still shows in the
    // log. An empty skip is ruled out first because the root's rel is empty too and would match
    // it.
    return !skip.empty() && e.rel == skip ? SkipDir : nullptr;
  };
  Error err = Walk(root, visit, seam);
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
  // This target exists, so the expected "!outside" comes from leaving the root and not from a
  // missing file.
  std::filesystem::create_symlink("../outside.txt", root + "/out_link");
  std::filesystem::create_symlink("missing", root + "/dangling");
  // A named pipe is neither directory, regular file nor link, which makes it the case for Other.
  ASSERT_EQ(::mkfifo((root + "/pipe").c_str(), 0600), 0);

  // B.txt precedes a because B is byte 66 and a is 97. A directory comes before what it holds, and
  // its whole subtree before the next sibling.
  EXPECT_EQ(walk_log(root), (std::vector<std::string>{
                               ":dir", "B.txt:file", "a:dir", "a/sub:dir", "a/sub/y.txt:file", "a/z.txt:file",
                               "b.txt:file", "dangling:link!dangling", "dir_link:link->/a", "empty:dir",
                               "in_link:link->/a/z.txt", "out_link:link!outside", "pipe:other"}));
  // A skipped directory hides everything below it.
  EXPECT_EQ(walk_log(root, "a")[2], "a:dir");
  // Without the skip, index 3 would be a/sub; with it, the next sibling follows at once.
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
  // The visitor returns the error it was given. A missing root still gets one visit, with its path
  // filled in, and Walk hands the same error back.
  Error err = Walk(d.file("missing"), [&](const WalkEntry& e, Error err) {
    seen.push_back(e.path);
    return err;
  });
  EXPECT_EQ(common::TextOf(err), "lstat " + d.file("missing") + ": no such file or directory");
  EXPECT_EQ(seen, std::vector<std::string>{d.file("missing")});
  // A visitor's own error ends the walk at once.
  int visits = 0;
  // The root and then locked make two visits; a third, for z, would show that the walk had gone
  // on.
  err = Walk(root, [&](const WalkEntry& e, Error) -> Error {
    ++visits;
    return e.rel == "locked" ? common::New("stop") : nullptr;
  });
  EXPECT_EQ(common::TextOf(err), "stop");
  EXPECT_EQ(visits, 2);

  ::chmod((root + "/locked").c_str(), 0);
  // Mode 0 does not hold back a privileged process, so this probes whether x can still be reached.
  // The mode is put back on both ways out, or an ordinary user could not delete the tree.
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

// The paths that go away right after the listing of the directory holding them, as a writer's
// lock file or temporary, or an editor's swap file, may between a listing and the status reads.
Seam vanishing_after_listing(const std::vector<std::string>& vanishing) {
  // The paths are captured by value because the seam outlives this call. A path is removed only
  // when its own parent has just been listed, so its name is already in that listing.
  return Seam{.Listed = [vanishing](const std::string& listed) {
    for (const auto& p : vanishing) {
      if (DirOf(p) == listed) std::filesystem::remove_all(p);
    }
  }};
}

TEST(Walk, EntriesGoneSinceTheListingAreNotThere) {
  TempDir d;
  std::string root = d.file("root");
  WriteFile(root + "/a.zqm", "a");
  WriteFile(root + "/sub/b.zqm", "b");
  const std::vector<std::string> passing = {root + "/.a.zqm.lock", root + "/.a.zqm.tmp-Ab12Cd", root + "/.a.zqm.swp",
                                            root + "/sub/.b.zqm.swp", root + "/gone"};
  // The path "gone" becomes a directory with a file in it, so the loss of a whole directory is
  // covered as well.
  for (const auto& p : passing) WriteFile(p == root + "/gone" ? p + "/x" : p, "x");
  const Seam seam = vanishing_after_listing(passing);
  EXPECT_EQ(walk_log(root, "", &seam), (std::vector<std::string>{":dir", "a.zqm:file", "sub:dir", "sub/b.zqm:file"}));
  for (const auto& p : passing) EXPECT_FALSE(std::filesystem::exists(p)) << p;

  // A directory removed after its own status was read, before its entries are: gone as well.
  WriteFile(root + "/later/x", "x");
  std::vector<std::string> seen;
  Error err = Walk(root, [&](const WalkEntry& e, Error err) -> Error {
    // Removal happens inside the successful visit, so the later attempt to list the directory
    // finds nothing. The expected result has "later" once and no error visit for it.
    if (e.rel == "later" && !err) std::filesystem::remove_all(e.path);
    seen.push_back(err ? e.rel + ":ERR" : e.rel);
    return err;
  });
  EXPECT_EQ(err, nullptr) << common::TextOf(err);
  EXPECT_EQ(seen, (std::vector<std::string>{"", "a.zqm", "later", "sub", "sub/b.zqm"}));
}

TEST(Walk, PassingNames) {
  struct Case {
    std::string name;
    bool passing;
  };
  // The false cases mark the edges of the rule: a leading dot, a random ending of exactly six
  // characters (Ab12C has five, Ab12Cde seven), and a non-empty name between the dot and the
  // ending, which .lock and ..tmp-Ab12Cd lack.
  for (const Case& c : std::vector<Case>{{".zorvin.yaml.lock", true},
                                         {".a.lock", true},
                                         {".zorvin.yaml.tmp-Ab12Cd", true},
                                         {".x.zqm.tmp-000000", true},
                                         {".mydb.partial-123-Ab12Cd", true},
                                         {".Album.zqm.bak-Ab12Cd", true},
                                         {".app.journal", true},
                                         {".journal", false},
                                         {".Album.zqm.bak-Ab12C", false},
                                         {".lock", false},
                                         {"zorvin.yaml.lock", false},
                                         {".zorvin.yaml.tmp-Ab12C", false},
                                         {".zorvin.yaml.tmp-Ab12Cde", false},
                                         {".tmp-Ab12Cd", false},
                                         {"..tmp-Ab12Cd", false},
                                         {".x.zqm.swp", false},
                                         {"app.zqm", false},
                                         {".", false},
                                         {"..", false}}) {
    EXPECT_EQ(IsPassingName(c.name), c.passing) << c.name;
  }
}

TEST(Walk, ARootThatIsAFileIsTheOnlyEntry) {
  TempDir d;
  WriteFile(d.file("f"), "x");
  // The root's rel is empty, so only the type follows the colon.
  EXPECT_EQ(walk_log(d.file("f")), std::vector<std::string>{":file"});
}

TEST(ReadDirNames, SortedWithoutDotsAndErrorsArePathErrors) {
  TempDir d;
  WriteFile(d.file("dir/b"), "");
  WriteFile(d.file("dir/a"), "");
  WriteFile(d.file("dir/.c"), "");
  auto names = ReadDirNames(d.file("dir"));
  ASSERT_TRUE(names.ok());
  // The files were made in another order than this. The name .c comes first because a dot is byte
  // 46, and hidden names are kept; only the entries . and .. are left out.
  EXPECT_EQ(*names, (std::vector<std::string>{".c", "a", "b"}));
  auto missing = ReadDirNames(d.file("nope"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(common::TextOf(missing.error()), "open " + d.file("nope") + ": no such file or directory");
}

}  // namespace
}  // namespace vyx::platform::fs
