/*
 * Tests development mode against a real project directory and real file watching, while builds,
 * link updates and telemetry events are fakes that write what they are asked to do into a shared
 * log. A test writes links and manifests, runs the first pass or starts the change loop on a
 * thread, edits files and then waits for log entries instead of sleeping. Further tests cover the
 * context hash, the crash and signal paths, and the real supergraph service against a fake control
 * plane.
 */
#include "commands/dev/dev.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <future>
#include <sstream>
#include <thread>

#include "commands/dev/initialise.h"
#include "commands/dev/watch.h"
#include "common/base/hex.h"
#include "commands/dev/services.h"
#include "common/httpc.h"
#include "fakes/control_plane.h"
#include "gql/http_client.h"
#include "pkg/tarutil/tarutil.h"
#include "platform/hash/hash.h"
#include "pkg/metadata/project.h"
#include "testutil/testutil.h"

namespace vyx::commands::dev {
namespace {

using std::chrono::milliseconds;
using testing::HasSubstr;
using testutil::TempDir;
using testutil::WriteFile;

constexpr auto kPatience = std::chrono::seconds(20);  // a bound for what must happen

// What the fake services saw, with a way to wait for it.
struct Calls {
  // Guards the log, the tables and the markers, and the settings that tests change while
  // development mode's threads run.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> log;  // "cloud db@app", "link db@app url", "supergraph {...}"
  std::vector<ManifestRefTable> tables;
  std::vector<std::string> markers;  // the project's marker.zqm at each supergraph build
  // Settings of the fakes, read by development mode's threads.
  std::string marker_path;
  // Makes the supergraph build fail after it has been logged, so a failed build still counts as a
  // "supergraph" entry.
  bool fail_supergraph = false;
  // Called by each supergraph build when set. A test uses it to hold a build open while it changes
  // files.
  std::function<void()> build_gate;
  Error watch_result;

  void add(std::string entry) {
    std::lock_guard lock(mu);
    log.push_back(std::move(entry));
    cv.notify_all();
  }
  // Takes the lock itself, so it must not be called by a thread that already holds `mu`: the mutex
  // is not recursive. Code under the lock uses count_locked.
  int count(const std::string& prefix) {
    std::lock_guard lock(mu);
    return count_locked(prefix);
  }
  // Matching is by prefix, so "cloud db@app" also counts "cloud db@app with pkg", and "cloud "
  // counts the cloud builds of all connectors. An entry that begins like another needs a longer
  // prefix to be told apart.
  int count_locked(const std::string& prefix) {
    int n = 0;
    for (const auto& e : log) n += e.starts_with(prefix);
    return n;
  }
  // Returns as soon as at least `want` entries exist, or false after kPatience. It does not show
  // that there are no more than that, which is why tests check exact counts separately.
  bool wait_count(const std::string& prefix, int want) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, kPatience, [&] { return count_locked(prefix) >= want; });
  }
  // Looks through the markers of all builds so far, so a build that has already been overtaken by
  // a later one still satisfies the wait.
  bool wait_marker(const std::string& marker) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, kPatience,
                       [&] { return std::find(markers.begin(), markers.end(), marker) != markers.end(); });
  }
};

// Gives "-" when there is no result, no URL or no literal value, so that a link refreshed without
// a build has a readable log entry such as "link plain@app -".
std::string url_of(const std::shared_ptr<const BuildResult>& b) {
  if (!b || !b->BuildURL || !b->BuildURL->SingleURL) return "-";
  return b->BuildURL->SingleURL->Val.Value ? b->BuildURL->SingleURL->Val.Value->Val : "-";
}

// The URL sits four layers deep: the text in a source-info wrapper, that in an environment value,
// that in another wrapper, and that in the SingleURL field. url_of unwraps the same layers.
BuildResult result_with_url(const std::string& url) {
  BuildResult r;
  common::metadata::DataConnectorURLV1 u;
  common::metadata::EnvironmentValue v;
  pkg::types::SrcInfo<std::string> text;
  text.Val = url;
  v.Value = text;
  pkg::types::SrcInfo<common::metadata::EnvironmentValue> single;
  single.Val = v;
  u.SingleURL = single;
  r.BuildURL = u;
  return r;
}

// A project with links of every kind, and the services as fakes that record their calls.
class DevTest : public ::testing::Test {
 public:
  // The project files are written first because the configuration is parsed from them. The context
  // is filled next, since the run record takes its logger, project loader and run context from it.
  // The fakes come last, and each that records holds `calls` by shared pointer, so a detached task
  // may still log after the test object is gone.
  void SetUp() override {
    WriteFile(dir.file("zorvin.yaml"),
              "version: v1\nproject: p\nsubgraphs:\n  app:\n    path: ./app\ndefaultSupergraphManifest: base\n");
    WriteFile(dir.file("base.supergraph.zqm"),
              "kind: SupergraphManifest\nversion: v1\ndefinition:\n  name: base\n");
    // A metadata file whose content serves as a version stamp: each supergraph build notes what it
    // read here, which tells a test which edit that build saw.
    WriteFile(dir.file("marker.zqm"), "kind: CompatibilityConfig\ndate: \"1\"\n");
    std::filesystem::create_directories(dir.file("app"));
    k->ec = pkg::context::ExecutionContext::New({"vyx"}, *out, *err, *in);
    ec = k->ec.get();
    auto cfg = pkg::metadata::ParseProjectConfig(testutil::ReadFile(dir.file("zorvin.yaml")));
    ASSERT_TRUE(cfg.ok()) << common::TextOf(cfg.error());
    ec->ZorvinProjectConfig = *cfg;
    ec->ActualProjectDirPath = dir.path();
    auto config = std::make_shared<pkg::telemetry::Config>("dev", platform::uuid::UUID{}, true, common::Logger());
    ec->TelemetryConfig = config;
    ec->TelemetryEvent = std::make_shared<pkg::telemetry::CliEvent>(config);

    // The waits are shortened so that the tests run fast. The debounce stays the longest of them
    // at 100 ms, so that a few writes in a row fall into one window.
    run = std::make_shared<DevRun>(DevRun{.Log = &ec->Logger,
                                          .Project = pkg::metadata::entrypoint::LoaderOf(*ec),
                                          .Context = ec->Context,
                                          .services = {},
                                          .timing = {.Debounce = milliseconds(100),
                                                     .CloudRebuildPause = milliseconds(1),
                                                     .EndpointPoll = milliseconds(20),
                                                     .InterruptGrace = milliseconds(50),
                                                     .WindDown = milliseconds(1)},
                                          .state = std::make_shared<State>(),
                                          .mailbox = std::make_shared<StopMailbox>()});
    auto& s = run->services;
    // Only the package "acme/watching:v1" declares a watch command. Other packages come back
    // without commands, so neither an update nor a watch is expected for them.
    s.PrepareConnector = [c = calls](const std::string& hub) -> Result<ConnectorMetadata> {
      c->add("prepare " + hub);
      ConnectorMetadata m;
      if (hub == "acme/watching:v1") m.Commands.Watch = "watch";
      return m;
    };
    s.UpdateConnectorManifest = [c = calls](const std::string& m, const std::string& sg) -> Error {
      c->add("update " + m + "@" + sg);
      return nullptr;
    };
    s.WatchConnectorManifest = [c = calls](const std::string& link, const std::string& sg,
                                           const ConnectorDetails&, const ManifestPtr&) -> Error {
      c->add("watch " + link + "@" + sg);
      // The result is read under the lock, after add has released it; taking the lock earlier
      // would deadlock in add.
      std::lock_guard lock(c->mu);
      return c->watch_result;
    };
    s.CloudBuild = [c = calls](const std::string& sg,
                               const sourcemap::ConnectorManifestDetails& cm) -> Result<BuildResult> {
      const std::string& name = cm.ConnectorManifest.Definition.Val.Name.Val;
      // Records whether the context held a "pkg" directory at build time, so a test can tell the
      // build that saw the new subdirectory from earlier ones.
      bool with_pkg = std::filesystem::exists(cm.ConnectorBuildContextPath + "/pkg");
      c->add("cloud " + name + "@" + sg + (with_pkg ? " with pkg" : ""));
      // The call is logged before it is counted, so the first cloud build gets /1 and the next /2,
      // whichever connector it is for. The number in the URL lets a link entry be traced to one
      // build.
      return result_with_url("http://cloud/" + name + "/" + std::to_string(c->count("cloud ")));
    };
    s.EndpointsBuild = [c = calls](const std::string& sg,
                                   const sourcemap::ConnectorManifestDetails& cm) -> Result<BuildResult> {
      const std::string& name = cm.ConnectorManifest.Definition.Val.Name.Val;
      c->add("endpoints " + name + "@" + sg);
      // The URL carries no number, so repeated refreshes of an endpoint link give identical log
      // entries that can be counted.
      return result_with_url("http://endpoint/" + name);
    };
    s.PrintBuild = [c = calls](const BuildResult& r) -> Error {
      c->add("print " + url_of(std::make_shared<const BuildResult>(r)));
      return nullptr;
    };
    s.UpdateLink = [c = calls](const std::string& link, const std::string& sg,
                               const std::shared_ptr<const BuildResult>& b) -> Error {
      c->add("link " + link + "@" + sg + " " + url_of(b));
      return nullptr;
    };
    calls->marker_path = dir.file("marker.zqm");
    s.CreateSupergraphBuild = [c = calls](const std::string& description,
                                          const ManifestRefTable& table) -> Result<SupergraphBuild> {
      EXPECT_THAT(description, testing::StartsWith("Dev build - "));
      std::function<void()> gate;
      bool fail;
      {
        // The table and marker are noted before the gate, so they show what the build saw when it
        // began. The gate is copied out and called without the lock, because waiting in it with
        // the lock held would block the other fakes and the test itself.
        std::unique_lock lock(c->mu);
        c->tables.push_back(table);
        c->markers.push_back(testutil::ReadFile(c->marker_path));
        gate = c->build_gate;
        fail = c->fail_supergraph;
      }
      if (gate) gate();
      c->add("supergraph");
      if (fail) return common::New("invalid metadata");
      // The version follows the number of logged builds: the first is "v1", the third "v3".
      // Printing the table is left to the callback, whose "table" entry shows when development
      // mode calls it.
      return SupergraphBuild{"v" + std::to_string(c->count("supergraph")), [c] { c->add("table"); }};
    };
    s.OpenHashArchive = [c = calls](platform::archive::Sink sink) {
      // One entry for each hash archive opened, which lets a test see that a context was hashed
      // even when no build follows.
      c->add("archive");
      return pkg::tarutil::StreamWriter::Open(std::move(sink), pkg::tarutil::HeaderStyle::Minimal);
    };
    s.ReadIgnorePatterns = [](std::string_view text) -> Result<std::vector<std::string>> {
      std::vector<std::string> out;
      std::istringstream lines{std::string(text)};
      for (std::string l; std::getline(lines, l);) {
        // A lone "!" stands for a pattern that cannot be read, so tests can reach the error path
        // of the ignore file.
        if (l == "!") return common::New("bad line");
        if (!l.empty()) out.push_back(l);
      }
      return out;
    };
    s.NewIgnoreMatcher = [](const std::vector<std::string>& patterns) -> Result<IgnoreMatcher> {
      return IgnoreMatcher([patterns](const std::string& path) {
        for (const auto& p : patterns) {
          // A pattern covers the path itself and what lies below it: "tmp" matches "tmp" and
          // "tmp/junk" but not "tmpfile", because of the added slash.
          if (path == p || path.starts_with(p + "/")) return true;
        }
        return false;
      });
    };
    s.SendWatchEvent = [c = calls](const std::string& version,
                                   std::optional<std::map<std::string, nlohmann::json>> payload) {
      // A failed build is reported with an empty version, so its entry has two spaces in a row:
      // "event  invalid metadata". A successful one reads "event v1".
      c->add("event " + version + (payload ? " " + payload->at("error").get<std::string>() : ""));
    };
  }

  void TearDown() override {
    // The loop is stopped and its thread joined while the directory and the run record still
    // exist.
    stop_dev();
    ec->Context->Cancel();  // ends the endpoint polls
  }

  // Adds a data connector link file to the subgraph.
  void link(const std::string& name, const std::string& url_yaml) {
    // `url_yaml` is placed after four spaces. A text of several lines has to bring the indentation
    // of its later lines, as the "singleUrl" link does with six.
    WriteFile(dir.file("app/" + name + ".zqm"),
              "kind: DataConnectorLink\nversion: v1\ndefinition:\n  name: " + name + "\n  url:\n    " + url_yaml + "\n");
  }
  // Adds a connector manifest with its build context directory "ctx_<name>".
  void manifest(const std::string& name, const std::string& type, const std::string& extra = "") {
    // Only "endpoints" gets an endpoint deployment; other types, also the unsupported "docker",
    // get a build context relative to the manifest.
    std::string deploy = type == "endpoints" ? "    - endpoint:\n        value: http://ep\n"
                                             : "    - context: ctx_" + name + "\n";
    WriteFile(dir.file("app/connector/" + name + ".zqm"),
              "kind: ConnectorManifest\nversion: v1\ndefinition:\n  name: " + name + "\n  type: " + type + "\n" + extra +
                  "  deployments:\n" + deploy);
    std::filesystem::create_directories(dir.file("app/connector/ctx_" + name));
  }

  // Starts development mode on a thread of the test; returns once the change loop watches.
  void start_dev_mode() {
    // Carries the watcher from the development mode thread to the test, or null when the start
    // failed. It is held by a shared pointer because the hook and the thread both use it, and a
    // promise cannot be copied.
    std::promise<std::shared_ptr<platform::fswatch::Watcher>> watching;
    auto fut = watching.get_future();
    dev_thread = std::thread([this, p = std::make_shared<decltype(watching)>(std::move(watching))] {
      StartedHook hook{[p](const std::shared_ptr<platform::fswatch::Watcher>& w) { p->set_value(w); }};
      Error e = startDev(run, hook);
      if (e) {
        // Stored before the promise is set, so the test thread may read it once the future has
        // given its value.
        start_error = e;
        p->set_value(nullptr);
      }
    });
    ASSERT_EQ(fut.wait_for(kPatience), std::future_status::ready);
    project_watcher = fut.get();
    ASSERT_TRUE(project_watcher) << common::TextOf(start_error);
  }

  // The watchers are closed before the join, because the thread stays in the change loop while
  // they are open. Both checks make this harmless for tests that did not start the loop.
  void stop_dev() {
    if (project_watcher) project_watcher->Close();
    closeWatchers(*run->state);
    if (dev_thread.joinable()) dev_thread.join();
  }

  // The context and its streams stay alive (reachable from here) for the detached tasks of a test.
  struct Kept {
    std::ostringstream out, err;
    std::istringstream in;
    std::unique_ptr<pkg::context::ExecutionContext> ec;
  };
  // The vector is allocated once and not freed, so contexts outlive their tests up to the end of
  // the process. It holds pointers rather than records, so growing it does not move a record that
  // an earlier test's task still uses.
  static std::vector<std::unique_ptr<Kept>>& kept() {
    static auto* k = new std::vector<std::unique_ptr<Kept>>;
    return *k;
  }

  TempDir dir;
  // Members are initialised in the order of their declaration, so `k` has to stand before the
  // stream pointers that are taken from it.
  Kept* k = kept().emplace_back(std::make_unique<Kept>()).get();
  std::ostringstream* out = &k->out;
  std::ostringstream* err = &k->err;
  std::istringstream* in = &k->in;
  pkg::context::ExecutionContext* ec = nullptr;
  std::shared_ptr<DevRun> run;
  std::shared_ptr<Calls> calls = std::make_shared<Calls>();
  std::thread dev_thread;
  Error start_error;
  std::shared_ptr<platform::fswatch::Watcher> project_watcher;
};

// Two links share the manifest "db", one uses endpoints, one has a plain URL and one names a
// connector of a type that is not built. Thus three links have build results, while all five are
// refreshed.
TEST_F(DevTest, TheFirstPassBuildsEachLinkedConnectorRefreshesEveryLinkAndBuildsTheSupergraphOnce) {
  link("db", "Fn::ManifestRef: db");
  link("db_copy", "Fn::ManifestRef: db");
  link("ep", "Fn::ManifestRef: ep");
  link("plain", "singleUrl:\n      value: http://plain");
  link("other", "Fn::ManifestRef: other");
  manifest("db", "cloud", "  connector:\n    type: hub\n    name: acme/pg:v1\n");
  manifest("ep", "endpoints");
  manifest("other", "docker");

  auto m = InitialiseDev(*run);
  ASSERT_TRUE(m.ok()) << common::TextOf(m.error());
  EXPECT_EQ(m->size(), 3u);  // db, db_copy, ep: the type "docker" is not built
  EXPECT_EQ(url_of(m->at({"app", "db"}).buildResult), "http://cloud/db/1");
  EXPECT_EQ(url_of(m->at({"app", "db_copy"}).buildResult), "http://cloud/db/2");
  EXPECT_EQ(url_of(m->at({"app", "ep"}).buildResult), "http://endpoint/ep");

  EXPECT_EQ(calls->count("cloud db@app"), 2);  // once per link
  EXPECT_EQ(calls->count("endpoints ep@app"), 1);
  // Preparation happens once for each link too, so the package shared by "db" and "db_copy" is
  // prepared twice.
  EXPECT_EQ(calls->count("prepare acme/pg:v1"), 2);
  EXPECT_EQ(calls->count("update "), 0);  // the package declares no update command
  for (const char* l : {"link db@app http://cloud/db/1", "link db_copy@app http://cloud/db/2",
                        "link ep@app http://endpoint/ep", "link plain@app -", "link other@app -"}) {
    EXPECT_EQ(calls->count(l), 1) << l;
  }
  ASSERT_EQ(calls->tables.size(), 1u);
  // The replacement table holds the three built links only; "plain" and "other" have nothing to
  // replace.
  EXPECT_EQ(calls->tables[0].size(), 3u);
  EXPECT_EQ(calls->count("event v1"), 1);
  // Taken only now, after the last count call, since count locks the same mutex.
  std::lock_guard lock(calls->mu);
  // The event is sent before the table is printed.
  auto ev = std::find(calls->log.begin(), calls->log.end(), "event v1");
  auto table = std::find(calls->log.begin(), calls->log.end(), "table");
  EXPECT_LT(ev, table);
}

// Separates what ends the first pass from what does not. A connector that cannot be built or found
// fails it, whereas errors of the supergraph build, the printing and the link refresh leave it
// successful.
TEST_F(DevTest, FirstPassFailures) {
  struct Case {
    const char* what;
    std::function<void(DevTest&)> setup;
    std::string error;  // empty: the pass succeeds
  } cases[] = {
      {"inline connector",
       [](DevTest& t) { t.manifest("db", "cloud", "  connector:\n    type: inline\n    name: x\n"); },
       "inline ConnectorManifest is not supported yet"},
      {"failed cloud build",
       [](DevTest& t) {
         t.manifest("db", "cloud");
         t.run->services.CloudBuild = [](auto&, auto&) -> Result<BuildResult> {
           return common::New("deployment failed");
         };
       },
       "deployment failed"},
      {"missing manifest", [](DevTest&) {}, "connector manifest not found"},
      {"failed supergraph build, printing and link refresh only logged",
       [](DevTest& t) {
         t.manifest("db", "cloud");
         t.calls->fail_supergraph = true;
         t.run->services.PrintBuild = [](auto&) -> Error { return common::New("print"); };
         t.run->services.UpdateLink = [](auto&, auto&, auto&) -> Error { return common::New("link"); };
       },
       ""},
  };
  // Kept so that each case starts with the full set of fakes, as the cases replace single
  // services.
  const Services fakes = run->services;
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(dir.file("app"));
    link("db", "Fn::ManifestRef: db");
    // Clears the manifest held by the context, so that the pass does not work with that of the
    // previous case, whose files are gone.
    ec->SourceMappedSupergraphManifest.store(nullptr);
    run->services = fakes;
    c.setup(*this);
    auto m = InitialiseDev(*run);
    if (c.error.empty()) {
      EXPECT_TRUE(m.ok()) << common::TextOf(m.error());
    } else {
      ASSERT_FALSE(m.ok());
      EXPECT_THAT(common::TextOf(m.error()), HasSubstr(c.error));
    }
  }
  // The failed build still sends its event, with the error in the payload. The two spaces come
  // from the empty version.
  EXPECT_GE(calls->count("event  invalid metadata"), 1);
}

// Three builds are expected in all: one of the first pass, one for the burst that writes date 2,
// and one for the changes that end with date 3.
TEST_F(DevTest, MetadataChangesAreDebouncedIntoOneSupergraphBuildEach) {
  start_dev_mode();
  ASSERT_EQ(calls->count("supergraph"), 1);  // the first pass

  // A burst of saves gives one build.
  for (int i = 0; i < 3; i++) WriteFile(dir.file("marker.zqm"), "kind: CompatibilityConfig\ndate: \"2\"\n");
  ASSERT_TRUE(calls->wait_marker("kind: CompatibilityConfig\ndate: \"2\"\n"));
  // Files that are not metadata, and a new subdirectory's files, count only when they end in .zqm.
  WriteFile(dir.file("app/notes.json"), "{}");
  // Neither this name nor the upper-case one below ends in ".zqm", so they give no build of their
  // own.
  WriteFile(dir.file("app/backup.zqm.bak"), "x");
  WriteFile(dir.file("app/UPPER.ZQM"), "x");
  // The directories are new to the watcher, and the metadata file is written into the deeper one
  // right after. The marker is written last, so a build that shows date 3 has come after all these
  // changes.
  std::filesystem::create_directories(dir.file("app/new/deeper"));
  WriteFile(dir.file("app/new/deeper/model.zqm"), "kind: Model\nversion: v1\ndefinition:\n  name: M\n");
  WriteFile(dir.file("marker.zqm"), "kind: CompatibilityConfig\ndate: \"3\"\n");
  ASSERT_TRUE(calls->wait_marker("kind: CompatibilityConfig\ndate: \"3\"\n"));
  // The event follows the build call; wait for it before counting.
  ASSERT_TRUE(calls->wait_count("event v3", 1));
  EXPECT_EQ(calls->count("supergraph"), 3);
  EXPECT_EQ(calls->count("event v2"), 1);
  EXPECT_EQ(calls->count("event v3"), 1);
}

TEST_F(DevTest, AChangeDuringASupergraphRebuildGivesExactlyOneMore) {
  start_dev_mode();
  auto gate = std::make_shared<std::promise<void>>();
  auto entered = std::make_shared<std::promise<void>>();
  std::shared_future<void> open = gate->get_future().share();
  {
    std::lock_guard lock(calls->mu);
    // Only the first build that meets the gate reports and waits; exchange gives true once, so
    // later builds pass straight through and the promise is not set twice. The flag is shared
    // because the function object gets copied.
    calls->build_gate = [open, entered, first = std::make_shared<std::atomic<bool>>(true)] {
      if (first->exchange(false)) {
        entered->set_value();
        open.wait();
      }
    };
  }
  WriteFile(dir.file("marker.zqm"), "kind: CompatibilityConfig\ndate: \"2\"\n");
  // The build is now held in the gate and has already noted date 2, so the two writes that follow
  // fall into a running rebuild.
  ASSERT_EQ(entered->get_future().wait_for(kPatience), std::future_status::ready);
  // Changes while the rebuild runs.
  WriteFile(dir.file("marker.zqm"), "kind: CompatibilityConfig\ndate: \"3\"\n");
  WriteFile(dir.file("marker.zqm"), "kind: CompatibilityConfig\ndate: \"4\"\n");
  gate->set_value();
  ASSERT_TRUE(calls->wait_marker("kind: CompatibilityConfig\ndate: \"4\"\n"));
  // First pass, held build, and a single one for dates 3 and 4 together.
  ASSERT_TRUE(calls->wait_count("supergraph", 3));
  // A last change proves no further build was pending.
  WriteFile(dir.file("marker.zqm"), "kind: CompatibilityConfig\ndate: \"5\"\n");
  ASSERT_TRUE(calls->wait_marker("kind: CompatibilityConfig\ndate: \"5\"\n"));
  // With the last change there are four builds; a separate build for each of the dates 3 and 4
  // would have made five.
  EXPECT_EQ(calls->count("supergraph"), 4);
}

// Follows one connector through an edit, an ignored edit and a new subdirectory, while a second
// connector of type "endpoints" shows that it is not rebuilt along with it.
TEST_F(DevTest, ABuildContextChangeRebuildsOnlyThatConnectorAndAnUnchangedHashNothing) {
  link("db", "Fn::ManifestRef: db");
  link("ep", "Fn::ManifestRef: ep");
  manifest("db", "cloud");
  manifest("ep", "endpoints");
  WriteFile(dir.file("app/connector/ctx_db/.buildignore"), "tmp\n");
  WriteFile(dir.file("app/connector/ctx_db/main.py"), "v1");
  start_dev_mode();
  ASSERT_EQ(calls->count("cloud db@app"), 1);
  ASSERT_TRUE(calls->wait_count("link ep@app http://endpoint/ep", 2));  // the poll repeats the refresh

  WriteFile(dir.file("app/connector/ctx_db/main.py"), "v2");
  // The edit causes the second cloud build, hence the URL ending in /2. Waiting for the link entry
  // means that the build before it is done as well.
  ASSERT_TRUE(calls->wait_count("link db@app http://cloud/db/2", 1));
  EXPECT_EQ(calls->count("cloud db@app"), 2);
  EXPECT_EQ(calls->count("print http://cloud/db/2"), 1);
  {
    std::lock_guard lock(run->state->mu);
    // The shared state must hold the new result too, since it is what later supergraph builds take
    // the URL from.
    EXPECT_EQ(url_of(run->state->connectors.at({"app", "db"}).buildResult), "http://cloud/db/2");
  }
  // A change the ignore file leaves out: hashed, not built.
  int archived = calls->count("archive");
  WriteFile(dir.file("app/connector/ctx_db/tmp"), "scratch");
  // The new archive entry shows that the ignored edit was noticed and hashed. As "tmp" is left out
  // of the archive, the hash stays the same and no build follows.
  ASSERT_TRUE(calls->wait_count("archive", archived + 1));
  // A change in a new subdirectory.
  std::filesystem::create_directories(dir.file("app/connector/ctx_db/pkg"));
  WriteFile(dir.file("app/connector/ctx_db/pkg/mod.py"), "x");
  // Matches only a build that found the "pkg" directory in its context.
  ASSERT_TRUE(calls->wait_count("cloud db@app with pkg", 1));
  // First pass, edit to "v2" and new subdirectory make three. A fourth would mean that the ignored
  // file had caused a build.
  EXPECT_EQ(calls->count("cloud db@app"), 3);
  // The poll refreshes the endpoint link again and again, but the build behind it ran only in the
  // first pass.
  EXPECT_EQ(calls->count("endpoints "), 1);
}

// Runs the whole of RunDev with a failing watch command, once alone and once with an interrupt
// close to it. The first must give the error, the second a null result, as a user's stop is no
// failure.
TEST_F(DevTest, ConnectorWatchFailureStopsAndSignalsWinOverIt) {
  struct Case {
    const char* what;
    bool signal;
    Error watch;
    std::string want;  // empty: success
  } cases[] = {
      {"watch command failed", false, common::New("\"watch\" failed with error: exit status 3"),
       "VYX development mode error: \"watch\" failed with error: exit status 3"},
      {"interrupt together with the failure", true, common::New("exit status 130"), ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(dir.file("app"));
    link("db", "Fn::ManifestRef: db");
    manifest("db", "cloud", "  connector:\n    type: hub\n    name: acme/watching:v1\n");
    ec->SourceMappedSupergraphManifest.store(nullptr);
    // Each case gets its own copy of the run record with new state and mailbox, so an error left
    // by the previous case cannot stop this one.
    auto r = std::make_shared<DevRun>(*run);
    r->state = std::make_shared<State>();
    r->mailbox = std::make_shared<StopMailbox>();
    if (c.signal) r->timing.InterruptGrace = milliseconds(5000);  // the signal below comes within it
    Error watch = c.watch;
    r->services.WatchConnectorManifest = [watch](auto&, auto&, auto&, auto&) { return watch; };
    // RunDev cancels its context at the end, so the next case needs a fresh one.
    ec->Context = platform::runctx::WithCancel(platform::runctx::Background());
    r->Context = ec->Context;
    auto signals = std::make_shared<platform::signals::Queue>();
    std::promise<std::shared_ptr<platform::fswatch::Watcher>> watching;
    const DevOptions o{.Op = "command: vyx dev.RunE",
                       .run = r,
                       .Telemetry = ec->TelemetryEvent,
                       .Spinner = nullptr,
                       .IsTerminal = false,
                       .Alert = nullptr,
                       .Signals = signals,
                       .Started = {.OnWatching =
                                       [&watching, signals, signal = c.signal](const auto& w) {
                                         // An interrupt on the way while the watch command fails.
                                         if (signal) signals->Offer(SIGINT);
                                         watching.set_value(w);
                                       }}};
    Error e = RunDev(o);
    if (c.want.empty()) {
      EXPECT_EQ(e, nullptr) << common::TextOf(e);
    } else {
      EXPECT_EQ(common::TextOf(e), c.want);
    }
    // Holds for both ways out: the run context has been cancelled when RunDev returns.
    EXPECT_TRUE(ec->Context->Done());
    auto data = ec->TelemetryEvent->Data();
    EXPECT_TRUE(data.dump().find("watch_duration_seconds") != std::string::npos) << data.dump();
    auto f = watching.get_future();
    // The hook refers to the local promise, so the test waits for the hook before the promise goes
    // out of scope. Closing the watcher then ends the change loop.
    if (f.wait_for(kPatience) == std::future_status::ready) {
      if (auto w = f.get()) w->Close();
    }
    closeWatchers(*r->state);
  }
}

// A task that ends normally puts nothing into the mailbox. One that throws leaves the fixed crash
// text as its error, while the exception's own message and the trace travel separately for the
// crash report.
TEST_F(DevTest, ACrashInATaskBecomesADevErrorWithItsTrace) {
  StopMailbox mailbox;
  panicRecoverer(mailbox, [] {});
  panicRecoverer(mailbox, [] { throw std::runtime_error("index out of range"); });
  panicRecoverer(mailbox, [] { throw std::runtime_error("second"); });  // only the first counts
  auto stop = mailbox.Wait(milliseconds(0));
  ASSERT_TRUE(stop.error);
  EXPECT_EQ(common::TextOf(stop.error->err), kCrashText);
  ASSERT_TRUE(stop.error->internalPanic);
  EXPECT_EQ(stop.error->internalPanic->Message, "index out of range");
  EXPECT_FALSE(stop.error->internalPanic->StackTrace.empty());
}

// The members of a build context's hash archive, as "name=content".
std::vector<std::string> hash_archive_members(const std::string& ctx, const common::Logger& log,
                                            const Services& services) {
  std::string archive;
  // The archive arrives in pieces, which the sink joins so that it can be unpacked as a whole.
  Error err = makeTarWithoutHeader(ctx, log, services, [&archive](std::string_view piece) -> Error {
    archive.append(piece);
    return nullptr;
  });
  EXPECT_EQ(err, nullptr) << common::TextOf(err);
  auto files = pkg::tarutil::Unpack(archive);
  EXPECT_TRUE(files.ok());
  std::vector<std::string> out;
  if (files.ok()) {
    for (const auto& f : *files) out.push_back(f.Path + "=" + f.Content);
  }
  return out;
}

TEST_F(DevTest, TheContextHashCoversEveryKeptFileAndLinksInsideAsTheirFiles) {
  std::string ctx = dir.file("ctx");
  WriteFile(ctx + "/b.py", "b");
  WriteFile(ctx + "/a/x.py", "x");
  WriteFile(ctx + "/tmp/junk", "junk");
  WriteFile(ctx + "/.buildignore", "tmp\nweb/node_modules\n");
  // Dependency folders count like any other directory, unless the ignore file lists them.
  WriteFile(ctx + "/node_modules/dep/index.js", "dep");
  WriteFile(ctx + "/web/node_modules/dep/index.js", "listed");
  WriteFile(ctx + "/lib/node_modules_cache/c.js", "cache");
  WriteFile(ctx + "/node_modules.txt", "a file, not a directory");
  // A pipe is not a regular file. Neither it nor the link to it appears in the expected members,
  // and opening it for reading could block.
  ASSERT_EQ(::mkfifo((ctx + "/pipe").c_str(), 0600), 0);
  std::filesystem::create_symlink("a/x.py", ctx + "/link");
  std::filesystem::create_symlink("pipe", ctx + "/pipe_link");
  // The link is listed under its own name with the content of its target. Members are ordered by
  // directory entry, not by whole path: "node_modules" comes before "node_modules.txt", although
  // "." sorts before "/" as a byte.
  EXPECT_EQ(hash_archive_members(ctx, ec->Logger, run->services),
            (std::vector<std::string>{".buildignore=tmp\nweb/node_modules\n", "a/x.py=x", "b.py=b",
                                      "lib/node_modules_cache/c.js=cache", "link=x", "node_modules/dep/index.js=dep",
                                      "node_modules.txt=a file, not a directory"}));

  // The digest is that of the whole archive made in memory from the same files.
  std::vector<pkg::tarutil::File> files = {{".buildignore", std::nullopt, "tmp\nweb/node_modules\n"},
                                           {"a/x.py", std::nullopt, "x"},
                                           {"b.py", std::nullopt, "b"},
                                           {"lib/node_modules_cache/c.js", std::nullopt, "cache"},
                                           {"link", std::nullopt, "x"},
                                           {"node_modules/dep/index.js", std::nullopt, "dep"},
                                           {"node_modules.txt", std::nullopt, "a file, not a directory"}};
  // An independent way to the same bytes: the streamed archive behind contextHash and this one
  // made in memory must agree, including the order of the files.
  auto whole = pkg::tarutil::CreateTarForDev(files);
  ASSERT_TRUE(whole.ok());
  auto hash = contextHash(ctx, ec->Logger, run->services);
  ASSERT_TRUE(hash.ok()) << common::TextOf(hash.error());
  EXPECT_EQ(*hash, common::HexEncode(platform::hash::Md5(*whole)));
  EXPECT_THAT(*hash, testing::MatchesRegex("[0-9a-f]{32}"));
}

// Each case makes one edit to a fresh tree and compares the hashes before and after. Names and
// contents of kept files count; times, modes, empty directories and ignored files do not.
TEST_F(DevTest, TheContextHashChangesExactlyWithTheKeptContent) {
  std::string ctx = dir.file("ctx");
  // Starts from an empty directory, as some edits remove, rename or add files that would otherwise
  // carry over into the next case.
  auto reset = [&] {
    std::filesystem::remove_all(ctx);
    WriteFile(ctx + "/b.py", "b");
    WriteFile(ctx + "/a/x.py", "x");
    WriteFile(ctx + "/tmp/junk", "junk");
    WriteFile(ctx + "/.buildignore", "tmp\nweb/node_modules\n");
    WriteFile(ctx + "/node_modules/dep/index.js", "dep");
    WriteFile(ctx + "/web/node_modules/dep/index.js", "dep");
    std::filesystem::create_symlink("a/x.py", ctx + "/link");
  };
  struct Case {
    const char* what;
    std::function<void()> edit;
    bool changes;
  } cases[] = {
      {"the same content written again", [&] { WriteFile(ctx + "/b.py", "b"); }, false},
      {"new times and mode", [&] {
         // Moves the time back by five hours, so that the difference does not depend on the
         // resolution of the file system's clock.
         std::filesystem::last_write_time(ctx + "/b.py", std::filesystem::file_time_type::clock::now() - std::chrono::hours(5));
         ::chmod((ctx + "/b.py").c_str(), 0755);
       }, false},
      {"an ignored file changed", [&] { WriteFile(ctx + "/tmp/junk", "other"); }, false},
      {"an ignored file added", [&] { WriteFile(ctx + "/tmp/new", "n"); }, false},
      {"a file below a node_modules the ignore file lists changed",
       [&] { WriteFile(ctx + "/web/node_modules/dep/index.js", "v2"); }, false},
      {"an empty directory added", [&] { std::filesystem::create_directories(ctx + "/empty"); }, false},
      {"a kept file changed", [&] { WriteFile(ctx + "/b.py", "B"); }, true},
      {"a file below node_modules changed", [&] { WriteFile(ctx + "/node_modules/dep/index.js", "v2"); }, true},
      {"a file added below node_modules", [&] { WriteFile(ctx + "/node_modules/other/index.js", ""); }, true},
      {"a kept file renamed", [&] { std::filesystem::rename(ctx + "/b.py", ctx + "/c.py"); }, true},
      {"a kept file added", [&] { WriteFile(ctx + "/d.py", ""); }, true},
      {"a kept file removed", [&] { std::filesystem::remove(ctx + "/b.py"); }, true},
      {"the file a link names changed", [&] { WriteFile(ctx + "/a/x.py", "y"); }, true},
      {"a link turned to another file", [&] {
         std::filesystem::remove(ctx + "/link");
         // The link's name stays the same, but its content goes from "x" to "b", and that changes
         // the hash.
         std::filesystem::create_symlink("b.py", ctx + "/link");
       }, true},
      {"the ignore file changed", [&] { WriteFile(ctx + "/.buildignore", "tmp\nweb/node_modules\nb.py\n"); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    reset();
    auto before = contextHash(ctx, ec->Logger, run->services);
    ASSERT_TRUE(before.ok()) << common::TextOf(before.error());
    c.edit();
    auto after = contextHash(ctx, ec->Logger, run->services);
    ASSERT_TRUE(after.ok()) << common::TextOf(after.error());
    // Checks both directions: an edit that should not count must leave the hash equal, just as one
    // that counts must alter it.
    EXPECT_EQ(*before != *after, c.changes);
  }
}

// Compares the full error texts, so a user reads which link or which ignore line stopped the hash.
TEST_F(DevTest, TheContextHashFailsAsTheUploadDoesOnLinksAndOnABadIgnoreFile) {
  std::string ctx = dir.file("ctx");
  WriteFile(ctx + "/b.py", "b");
  WriteFile(dir.file("secret"), "s");
  struct Case {
    const char* what;
    std::function<void()> setup;
    std::string want;
  } cases[] = {
      {"a link that leads outside", [&] { std::filesystem::create_symlink("../secret", ctx + "/out"); },
       "unable to retrieve files in build directory: error opening file " + ctx +
           "/out: symbolic link leads outside the build context"},
      {"a link that leads nowhere", [&] { std::filesystem::create_symlink("missing", ctx + "/nowhere"); },
       "unable to retrieve files in build directory: error opening file " + ctx + "/nowhere: open " + ctx +
           "/nowhere: no such file or directory"},
      {"a bad ignore file", [&] { WriteFile(ctx + "/.buildignore", "!\n"); }, "error reading .buildignore: bad line"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears what any earlier case left. Removing a missing file is no error, and removing a link
    // leaves its target alone.
    std::filesystem::remove(ctx + "/out");
    std::filesystem::remove(ctx + "/nowhere");
    std::filesystem::remove(ctx + "/.buildignore");
    c.setup();
    auto hash = contextHash(ctx, ec->Logger, run->services);
    ASSERT_FALSE(hash.ok());
    EXPECT_EQ(common::TextOf(hash.error()), c.want);
  }
  // An outside link that the ignore file leaves out is never looked at.
  std::filesystem::remove(ctx + "/nowhere");
  std::filesystem::create_symlink("../secret", ctx + "/out");
  WriteFile(ctx + "/.buildignore", "out\n");
  EXPECT_TRUE(contextHash(ctx, ec->Logger, run->services).ok());

  // A build context that does not exist fails as well, rather than giving the hash of an empty
  // archive.
  auto missing = contextHash(dir.file("nowhere"), ec->Logger, run->services);
  ASSERT_FALSE(missing.ok());
  EXPECT_THAT(common::TextOf(missing.error()), HasSubstr("unable to retrieve files in build directory: "));
}

TEST(DevTimeTest, TimesAndDescriptionsHaveTheirLayouts) {
  // The texts contain the local zone, so it is fixed to UTC; tzset below makes the C library read
  // the variable again.
  testutil::ScopedEnv tz("TZ", "UTC");
  ::tzset();
  // 1716481476 seconds are 19866 whole days, which gives 2024-05-23, and 59076 seconds more, which
  // are 16:24:36. The zero offset is written as "Z".
  EXPECT_EQ(localRFC3339(std::chrono::system_clock::from_time_t(1716481476)), "2024-05-23T16:24:36Z");
  EXPECT_THAT(buildDescription(), testing::MatchesRegex("Dev build - [A-Z][a-z]{2}, [0-9]{2} [A-Z][a-z]{2} [0-9]{4} "
                                                        "[0-9]{2}:[0-9]{2}:[0-9]{2} UTC"));
  // The test is on the end of the name, with its dot and in lower case: ".zqm" alone passes, while
  // "zqm" lacks the dot.
  EXPECT_TRUE(isMetadataFile("x.build.zqm"));
  EXPECT_TRUE(isMetadataFile(".zqm"));
  EXPECT_FALSE(isMetadataFile("x.ZQM"));
  EXPECT_FALSE(isMetadataFile("x.zqm.bak"));
  EXPECT_FALSE(isMetadataFile("zqm"));
}

TEST_F(DevTest, TheSupergraphBuildOfTheFirstPassReachesTheControlPlaneWithTheConnectorURLs) {
  fakes::ControlPlane cp;
  ASSERT_GT(cp.Start(), 0);
  auto http = common::PrepareQuarnHttpClient("tok-1", "", false, 30);
  ASSERT_TRUE(http.ok()) << common::TextOf(http.error());
  std::ostringstream printed;
  // Puts the real supergraph service in place of the fake one, with its GraphQL client pointed at
  // the fake control plane. The connector builds remain fakes, so the URL to look for is known
  // beforehand.
  run->services.CreateSupergraphBuild = SupergraphBuildService(
      pkg::build::BuildServices{.API = {.Context = ec->Context,
                                        .Client = gql::NewClient(cp.GraphQLURL(), "POST", *http),
                                        .Spinner = nullptr},
                                .ProjectName = "p",
                                .ConsoleHost = "https://console",
                                .Log = &ec->Logger,
                                .Project = run->Project,
                                .Alert = nullptr},
      nullptr, &printed);
  link("db", "Fn::ManifestRef: db");
  manifest("db", "cloud", "  connector:\n    type: hub\n    name: acme/pg:v1\n");

  auto m = InitialiseDev(*run);
  ASSERT_TRUE(m.ok()) << common::TextOf(m.error());
  auto sent = cp.Calls("CreateBuild");
  ASSERT_EQ(sent.size(), 1u);
  const auto& vars = sent[0].Variables();
  EXPECT_EQ(vars["projectName"], "p");
  EXPECT_THAT(vars["description"].get<std::string>(), testing::StartsWith("Dev build - "));
  // The link names the connector manifest; the payload carries the URL of its build instead.
  const std::string payload = vars["metadataJson"].get<std::string>();
  EXPECT_THAT(payload, HasSubstr("http://cloud/db/1"));
  // No reference may be left in the payload; the one link there was has been replaced by the URL.
  EXPECT_THAT(payload, testing::Not(HasSubstr("ManifestRef")));
  // The control plane's build is the one announced and printed.
  EXPECT_EQ(calls->count("event v1"), 1);
  EXPECT_THAT(printed.str(), HasSubstr("| Build Version | v1"));

  // Queues an error for the next call. The service must turn this message into the session error,
  // which callers recognise with Is rather than by its text.
  cp.EnqueueErrors("CreateBuild", {{{"message", "Authentication hook unauthorized this request"}}});
  auto refused = run->services.CreateSupergraphBuild("d", ReplacementsOf(*m));
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(common::Is(refused.error(), util::ErrInvalidSession)) << common::TextOf(refused.error());
  // The client goes before the fake, which would otherwise wait for its connection to time out.
  run->services.CreateSupergraphBuild = nullptr;
}

TEST_F(DevTest, TheConstructorFillsTheRunRecordFromTheContextWhenTheRunStarts) {
  std::optional<DevOptions> got;
  // The replacement only keeps the options, so nothing is started and the record can be examined
  // after the run.
  auto cmd = Cmd(ec, nullptr, [&](const DevOptions& o) {
    got = o;
    return nullptr;
  });
  ASSERT_TRUE(ec->GracefulShutdown);
  // Calls the run hook directly, without the pre-run and its login and project checks.
  ASSERT_EQ(cmd->Run(*cmd, {}), nullptr);
  ASSERT_TRUE(got);
  // The command has no parent here, so its path is just "dev", without the root's name.
  EXPECT_EQ(got->Op, "command: dev.RunE");
  EXPECT_FALSE(ec->GracefulShutdown);  // development mode answers interrupts itself
  ASSERT_TRUE(got->run);
  EXPECT_EQ(got->run->Log, &ec->Logger);
  EXPECT_EQ(got->run->Context, ec->Context);
  ASSERT_TRUE(got->run->Project);
  EXPECT_EQ(got->run->Project->ProjectDir(), dir.path());
  EXPECT_EQ(got->Telemetry, ec->TelemetryEvent);
  EXPECT_TRUE(got->Alert);
  ASSERT_TRUE(got->Signals);
  // RunDev and its forwarder did not run, so the test has to end the subscription that the
  // constructor made.
  platform::signals::Unsubscribe(got->Signals);
  const Services& s = got->run->services;
  // Checks only that each service is set; calling them would reach real builds and the network.
  EXPECT_TRUE(s.PrepareConnector && s.UpdateConnectorManifest && s.WatchConnectorManifest && s.CloudBuild &&
              s.EndpointsBuild && s.PrintBuild && s.UpdateLink && s.CreateSupergraphBuild && s.OpenHashArchive &&
              s.ReadIgnorePatterns && s.NewIgnoreMatcher && s.SendWatchEvent);
}

TEST(SignalForwarder, HandsTheFirstSignalOverAndStopsOnEveryWayOut) {
  auto signals = std::make_shared<platform::signals::Queue>();
  auto mailbox = std::make_shared<StopMailbox>();
  {
    SignalForwarder forwarding(signals, mailbox);
    ASSERT_TRUE(signals->Offer(SIGTERM));
    // The zero is the grace after an error, not a limit on the wait: the call still blocks until
    // the thread has handed the signal over.
    auto stop = mailbox->Wait(milliseconds(0));
    EXPECT_EQ(stop.signal, SIGTERM);
  }
  // Destroyed while still waiting for a signal: the thread is woken and joined, nothing is handed
  // over.
  auto quiet = std::make_shared<StopMailbox>();
  { SignalForwarder forwarding(std::make_shared<platform::signals::Queue>(), quiet); }
  // Gives the wait below something to return with. Had the destructor's zero been handed over as a
  // signal, it would show up there.
  quiet->PutError(devError{common::New("after"), std::nullopt});
  auto stop = quiet->Wait(milliseconds(0));
  EXPECT_FALSE(stop.signal);
  // No queue: no thread.
  { SignalForwarder forwarding(nullptr, quiet); }
}

}  // namespace
}  // namespace vyx::commands::dev
