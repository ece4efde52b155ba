/*
 * Runs the downloader over archives built in memory and checks the files, modes and error texts
 * that result. Make packs entries from the small builders F, D and L; the fixture's Run writes the
 * bytes to a local file and passes it to a Downloader with a file fetcher, so no network is used.
 * Run normally supplies the matching digest, which lets broken or hostile archives reach the
 * extractors. The last test works without the fixture, because its unpack has to be killed by a
 * signal in a child process.
 */
#include "plugins/download/download.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

#include "common/interror/interror.h"
#include "fakes/plugin_index.h"
#include "platform/archive/archive.h"
#include "platform/fs/staging.h"
#include "platform/proc/exit.h"
#include "platform/signals/signals.h"
#include "plugins/paths/paths.h"
#include "testutil/testutil.h"

namespace vyx::plugins::download {
namespace {

namespace stdfs = std::filesystem;
namespace arc = platform::archive;
using testutil::ReadFile;
using testutil::TempDir;
using testutil::WriteFile;

using fakes::Sha256Hex;

// The type stays at the default of Entry, which the extractors handle as a regular file.
arc::Entry F(std::string name, std::string content, uint32_t mode = 0644) {
  arc::Entry e;
  e.name = std::move(name);
  e.content = std::move(content);
  e.mode = mode;
  return e;
}
arc::Entry D(std::string name, uint32_t mode = 0755) {
  arc::Entry e;
  e.name = std::move(name);
  e.type = arc::EntryType::Directory;
  e.mode = mode;
  return e;
}
// The target goes into linkname and content stays empty, so a test can tell which of the two an
// extractor wrote out.
arc::Entry L(std::string name, std::string target, arc::EntryType t = arc::EntryType::Symlink) {
  arc::Entry e;
  e.name = std::move(name);
  e.type = t;
  e.linkname = std::move(target);
  return e;
}

// Failures are reported with EXPECT because the ASSERT macros return without a value and cannot be
// used in a function that returns a string.
std::string Make(arc::Format f, const std::vector<arc::Entry>& entries) {
  auto w = arc::Writer::Create(f);
  for (const auto& e : entries) EXPECT_EQ(w->Add(e), nullptr);
  return *w->Finish();
}

// lstat describes a link itself and not its target. The mask 07777 keeps the setuid, setgid and
// sticky bits, so tests can see that they are gone; a missing file gives 0.
mode_t Mode(const std::string& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// Gives each test a staging directory to unpack into and a fixed umask.
class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The umask belongs to the whole process and decides the modes of new files. It is fixed at
    // 022 so that expected modes do not depend on the user's shell, and TearDown puts the old one
    // back.
    old_ = ::umask(022);
    auto made = platform::fs::StagingDir::Create(tmp.file("root"));
    ASSERT_TRUE(made.ok()) << common::TextOf(made.error());
    // The staging directory can be made only once its creation can be checked, so the member
    // starts empty and is filled here.
    root.emplace(std::move(*made));
  }
  void TearDown() override { ::umask(old_); }
  // Writes `data` to a file and runs the downloader over it with the file fetcher.
  Error Run(const std::string& data, const std::string& address, const std::string* sha = nullptr) {
    // The archive lies outside the staging directory, so it cannot be mistaken for an unpacked
    // file.
    std::string archive = tmp.file("archive.bin");
    WriteFile(archive, data);
    // Without a digest argument the true one is computed, so verification passes whatever the data
    // is. The address then matters only for the name of a single file, as the file fetcher ignores
    // it.
    Downloader d(NewSha256Verifier(sha ? *sha : Sha256Hex(data)), NewFileFetcher(archive));
    return d.Get(address, target(), root->Writer());
  }
  // The target lies in a staging directory, as the plugin manager's does.
  std::string target() const { return root->path() + "/out"; }
  // Declared before root, so it is destroyed after it and the staging directory still has its
  // parent while it is being cleaned up.
  TempDir tmp;
  std::optional<platform::fs::StagingDir> root;
  mode_t old_ = 022;
};

TEST_F(DownloadTest, UnpacksTarGzAndMasksModes) {
  // The modes carry bits that must not survive: 06755 has setuid and setgid, 01777 the sticky bit.
  // The latter is masked to 0777 and, less the umask 022, ends as 0755. No entry names deep or
  // deep/er, so the extractor has to make them.
  std::string tgz = Make(arc::Format::TarGz, {F("pax_global_header", "ignored"), F("deep/er/bin/tool", "T", 06755),
                                              D("docs/", 01777), F("docs/a", "1"), F("docs/a", "second")});
  ASSERT_EQ(Run(tgz, "https://h/p.tgz"), nullptr);
  EXPECT_EQ(ReadFile(target() + "/deep/er/bin/tool"), "T");
  EXPECT_EQ(Mode(target() + "/deep/er/bin/tool"), 0755u);  // no setuid/setgid from the archive
  EXPECT_EQ(Mode(target() + "/deep/er"), 0755u);           // parents made with 0755
  EXPECT_EQ(Mode(target() + "/docs"), 0755u);              // no sticky bit
  EXPECT_EQ(ReadFile(target() + "/docs/a"), "second");     // a duplicate entry: the later one wins
  EXPECT_FALSE(stdfs::exists(target() + "/pax_global_header"));
}

TEST_F(DownloadTest, UnpacksZipWithDirectoryEntriesAndLinksAsFiles) {
  // The ".." in the link's target is harmless to the name checks, since they look at the entry
  // name and the target is just content here.
  std::string zip =
      Make(arc::Format::Zip, {D("bin/"), F("bin/tool", "Z", 04755), L("bin/escape", "../../../../etc/passwd")});
  ASSERT_EQ(Run(zip, "https://h/p.zip"), nullptr);
  EXPECT_EQ(ReadFile(target() + "/bin/tool"), "Z");
  EXPECT_EQ(Mode(target() + "/bin/tool"), 0755u);
  // symlink_status does not follow links, so a real link at this place would fail the check.
  EXPECT_TRUE(stdfs::is_regular_file(stdfs::symlink_status(target() + "/bin/escape")));
  EXPECT_EQ(ReadFile(target() + "/bin/escape"), "../../../../etc/passwd");
}

TEST_F(DownloadTest, ZipWithoutDirectoryEntriesFailsButTarMakesParents) {
  Error err = Run(Make(arc::Format::Zip, {F("bin/tool", "Z")}), "https://h/p.zip");
  ASSERT_NE(err, nullptr);
  // The rest of the message comes from the file system, so only the beginning is compared.
  EXPECT_EQ(common::TextOf(err).rfind("failed to extract file: can't create file in zip destination dir: ", 0), 0u)
      << common::TextOf(err);
  auto ops = common::interror::Ops(err);
  EXPECT_EQ(ops.front(), "download.Downloader.Get");
}

// Each case holds the full expected text, which tells a refusal of the name from a refusal of the
// entry type or of the whole archive. The name "a..b" could not leave the target and is listed to
// pin the stricter rule.
TEST_F(DownloadTest, RefusesHostileEntries) {
  struct Case {
    std::string name;
    std::string archive;
    std::string want;
  } cases[] = {
      {"tar dotdot", Make(arc::Format::TarGz, {F("../x", "x")}),
       "failed to extract file: refusing to unpack archive with suspicious entry \"../x\""},
      {"tar inner dotdot", Make(arc::Format::TarGz, {F("a/../b", "x")}),
       "failed to extract file: refusing to unpack archive with suspicious entry \"a/../b\""},
      {"tar a..b", Make(arc::Format::TarGz, {F("a..b", "x")}),
       "failed to extract file: refusing to unpack archive with suspicious entry \"a..b\""},
      {"tar absolute", Make(arc::Format::TarGz, {F("/etc/x", "x")}),
       "failed to extract file: refusing to unpack archive with absolute entry \"/etc/x\""},
      {"tar backslash", Make(arc::Format::TarGz, {F("\\x", "x")}),
       "failed to extract file: refusing to unpack archive with absolute entry \"\\\\x\""},
      {"tar symlink", Make(arc::Format::TarGz, {L("link", "/etc")}),
       "failed to extract file: unable to handle file type 50 for \"link\" in tar"},
      {"tar hard link", Make(arc::Format::TarGz, {F("a", "x"), L("b", "a", arc::EntryType::HardLink)}),
       "failed to extract file: unable to handle file type 49 for \"b\" in tar"},
      {"zip dotdot", Make(arc::Format::Zip, {F("../evil", "x")}),
       "failed to extract file: refusing to unpack archive with suspicious entry \"../evil\""},
      {"zip absolute", Make(arc::Format::Zip, {F("/evil", "x")}),
       "failed to extract file: refusing to unpack archive with absolute entry \"/evil\""},
      {"plain text", "#!/bin/sh\necho hi\n",
       "mime type \"text/plain\" for archive file is not a supported archive format"},
  };
  for (const auto& c : cases) {
    // An earlier case may have left files: the hard link case unpacks "a" before "b" is refused.
    stdfs::remove_all(target());
    Error err = Run(c.archive, "https://h/p");
    ASSERT_NE(err, nullptr) << c.name;
    EXPECT_EQ(common::TextOf(err), c.want) << c.name;
    EXPECT_FALSE(stdfs::exists(tmp.path() + "/x")) << c.name;
    EXPECT_FALSE(stdfs::exists(tmp.path() + "/evil")) << c.name;
  }
}

TEST_F(DownloadTest, SingleFileIsNamedAfterTheAddress) {
  // The length 10 is given because the literal contains zero bytes, at which the string would
  // otherwise end. The literal is split after \x7F because the E that follows is a hexadecimal
  // digit and would be read as part of the escape.
  std::string elf = std::string("\x7F" "ELF\x02\x01\x01\0\0\0", 10) + "binary";
  // The query is part of the text after the last slash, so it ends up in the file name.
  ASSERT_EQ(Run(elf, "https://h/dl/tool-linux?x=1"), nullptr);
  EXPECT_EQ(ReadFile(target() + "/tool-linux?x=1"), elf);
  EXPECT_EQ(Mode(target() + "/tool-linux?x=1"), 0755u);  // 0777 less the umask
  // An uncompressed tar has no signature: stored as one file.
  std::string tar = Make(arc::Format::Tar, {F("a", "b")});
  // The last separator is the backslash, which cuts the address to "plain.tar".
  ASSERT_EQ(Run(tar, "https://h\\plain.tar"), nullptr);
  EXPECT_TRUE(stdfs::is_regular_file(target() + "/plain.tar"));
  // A name that is no single file name is refused.
  Error err = Run(elf, "https://h/dl/..");
  ASSERT_NE(err, nullptr);
  // This refusal comes from the single-name check of the one-file extractor, which uses the same
  // wording as the check of archive entries.
  EXPECT_EQ(common::TextOf(err), "failed to extract file: refusing to unpack archive with suspicious entry \"..\"");
}

TEST_F(DownloadTest, ChecksumMismatchUnpacksNothing) {
  // An error page in place of an archive is a realistic mismatch: the HTTP fetcher does not look
  // at the status code, so the digest is what stops such a body.
  std::string page = fakes::ArchiveServer::NotFoundPage();
  // 64 digits decode to 32 bytes of 0xaa and encode back to the same text, so the message can be
  // compared with the original string.
  std::string want(64, 'a');
  Error err = Run(page, "https://h/p.tgz", &want);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(common::TextOf(err), "checksum does not match, want: " + want + ", got " + Sha256Hex(page));
  // Even the target directory is missing, because directories are first made during extraction.
  EXPECT_FALSE(stdfs::exists(target()));
  auto ops = common::interror::Ops(err);
  // The chain runs from Downloader::Get through download to Verify, with no extraction step in it.
  ASSERT_EQ(ops.size(), 3u);
  EXPECT_EQ(ops[1], "download.download");
  EXPECT_EQ(ops[2], "download.sha256Verifier.Verify");
}

TEST_F(DownloadTest, MissingLocalArchive) {
  Downloader d(NewSha256Verifier(std::string(64, 'a')), NewFileFetcher(tmp.file("nope.tgz")));
  Error err = d.Get("file:///whatever", target(), root->Writer());
  ASSERT_NE(err, nullptr);
  // The message names the local file and not the address, and it comes from the fetch, before the
  // digest plays any part.
  EXPECT_EQ(common::TextOf(err), "failed to obtain plugin archive: failed to open archive file \"" +
                                     tmp.file("nope.tgz") + "\" for reading: open " + tmp.file("nope.tgz") +
                                     ": no such file or directory");
}

TEST_F(DownloadTest, CorruptGzipFailsAfterVerification) {
  std::string tgz = Make(arc::Format::TarGz, {F("a", std::string(50000, 'z'))});
  // Removing 30 bytes takes away the 8-byte gzip trailer and the end of the compressed data. Run
  // hashes the shortened bytes, so the digest matches and the failure has to come from the
  // extractor.
  std::string cut = tgz.substr(0, tgz.size() - 30);
  Error err = Run(cut, "https://h/p.tgz");
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(common::TextOf(err).rfind("failed to extract file: ", 0), 0u) << common::TextOf(err);
}

// Every file below `dir` that is not a directory, and every directory of a staging name: what a
// run left in the temporary directory.
std::vector<std::string> LeftIn(const std::string& dir) {
  // Errors end the walk quietly, so a missing directory gives an empty list. Ordinary directories
  // are left out because the tool's private directory may remain.
  std::vector<std::string> out;
  std::error_code ec;
  for (stdfs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!it->is_directory() || platform::fs::IsStagingName(name)) out.push_back(it->path().string());
  }
  return out;
}

TEST(DownloadDeathTest, AnUnpackIntoThePluginRootCutBySignalLeavesNothingAfterTheNextRun) {
  // A signal ends the run while a plugin archive is being unpacked into the plugin manager's
  // temporary root: the exit path waits for the file being written, no file is begun after it, and
  // the root goes whole; anything a run leaves, the next one removes.
  TempDir tmp, elsewhere;
  // Set before the child starts, so that the interrupted run and the next one use the same
  // temporary directory. The archive and the base lie in the other directory and cannot show up
  // among the leftovers.
  testutil::ScopedEnv env("TMPDIR", tmp.path());
  std::vector<arc::Entry> entries;
  // The 300 files, spread over d0 to d6, leave plenty of work to do when the signal arrives early
  // in the unpack.
  for (int i = 0; i < 300; ++i) entries.push_back(F("d" + std::to_string(i % 7) + "/f" + std::to_string(i), "x"));
  const std::string tgz = Make(arc::Format::TarGz, entries);
  const std::string archive = elsewhere.file("tool.tgz");
  WriteFile(archive, tgz);
  // The child must die of SIGTERM; an exit code tells what went wrong instead. 3 means the setup
  // failed, 6 that the exit path never began, 4 that the unpack failed but the process lived on,
  // and 5 that the unpack finished undisturbed.
  EXPECT_EXIT(
      {
        platform::signals::Install(platform::signals::Interrupts::kEnd);
        auto p = paths::NewPaths(elsewhere.file("base"));
        if (!p.ok() || p->MakeTempRoot()) std::_Exit(3);
        std::atomic<int> written{0};
        const platform::fs::Seam seam{.Written = [&](const std::string&) {
          // fetch_add returns the count before the addition, so the twenty-first call sends the
          // signal, once, with files already on disk and many still to come.
          if (written.fetch_add(1) != 20) return;
          testutil::SendFromOutside(SIGTERM);
          // The exit path has begun; it waits for this file's step.
          if (!testutil::Eventually([] { return platform::proc::Ending(); })) std::_Exit(6);
        }};
        Downloader d(NewSha256Verifier(Sha256Hex(tgz)), NewFileFetcher(archive));
        Error err = d.Get("file:///tool.tgz", p->DownloadPath() + "/tool", p->TempFiles().WithSeam(&seam));
        // Refused once the process is ending; the exit path ends the process meanwhile.
        std::this_thread::sleep_for(std::chrono::minutes(1));
        std::_Exit(err ? 4 : 5);
      },
      ::testing::KilledBySignal(SIGTERM), "");
  // The next run makes a root of its own and removes what an ended one left beside it.
  auto next = paths::NewPaths(elsewhere.file("base"));
  ASSERT_TRUE(next.ok()) << common::TextOf(next.error());
  paths::RemoveTempRoots();
  EXPECT_THAT(LeftIn(tmp.path()), ::testing::IsEmpty());
}

}  // namespace
}  // namespace vyx::plugins::download
