/*
 * Checks the update and watch handling of a hub connector against a throwaway project on disk,
 * with real shell commands standing in for the connector's own. The commands write what they saw
 * to a record file or to captured streams, and the assertions read those back. The fixtures build
 * on one another: the project fixture is extended by one that runs the watch cycle on its own
 * thread and by one that drives the command through the parser, while a separate fixture replaces
 * the project and the package store with fakes. Services are taken from the execution context at
 * the moment of a call, so a test changes the context first and calls afterwards.
 */
#include "commands/resource/connectormanifest/update.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "common/interror/interror.h"
#include "common/metadata/sourcemap/sourcemap.h"
#include "pkg/connector/prereqs.h"
#include "pkg/metadata/entrypoint/loader.h"
#include "testutil/connector_fixture.h"
#include "testutil/fake_project.h"

namespace vyx::commands::resource::connectormanifest {
namespace {

namespace stdfs = std::filesystem;
using pkg::exec::Platform;
using testing::HasSubstr;
using testing::Not;
using testutil::ReadFile;
using testutil::WriteFile;

// A project with one subgraph "app" holding connector manifests of every kind, and the package
// acme/pg:v1.0.0 whose update command is set by each test.
class UpdateConnector : public testutil::ConnectorFixture {
 protected:
  void SetUp() override {
    // The base fixture comes first because it provides ec_ and the package store that the rest of
    // the setup uses.
    ConnectorFixture::SetUp();
    WriteFile(Project("zorvin.yaml"),
              "version: v1\nproject: p\nsubgraphs:\n  app:\n    path: ./app\ndefaultSupergraphManifest: base\n");
    WriteFile(Project("base.supergraph.zqm"),
              "kind: SupergraphManifest\nversion: v1\ndefinition:\n  name: base\n  envfile: base.env.yaml\n");
    // DB_URL stands at both levels with different values, so a result of "from-file" shows that
    // the subgraph's entry was taken and not the supergraph's.
    WriteFile(Project("base.env.yaml"),
              "supergraph:\n  DB_URL: supergraph-value\nsubgraphs:\n  app:\n    DB_URL: from-file\n"
              "    OTHER: file-other\n");
    // RECORD carries the record file's path into the command's environment, which is how the shell
    // texts below can write to "$RECORD". BOTH sets a value and a valueFromEnv in one entry to pin
    // down which of the two wins.
    Manifest("mydb", "cloud", "  connector:\n    type: hub\n    name: acme/pg:v1.0.0\n",
             "      env:\n        FROM_VALUE:\n          value: v1\n        FROM_FILE:\n          valueFromEnv: DB_URL\n"
             "        BOTH:\n          value: first\n          valueFromEnv: OTHER\n"
             "        RECORD:\n          value: " + Record() + "\n");
    Manifest("ep", "endpoints", "", "");
    Manifest("inl", "cloud", "  connector:\n    type: inline\n    name: acme/pg:v1.0.0\n", "");
    Manifest("bare", "cloud", "", "");
    // NOPE has no entry in base.env.yaml, so this manifest is found and its package is fetched,
    // but its variables cannot be resolved.
    Manifest("broken", "cloud", "  connector:\n    type: hub\n    name: acme/pg:v1.0.0\n",
             "      env:\n        X:\n          valueFromEnv: NOPE\n");
    // The project directory has to be set before Prepare, and the files above have to exist by
    // then.
    ec_->ProjectDir = project_.path();
    ASSERT_EQ(Prepare(), nullptr);
  }

  std::string Project(const std::string& rel) const { return project_.file(rel); }
  std::string Record() const { return project_.file("record.txt"); }
  std::string Context(const std::string& name) const { return project_.file("app/connector/" + name); }
  void Manifest(const std::string& name, const std::string& type, const std::string& connector,
                const std::string& env) {
    // An endpoints manifest gets an endpoint deployment and `env` is dropped. For other types
    // `env` is pasted beneath "- context: .", so the caller has to indent it by six spaces to make
    // it part of that list item.
    std::string deployment = type == "endpoints" ? "    - endpoint:\n        value: http://ep\n"
                                                 : "    - context: .\n" + env;
    WriteFile(Context(name) + "/connector.zqm", "kind: ConnectorManifest\nversion: v1\ndefinition:\n  name: " + name +
                                                    "\n  type: " + type + "\n" + connector + "  deployments:\n" +
                                                    deployment);
  }
  // Serves acme/pg:v1.0.0 with these metadata lines.
  void Package(const std::string& metadata) { PutPackage("acme", "pg", "v1.0.0", metadata); }

  Error Update(const std::string& name, std::vector<std::string> envs = {}) {
    const UpdateConnectorManifestParams p{.ConnectorManifestName = name, .Subgraph = "app", .Envs = std::move(envs)};
    // The services are built anew on each call, so a change a test made to ec_ just before takes
    // effect here.
    return p.Run(UpdateServicesOf(*ec_));
  }
  // The NAME=value lines of an `env` dump.
  std::map<std::string, std::string> RecordedEnv() const {
    std::map<std::string, std::string> out;
    std::istringstream in(ReadFile(Record()));
    for (std::string line; std::getline(in, line);) {
      // The split is at the first '=', so "A=b=c" gives A the value "b=c". Lines without '=' are
      // skipped, and of two lines with the same name the later one wins, which is what the check
      // on BOTH relies on if the dump repeats a name.
      auto eq = line.find('=');
      if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return out;
  }

  testutil::TempDir project_;
};

TEST_F(UpdateConnector, RunsTheUpdateCommandWithTheConnectorEnvironment) {
  // The environment dump goes to the record file, not to a stream. The token therefore reaches the
  // connector without appearing in err_, and the last check on err_ covers the tool's own logging.
  Package("commands:\n  update: env > \"$RECORD\"; echo updated; echo warned >&2\n");
  ASSERT_EQ(Update("mydb", {"DB_URL=from-flag"}), nullptr) << err_.str();
  auto env = RecordedEnv();
  EXPECT_EQ(env["ZORVIN_PLUGIN_VYX_PAT"], kToken);
  EXPECT_EQ(env["ZORVIN_PLUGIN_DISABLE_TELEMETRY"], "true");
  EXPECT_EQ(env["ZORVIN_PLUGIN_INSTANCE_ID"], ec_->GlobalConfig->UUID.String());
  EXPECT_EQ(env["ZORVIN_PLUGIN_EXECUTION_ID"], ec_->TelemetryConfig->ExecutionID().String());
  EXPECT_EQ(env["ZORVIN_PLUGIN_LOG_LEVEL"], "debug");
  EXPECT_EQ(env["ZORVIN_PLUGIN_CONNECTOR_CONTEXT_PATH"], Context("mydb"));
  EXPECT_EQ(env["FROM_VALUE"], "v1");
  EXPECT_EQ(env["FROM_FILE"], "from-flag");  // the flag wins over the env file
  EXPECT_EQ(env["BOTH"], "file-other");      // the valueFromEnv entry comes last
  EXPECT_EQ(env["HOME"], home_.path());      // the tool's own environment
  // The package declares no plugin, so PATH must arrive unchanged.
  EXPECT_EQ(env["PATH"], std::getenv("PATH"));
  EXPECT_EQ(out_.str(), "updated\n");
  EXPECT_THAT(err_.str(), HasSubstr("warned\n"));
  // Log lines are JSON, so the quotes around a name appear there as \" and the expected text has
  // to contain the backslash.
  EXPECT_THAT(err_.str(), HasSubstr("Updating ConnectorManifest \\\"mydb\\\" in Subgraph \\\"app\\\""));
  EXPECT_THAT(err_.str(), HasSubstr("ConnectorManifest \\\"mydb\\\" updated successfully"));
  EXPECT_THAT(err_.str(), Not(HasSubstr(kToken)));

  // Without an override the env file's value is taken.
  ASSERT_EQ(Update("mydb"), nullptr) << err_.str();
  // The second run overwrites the record, since the command redirects with ">", so this value
  // comes from the run without an override.
  EXPECT_EQ(RecordedEnv()["FROM_FILE"], "from-file");
}

TEST_F(UpdateConnector, TelemetrySwitchIsInverted) {
  for (bool enabled : {true, false}) {
    // PluginSpecOf reads the live configuration, so changing the field between two calls is enough
    // to see both states.
    ec_->GlobalConfig->EnableTelemetry = enabled;
    std::vector<std::string> got = PluginSpecEnvs(PluginSpecOf(*ec_), "/ctx");
    ASSERT_EQ(got.size(), 6u);
    EXPECT_EQ(got[1], std::string("ZORVIN_PLUGIN_DISABLE_TELEMETRY=") + (enabled ? "false" : "true"));
    // rfind with position 0 matches only at the start, so this is a prefix test. A failure would
    // print a position and not the token.
    EXPECT_EQ(got[0].rfind("ZORVIN_PLUGIN_VYX_PAT=", 0), 0u);
    EXPECT_EQ(got[5], "ZORVIN_PLUGIN_CONNECTOR_CONTEXT_PATH=/ctx");
  }
}

TEST_F(UpdateConnector, FailuresStopBeforeTheCommandRuns) {
  // An update command that leaves a mark in the build context.
  const std::string kTouch = "commands:\n  update: touch \"$ZORVIN_PLUGIN_CONNECTOR_CONTEXT_PATH/x\"\n";
  // `downloads` tells whether the case gets as far as asking the package store. Wrong type,
  // inline, unnamed and unknown manifests are turned down before that, while a missing update
  // command, bad metadata and bad variables show up only after the package was fetched.
  struct Case {
    std::string name, metadata;
    std::vector<std::string> envs;
    std::string want;
    bool downloads;
  };
  const std::vector<Case> cases = {
      {"ep", kTouch, {}, "Cannot update ConnectorManifest type 'endpoints'.", false},
      {"inl", kTouch, {}, "Updating inline ConnectorManifest is not supported yet.", false},
      {"bare", kTouch, {}, "ConnectorManifest \"bare\" does not name a hub connector", false},
      {"nothere", kTouch, {},
       "Failed to read associated ConnectorManifest : connector manifest not found.", false},
      {"mydb", "commands:\n  watch: true\n", {}, "Connector does not provide an update option.", true},
      {"mydb", "commands: [", {}, "Failed to prepare connector metadata : error parsing connector metadata definition",
       true},
      {"broken", kTouch, {},
       "env var X references a value from env NOPE which is not supplied in the env file of SupergraphManifest "
       "\"base\"",
       true},
      {"mydb", kTouch, {"no-equals-sign"}, "env var no-equals-sign is invalid", true},
  };
  for (const auto& c : cases) {
    Package(c.metadata);
    // Removing the local copies makes each case fetch its own metadata. Otherwise the second
    // "mydb" case could be answered with the package kept from the first.
    stdfs::remove_all(ec_->GlobalConfigDir + "/hub-connectors");
    // The store's list of requests grows over the whole test, so only its growth during this case
    // says whether the case downloaded anything.
    size_t before = store_.RequestedPaths().size();
    Error err = Update(c.name, c.envs);
    EXPECT_THAT(common::TextOf(err), HasSubstr(c.want)) << c.name;
    EXPECT_EQ(store_.RequestedPaths().size() > before, c.downloads) << c.name;
    // kTouch would have created this file in the manifest's build context, so its absence shows
    // that the update command did not start.
    EXPECT_FALSE(stdfs::exists(Context(c.name) + "/x")) << c.name;
  }
}

TEST_F(UpdateConnector, AFailingCommandNamesTheActionAndTheExitStatus) {
  // Output written before the failure must still come through, hence the echo ahead of the exit.
  Package("commands:\n  update: echo partial; exit 2\n");
  EXPECT_EQ(common::TextOf(Update("mydb")), "\"update\" failed with error: exit status 2");
  EXPECT_EQ(out_.str(), "partial\n");
  EXPECT_THAT(err_.str(), Not(HasSubstr("updated successfully")));
  EXPECT_THAT(err_.str(), Not(HasSubstr(kToken)));
}

TEST_F(UpdateConnector, PluginIsInstalledAndFirstOnPath) {
  // printf reuses its format for each argument, so the record gets two lines: the plugin's
  // arguments joined by spaces, then the PATH it ran with.
  PublishPlugin("tool-x", "v1.0.0",
                "#!/bin/sh\nprintf '%s\\n' \"$*\" \"$PATH\" > \"$RECORD\"\n");
  Package("commands:\n  update: tool-x update --x 'two words'\ncliPlugin:\n  name: tool-x\n  version: v1.0.0\n");
  ASSERT_EQ(Update("mydb"), nullptr) << err_.str();
  // The path is made absolute and normalised because the next check compares it as text with the
  // first PATH entry.
  std::string dir = stdfs::absolute(PluginDir("tool-x", "v1.0.0")).lexically_normal().string();
  // The shell removes the single quotes and $* joins with spaces, so 'two words' is recorded
  // without quotes. The plugin's directory must precede the tool's own PATH, separated by ":".
  EXPECT_EQ(ReadFile(Record()), "update --x two words\n" + dir + ":" + std::getenv("PATH") + "\n");
}

TEST_F(UpdateConnector, PluginNameFromThePackageMustBeOnePathElement) {
  pkg::metadata::ConnectorMetadataDefinition md;
  // If the name check let the plugin through, this command would leave a file in the build
  // context, which the last expectation looks for.
  md.Commands.Val.Update.Set("touch \"$ZORVIN_PLUGIN_CONNECTOR_CONTEXT_PATH/x\"");
  auto& plugin = md.CliPlugin.emplace().Val;
  // The name would climb out of the plugin store when joined to it as a path. The metadata is
  // built by hand and passed straight to the update step, so the package store's preparation plays
  // no part in the refusal.
  plugin.Name.Val = "../evil";
  plugin.Version.Val = "v1.0.0";
  auto details = pkg::metadata::entrypoint::GetConnectorManifestByName(*ec_, "mydb", "app");
  ASSERT_TRUE(details.ok());
  const UpdateConnectorManifestParams p{.ConnectorManifestName = "mydb", .Subgraph = "app", .Envs = {}};
  Error err = p.ExecuteConnectorManifestUpdate(UpdateServicesOf(*ec_), Context("mydb"),
                                               ec_->SourceMappedSupergraphManifest.load(),
                                               details->ConnectorManifest, md);
  EXPECT_EQ(common::TextOf(err),
            "error preparing plugin: error adding Zorvin CLI plugin dir to path: plugin name \"../evil\" not allowed");
  EXPECT_FALSE(stdfs::exists(Context("mydb") + "/x"));
}

TEST(PluginForms, CommandTextAndPathEntry) {
  struct Case {
    std::string command, plugin, windows;
  };
  // In "np update p" the first "p" is at index 1, so ".exe" goes in at index 2 and the later "p"
  // stays bare. A name that does not occur, or an empty one, leaves the text as it was.
  const std::vector<Case> cases = {
      {"p update --x", "p", "p.exe update --x"},
      {"np update p", "p", "np.exe update p"},  // inside a longer word, first occurrence only
      {"tool watch", "other", "tool watch"},
      {"tool", "", "tool"},
  };
  for (const auto& c : cases) {
    // The platform is passed explicitly, so both forms are checked whatever the host is.
    EXPECT_EQ(PluginCommandText(c.command, c.plugin, Platform::Windows), c.windows) << c.command;
    EXPECT_EQ(PluginCommandText(c.command, c.plugin, Platform::Posix), c.command) << c.command;
  }
  // Windows entries are joined with ";" and POSIX ones with ":", the latter because a drive letter
  // already contains a colon.
  EXPECT_EQ(PluginPathEntry("C:\\cfg\\plugins\\store\\p\\v1", "C:\\Windows", Platform::Windows),
            "PATH=C:\\cfg\\plugins\\store\\p\\v1;C:\\Windows");
  EXPECT_EQ(PluginPathEntry("/cfg/plugins/store/p/v1", "/usr/bin:/bin", Platform::Posix),
            "PATH=/cfg/plugins/store/p/v1:/usr/bin:/bin");
}

// How often `word` occurs in `text`.
size_t Occurrences(const std::string& text, const std::string& word) {
  size_t n = 0;
  // The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
  // twice in "aaa".
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
  return n;
}

// A stream that the cycle's thread writes log lines to while the test reads what arrived.
class LockedLog : public std::stringbuf {
 public:
  std::string text() {
    // str() copies the buffer, and the lock keeps a write that is under way in xsputn or overflow
    // from changing it during the copy.
    std::lock_guard<std::recursive_mutex> lock(mu_);
    return str();
  }

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    // The base version may call overflow to grow the buffer, which takes the same lock again on
    // this thread.
    return std::stringbuf::xsputn(s, n);
  }
  int_type overflow(int_type c) override {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    return std::stringbuf::overflow(c);
  }

 private:
  // Recursive because xsputn can lead into overflow while the lock is already held; a plain mutex
  // would block itself there.
  std::recursive_mutex mu_;
};

class WatchCycle : public UpdateConnector {
 protected:
  void SetUp() override {
    UpdateConnector::SetUp();
    // The logger is replaced before Watch builds its services, which take the logger from ec_ at
    // that point. From here on the log goes to log_ and no longer to the base fixture's stream.
    ec_->Logger = common::Logger(log_stream_, common::Logger::Format::Json);
  }
  // How often `text` occurs in what was logged so far.
  size_t Logged(const std::string& text) { return Occurrences(log_.text(), text); }
  // Declared ahead of log_stream_, which keeps a pointer to it: members are built in this order
  // and destroyed in reverse.
  LockedLog log_;
  std::ostream log_stream_{&log_};

  // Runs the watch cycle on its own thread until `lines` update lines are in the record (or the
  // cycle ends by itself), then cancels the run and returns the cycle's result.
  Error Watch(const std::string& metadata, size_t lines, const std::function<bool()>& enough = nullptr) {
    Package(metadata);
    // A package kept from an earlier Watch in the same test would hide the metadata published just
    // above.
    std::filesystem::remove_all(ec_->GlobalConfigDir + "/hub-connectors");
    pkg::metadata::ConnectorMetadataDefinition md;
    auto prepared = pkg::connector::PreparePreReqsAndReadConnectorMetadata(*ec_, "acme/pg:v1.0.0", &md);
    EXPECT_TRUE(prepared.ok());
    auto details = pkg::metadata::entrypoint::GetConnectorManifestByName(*ec_, "mydb", "app");
    EXPECT_TRUE(details.ok());
    // An interval of 20 ms instead of ten seconds lets several updates happen within a short test.
    const UpdateConnectorManifestParams p{
        .ConnectorManifestName = "mydb", .Subgraph = "app", .Envs = {}, .WatchInterval = std::chrono::milliseconds(20)};
    // Taken before the thread starts, so the cycle works on this copy. Its run context is the one
    // cancelled below through ec_, which is what lets that call end the cycle.
    const UpdateServices services = UpdateServicesOf(*ec_);
    std::atomic<bool> ended{false};
    Error result;
    // The lambda captures locals by reference, so the thread must be joined before this function
    // returns. `result` needs no lock because it is read only after the join; `ended` is polled
    // meanwhile and is therefore atomic.
    std::thread cycle([&] {
      result = p.ExecuteConnectorManifestWatch(services, details->ConnectorBuildContextPath,
                                               ec_->SourceMappedSupergraphManifest.load(), details->ConnectorManifest,
                                               md);
      ended = true;
    });
    // An upper bound on the wait. When it passes, the cycle is cancelled all the same and the
    // caller's expectations report what is missing.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // `enough`, when given, replaces the count of lines, so `lines` then has no effect.
    auto done = [&] { return enough ? enough() : Count("update") >= lines; };
    while (!ended && !done() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Has to come before the join: without a failing watch command the cycle runs until its
    // context is done, and the join would not return.
    ec_->Context->Cancel();
    cycle.join();
    return result;
  }
  size_t Count(const std::string& word) const {
    // The record does not exist until a command has written to it, and the polling loop may ask
    // earlier than that.
    return stdfs::exists(Record()) ? Occurrences(ReadFile(Record()), word) : 0;
  }
};

TEST_F(WatchCycle, WatchCommandThenUpdatesUntilTheRunEnds) {
  Error err = Watch("commands:\n  watch: echo watch >> \"$RECORD\"\n  update: echo update >> \"$RECORD\"\n", 3);
  EXPECT_EQ(err, nullptr);
  // Only the beginning is compared, because more updates can run between the third line being seen
  // and the cancellation.
  EXPECT_EQ(ReadFile(Record()).rfind("watch\nupdate\nupdate\nupdate\n", 0), 0u) << ReadFile(Record());
}

TEST_F(WatchCycle, AFailingWatchCommandEndsTheCycle) {
  // No update line can appear here, so the wait ends through `ended` as soon as the watch
  // command's failure is returned.
  Error err = Watch("commands:\n  watch: exit 3\n  update: echo update >> \"$RECORD\"\n", 1);
  EXPECT_EQ(common::TextOf(err), "\"watch\" failed with error: exit status 3");
  EXPECT_EQ(Count("update"), 0u);
}

TEST_F(WatchCycle, UpdateFailuresAreLoggedAndTheCycleGoesOn) {
  // Only a watch command: every update fails for want of an update command.
  Error err = Watch("commands:\n  watch: echo watch >> \"$RECORD\"\n", 0,
                    [&] { return Logged("connector manifest watch error") >= 3; });
  EXPECT_EQ(err, nullptr);
  EXPECT_GE(Logged("connector manifest watch error"), 3u);
  EXPECT_GE(Logged("Connector does not provide an update option."), 3u);

  // A failing update command: logged, and the next update still runs.
  std::filesystem::remove(Record());
  // Watch cancelled the previous context on its way out, and a cycle started on it would be over
  // at once.
  ec_->Context = platform::runctx::WithCancel(platform::runctx::Background());
  // With no watch command the cycle goes straight to the updates.
  err = Watch("commands:\n  update: echo update >> \"$RECORD\"; exit 1\n", 3);
  EXPECT_EQ(err, nullptr);
  EXPECT_GE(Count("update"), 3u);
  // Three lines in the record promise only two logged failures: the line is written before the
  // command exits, so the third run may be cut off by the cancellation before its exit status is
  // logged.
  EXPECT_GE(Logged("\\\"update\\\" failed with error: exit status 1"), 2u) << log_.text();
  EXPECT_EQ(Logged(kToken), 0u);
}

TEST_F(WatchCycle, CancellingEndsARunningWatchCommand) {
  // The watch command itself writes the "update" line, as the signal that it is running and may be
  // cancelled. `exec` puts sleep in the shell's place, so the process killed is the sleeping one.
  Error err = Watch("commands:\n  watch: echo update >> \"$RECORD\"; exec sleep 30\n  update: true\n", 1);
  EXPECT_EQ(common::TextOf(err), "\"watch\" failed with error: signal: killed");
}

TEST_F(WatchCycle, NoProcessTheWatchCommandStartedOutlivesTheRun) {
  // The pid is written before the "update" line that the test waits for, so the file is complete
  // when it is read. `wait` keeps the shell alive with its background child until the
  // cancellation.
  Error err = Watch("commands:\n  watch: sleep 60 & echo $! > \"$RECORD.pid\"; echo update >> \"$RECORD\"; wait\n"
                    "  update: true\n",
                    1);
  EXPECT_EQ(common::TextOf(err), "\"watch\" failed with error: signal: killed");
  pid_t grandchild = std::stoi(ReadFile(Record() + ".pid"));
  // Killing only the shell would leave the sleep running for up to a minute; the kill must reach
  // the shell's children as well.
  EXPECT_TRUE(testutil::WaitProcessGone(grandchild)) << grandchild;
}

// ----- the command -----

class UpdateCommand : public UpdateConnector {
 protected:
  // Runs `update <words>` and keeps the options the run received.
  // With `keep` the run only keeps its options; without it the command runs for real.
  Error Execute(const platform::cli::ArgList& words, bool keep = true) {
    auto root_hook = [this](platform::cli::Command& cmd, const platform::cli::ArgList&) -> Error {
      root_pre_run_for = cmd.CommandPath();
      return nullptr;
    };
    auto verb = std::make_shared<platform::cli::Command>();
    verb->Use = "update";
    // The parser runs only the nearest persistent pre-run: the command's own, not this one.
    verb->PersistentPreRun = [this](platform::cli::Command&, const platform::cli::ArgList&) -> Error {
      verb_pre_run_ran = true;
      return nullptr;
    };
    // Left empty when `keep` is false, and UpdateCmd then uses RunUpdate.
    std::function<Error(const UpdateOptions&)> run;
    if (keep) {
      run = [this](const UpdateOptions& o) {
        got = o;
        ran = true;
        // An empty child runner would mean the command passed on services that were not filled in,
        // so it is turned into a failure of Execute.
        return o.Update.Command ? nullptr : common::New("no child runner");
      };
    }
    verb->AddCommand(UpdateCmd(ec_.get(), root_hook, run));
    verb->SetOut(&out_);
    verb->SetErr(&err_);
    // The arguments are those after the program name, so they start with the verb and the root is
    // not among them.
    platform::cli::ArgList all = {"update"};
    all.insert(all.end(), words.begin(), words.end());
    // The whole command tree is built anew on each call, so flag values from one Execute do not
    // carry over to the next.
    auto root = std::make_shared<platform::cli::Command>();
    root->Use = "vyx";
    root->AddCommand(verb);
    return root->Execute(all);
  }
  // Holds the options of the last run that was reached. An Execute that fails earlier leaves them,
  // and `ran`, as they were.
  UpdateOptions got;
  bool ran = false;
  bool verb_pre_run_ran = false;
  std::string root_pre_run_for;
};

TEST_F(UpdateCommand, FlagsArgumentAndSubgraphChoice) {
  // "cm" is accepted as a short name of the command. One --env may hold several pairs separated by
  // commas, and repeated flags append in the order given.
  ASSERT_EQ(Execute({"cm", "mydb", "--env", "A=1,B=2", "--env", "C=3"}), nullptr) << err_.str();
  EXPECT_EQ(got.Name, "mydb");
  EXPECT_EQ(got.Subgraph, "app");  // the only subgraph
  EXPECT_EQ(got.Envs, (std::vector<std::string>{"A=1", "B=2", "C=3"}));
  EXPECT_EQ(got.Op, "command: vyx update connector-manifest.RunE");
  EXPECT_EQ(root_pre_run_for, "vyx update connector-manifest");  // called by hand, first
  EXPECT_FALSE(verb_pre_run_ran);

  // The project has no subgraph "other", yet the value reaches the run: an explicit --subgraph is
  // passed on without a lookup in the pre-run.
  ASSERT_EQ(Execute({"ConnectorManifest", "mydb", "-s", "other"}), nullptr) << err_.str();
  EXPECT_EQ(got.Subgraph, "other");

  // The command's own example passes the overrides with -e.
  ASSERT_EQ(Execute({"connector-manifest", "mydb", "-e", "ENV_KEY_1=env-value-1", "-e", "ENV_KEY_2=env-value-2"}),
            nullptr)
      << err_.str();
  EXPECT_EQ(got.Envs, (std::vector<std::string>{"ENV_KEY_1=env-value-1", "ENV_KEY_2=env-value-2"}));

  EXPECT_EQ(common::TextOf(Execute({"connector-manifest", "a", "b"})), "accepts 1 arg(s), received 2");
  Error bad = Execute({"connector-manifest", "1db"});
  EXPECT_EQ(common::TextOf(bad), "ConnectorManifest name must start with an alphabet and must only contain "
                                 "alphanumeric characters and _");
  // A null result means the name check's error was not wrapped with an op, unlike the errors of
  // the pre-runs and of the run itself.
  EXPECT_EQ(common::As<common::interror::Error>(bad), nullptr);  // returned as it came
}

TEST_F(UpdateCommand, RunsTheConnectorsUpdateCommand) {
  // printf adds no newline, so the record is compared without one.
  Package("commands:\n  update: printf '%s %s' \"$FROM_FILE\" \"$ZORVIN_PLUGIN_CONNECTOR_CONTEXT_PATH\" > \"$RECORD\"\n");
  ASSERT_EQ(Execute({"connector-manifest", "mydb", "--env", "DB_URL=flag"}, false), nullptr) << err_.str();
  EXPECT_EQ(ReadFile(Record()), "flag " + Context("mydb"));
  EXPECT_EQ(out_.str(), "");  // the tool itself prints nothing

  Package("commands:\n  update: exit 4\n");
  // Makes the second run fetch the package just published instead of reusing the one from the
  // first run.
  stdfs::remove_all(ec_->GlobalConfigDir + "/hub-connectors");
  Error err = Execute({"connector-manifest", "mydb"}, false);
  EXPECT_EQ(common::TextOf(err), "\"update\" failed with error: exit status 4");
  EXPECT_THAT(common::interror::Ops(err), testing::Contains("command: vyx update connector-manifest.RunE"));
  EXPECT_THAT(err_.str(), Not(HasSubstr(kToken)));
}

TEST_F(UpdateCommand, SubgraphMustBeNamedWhenThereAreSeveral) {
  // With two subgraphs the pre-run has no single candidate to fall back on, so it must ask for the
  // flag. The project file is replaced after the setup, so this also relies on the command reading
  // it again.
  WriteFile(Project("zorvin.yaml"), "version: v1\nproject: p\nsubgraphs:\n  app:\n    path: ./app\n  b:\n    path: ./b\n"
                                    "defaultSupergraphManifest: base\n");
  Error err = Execute({"connector-manifest", "mydb"});
  EXPECT_EQ(common::TextOf(err), "Specify subgraph with --subgraph");
  EXPECT_THAT(common::interror::Ops(err), testing::Contains("command: vyx update connector-manifest.PreRunE"));
  EXPECT_FALSE(ran);
}

TEST_F(UpdateCommand, PreRunNeedsATokenAndAProject) {
  {
    // The variable is unset only within this block and restored at its end, so the second half of
    // the test gets past the token check and reaches the one for the project name.
    testutil::ScopedEnv no_token("ZORVIN_VYX_PAT", std::nullopt);
    ec_->GlobalConfig.reset();  // read again by the next preparation
    Error err = Execute({"connector-manifest", "mydb"});
    EXPECT_EQ(common::TextOf(err), "Not logged in. Run `vyx login` to log in to Zorvin VYX");
    EXPECT_THAT(common::interror::Ops(err), testing::Contains("command: vyx update connector-manifest.PersistentPreRunE"));
  }
  ec_->GlobalConfig.reset();  // the token is back
  WriteFile(Project("zorvin.yaml"), "version: v1\nproject: \"\"\nsubgraphs:\n  app:\n    path: ./app\n"
                                    "defaultSupergraphManifest: base\n");
  Error err = Execute({"connector-manifest", "mydb"});
  EXPECT_EQ(common::TextOf(err), "Project name needs to be specified in the zorvin.yaml (path to be set via --dir "
                                 "flag) or via flag --project");
  EXPECT_FALSE(ran);
}

// RunUpdate on a record of fakes: a project of one hub connector manifest, a package store that
// hands out its metadata, the shell as child runner writing into captured streams.
class RunUpdateTest : public ::testing::Test {
 protected:
  RunUpdateTest() {
    auto& def = details_.ConnectorManifest.Definition.Val;
    def.Name.Val = "mydb";
    def.Type.Val = "cloud";
    auto& connector = def.Connector.emplace().Val;
    connector.Type.Val = "hub";
    connector.Name.Set("acme/pg:v1.0.0");
    // Creates the single deployment with one variable that refers to the env file, so the tests
    // can see an override replace the file's value.
    auto& env = def.Deployments.Val.emplace().emplace_back().Env.emplace().Val.emplace();
    env["FROM_FILE"].ValueFromEnv.Set("DB_URL");
    details_.ConnectorBuildContextPath = ctx_.path();
  }

  // The project: a supergraph manifest, the connector manifest "mydb" of subgraph "app" and an env
  // file with a value for "app".
  std::shared_ptr<testutil::FakeProject> Project() {
    auto project = std::make_shared<testutil::FakeProject>();
    project->Manifest = testutil::NamedManifest("base");
    // Keyed by manifest name and subgraph together, so asking for another name gives the "not
    // found" error.
    project->ConnectorManifests[{"mydb", "app"}] = details_;
    project->Env.Subgraphs.emplace()["app"] = common::metadata::cli_manifest::SubgraphEnv{{"DB_URL", "from-file"}};
    return project;
  }

  UpdateOptions Options(const std::string& update_command) {
    // The command is stored in the fixture and not in the returned options. PreparePackage reads
    // metadata_ when it is called, so a later call of Options also changes what earlier options
    // would run.
    metadata_.Commands.Val.Update.Set(update_command);
    return UpdateOptions{
        .Op = "op",
        .Name = "mydb",
        .Subgraph = "app",
        .Envs = {"DB_URL=from-flag"},
        .Update =
            {
                .Project = Project(),
                .PreparePackage = [this](const std::string& reference)
                    -> Result<pkg::metadata::ConnectorMetadataDefinition> {
                  prepared_.push_back(reference);
                  return metadata_;
                },
                .Command = [this](const std::string& text,
                                  const std::vector<pkg::exec::Option>& options) -> Result<pkg::exec::Cmd> {
                  // Bound to a context of its own that is not cancelled, so the command runs to
                  // its end.
                  auto cmd = pkg::exec::ShellCommand(platform::runctx::Background(), text, options);
                  if (!cmd.ok()) return cmd.error();
                  // The streams belong to the fixture, so the command's output can be checked
                  // apart from the log, which goes to log_.
                  cmd->Stdout = &out_;
                  cmd->Stderr = &err_;
                  return cmd;
                },
                .Spec = {.PAT = "pat-1", .EnableTelemetry = true, .InstanceID = "i-1", .ExecutionID = "x-1",
                         .LogLevel = "warn"},
                .GlobalConfigDir = home_.path(),
                .Context = platform::runctx::Background(),
                .Log = common::Logger(log_, common::Logger::Format::Json),
            },
        .Spinner = spinner_,
    };
  }

  testutil::TempDir ctx_, home_;
  common::metadata::sourcemap::ConnectorManifestDetails details_;
  pkg::metadata::ConnectorMetadataDefinition metadata_;
  std::vector<std::string> prepared_;
  std::ostringstream out_, err_, log_, term_;
  // The spinner draws into term_, which is declared before it, so its frames do not mix with the
  // captured output of the command.
  std::shared_ptr<platform::term::Spinner> spinner_ = std::make_shared<platform::term::Spinner>(term_);
};

TEST_F(RunUpdateTest, RunsThePackagesUpdateCommandWithTheConnectorVariables) {
  ASSERT_EQ(RunUpdate(Options("echo \"$FROM_FILE $ZORVIN_PLUGIN_VYX_PAT $ZORVIN_PLUGIN_DISABLE_TELEMETRY "
                              "$ZORVIN_PLUGIN_EXECUTION_ID $ZORVIN_PLUGIN_CONNECTOR_CONTEXT_PATH\"; echo warned >&2")),
            nullptr)
      << err_.str();
  EXPECT_EQ(prepared_, std::vector<std::string>{"acme/pg:v1.0.0"});
  // Telemetry is enabled in the fake spec, so the inverted variable reads "false". DB_URL comes
  // from the override and not from the env file.
  EXPECT_EQ(out_.str(), "from-flag pat-1 false x-1 " + ctx_.path() + "\n");
  EXPECT_EQ(err_.str(), "warned\n");
  EXPECT_THAT(log_.str(), HasSubstr("ConnectorManifest \\\"mydb\\\" updated successfully"));
  EXPECT_THAT(log_.str(), Not(HasSubstr("pat-1")));
  // The spinner must be stopped once RunUpdate returns; the next test checks the same after
  // failures.
  EXPECT_FALSE(spinner_->Active());
}

TEST_F(RunUpdateTest, FailuresComeBackUnderTheOp) {
  Error err = RunUpdate(Options("exit 3"));
  EXPECT_EQ(common::TextOf(err), "\"update\" failed with error: exit status 3");
  // The list is compared whole, so the error must carry this op once and no other.
  EXPECT_EQ(common::interror::Ops(err), std::vector<std::string>{"op"});

  UpdateOptions o = Options("true");
  // Only this service is replaced, so the project lookup still succeeds and the failure arises
  // while the package is readied.
  o.Update.PreparePackage = [](const std::string&) -> Result<pkg::metadata::ConnectorMetadataDefinition> {
    return common::New("no such package");
  };
  err = RunUpdate(o);
  EXPECT_EQ(common::TextOf(err), "Failed to prepare connector metadata : no such package.");
  EXPECT_EQ(common::interror::Ops(err), std::vector<std::string>{"op"});

  o = Options("true");
  o.Name = "other";
  EXPECT_EQ(common::TextOf(RunUpdate(o)), "Failed to read associated ConnectorManifest : connector manifest not found.");
  // Holds for all three failed runs above, since none of them printed anything to standard output.
  EXPECT_EQ(out_.str(), "");
  EXPECT_FALSE(spinner_->Active());
}

}  // namespace
}  // namespace vyx::commands::resource::connectormanifest
