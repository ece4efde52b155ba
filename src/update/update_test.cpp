#include "update/update.h"

#include "update/check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "common/interror/interror.h"
#include "testutil/testutil.h"

namespace vyx::update {
namespace {

using testutil::ReadFile;
using testutil::TempDir;
using testutil::WriteFile;

// The operating system's files, with chosen operations failing: an entry "rename:<from>" or
// "remove:<path>" or "create:<path>" or "replace:<path>" makes that call fail with its code.
class FlakyFiles final : public Files {
 public:
  // Keyed by operation and path as injected() receives them; a rename is keyed by its source only.
  // "read:<path>" works as well.
  std::map<std::string, std::errc> fail;
  // Every key in call order, including calls that were made to fail.
  std::vector<std::string> calls;

  Result<std::string> ReadFile(const std::string& path) override {
    if (auto e = injected("read:" + path)) return e;
    return OsFiles().ReadFile(path);
  }
  Error ReplaceFile(const std::string& path, std::string_view content, unsigned mode) override {
    if (auto e = injected("replace:" + path)) return e;
    return OsFiles().ReplaceFile(path, content, mode);
  }
  // Only the opening can be made to fail. The sink handed back is the real one, so its writes and
  // its close are neither logged nor injected.
  Result<std::unique_ptr<FileSink>> Create(const std::string& path, unsigned mode) override {
    if (auto e = injected("create:" + path)) return e;
    return OsFiles().Create(path, mode);
  }
  Error Rename(const std::string& from, const std::string& to) override {
    if (auto e = injected("rename:" + from)) return e;
    return OsFiles().Rename(from, to);
  }
  Error Remove(const std::string& path) override {
    if (auto e = injected("remove:" + path)) return e;
    return OsFiles().Remove(path);
  }

 private:
  Error injected(const std::string& key) {
    // Logged before the lookup, so a failed attempt shows up in calls too.
    calls.push_back(key);
    auto it = fail.find(key);
    if (it == fail.end()) return nullptr;
    // The key takes the place of the path, so a failure reads "injected rename:<from>: <reason>".
    // Tests match on that prefix, and the code inside is what IsPermissionDenied looks at.
    return MakeFileError("injected", key, std::make_error_code(it->second));
  }
};

// Answers from a table of URLs; anything else is a 404 page.
class TableFetcher final : public Fetcher {
 public:
  struct Answer {
    long status = 200;
    std::string body;
    std::optional<uint64_t> length;  // announced length; the body's own when unset
    bool cut = false;                // the transport fails after the body
  };
  std::map<std::string, Answer> answers;
  std::vector<std::string> asked;

  Result<Response> Get(const std::string& url) override {
    asked.push_back(url);
    // A copy, so the answer does not depend on the table staying unchanged during the call.
    const Answer a = find(url);
    // For a whole answer a cut means that no answer came at all, whatever status and body the
    // table holds.
    if (a.cut) return common::New("connection reset by peer");
    return Response{a.status, a.body, a.length ? a.length : std::optional<uint64_t>(a.body.size())};
  }
  Result<Response> Stream(const std::string& url, const Sink& sink) override {
    asked.push_back(url);
    const Answer a = find(url);
    // Two pieces, so that the receiver sees a body in parts; an empty body gives none.
    const size_t half = a.body.size() / 2;
    // The 20 bytes of kElf arrive as 10 and 10. A body of one byte has an empty first half, which
    // is skipped, so the sink never sees an empty piece.
    for (std::string_view piece : {std::string_view(a.body).substr(0, half), std::string_view(a.body).substr(half)}) {
      if (piece.empty()) continue;
      if (Error err = sink(piece)) return err;
    }
    // Comes after the pieces were delivered, so the receiver has already written them when the
    // transfer fails.
    if (a.cut) return common::New("transfer closed with outstanding read data remaining");
    return Response{a.status, "", a.length ? a.length : std::optional<uint64_t>(a.body.size())};
  }

 private:
  Answer find(const std::string& url) const {
    auto it = answers.find(url);
    if (it != answers.end()) return it->second;
    // The page has a body on purpose: a streaming caller receives bytes before it gets to see the
    // status.
    return Answer{404, "<html><body>Not Found</body></html>", std::nullopt, false};
  }
};

// The literal is split because a hex escape runs on as long as hex digits follow, and E is one.
// With the 16 bytes of text the whole is 20 bytes long.
const std::string kElf = std::string("\x7f" "ELF", 4) + "new release body";
// It differs from kElf after the magic, so a content check tells which of the two files sits at
// the path.
const std::string kOldExe = std::string("\x7f" "ELF", 4) + "running tool";

std::string Assetname() { return fmt::format("cli-vyx-{}-{}{}", kAssetOS, kAssetArch, kExeSuffix); }

class ApplyUpdateTest : public ::testing::Test {
 protected:
  // Each test starts with an old executable in place and one good release in the table. The answer
  // announces no length of its own, so the fetcher gives the body's size and the completeness
  // check passes.
  void SetUp() override {
    dir = tmp.path();
    exe = dir + "/vyx";
    WriteFile(exe, kOldExe);
    store.base = "https://releases.test/vyx/cli/v1";
    store.fetcher = &fetcher;
    fetcher.answers[store.base + "/2099.01.01/" + Assetname()] = {200, kElf, std::nullopt, false};
  }
  // Reads exe at the time of the call, so a test can point it at another directory first.
  Error Apply(std::string_view target = "2099.01.01") { return ApplyUpdate(target, files, store, exe); }
  bool Exists(const std::string& p) { return std::filesystem::exists(p); }

  TempDir tmp;
  std::string dir, exe;
  FlakyFiles files;
  TableFetcher fetcher;
  Store store;
};

TEST_F(ApplyUpdateTest, ReplacesTheExecutableAndCleansUp) {
  ASSERT_EQ(Apply(), nullptr);
  EXPECT_EQ(ReadFile(exe), kElf);
  EXPECT_FALSE(Exists(dir + "/.vyx.new"));
  EXPECT_FALSE(Exists(dir + "/.vyx.old"));
  struct stat st {};
  ASSERT_EQ(stat(exe.c_str(), &st), 0);
  // The mode comes from the downloaded file, since a rename carries the file's own mode along; the
  // old executable's mode plays no part.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_EQ(fetcher.asked, std::vector<std::string>{store.base + "/2099.01.01/" + Assetname()});
  // The order of the steps: leftover removed, running file moved aside, new one moved in, old removed.
  std::vector<std::string> steps;
  // The creation belongs to the download; what is compared here is the swap that follows. The
  // first removal finds no file, and its error is ignored.
  for (const auto& c : files.calls) {
    if (!c.starts_with("create:")) steps.push_back(c);
  }
  EXPECT_EQ(steps, (std::vector<std::string>{"remove:" + dir + "/.vyx.old", "rename:" + exe,
                                              "rename:" + dir + "/.vyx.new", "remove:" + dir + "/.vyx.old"}));
}

TEST_F(ApplyUpdateTest, ReplacesALeftoverOldFile) {
  WriteFile(dir + "/.vyx.old", "stale");
  // Longer than the 20 new bytes, so a file that was not emptied on opening would show a stale
  // tail. The 0600 below shows in the same way whether the mode is set on a file that already
  // exists.
  WriteFile(dir + "/.vyx.new", "stale partial download that is longer than the new one");
  chmod((dir + "/.vyx.new").c_str(), 0600);
  ASSERT_EQ(Apply(), nullptr);
  EXPECT_EQ(ReadFile(exe), kElf);
  EXPECT_FALSE(Exists(dir + "/.vyx.old"));
  struct stat st {};
  ASSERT_EQ(stat(exe.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u) << "the installed file is executable";
}

TEST_F(ApplyUpdateTest, BadDownloadsLeaveTheRunningExecutableAlone) {
  const std::string url = store.base + "/2099.01.01/" + Assetname();
  struct Case {
    const char* name;
    TableFetcher::Answer answer;
    const char* text;
    bool network;
    bool partial_kept;  // a cut transfer leaves its partial file; refused and missing ones leave none
  } cases[] = {
      {"not found", {404, "<html>Not Found</html>", std::nullopt, false},
       "download asset: could not find the release asset", false, false},
      {"server error page", {500, "<html>oops</html>", std::nullopt, false},
       "download asset: could not find the release asset", false, false},
      {"html with status 200", {200, "<!DOCTYPE html><html></html>", std::nullopt, false},
       "download asset: the release asset is not a linux executable", false, false},
      {"empty", {200, "", std::nullopt, false}, "download asset: the release asset is empty", false, false},
      {"shorter than announced", {200, kElf, kElf.size() + 10, false},
       "download asset: saving downloaded file: incomplete download: 20 of 30 bytes", false, false},
      {"transport cut", {200, kElf, std::nullopt, true},
       "download asset: downloading asset: transfer closed with outstanding read data remaining", true, true},
  };
  // The cases share one directory, which works because none of them may touch the executable. In
  // the HTML case the length matches, so the first four bytes, "<!DO", are what gives it away. In
  // the short case 20 bytes arrive and 30 are announced.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fetcher.answers[url] = c.answer;
    Error err = Apply();
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(common::TextOf(err), c.text);
    EXPECT_EQ(common::interror::Ops(err).front(), "update.ApplyUpdate");
    // Only a failure of the transport counts as a network error; an answer with the wrong status
    // or content does not.
    EXPECT_EQ(common::interror::GetKind(err) == common::interror::Kind::Network, c.network);
    EXPECT_EQ(ReadFile(exe), kOldExe);
    EXPECT_FALSE(Exists(dir + "/.vyx.old"));
    // After a cut transfer neither Discard nor Finish runs, so nothing removes the partial file.
    // The other cases go through one of the two, or never create a file because no bytes came.
    EXPECT_EQ(Exists(dir + "/.vyx.new"), c.partial_kept);
    // Keeps the partial file of one case from being taken for a result of the next.
    std::filesystem::remove(dir + "/.vyx.new");
  }
  // A missing release makes no file at all.
  std::filesystem::remove(dir + "/.vyx.new");
  // Without an entry the fetcher sends its own 404 page. Its pieces reach the writer before the
  // status is known, so the check below also covers a file that was begun and then discarded.
  fetcher.answers.erase(url);
  EXPECT_EQ(common::TextOf(Apply()), "download asset: could not find the release asset");
  EXPECT_FALSE(Exists(dir + "/.vyx.new"));
}

TEST_F(ApplyUpdateTest, UsesTheVersionTextUnchangedInTheAddress) {
  fetcher.answers[store.base + "/2023.11.20/" + Assetname()] = {200, kElf, std::nullopt, false};
  ASSERT_EQ(Apply("2023.11.20"), nullptr);
  EXPECT_EQ(fetcher.asked.back(), store.base + "/2023.11.20/" + Assetname());
}

TEST_F(ApplyUpdateTest, FailuresOfEachFileStep) {
  // Failure keys must match the paths ApplyUpdate builds from the directory and the executable's
  // name: a dot, the name, then .new or .old.
  const std::string new_path = dir + "/.vyx.new", old_path = dir + "/.vyx.old";
  struct Case {
    const char* name;
    std::map<std::string, std::errc> fail;
    // nullptr means that the update has to succeed in spite of the injected failure, as it does
    // when only the old file cannot be removed.
    const char* text_prefix;
    bool exe_is_new;   // after the call, the executable holds the new release
    bool new_remains;  // the downloaded file is still there
    bool old_remains;
  } cases[] = {
      {"create new file", {{"create:" + new_path, std::errc::read_only_file_system}},
       "download asset: creating new binary file: injected", false, false, false},
      {"removals of the old file fail", {{"remove:" + old_path, std::errc::permission_denied}}, nullptr,
       true, false, true},
      {"exe to old", {{"rename:" + exe, std::errc::permission_denied}}, "rename exe to old: injected", false,
       true, false},
      {"new to exe, put back", {{"rename:" + new_path, std::errc::io_error}}, "rename new to exe: injected rename:",
       false, true, false},
      {"new to exe and back both fail",
       {{"rename:" + new_path, std::errc::io_error}, {"rename:" + old_path, std::errc::io_error}},
       "rename old to exe: inconsistent state, re-install cli: injected rename:" , false, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A directory for each case, because some cases leave files behind or lose the executable,
    // which would spoil the next one.
    TempDir fresh;
    dir = fresh.path();
    exe = dir + "/vyx";
    WriteFile(exe, kOldExe);
    // The case's paths were made for the fixture's directory; move them to this one.
    files.fail.clear();
    for (const auto& [k, v] : c.fail) {
      std::string key = k;
      // Each key holds the fixture's directory once; only that part is exchanged, and the
      // operation and file name stay. A key without it would make replace throw, as find would
      // give npos.
      key.replace(key.find(tmp.path()), tmp.path().size(), dir);
      files.fail[key] = v;
    }
    Error err = Apply();
    if (c.text_prefix == nullptr) {
      EXPECT_EQ(err, nullptr) << common::TextOf(err);
    } else {
      ASSERT_NE(err, nullptr);
      EXPECT_TRUE(common::TextOf(err).starts_with(c.text_prefix)) << common::TextOf(err);
    }
    // The executable is missing only when moving the new file in and moving the old one back both
    // failed. Its content must then still exist as .vyx.old.
    if (Exists(exe)) {
      EXPECT_EQ(ReadFile(exe), c.exe_is_new ? kElf : kOldExe);
    } else {
      EXPECT_TRUE(c.old_remains) << "the executable is gone";
    }
    // The download remains whenever a rename failed, since ApplyUpdate does not remove it; the
    // next run empties and reuses it.
    EXPECT_EQ(Exists(dir + "/.vyx.new"), c.new_remains);
    EXPECT_EQ(Exists(dir + "/.vyx.old"), c.old_remains);
  }
}

TEST_F(ApplyUpdateTest, PermissionProblemsStayRecognisable) {
  // The code has to be found through the wrapping that ApplyUpdate adds. Each failed run leaves
  // its download behind and the next one overwrites it, so the three calls can share a directory.
  files.fail["rename:" + exe] = std::errc::permission_denied;
  EXPECT_TRUE(IsPermissionDenied(Apply()));
  files.fail["rename:" + exe] = std::errc::operation_not_permitted;
  EXPECT_TRUE(IsPermissionDenied(Apply()));
  files.fail["rename:" + exe] = std::errc::io_error;
  EXPECT_FALSE(IsPermissionDenied(Apply()));
}

TEST_F(ApplyUpdateTest, ExecutablePathNotFound) {
  // The path's error is returned before any address is built, so the fetcher's log stays empty.
  Error err = ApplyUpdate("2099.01.01", files, store, Result<std::string>(common::New("no /proc")));
  EXPECT_EQ(common::TextOf(err), "find executable: no /proc");
  EXPECT_TRUE(fetcher.asked.empty());
}

class StateFileTest : public ::testing::Test {
 protected:
  TempDir tmp;
  // Built from tmp, so it has to be declared after it: members are initialised in the order of
  // declaration.
  std::string path = tmp.file("last_update_check_at");
  FlakyFiles files;
  // A fixed time in whole seconds, so that a stamp written and read back is exactly equal and the
  // limits below can be tested to the second.
  Clock::time_point now = *ParseCheckTime("Tue, 15 Dec 2026 05:16:45 UTC");
};

TEST_F(StateFileTest, ShouldRunCheck) {
  using std::chrono::seconds;
  EXPECT_TRUE(ShouldRunCheck(path, files, now)) << "missing";
  WriteFile(path, "not a time");
  EXPECT_TRUE(ShouldRunCheck(path, files, now)) << "unparsable";
  // The interval is two hours, 7200 seconds, and the comparison is >=: 7199 seconds is still
  // fresh, 7200 is due.
  WriteFile(path, FormatCheckTime(now - seconds(7199)));
  EXPECT_FALSE(ShouldRunCheck(path, files, now)) << "fresh";
  WriteFile(path, FormatCheckTime(now - seconds(7200)));
  EXPECT_TRUE(ShouldRunCheck(path, files, now)) << "exactly two hours";
  WriteFile(path, FormatCheckTime(now - seconds(86400)));
  EXPECT_TRUE(ShouldRunCheck(path, files, now)) << "stale";
  WriteFile(path, FormatCheckTime(now));
  EXPECT_FALSE(ShouldRunCheck(path, files, now));
  // The file holds a fresh stamp at this point, so only the failed read can make the check due.
  files.fail["read:" + path] = std::errc::permission_denied;
  EXPECT_TRUE(ShouldRunCheck(path, files, now)) << "unreadable";
}

TEST_F(StateFileTest, WriteTimeToFile) {
  ASSERT_EQ(WriteTimeToFile(path, now, files), nullptr);
  EXPECT_EQ(ReadFile(path), "Tue, 15 Dec 2026 05:16:45 UTC");
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // An existing file keeps its mode and loses its old content.
  chmod(path.c_str(), 0600);
  // An hour later than the first stamp, so that a write that changed nothing would be noticed.
  ASSERT_EQ(WriteTimeToFile(path, now + std::chrono::hours(1), files), nullptr);
  EXPECT_EQ(ReadFile(path), "Tue, 15 Dec 2026 06:16:45 UTC");
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Fails before the real file is touched, which is why the stamp from the second write is still
  // expected at the end.
  files.fail["replace:" + path] = std::errc::no_space_on_device;
  Error err = WriteTimeToFile(path, now, files);
  EXPECT_TRUE(common::TextOf(err).starts_with("failed writing current time to file: injected")) << common::TextOf(err);
  EXPECT_EQ(common::interror::Ops(err).front(), "update.writeTimeToFile");
  EXPECT_EQ(ReadFile(path), "Tue, 15 Dec 2026 06:16:45 UTC");
}

TEST(HasUpdate, ComparesWithTheStoreAndStampsTheCheck) {
  // The pairs are compared in both directions. A fourth part makes a version newer than the same
  // date without one, an older or equal store version is no update, and a running "dev" is never
  // offered one.
  struct Case {
    const char* running;
    const char* latest;
    bool newer;
  } cases[] = {
      {"2024.05.23", "2024.05.23.1", true},  {"2024.05.23.1", "2024.05.23", false},
      {"2024.05.23", "2024.05.23", false},   {"2024.05.23", "2024.05.24", true},
      {"2024.05.23", "2023.12.31", false},   {"2024.05.23.2", "2024.05.23.1", false},
      {"dev", "2099.01.01", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.running) + " vs " + c.latest);
    TempDir tmp;
    FlakyFiles files;
    TableFetcher fetcher;
    Store store{"https://releases.test/vyx/cli/v1", &fetcher};
    // Doubled braces are fmt's way to write one: the result is {"latest":"2024.05.24"} for that
    // case.
    fetcher.answers[ManifestURL(store)] = {200, fmt::format(R"({{"latest":"{}"}})", c.latest), std::nullopt, false};
    std::ostringstream err;
    // Stamps hold whole seconds. With a start at 10.7 s, a stamp taken at 10.8 s reads back as 10
    // and would seem to lie before the start if that were not floored too.
    const auto before = std::chrono::floor<std::chrono::seconds>(Clock::now());
    auto got = HasUpdate(version::FromText(c.running), tmp.file("last_update_check_at"), files, store, err);
    ASSERT_TRUE(got.ok()) << common::TextOf(got.error());
    EXPECT_EQ(got->newer, c.newer);
    // The store's version is reported even when it is not newer.
    EXPECT_EQ(got->latest.CalVer, c.latest);
    EXPECT_EQ(err.str(), "");
    auto stamp = ParseCheckTime(ReadFile(tmp.file("last_update_check_at")));
    ASSERT_TRUE(stamp.has_value());
    EXPECT_GE(*stamp, before);
    EXPECT_LE(*stamp, Clock::now());
  }
}

TEST(HasUpdate, FailedChecksStillStampAndSayWhy) {
  const std::string manifest = "https://releases.test/vyx/cli/v1/latest.json";
  struct Case {
    const char* name;
    TableFetcher::Answer answer;
    const char* text;  // prefix of the error text
  } cases[] = {
      {"html error page", {502, "<html>Bad Gateway</html>", std::nullopt, false},
       "get latest version: decoding update check response: "},
      {"no latest", {200, R"({"versions":[]})", std::nullopt, false},
       "get latest version: expected version info not found at https://releases.test/vyx/cli/v1/latest.json"},
      {"not a calendar version", {200, R"({"latest":"1.2"})", std::nullopt, false},
       "get latest version: unable to parse version 1.2. should be of the form"},
      {"transport", {200, "", std::nullopt, true}, "get latest version: update check request: connection reset"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    FlakyFiles files;
    TableFetcher fetcher;
    Store store{"https://releases.test/vyx/cli/v1", &fetcher};
    fetcher.answers[manifest] = c.answer;
    std::ostringstream err;
    auto got = HasUpdate(version::FromText("2024.05.23"), tmp.file("last_update_check_at"), files, store, err);
    ASSERT_FALSE(got.ok());
    EXPECT_TRUE(common::TextOf(got.error()).starts_with(c.text)) << common::TextOf(got.error());
    // A failed check is stamped as well, so it counts as done when the next one is decided.
    EXPECT_TRUE(ParseCheckTime(ReadFile(tmp.file("last_update_check_at"))).has_value());
  }
}

TEST(HasUpdate, AFailedStampWriteIsOnlyReported) {
  TempDir tmp;
  FlakyFiles files;
  TableFetcher fetcher;
  Store store{"https://releases.test/vyx/cli/v1", &fetcher};
  fetcher.answers[ManifestURL(store)] = {200, R"({"latest":"2099.01.01"})", std::nullopt, false};
  const std::string path = tmp.file("last_update_check_at");
  // Only the write of the stamp fails here; the store still answers, so the result has to come
  // back as usual.
  files.fail["replace:" + path] = std::errc::read_only_file_system;
  std::ostringstream err;
  auto got = HasUpdate(version::FromText("2024.05.23"), path, files, store, err);
  ASSERT_TRUE(got.ok());
  EXPECT_TRUE(got->newer);
  // The whole text is compared, including the two spaces after "time:" and the line end.
  EXPECT_EQ(err.str(),
            "failed writing last update check time:  failed writing current time to file: injected replace:" + path +
                ": " + std::make_error_code(std::errc::read_only_file_system).message() + "\n");

  // No path: no stamp, nothing reported.
  err.str("");
  // The run above has logged its own attempt to write the stamp; emptied so that the log shows
  // this run alone.
  files.calls.clear();
  ASSERT_TRUE(HasUpdate(version::FromText("2024.05.23"), "", files, store, err).ok());
  EXPECT_EQ(err.str(), "");
  EXPECT_TRUE(files.calls.empty());
}

TEST(ReleaseStore, AddressesAndManifest) {
  // No fetcher is needed, since the addresses are built from the base alone.
  Store store{"https://releases.test/vyx/cli/v1", nullptr};
  EXPECT_EQ(ManifestURL(store), "https://releases.test/vyx/cli/v1/latest.json");
  EXPECT_EQ(BuildAssetURL(store, "2024.05.23.1"),
            "https://releases.test/vyx/cli/v1/2024.05.23.1/cli-vyx-" + std::string(kAssetOS) + "-" +
                std::string(kAssetArch) + std::string(kExeSuffix));

  const std::string url = ManifestURL(store);
  struct Case {
    const char* body;
    const char* want;  // the version text, or the error text
    bool ok;
  } cases[] = {
      {R"({"latest":"2099.01.01"})", "2099.01.01", true},
      {R"({"latest":"2099.01.01","notes":[1,2]} trailing bytes)", "2099.01.01", true},
      {R"(  {"other":1, "latest":"x"})", "x", true},
      {R"({"other":1})", "expected version info not found at https://releases.test/vyx/cli/v1/latest.json", false},
      {R"({"latest":null})", "expected version info not found at https://releases.test/vyx/cli/v1/latest.json",
       false},
      {"null", "expected version info not found at https://releases.test/vyx/cli/v1/latest.json", false},
  };
  // Bytes after the first JSON value are ignored, unknown keys do not matter, and the version text
  // is not checked at this stage: "x" comes back as it is. A missing "latest", a null one and a
  // bare null give the same error.
  for (const auto& c : cases) {
    auto got = LatestFromManifest(c.body, url);
    ASSERT_EQ(got.ok(), c.ok) << c.body;
    EXPECT_EQ(c.ok ? *got : common::TextOf(got.error()), c.want) << c.body;
  }
  // The texts fail in different ways, two of them as valid JSON of the wrong type and the others
  // in the JSON reader, but share one prefix. An empty body counts as a decoding error, unlike a
  // bare null.
  for (const char* body : {"<html>502 Bad Gateway</html>", "", R"({"latest":20990101})", "[1]", R"({"latest":)"}) {
    auto got = LatestFromManifest(body, url);
    ASSERT_FALSE(got.ok()) << body;
    EXPECT_TRUE(common::TextOf(got.error()).starts_with("decoding update check response: ")) << body;
  }
}

TEST(ReleaseStore, OnlyHttpsUnlessAllowed) {
  EXPECT_EQ(CheckStoreAddress("https://releases.test/vyx", false), nullptr);
  EXPECT_NE(CheckStoreAddress("http://releases.test/vyx", false), nullptr);
  EXPECT_NE(CheckStoreAddress("file:///tmp/vyx", false), nullptr);
  EXPECT_EQ(CheckStoreAddress("http://127.0.0.1:4000/vyx", true), nullptr);
  // allow_http adds plain http and nothing else, even for a loopback address.
  EXPECT_NE(CheckStoreAddress("ftp://127.0.0.1/vyx", true), nullptr);
}

}  // namespace
}  // namespace vyx::update
