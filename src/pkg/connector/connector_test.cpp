/*
 * Checks the hub connector code from the text of a reference to the files left in the cache. The
 * first tests are tables over functions that need neither disk nor network. The others share a
 * fixture that points a real context at a fake package store and a temporary home, then judge the
 * outcome by the tree left on disk, the requests the store recorded and the debug log. Where a
 * race or a killed process has to be staged, a test calls storePackageDefinition directly with its
 * own descriptor, because the normal entry point would download or stop at a filled cache.
 */
#include "pkg/connector/connector.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <deque>
#include <filesystem>
#include <sstream>

#include "fakes/package_store.h"
#include "pkg/tarutil/tarutil.h"
#include "platform/archive/archive.h"
#include "testutil/testutil.h"

namespace vyx::pkg::connector {
namespace {

using ::testing::HasSubstr;
namespace arc = platform::archive;
namespace stdfs = std::filesystem;

TEST(ParseHubConnector, Table) {
  struct Case {
    std::string ref;
    std::string ns, name, version;
    std::string error;  // empty: success; "FORM": ErrHubConnectorForm itself
  };
  // The row with a NUL passes its length, 8, because a string made from the bare literal would end
  // at the NUL and read "ns/na", a valid reference. The blanks in the second row show that each of
  // the three parts is trimmed on its own.
  const std::vector<Case> cases = {
      {"ns/name", "ns", "name", "", ""},
      {" ns / name : v1.2.3 ", "ns", "name", "v1.2.3", ""},
      {"ns/name:1", "ns", "name", "1", ""},
      {"ns/name:1.2", "ns", "name", "1.2", ""},
      {"", "", "", "", "hub connector provided was empty"},
      {"ns/name:1:2", "", "", "", "FORM"},
      {"ns/a/b:1", "", "", "", "FORM"},
      {"ns", "", "", "", "FORM"},
      {"ns/name:", "", "", "", "unable to parse semver : "},
      {"ns/name:latest", "", "", "", "unable to parse semver latest: "},
      // Parts that would leave the cache directory, or name no directory at all.
      {"../..:1", "", "", "", "FORM"},
      {"./name:1", "", "", "", "FORM"},
      {"ns/..", "", "", "", "FORM"},
      {"ns\\x/name:1", "", "", "", "FORM"},
      {"/name:1", "", "", "", "FORM"},
      {std::string("ns/na\0me", 8), "", "", "", "FORM"},
  };
  for (const Case& c : cases) {
    auto got = ParseHubConnector(c.ref);
    if (c.error.empty()) {
      ASSERT_TRUE(got.ok()) << c.ref << ": " << common::TextOf(got.error());
      EXPECT_EQ(got->Namespace, c.ns) << c.ref;
      EXPECT_EQ(got->Name, c.name) << c.ref;
      EXPECT_EQ(got->Version, c.version) << c.ref;
    } else if (c.error == "FORM") {
      ASSERT_FALSE(got.ok()) << c.ref;
      EXPECT_EQ(got.error(), ErrHubConnectorForm) << c.ref;
      EXPECT_EQ(common::TextOf(got.error()), "hub connector should be of the form namespace/name:version");
    } else {
      ASSERT_FALSE(got.ok()) << c.ref;
      // Only the start is compared, because the rest of the text comes from the semantic version
      // parser.
      EXPECT_THAT(common::TextOf(got.error()), ::testing::StartsWith(c.error)) << c.ref;
    }
  }
}

TEST(FindLatestMatchingSemVer, Table) {
  // The greatest version stands in the middle, so picking the first or the last entry would fail
  // the table.
  const std::vector<std::string> hub = {"1.0.0", "2.1.0", "2.0.5"};
  struct Case {
    std::string wanted;
    std::vector<std::string> available;
    std::string want;  // a result, or an error text prefixed by "!"
  };
  // " 2.0 " becomes "2.0.x", which leaves only 2.0.5, while "2" becomes "2.x.x" and picks 2.1.0
  // over 2.0.5. The two rows for 3 show that blanks are trimmed for matching but kept in the
  // message. The build suffix "+b" does not count in the order, so both listings of 1.0.0 give the
  // same result.
  const std::vector<Case> cases = {
      {"", hub, "v2.1.0"},
      {" 2.0 ", hub, "v2.0.5"},
      {"2", hub, "v2.1.0"},
      {"v1", hub, "v1.0.0"},
      {"2.0.5", hub, "v2.0.5"},
      {"3", hub, "!no version matches 3"},
      {" 3 ", hub, "!no version matches  3 "},
      {"1", {}, "!connector has no available versions"},
      {"1", {"1.0.0", "1.0.0+b"}, "v1.0.0"},
      {"1", {"1.0.0+b", "1.0.0"}, "v1.0.0"},
      {"", {"1.0.0", "nope", "2.0.0"}, "!unable to parse semver nope in versions list: "},
      {"1.2.3.4", hub, "!unable to parse semver constraint 1.2.3.4: "},
      // A wildcard does not pick a pre-release.
      {"", {"1.0.0", "1.1.0-beta"}, "v1.0.0"},
      {"1.1.0-beta", {"1.0.0", "1.1.0-beta"}, "v1.1.0"},
  };
  for (const Case& c : cases) {
    auto got = FindLatestMatchingSemVer(c.wanted, c.available);
    if (c.want[0] == '!') {
      ASSERT_FALSE(got.ok()) << c.wanted;
      // The "!" is only the table's mark for an error, so it is cut off before the comparison.
      EXPECT_THAT(common::TextOf(got.error()), ::testing::StartsWith(c.want.substr(1))) << c.wanted;
    } else {
      ASSERT_TRUE(got.ok()) << c.wanted << ": " << common::TextOf(got.error());
      EXPECT_EQ(*got, c.want) << c.wanted;
    }
  }
}

TEST(PackageURL, EncodesEachSegmentOfTheRawText) {
  // The slash at the end of the store address must not show up as a double slash in the result.
  auto url = PackageURL("https://store.example/", "bucket", "acme/pg:v1.0.0");
  ASSERT_TRUE(url.ok());
  EXPECT_EQ(*url, "https://store.example/bucket/packages/acme/pg/v1.0.0/package.tgz");
  // Nothing is trimmed, but blanks, "?" and "#" cannot change the request.
  url = PackageURL("http://h", "b", "a b/c?d:1#x");
  ASSERT_TRUE(url.ok());
  // The reference splits at ":" into "a b/c?d" and "1#x", then at "/" into three segments; the
  // blank, "?" and "#" become %20, %3F and %23.
  EXPECT_EQ(*url, "http://h/b/packages/a%20b/c%3Fd/1%23x/package.tgz");
  url = PackageURL("http://h", "b", "acme/pg");
  ASSERT_FALSE(url.ok());
  EXPECT_EQ(common::TextOf(url.error()), "--hub-connector should be of the form name:version");
}

// A prepared context in a temporary HOME whose package store is the loopback fake.
class PackageCacheTest : public ::testing::Test {
 protected:
  // The order matters: the store is started before its address is read, and the variables are set
  // before the context is created and prepared with them.
  void SetUp() override {
    store_.Start();
    env_.emplace_back("HOME", home_.path());
    env_.emplace_back("ZORVIN_VYX_ENABLE_TELEMETRY", "false");
    env_.emplace_back("ZORVIN_VYX_CONNECTOR_DEFINITION_BUCKET", store_.bucket());
    env_.emplace_back("ZORVIN_VYX_INTERNAL_CONNECTOR_PACKAGE_STORE_URL", store_.URL());
    ec_ = context::ExecutionContext::New({"vyx"}, out_, err_, in_);
    // Several tests look for debug messages in `err_`, which a higher level would leave out.
    ec_->LogLevel = "debug";
    ASSERT_EQ(ec_->Prepare(), nullptr);
  }
  // Undoes SetUp backwards: the context goes while its variables are still set, then the variables
  // go from the last to the first. The deque's own destructor promises no such order.
  void TearDown() override {
    ec_.reset();
    while (!env_.empty()) env_.pop_back();
  }
  std::string Cache() const { return ec_->GlobalConfigDir + "/hub-connectors"; }
  // Every path under `dir`, relative, sorted.
  static std::vector<std::string> Tree(const std::string& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    // Uses the forms that report through `ec` instead of throwing, so a missing directory gives an
    // empty list. An empty result therefore means that the directory is absent or has nothing in
    // it. Directories are listed as well as files.
    for (auto it = stdfs::recursive_directory_iterator(dir, ec); !ec && it != stdfs::recursive_directory_iterator();
         it.increment(ec)) {
      out.push_back(stdfs::relative(it->path(), dir).string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  // Declared first and so destroyed last, after the store and the context that work with paths
  // inside it.
  testutil::TempDir home_;
  // A deque builds its elements in place and does not move them when it grows, so the guards need
  // not be movable.
  std::deque<testutil::ScopedEnv> env_;
  fakes::PackageStore store_;
  std::ostringstream out_, err_;
  std::istringstream in_;
  std::unique_ptr<context::ExecutionContext> ec_;
};

TEST_F(PackageCacheTest, DownloadsOnceThenUsesTheCache) {
  store_.Put("acme", "pg", "v1.0.0",
             {{".zorvin-connector/connector-metadata.yaml", "commands: {}\n"}, {"src/main.go", "package main\n"}});
  auto pkg = EnsureConnectorPackageInstalled(*ec_, "acme/pg:v1.0.0");
  ASSERT_TRUE(pkg.ok()) << common::TextOf(pkg.error());
  EXPECT_EQ(pkg->Dir, Cache() + "/acme/pg/v1.0.0");
  EXPECT_EQ(pkg->MetadataPath, pkg->Dir + "/.zorvin-connector/connector-metadata.yaml");
  EXPECT_EQ(testutil::ReadFile(pkg->MetadataPath), "commands: {}\n");
  EXPECT_EQ(testutil::ReadFile(pkg->Dir + "/src/main.go"), "package main\n");
  // The package directory starts as a staging directory and the rename keeps its mode, so the mode
  // must already be the final one there.
  EXPECT_EQ(stdfs::status(pkg->Dir).permissions() & stdfs::perms::all, static_cast<stdfs::perms>(0755));
  EXPECT_THAT(err_.str(), HasSubstr("package not found in storage path"));
  EXPECT_THAT(err_.str(), HasSubstr("Fetching connector definition from: " + store_.URL() +
                                        store_.PackagePath("acme", "pg", "v1.0.0")));
  // The file is written under the staging directory, yet the message has to name its final place.
  EXPECT_THAT(err_.str(), HasSubstr("writing " + pkg->Dir + "/src/main.go"));
  // No staging directory is left beside the package.
  EXPECT_EQ(Tree(Cache() + "/acme/pg"), (std::vector<std::string>{"v1.0.0", "v1.0.0/.zorvin-connector",
                                                                   "v1.0.0/.zorvin-connector/connector-metadata.yaml",
                                                                   "v1.0.0/src", "v1.0.0/src/main.go"}));

  auto again = EnsureConnectorPackageInstalled(*ec_, "acme/pg:v1.0.0");
  ASSERT_TRUE(again.ok());
  // Still one request after two calls: the second was answered from the disk.
  EXPECT_EQ(store_.RequestedPaths().size(), 1u);
}

// The single README shows that no particular file is asked for. The returned metadata path may
// then name a file that does not exist, which callers have to handle.
TEST_F(PackageCacheTest, AnyCachedEntryCountsAsInstalled) {
  testutil::WriteFile(Cache() + "/acme/pg/v2.0.0/README", "x");
  auto pkg = EnsureConnectorPackageInstalled(*ec_, "acme/pg:v2.0.0");
  ASSERT_TRUE(pkg.ok()) << common::TextOf(pkg.error());
  EXPECT_TRUE(store_.RequestedPaths().empty());
  EXPECT_FALSE(stdfs::exists(pkg->MetadataPath));
}

TEST_F(PackageCacheTest, UnversionedReferenceIsNeverDownloaded) {
  auto pkg = EnsureConnectorPackageInstalled(*ec_, "acme/pg");
  // The reference parses, since a version is optional there, and its directory is missing; the
  // install step then refuses it for want of a ":".
  ASSERT_FALSE(pkg.ok());
  EXPECT_EQ(common::TextOf(pkg.error()), "--hub-connector should be of the form name:version");
  EXPECT_TRUE(store_.RequestedPaths().empty());
  // With cached versions, the name's directory itself counts as the package.
  testutil::WriteFile(Cache() + "/acme/pg/v1.0.0/x", "x");
  // The same reference now succeeds, because the directory of the name holds the entry "v1.0.0"
  // and so is not empty.
  pkg = EnsureConnectorPackageInstalled(*ec_, "acme/pg");
  ASSERT_TRUE(pkg.ok());
  EXPECT_EQ(pkg->MetadataPath, Cache() + "/acme/pg/.zorvin-connector/connector-metadata.yaml");
}

TEST_F(PackageCacheTest, FailedDownloadsLeaveNothingInstalled) {
  // Status 200 lets the download pass, so the failure comes from the unpack, after the staging
  // directory was made.
  store_.PutRaw("acme", "pg", "v1.0.0", fakes::Reply{200, "this is not gzip", "application/octet-stream"});
  auto pkg = EnsureConnectorPackageInstalled(*ec_, "acme/pg:v1.0.0");
  ASSERT_FALSE(pkg.ok());
  EXPECT_FALSE(stdfs::exists(Cache() + "/acme/pg/v1.0.0"));
  // The next call downloads again.
  store_.Put("acme", "pg", "v1.0.0", {{"a", "1"}});
  pkg = EnsureConnectorPackageInstalled(*ec_, "acme/pg:v1.0.0");
  ASSERT_TRUE(pkg.ok()) << common::TextOf(pkg.error());
  // The failed attempt and the repeated one make two requests: a failure is not remembered.
  EXPECT_EQ(store_.RequestedPaths().size(), 2u);

  pkg = EnsureConnectorPackageInstalled(*ec_, "acme/pg:v9.9.9");
  ASSERT_FALSE(pkg.ok());
  EXPECT_EQ(common::TextOf(pkg.error()), "unable to retrieve connector definition - http status: 404 Not Found");
  EXPECT_FALSE(stdfs::exists(Cache() + "/acme/pg/v9.9.9"));
}

TEST_F(PackageCacheTest, HostileArchivesWriteNothingOutsideTheCache) {
  auto tar = [](std::vector<arc::Entry> entries) {
    auto w = arc::Writer::Create(arc::Format::TarGz);
    for (auto& e : entries) EXPECT_EQ(w->Add(e), nullptr);
    return *w->Finish();
  };
  auto file = [](std::string name) {
    arc::Entry e;
    e.name = std::move(name);
    e.content = "pwned";
    return e;
  };
  auto link = [](std::string name, arc::EntryType t) {
    arc::Entry e;
    e.name = std::move(name);
    e.type = t;
    // The target points outside too, but the expected error is about the member's type, so a link
    // is refused wherever it leads.
    e.linkname = "../../../../outside";
    return e;
  };
  struct Case {
    std::string name;
    std::string archive;
    std::string error;
  };
  // Where "ok" comes first, a good file precedes the bad member, so the cleanup has to remove more
  // than an empty staging directory.
  const std::vector<Case> cases = {
      {"dotdot", tar({file("ok"), file("../../../../outside")}), "refusing to unpack archive with suspicious entry"},
      {"absolute", tar({file("/tmp/outside")}), "refusing to unpack archive with absolute entry"},
      {"backslash dotdot", tar({file("..\\..\\outside")}), "refusing to unpack archive with suspicious entry"},
      {"symlink", tar({file("ok"), link("lnk", arc::EntryType::Symlink)}), "Unknown file type for file lnk"},
      {"hard link", tar({file("ok"), link("hl", arc::EntryType::HardLink)}), "Unknown file type for file hl"},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Each case has its own version, so that anything left by one cannot make the next count as
    // installed.
    std::string version = "v1.0." + std::to_string(n++);
    store_.PutRaw("acme", "evil", version, fakes::Reply{200, c.archive, "application/gzip"});
    auto pkg = EnsureConnectorPackageInstalled(*ec_, "acme/evil:" + version);
    ASSERT_FALSE(pkg.ok()) << c.name;
    EXPECT_THAT(common::TextOf(pkg.error()), HasSubstr(c.error)) << c.name;
  }
  // Looks at the parent of the versions, so a staging directory left beside them would show up as
  // well.
  EXPECT_TRUE(Tree(Cache() + "/acme/evil").empty()) << ::testing::PrintToString(Tree(Cache()));
  EXPECT_FALSE(stdfs::exists(home_.path() + "/outside"));
  // Four ".." from hub-connectors/acme/evil/<staging> lead to the configuration directory, so this
  // is where the first case's file would land.
  EXPECT_FALSE(stdfs::exists(ec_->GlobalConfigDir + "/outside"));
}

// A file holding `data` without a name, read from its start.
class ArchiveFile {
 public:
  explicit ArchiveFile(const std::string& data) : f_(std::tmpfile()) {
    EXPECT_NE(f_, nullptr);
    EXPECT_EQ(std::fwrite(data.data(), 1, data.size(), f_), data.size());
    // The reader uses the descriptor and not the FILE, so bytes still in the stream's buffer would
    // be missing for it. The seek that follows puts the shared offset back to the start.
    EXPECT_EQ(std::fflush(f_), 0);
    EXPECT_EQ(std::fseek(f_, 0, SEEK_SET), 0);
  }
  ~ArchiveFile() { std::fclose(f_); }
  // The descriptor still belongs to `f_`: it is valid only while this object lives, and the caller
  // must not close it.
  int fd() const { return fileno(f_); }

 private:
  FILE* f_;
};

// A gzip-compressed tar whose members are `count` files of `size` zero bytes (a small download
// that unpacks to count * size bytes), after a metadata file.
std::string ZeroBomb(int count, int64_t size) {
  std::string out;
  auto w = tarutil::StreamWriter::Open(
      [&](std::string_view piece) -> Error {
        out.append(piece);
        return nullptr;
      },
      tarutil::HeaderStyle::Minimal, arc::GzipOptions{9, 1, 256 * 1024});
  EXPECT_TRUE(w.ok());
  const std::string meta = "commands: {}\n";
  // The size is given before the content because a tar header stands in front of its data; the
  // bytes written afterwards have to add up to it.
  EXPECT_EQ((*w)->Begin(".zorvin-connector/connector-metadata.yaml", nullptr, static_cast<int64_t>(meta.size())),
            nullptr);
  EXPECT_EQ((*w)->Write(meta), nullptr);
  const std::string block(1 << 20, '\0');
  for (int i = 0; i < count; ++i) {
    EXPECT_EQ((*w)->Begin("data/zeros-" + std::to_string(i), nullptr, size), nullptr);
    // `left` is signed because the last step may take it below zero: for 200 KiB one write of
    // 204800 bytes leaves 204800 - 1048576, which ends the loop. For 32 MiB the loop makes 32 full
    // writes.
    for (int64_t left = size; left > 0; left -= static_cast<int64_t>(block.size())) {
      EXPECT_EQ((*w)->Write(std::string_view(block).substr(0, static_cast<size_t>(std::min<int64_t>(left, block.size())))),
                nullptr);
    }
  }
  // Ends the stream; `out` is a complete archive only after this.
  EXPECT_EQ((*w)->Close(), nullptr);
  return out;
}

TEST_F(PackageCacheTest, APackagePastTheBuildBoundIsRefusedAndLeavesNothing) {
  // The bound is lowered to 1 MiB for the test (a dev build takes it from the environment).
  env_.emplace_back("ZORVIN_VYX_INTERNAL_HUB_PACKAGE_MAX_UNPACKED_SIZE", "1048576");
  // 3 MiB of mixed bytes that are not gzip. With the limit of 1 MiB the download may take 1115136
  // bytes, so it is stopped before the unpack could complain about the format.
  std::string junk(3 << 20, '\0');
  for (size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<char>((i * 2654435761u) >> 13);
  struct Case {
    std::string name;
    std::string archive;
    std::string error;
  };
  // The 24 files hold 100 KiB each, 2400 KiB together: ten fit under 1024 KiB and the eleventh
  // passes it, so the count has to run across members.
  const std::vector<Case> cases = {
      // 32 MiB of zeros in one file: about 32 KB to download.
      {"one file", ZeroBomb(1, 32 << 20), "unable to unpack connector package: archive unpacks to more than 1048576 bytes"},
      // Files that fit one by one and not together.
      {"many files", ZeroBomb(24, 100 << 10),
       "unable to unpack connector package: archive unpacks to more than 1048576 bytes"},
      // A download that cannot unpack within the bound is not taken whole.
      {"large download", junk, "connector package download is larger than"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.name != "large download") {
      // Far below the limit for downloads, so these cases can fail only through the limit on the
      // unpacked size.
      EXPECT_LT(c.archive.size(), 200u << 10) << "a small download";
    }
    std::string version = "v2.0." + std::to_string(n++);
    store_.PutRaw("acme", "bomb", version, fakes::Reply{200, c.archive, "application/gzip"});
    auto pkg = EnsureConnectorPackageInstalled(*ec_, "acme/bomb:" + version);
    ASSERT_FALSE(pkg.ok());
    EXPECT_THAT(common::TextOf(pkg.error()), HasSubstr(c.error));
    // Both limits, on the download and on the unpacked size, must be recognisable by the same
    // error.
    EXPECT_TRUE(common::Is(pkg.error(), ErrPackageTooLarge));
  }
  // No package, staging directory or download is left in the cache.
  EXPECT_TRUE(Tree(Cache() + "/acme/bomb").empty()) << ::testing::PrintToString(Tree(Cache()));

  // A package within the bound is installed whole.
  store_.PutRaw("acme", "bomb", "v3.0.0", fakes::Reply{200, ZeroBomb(3, 200 << 10), "application/gzip"});
  auto pkg = EnsureConnectorPackageInstalled(*ec_, "acme/bomb:v3.0.0");
  ASSERT_TRUE(pkg.ok()) << common::TextOf(pkg.error());
  EXPECT_EQ(stdfs::file_size(pkg->Dir + "/data/zeros-2"), 200u << 10);
  // The seven entries are the version directory, the metadata directory and its file, the data
  // directory and its three files.
  EXPECT_EQ(Tree(Cache() + "/acme/bomb").size(), 7u) << ::testing::PrintToString(Tree(Cache()));
}

TEST_F(PackageCacheTest, AStoreIntoACompleteCopyKeepsThatCopy) {
  // The loser of a race between two processes finds the directory already filled.
  std::string dir = Cache() + "/acme/pg/v1.0.0";
  ArchiveFile first(fakes::PackageStore::MakePackage({{"a", "first"}}));
  ArchiveFile second(fakes::PackageStore::MakePackage({{"a", "second"}}));
  ASSERT_EQ(storePackageDefinition(dir, first.fd(), 1 << 20, *ec_), nullptr);
  // Called directly, because EnsureConnectorPackageInstalled would stop at the filled directory.
  // The commit finds the place taken, and that counts as success.
  ASSERT_EQ(storePackageDefinition(dir, second.fd(), 1 << 20, *ec_), nullptr);
  EXPECT_EQ(testutil::ReadFile(dir + "/a"), "first");
  // The second copy's staging directory must be gone too, not only kept out of the final place.
  EXPECT_EQ(Tree(Cache() + "/acme/pg"), (std::vector<std::string>{"v1.0.0", "v1.0.0/a"}));
}

TEST_F(PackageCacheTest, AKilledUnpacksStagingDirectoryIsRemovedByTheNextRun) {
  const std::string parent = Cache() + "/acme/pg";
  // A package of a small file, then a large one that cannot be read from a compressed stream cut
  // short: the unpack has written the first and waits for the rest of the second.
  std::string noise(2 << 20, '\0');
  // Mixed bytes hardly compress, so "big" makes up nearly the whole archive and a cut at half its
  // length falls inside that file.
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 2654435761u) >> 13);
  const std::string archive = fakes::PackageStore::MakePackage({{"a", "first"}, {"big", noise}});
  int feed[2];
  ASSERT_EQ(pipe(feed), 0);
  pid_t pid = fork();
  if (pid == 0) {
    // Leaves the parent with the only write end, so the pipe ends when the parent closes its copy
    // or dies.
    close(feed[1]);
    storePackageDefinition(parent + "/v1.0.0", feed[0], 64 << 20, *ec_);
    // Leaves without running destructors or exit handlers: the child has copies of the fixture's
    // objects, and the test directory is the parent's to remove.
    _exit(0);
  }
  close(feed[0]);
  // Half of the archive is sent and the pipe stays open, so the child waits for more instead of
  // seeing an end of input.
  ASSERT_EQ(write(feed[1], archive.data(), archive.size() / 2), static_cast<ssize_t>(archive.size() / 2));
  // Killed once the first file is complete in its staging directory and the second begun (the
  // unpack then waits for the rest of the archive).
  std::string staging;
  EXPECT_TRUE(testutil::Eventually([&] {
    for (const auto& name : testutil::NamesIn(parent)) {
      std::error_code ec;
      // The size 5 is that of "first", so "a" is complete. When the file is missing, file_size
      // reports an error value that is not 5.
      if (stdfs::file_size(parent + "/" + name + "/a", ec) == 5 && stdfs::exists(parent + "/" + name + "/big", ec)) {
        staging = parent + "/" + name;
      }
    }
    // waitpid gives 0 while the child runs; any other result means it ended early, and polling on
    // would only use up the time limit.
    return !staging.empty() || waitpid(pid, nullptr, WNOHANG) != 0;
  }));
  ASSERT_FALSE(staging.empty()) << "the unpack ended before the whole package came";
  // SIGKILL cannot be caught, so no cleanup of the child's own can run.
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  // Closed only after the kill: an earlier end of input would let the child fail in the ordinary
  // way and remove its staging directory itself.
  close(feed[1]);
  // The staging name is chosen at run time, so the expected list is built from the one found. It
  // confirms that there is something for the next run to remove.
  ASSERT_EQ(Tree(parent), (std::vector<std::string>{stdfs::path(staging).filename().string(),
                                                    stdfs::path(staging).filename().string() + "/.vyx-staging",
                                                    stdfs::path(staging).filename().string() + "/a",
                                                    stdfs::path(staging).filename().string() + "/big"}));
  // The user's own directory beside it, named like a staging directory, is no business of the store.
  testutil::WriteFile(parent + "/.notes.partial-1-backup/keep", "user's");

  // The next run that stores a version of the package removes it.
  store_.Put("acme", "pg", "v1.1.0", {{"b", "second"}});
  // Asks for another version than the killed one, so the leftover has to be found among its
  // siblings and not by its version.
  auto pkg = EnsureConnectorPackageInstalled(*ec_, "acme/pg:v1.1.0");
  ASSERT_TRUE(pkg.ok()) << common::TextOf(pkg.error());
  // The staging directory is gone, while the user's directory stays with its file: a similar name
  // alone is no ground for removal.
  EXPECT_EQ(Tree(parent), (std::vector<std::string>{".notes.partial-1-backup", ".notes.partial-1-backup/keep",
                                                    "v1.1.0", "v1.1.0/b"}));
}

TEST_F(PackageCacheTest, DockerIgnore) {
  auto missing = GetDockerIgnore(ec_->GlobalConfigDir, "acme/pg:v1.0.0");
  ASSERT_FALSE(missing.ok());
  // The error is wrapped once more, as a caller might do, to show that the check looks through the
  // chain.
  EXPECT_TRUE(IsNotExist(common::Errorf("error reading buildignore: {}", missing.error())));

  testutil::WriteFile(Cache() + "/acme/pg/v1.0.0/.zorvin-connector/.dockerignore", "node_modules\n");
  auto got = GetDockerIgnore(ec_->GlobalConfigDir, "acme/pg:v1.0.0");
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, "node_modules\n");

  testutil::WriteFile(Cache() + "/acme/pg/.zorvin-connector/.dockerignore", "unversioned\n");
  // Without a version the file is looked up directly under the connector's name.
  got = GetDockerIgnore(ec_->GlobalConfigDir, "acme/pg");
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, "unversioned\n");

  auto bad = GetDockerIgnore(ec_->GlobalConfigDir, "acme/pg:latest");
  ASSERT_FALSE(bad.ok());
  EXPECT_THAT(common::TextOf(bad.error()), ::testing::StartsWith("unable to parse semver latest: "));
  // A malformed reference must stay distinct from a missing file, or a caller that tolerates the
  // latter would pass over it.
  EXPECT_FALSE(IsNotExist(bad.error()));
}

}  // namespace
}  // namespace vyx::pkg::connector
