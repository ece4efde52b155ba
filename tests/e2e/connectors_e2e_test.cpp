// Black-box tests of `add connector-manifest` and `update data-connector-link`: the built vyx
// against the control-plane fake (hub versions), the package store and a data connector, all on
// loopback.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "e2e/vyx_runner.h"
#include "fakes/control_plane.h"
#include "fakes/data_connector.h"
#include "fakes/package_store.h"
#include "pkg/tarutil/tarutil.h"

namespace vyx::e2e {
namespace {

using ::testing::HasSubstr;
namespace stdfs = std::filesystem;

// Runs the built vyx as a child process and judges it by exit code, output and the files it
// leaves. Every test gets a fresh project with one subgraph, "app", and three loopback fakes whose
// URLs reach vyx through environment variables or the project's env file. A test queues the hub's
// answer or puts a package, runs a command in the project directory, then reads the project back.
// The tests cover a plain add, adds stopped midway, a package that unpacks too large, and the
// refresh of a link's stored schema. The sandbox is shared state: a change to its environment or
// working directory holds for the later runs of the same test.
class ConnectorCommands : public ::testing::Test {
 protected:
  // Each fake is started before its URL is read. Packages need not all be in the store by then:
  // later tests add theirs once it is running.
  void SetUp() override {
    cp_.Start();
    store_.Put("zorvin", "postgres", "v2.1.0",
               {{".zorvin-connector/connector-metadata.yaml",
                 "supportedEnvironmentVariables:\n  - name: CONNECTION_URI\n    description: the database\n"},
                {".zorvin-connector/.dockerignore", "*.log\n"},
                {"configuration.json", "{}\n"}});
    store_.Start();
    connector_.Start();
    sb_.env["ZORVIN_VYX_CONTROL_PLANE_HOST"] = cp_.URL();
    sb_.env["ZORVIN_VYX_INTERNAL_CONNECTOR_PACKAGE_STORE_URL"] = store_.URL();
    sb_.env["ZORVIN_VYX_CONNECTOR_DEFINITION_BUCKET"] = store_.bucket();
    sb_.env["ZORVIN_VYX_PAT"] = "TOKEN";
    project_ = sb_.home.path() + "/proj";
    stdfs::create_directories(project_ + "/app");
    // The commands are run without naming a subgraph, and the tests expect the results under app,
    // the only subgraph declared here.
    testutil::WriteFile(project_ + "/zorvin.yaml",
                        "version: v1\nproject: p\nsubgraphs:\n  app:\n    path: ./app\n"
                        "defaultSupergraphManifest: base\n");
    // The link update depends on this chain: zorvin.yaml names the default manifest "base", that
    // names base.env.yaml, and there DB_URL holds the fake connector's address, which a link reads
    // through valueFromEnv.
    testutil::WriteFile(project_ + "/base.supergraph.zqm",
                        "kind: SupergraphManifest\nversion: v1\ndefinition:\n  name: base\n  envfile: base.env.yaml\n");
    testutil::WriteFile(project_ + "/base.env.yaml", "subgraphs:\n  app:\n    DB_URL: " + connector_.URL() + "\n");
    sb_.workdir = project_;
  }

  fakes::ControlPlane cp_;
  fakes::PackageStore store_;
  fakes::DataConnector connector_;
  Sandbox sb_;
  std::string project_;
};

TEST_F(ConnectorCommands, AddAHubConnectorThenRefuseToAddItAgain) {
  // Both rows are called "postgres", so only the namespace tells them apart. The foreign one has
  // the higher version, so matching by name alone or taking the highest version would give v9.0.0
  // and fail the v2.1.0 check below.
  cp_.EnqueueData("GetAllAvailableConnectors",
                  {{"connector_hub_registry_connector_version",
                    {{{"name", "postgres"}, {"namespace", "zorvin"}, {"version", "v2.1.0"}},
                     {{"name", "postgres"}, {"namespace", "other"}, {"version", "v9.0.0"}}}}});
  auto r = sb_.Run({"add", "connector-manifest", "mydb", "--type", "cloud", "--hub-connector", "zorvin/postgres"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("Next, add your Postgres Connection URI as the value for CONNECTION_URI env var in "
                               "app/mydb/connector/mydb.build.zqm file and run `vyx dev`"));
  const std::string manifest = testutil::ReadFile(project_ + "/app/mydb/connector/mydb.build.zqm");
  EXPECT_THAT(manifest, HasSubstr("    name: zorvin/postgres:v2.1.0\n"));
  // The variable comes from the package's connector-metadata.yaml, so the metadata was read even
  // though its directory must not appear in the project, as checked below.
  EXPECT_THAT(manifest, HasSubstr("        CONNECTION_URI:\n          value: \"\"\n"));
  EXPECT_EQ(testutil::ReadFile(project_ + "/app/mydb/connector/configuration.json"), "{}\n");
  EXPECT_FALSE(stdfs::exists(project_ + "/app/mydb/connector/.zorvin-connector"));
  const std::string link = testutil::ReadFile(project_ + "/app/mydb/mydb.zqm");
  EXPECT_THAT(link, HasSubstr("Fn::ManifestRef: mydb\n"));

  // The second add uses another connector type, so the refusal rests on the name being taken and
  // not on the same package being added twice.
  auto again = sb_.Run({"add", "connector-manifest", "mydb", "--type", "endpoints"});
  EXPECT_EQ(again.exit_code, 1);
  // The literal stands for a backslash followed by a quote, because quotes within a message are
  // escaped in the log line on standard error.
  EXPECT_THAT(again.err, HasSubstr("ConnectorManifest \\\"mydb\\\" already exists in Subgraph \\\"app\\\""));
  EXPECT_EQ(testutil::ReadFile(project_ + "/app/mydb/connector/mydb.build.zqm"), manifest);
  EXPECT_EQ(testutil::ReadFile(project_ + "/app/mydb/mydb.zqm"), link);
}

TEST_F(ConnectorCommands, AnAddStoppedAtAnyMomentLeavesAllOrNothingAndTheNextOneSucceeds) {
  // A package of many files, so that a kill or an interrupt often falls into the copying.
  constexpr int kFiles = 3000;
  std::vector<std::pair<std::string, std::string>> files = {
      {".zorvin-connector/connector-metadata.yaml", "supportedEnvironmentVariables: []\n"}};
  // The index is in both the path and the content, so each file can be checked by itself: file
  // 1234 is src/d4/f1234.txt and holds "file 1234".
  for (int i = 0; i < kFiles; ++i) files.emplace_back(fmt::format("src/d{}/f{}.txt", i % 10, i), fmt::format("file {}\n", i));
  store_.Put("acme", "big", "v1.0.0", files);
  const std::string link_dir = project_ + "/app/big";
  // Queues one hub answer for the run about to start. The answers are identical, so one left
  // unread by a stopped run does not matter to the next.
  auto add = [&] {
    cp_.EnqueueData("GetAllAvailableConnectors",
                    {{"connector_hub_registry_connector_version",
                      {{{"name", "big"}, {"namespace", "acme"}, {"version", "v1.0.0"}}}}});
    return sb_.Spec({"add", "connector-manifest", "big", "--type", "cloud", "--hub-connector", "acme/big"});
  };
  // All of the link directory, or nothing of it at all.
  auto check_all_or_nothing = [&](const std::string& when) -> bool {
    // False means that nothing is there. A partial directory still returns true, but the
    // expectations below record the failure, so callers must not read true alone as "complete".
    if (!stdfs::exists(link_dir)) return false;
    EXPECT_THAT(testutil::ReadFile(link_dir + "/big.zqm"), HasSubstr("Fn::ManifestRef: big\n")) << when;
    EXPECT_THAT(testutil::ReadFile(link_dir + "/connector/big.build.zqm"), HasSubstr("name: acme/big:v1.0.0\n"))
        << when;
    size_t found = 0;
    for (const auto& e : stdfs::recursive_directory_iterator(link_dir + "/connector/src")) {
      if (!e.is_regular_file()) continue;
      ++found;
      // For src/d4/f1234.txt the stem is "f1234", and dropping the first letter gives the number
      // its content must carry.
      std::string name = e.path().stem().string();  // "f<i>"
      EXPECT_EQ(testutil::ReadFile(e.path().string()), "file " + name.substr(1) + "\n") << when << " " << e.path();
    }
    // The loop checks only files that exist; the count is what catches missing ones.
    EXPECT_EQ(found, static_cast<size_t>(kFiles)) << when;
    return true;
  };
  // SetUp makes app empty, so any name here other than "big" was left by a run.
  auto leftovers = [&] {
    std::vector<std::string> out;
    for (const auto& e : stdfs::directory_iterator(project_ + "/app")) {
      if (e.path().filename().string() != "big") out.push_back(e.path().filename().string());
    }
    return out;
  };

  // A whole run fetches the package into the cache and tells how long the work takes.
  auto first = platform::proc::Run(add());
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_EQ(first->exit_code, 0) << first->err;
  // The clock starts before the old directory is removed, so the measured time is a little longer
  // than the run itself. A delay drawn from it may fall after the add is done, which the loop
  // below accepts.
  auto start = std::chrono::steady_clock::now();
  stdfs::remove_all(link_dir);
  auto timed = platform::proc::Run(add());
  const auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  ASSERT_TRUE(timed.ok() && timed->exit_code == 0) << (timed.ok() ? timed->err : common::TextOf(timed.error()));
  ASSERT_TRUE(check_all_or_nothing("whole run"));

  // The fixed seed repeats the same random sequence, but the delays are scaled to the measured
  // time and so still differ between machines.
  std::mt19937 random(20261217);
  for (int round = 0; round < 15; ++round) {
    stdfs::remove_all(link_dir);
    // Rounds 2, 5, 8, 11 and 14 interrupt, which a process can handle; the others kill, which it
    // cannot, so no cleanup of its own can run.
    const int sig = round % 3 == 2 ? SIGINT : SIGKILL;
    const auto at = std::chrono::microseconds(std::uniform_int_distribution<long>(0, took.count())(random));
    const std::string when = fmt::format("round {}: signal {} after {}us", round, sig, at.count());
    auto child = platform::proc::Start(add());
    ASSERT_TRUE(child.ok()) << child.error();
    std::this_thread::sleep_for(at);
    child->Signal(sig);
    auto st = child->Wait();
    // Only the waiting itself must succeed. The exit status is not checked, as it depends on
    // whether the signal or the end of the run came first.
    ASSERT_TRUE(st.ok()) << st.error();
    if (check_all_or_nothing(when)) continue;  // it was done before the signal came
    // The next run finds the place free, removes what the stopped one left and adds it whole.
    auto next = platform::proc::Run(add());
    ASSERT_TRUE(next.ok()) << next.error();
    ASSERT_EQ(next->exit_code, 0) << when << "\n" << next->err;
    EXPECT_TRUE(check_all_or_nothing(when + ", next run"));
    EXPECT_THAT(leftovers(), ::testing::IsEmpty()) << when;
    // Expectations do not stop the test, so leave at the first bad round before its remains
    // confuse the following ones.
    if (HasFailure()) break;
  }
}

TEST_F(ConnectorCommands, AHubPackagePastTheBoundIsRefusedAndLeavesNothing) {
  // A gzip bomb: 64 MiB of zeros in one file, about 64 KB to download; the bound lowered to 1 MiB.
  std::string bomb;
  // The archive is written as a stream, so the 64 MiB never sit in memory at once; the callback
  // collects the packed bytes.
  auto w = pkg::tarutil::StreamWriter::Open(
      [&](std::string_view piece) -> Error {
        bomb.append(piece);
        return nullptr;
      },
      pkg::tarutil::HeaderStyle::Minimal);
  ASSERT_TRUE(w.ok());
  const std::string meta = "supportedEnvironmentVariables: []\n";
  ASSERT_EQ((*w)->Begin(".zorvin-connector/connector-metadata.yaml", nullptr, static_cast<int64_t>(meta.size())),
            nullptr);
  ASSERT_EQ((*w)->Write(meta), nullptr);
  const std::string block(1 << 20, '\0');
  // The size is declared before the data: 64 << 20 is 67108864 bytes, matched by 64 writes of the
  // 1 MiB block.
  ASSERT_EQ((*w)->Begin("data.bin", nullptr, 64 << 20), nullptr);
  for (int i = 0; i < 64; ++i) ASSERT_EQ((*w)->Write(block), nullptr);
  ASSERT_EQ((*w)->Close(), nullptr);
  // The download stays under 204800 bytes, far below the bound of 1048576, so only counting the
  // unpacked bytes can cause the refusal.
  ASSERT_LT(bomb.size(), 200u << 10);
  store_.PutRaw("acme", "bomb", "v1.0.0", fakes::Reply{200, bomb, "application/gzip"});
  sb_.env["ZORVIN_VYX_INTERNAL_HUB_PACKAGE_MAX_UNPACKED_SIZE"] = "1048576";
  cp_.EnqueueData("GetAllAvailableConnectors",
                  {{"connector_hub_registry_connector_version",
                    {{{"name", "bomb"}, {"namespace", "acme"}, {"version", "v1.0.0"}}}}});

  auto r = sb_.Run({"add", "connector-manifest", "mydb", "--type", "cloud", "--hub-connector", "acme/bomb:v1.0.0"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_THAT(r.err, HasSubstr("unable to unpack connector package: archive unpacks to more than 1048576 bytes"));
  EXPECT_FALSE(stdfs::exists(project_ + "/app/mydb"));
  const std::string cache = sb_.home.path() + "/.vyx/hub-connectors/acme/bomb";
  // The cache directory may be absent or empty, but no partly unpacked package may stay where a
  // later run could find it.
  EXPECT_TRUE(!stdfs::exists(cache) || stdfs::is_empty(cache));
}

TEST_F(ConnectorCommands, UpdateALinkFromItsConnector) {
  // The comments, the flow style and the x-note key are there to show that an update leaves the
  // text around the schema as it was.
  const std::string original =
      "# my link\n"
      "kind: DataConnectorLink\n"
      "version: v1\n"
      "definition:\n"
      "  name: db  # the name\n"
      "  url:\n"
      "    singleUrl:\n"
      "      valueFromEnv: DB_URL\n"
      "  schema:\n"
      "    version: v0.1\n"
      "    schema: {scalar_types: {}, object_types: {}, collections: [], functions: [], procedures: []}\n"
      "    capabilities: {version: \"\", capabilities: {query: {}, mutation: {}}}\n"
      "  x-note: kept\n";
  testutil::WriteFile(project_ + "/app/db.zqm", original);
  auto r = sb_.Run({"update", "data-connector-link", "db"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  // Only the schema value changed; its holder is in block style, so the new value is too.
  std::string expected = original;
  const std::string old_value =
      "    schema: {scalar_types: {}, object_types: {}, collections: [], functions: [], procedures: []}\n"
      "    capabilities: {version: \"\", capabilities: {query: {}, mutation: {}}}\n";
  // The old text must occur in the original exactly; otherwise find returns npos and replace
  // throws.
  expected.replace(expected.find(old_value), old_value.size(),
                   "    schema:\n"
                   "      scalar_types:\n"
                   "        Int:\n"
                   "          aggregate_functions: {}\n"
                   "          comparison_operators: {}\n"
                   "      object_types:\n"
                   "        album:\n"
                   "          fields:\n"
                   "            id:\n"
                   "              type:\n"
                   "                type: named\n"
                   "                name: Int\n"
                   "      collections:\n"
                   "        - name: album\n"
                   "          arguments: {}\n"
                   "          type: album\n"
                   "          uniqueness_constraints: {}\n"
                   "          foreign_keys: {}\n"
                   "      functions: []\n"
                   "      procedures: []\n"
                   "    capabilities:\n"
                   "      version: \"0.1.0\"\n"
                   "      capabilities:\n"
                   "        query: {}\n"
                   "        mutation: {}\n");
  EXPECT_EQ(testutil::ReadFile(project_ + "/app/db.zqm"), expected);
  // Counted before the next run, so both requests belong to the first update.
  ASSERT_EQ(connector_.RequestCount(), 2u);

  // Nothing changed this time; the metadata-editing tool adds the link's entities.
  stdfs::create_directories(sb_.home.path() + "/tmp");
  auto track = sb_.Run({"update", "data-connector-link", "db", "--add-all-resources"},
                       {{"TMPDIR", sb_.home.path() + "/tmp"}});
  ASSERT_EQ(track.exit_code, 0) << track.err;
  EXPECT_EQ(testutil::ReadFile(project_ + "/app/db.zqm"), expected);
  // The connector's "Int" declares no representation: any JSON value, not the built-in Int.
  EXPECT_EQ(track.out,
            "GraphQL type \"Int\" is built in: using \"DbInt\" for the ScalarType of connector scalar type \"Int\"\n"
            "created app/Album.zqm\n");
  EXPECT_THAT(track.err, HasSubstr("Models and Commands added to the local metadata successfully."));

  // Still run in the project and logged in, so the link's name is all that is wrong.
  auto missing = sb_.Run({"update", "data-connector-link", "nope"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_THAT(missing.err, HasSubstr("DataConnectorLink \\\"nope\\\" not found in Subgraph \\\"app\\\"."));

  // The home directory contains the project but is not one itself, so the default directory "." is
  // refused.
  sb_.workdir = sb_.home.path();
  auto no_project = sb_.Run({"update", "data-connector-link", "db"});
  EXPECT_EQ(no_project.exit_code, 1);
  EXPECT_THAT(no_project.err,
              HasSubstr("The directory \\\".\\\" is not a valid Zorvin directory. Specify using `--dir`."));

  // The working directory is still outside a project, yet the login message is expected: the login
  // check comes before the project check.
  sb_.env.erase("ZORVIN_VYX_PAT");
  auto logged_out = sb_.Run({"update", "data-connector-link", "db"});
  EXPECT_EQ(logged_out.exit_code, 1);
  EXPECT_THAT(logged_out.err, HasSubstr("Not logged in. Run `vyx login` to log in to Zorvin VYX"));
}

}  // namespace
}  // namespace vyx::e2e
