/*
 * Drives the `plugins` command group from command line to file system, against an index repository
 * kept in a temporary directory. The fixture publishes manifests and archives, runs each command
 * line through a new command tree, and lets the tests compare standard output, recorded reporter
 * lines and the files under a temporary home. What a command installs or clones stays in place for
 * later runs in the same test, so the order of runs matters. For a clone to see a published
 * plugin, the change must first be pushed with CommitAndPush. The overlap test bypasses the
 * commands and calls RunInstall on two threads.
 */
#include "commands/plugins/plugins.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <sstream>
#include <thread>

#include "common/interror/interror.h"
#include "fakes/plugin_index.h"
#include "pkg/context/context.h"
#include "commands/plugins/install.h"
#include "platform/fs/seam.h"
#include "plugins/config.h"
#include "plugins/system.h"
#include "testutil/testutil.h"

namespace vyx::commands::plugins {
namespace {

namespace stdfs = std::filesystem;
using platform::cli::Command;
using testutil::ReadFile;
using testutil::ScopedEnv;
using testutil::TempDir;
using testutil::WriteFile;

// The single entry is named "run", which Publish's manifest gives both as `bin` and as `from`; the
// names must change together.
std::string Archive(const std::string& script) { return fakes::PluginTarGz({{"run", script}}); }

class PluginsCmdTest : public ::testing::Test {
 protected:
  PluginsCmdTest() : index(tmp.path()) {
    stdfs::create_directories(tmp.file("archives"));
    index.Put("README.md", "plugin index\n");
    index.CommitAndPush("init");
    // The members are built before this body runs, so the index address is already in the
    // environment when the context is created.
    ec = pkg::context::ExecutionContext::New({"vyx"}, out, err, in);
    ec->GlobalConfigDir = tmp.file("home/.vyx");
    reporter = std::make_shared<Reporter>();
    reporter->Spin = [this](const std::string& t) { lines.push_back("SPIN " + t); };
    reporter->StopSpinner = [this] { lines.push_back("STOP"); };
    // Flattens a log call into one comparable string: Info, "plugin installed" and the field
    // name/tool-x become "INF plugin installed name=tool-x".
    reporter->Log = [this](Reporter::Level l, const std::string& msg, const Reporter::Fields& f) {
      std::string s = l == Reporter::Level::Debug ? "DBG " : l == Reporter::Level::Info ? "INF " : "WRN ";
      s += msg;
      for (const auto& [k, v] : f) s += " " + k + "=" + v;
      lines.push_back(s);
    };
  }

  // Writes the archive and a manifest that points to it, without committing. For tool-x 1.0.0
  // these are archives/tool-x-1.0.0.tgz and plugins/tool-x/1.0.0/manifest.yaml. The digest is
  // taken from the same bytes that are written, so the two agree. `extra` is placed between
  // top-level YAML keys, so it must be whole lines, each ended by a newline.
  void Publish(const std::string& name, const std::string& version, const std::string& desc,
               const std::string& selector = vyx::plugins::BuildSelector(), const std::string& extra = "") {
    std::string data = Archive("#!/bin/sh\necho " + name + " " + version + "\n");
    std::string path = tmp.file("archives/" + name + "-" + version + ".tgz");
    WriteFile(path, data);
    index.Put("plugins/" + name + "/" + version + "/manifest.yaml",
              "name: " + name + "\nversion: " + version + "\nshortDescription: " + desc + "\n" + extra +
                  "platforms:\n  - uri: file://" + path + "\n    sha256: " + fakes::Sha256Hex(data) +
                  "\n    selector: " + selector + "\n    bin: run\n    files:\n      - from: run\n        to: .\n");
  }

  // Empties `lines` and `out` first, so a test sees the last command's output there; `err` and
  // `rootPreRuns` keep growing over the runs of a test. With `contextReporter` set, no reporter is
  // passed and the group falls back to the one made from the context.
  Error Run(std::vector<std::string> words, bool contextReporter = false) {
    lines.clear();
    out.str("");
    // A fresh tree per command line, as in a process of its own.
    auto root = std::make_shared<Command>();
    root->Use = "vyx";
    root->AddGroup({"other", "Other"});
    root->AddCommand(NewPluginsCmd(ec.get(), [this](Command&, const platform::cli::ArgList&) -> Error {
      ++rootPreRuns;
      return ec->Prepare();  // the root's pre-run prepares the context, as the real one does
    }, contextReporter ? nullptr : reporter));
    return root->Execute(words);
  }
  // The last line that is not a spinner stop.
  std::string LastLog() const {
    // Searches backwards because a spinner stop can follow the outcome line, as the uninstall
    // sequence shows. A "SPIN" line counts as a result too.
    for (auto it = lines.rbegin(); it != lines.rend(); ++it)
      if (*it != "STOP") return *it;
    return "";
  }
  std::string IndexDir() const { return tmp.file("home/.vyx/plugins/index"); }
  // Takes the name as it appears in the link, with an underscore: plugin tool-x is looked up as
  // "tool_x". No conversion is done here.
  std::string Bin(const std::string& name) const { return tmp.file("home/.vyx/plugins/bin/zorvin-" + name); }

  // Declaration order matters: the repository is given tmp's path, `url` takes its value from
  // `index`, and the streams precede the context that is handed them. Destruction runs in reverse,
  // so the context goes before the streams and the directory goes last.
  TempDir tmp;
  fakes::PluginIndexRepo index;
  ScopedEnv url{"ZORVIN_VYX_INTERNAL_PLUGIN_INDEX_URL", index.URL()};
  ScopedEnv god{"ZORVIN_VYX_INTERNAL_GOD_MODE", std::nullopt};
  ScopedEnv cliEnv{"ZORVIN_VYX_CLI_ENVIRONMENT", std::nullopt};
  std::ostringstream out, err;
  std::istringstream in;
  std::unique_ptr<pkg::context::ExecutionContext> ec;
  std::shared_ptr<Reporter> reporter;
  std::vector<std::string> lines;
  int rootPreRuns = 0;
};

TEST_F(PluginsCmdTest, ListInstallUpgradeUninstall) {
  Publish("tool-x", "1.0.0", "The tool");
  Publish("alpha", "0.1.0", "Only on macs", "darwin-arm64");
  Publish("secret", "1.0.0", "Hidden", vyx::plugins::BuildSelector(), "hidden: true\n");
  index.CommitAndPush("plugins");

  ASSERT_EQ(Run({"plugins", "list"}), nullptr);
  EXPECT_EQ(rootPreRuns, 1);
  EXPECT_EQ(out.str(),
            "NAME    DESCRIPTION   VERSION  INSTALLED\n"
            "alpha   Only on macs  0.1.0    unavailable on windows\n"
            "tool-x  The tool      1.0.0    no\n");
  EXPECT_EQ(lines, (std::vector<std::string>{"SPIN Updating plugin index...", "SPIN Fetching plugins list...", "STOP",
                                             "STOP"}));

  ASSERT_EQ(Run({"plugins", "install", "tool-x"}), nullptr);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(LastLog(), "INF plugin installed name=tool-x");
  EXPECT_EQ(ReadFile(Bin("tool_x")), "#!/bin/sh\necho tool-x 1.0.0\n");

  // `add` is accepted for `install`, and installing again is a success with an info line, not an
  // error. `update` and `remove` below stand in for `upgrade` and `uninstall` in the same way.
  ASSERT_EQ(Run({"plugins", "add", "tool-x"}), nullptr);
  EXPECT_EQ(LastLog(), "INF \"can't install, plugin is already installed\" name=tool-x");

  Publish("tool-x", "1.1.0", "The tool, newer");
  index.CommitAndPush("newer");
  ASSERT_EQ(Run({"plugins", "list", "--dont-update-index"}), nullptr);
  // The version cell comes from the installed record, so the description is what proves the index
  // was left alone: a refreshed copy would show "The tool, newer" from the 1.1.0 manifest.
  EXPECT_NE(out.str().find("tool-x  The tool      1.0.0    yes\n"), std::string::npos) << out.str();
  // upgrade does not update the index itself: the working copy still holds 1.0.0 only.
  ASSERT_EQ(Run({"plugins", "upgrade", "tool-x"}), nullptr);
  EXPECT_EQ(LastLog(), "INF Plugin upgraded name=tool-x version=1.0.0");
  ASSERT_EQ(Run({"plugins", "list"}), nullptr);  // updates the index
  ASSERT_EQ(Run({"plugins", "update", "tool-x"}), nullptr);
  EXPECT_EQ(LastLog(), "INF Plugin upgraded name=tool-x version=1.1.0");
  EXPECT_EQ(ReadFile(Bin("tool_x")), "#!/bin/sh\necho tool-x 1.1.0\n");

  ASSERT_EQ(Run({"plugins", "uninstall", "tool-x"}), nullptr);
  EXPECT_EQ(lines, (std::vector<std::string>{"SPIN Uninstalling plugin \"tool-x\"", "STOP",
                                             "INF Plugin uninstalled name=tool-x", "STOP"}));
  // symlink_status looks at the link itself. Following it would report a dangling link as absent
  // and hide an uninstall that removed only the target.
  EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(Bin("tool_x"))));
  Error again = Run({"plugins", "remove", "tool-x"});
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(common::TextOf(again), "Failed to uninstall plugin tool-x: plugin is not installed");
  // Operations are listed from the outermost inwards, so the command's own entry is at the front.
  EXPECT_EQ(common::interror::Ops(again).front(), "command: vyx plugins uninstall.RunE");
}

TEST_F(PluginsCmdTest, FailuresAndVersions) {
  Publish("tool-x", "1.0.0", "The tool");
  index.CommitAndPush("plugins");
  Error err = Run({"plugins", "install", "nothere"});
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(common::TextOf(err), "Failed to install plugin \"nothere\": plugin \"nothere\" does not exist in the plugin index");
  auto ops = common::interror::Ops(err);
  EXPECT_EQ(ops[0], "command: vyx plugins install.RunE");
  EXPECT_EQ(ops[1], "commands.PluginInstallOptions.Run");

  err = Run({"plugins", "install", "tool-x", "--version", "not-a-version"});
  ASSERT_NE(err, nullptr);
  EXPECT_NE(common::TextOf(err).find("not-a-version"), std::string::npos);

  // Only 1.0.0 is published: "v2" parses but matches nothing, while the short form "v1" below is
  // accepted for 1.0.0.
  err = Run({"plugins", "install", "tool-x", "--version", "v2"});
  EXPECT_EQ(common::TextOf(err), "Failed to install plugin \"tool-x\": plugin version is not available");
  ASSERT_EQ(Run({"plugins", "install", "tool-x", "--version", "v1"}), nullptr);

  err = Run({"plugins", "upgrade", "missing"});
  EXPECT_EQ(common::TextOf(err), "Failed to upgrade plugin \"missing\": plugin \"missing\" does not exist in the plugin index");
}

TEST_F(PluginsCmdTest, ArgumentCountIsCheckedBeforeAnyHook) {
  Error err = Run({"plugins", "uninstall"});
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(common::TextOf(err), "accepts 1 arg(s), received 0");
  // A zero count and a missing index directory together show that the wrong argument count stopped
  // the command before the root's pre-run and before any clone.
  EXPECT_EQ(rootPreRuns, 0);
  EXPECT_FALSE(stdfs::exists(IndexDir()));
}

TEST_F(PluginsCmdTest, EmptyListAndGodMode) {
  Publish("secret", "1.0.0", "Hidden", vyx::plugins::BuildSelector(), "hidden: true\n");
  Publish("clickhouse", "1.0.0", "Named out");
  index.CommitAndPush("plugins");
  ASSERT_EQ(Run({"plugins", "list"}), nullptr);
  // With every plugin filtered out, not even the table header is printed; the notice goes to the
  // log instead.
  EXPECT_EQ(out.str(), "");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "INF No plugins available yet."), lines.end());

  // The same context is used again, so this also shows that the setting takes effect on a later
  // run.
  ScopedEnv g("ZORVIN_VYX_INTERNAL_GOD_MODE", "true");
  ASSERT_EQ(Run({"plugins", "list"}), nullptr);
  EXPECT_EQ(out.str(),
            "NAME        DESCRIPTION  VERSION  INSTALLED\n"
            "clickhouse  Named out    1.0.0    no\n"
            "secret      Hidden       1.0.0    no\n");
}

TEST_F(PluginsCmdTest, DockerEnvironmentDoesNoGitWork) {
  ScopedEnv docker("ZORVIN_VYX_CLI_ENVIRONMENT", "docker");
  Error err = Run({"plugins", "list"});
  ASSERT_NE(err, nullptr);
  // rfind with position 0 tests for a prefix; the rest of the message is left open.
  EXPECT_EQ(common::TextOf(err).rfind("Failed to load the list of plugins from the index: ", 0), 0u);
  EXPECT_FALSE(stdfs::exists(IndexDir()));
  // Manifests laid into the index directory by hand are used as they are.
  Publish("tool-x", "1.0.0", "The tool");
  stdfs::create_directories(IndexDir() + "/plugins/tool-x");
  // The source is the author's working tree, where Put has left the manifest, so no commit is
  // needed. The copy has another file name and no version directory, which shows that the loader
  // depends on neither.
  stdfs::copy_file(tmp.file("author/plugins/tool-x/1.0.0/manifest.yaml"), IndexDir() + "/plugins/tool-x/m.yaml");
  ASSERT_EQ(Run({"plugins", "list"}), nullptr);
  EXPECT_EQ(out.str(), "NAME    DESCRIPTION  VERSION  INSTALLED\ntool-x  The tool     1.0.0    no\n");
  EXPECT_FALSE(stdfs::exists(IndexDir() + "/.git"));
}

TEST_F(PluginsCmdTest, ContextReporterLogsThroughTheContext) {
  Publish("tool-x", "1.0.0", "The tool");
  index.CommitAndPush("plugins");
  ASSERT_EQ(Run({"plugins", "install", "tool-x"}, true), nullptr);
  // Standard output is no terminal here: progress texts become info lines.
  EXPECT_NE(err.str().find("Installing plugin \\\"tool-x\\\"..."), std::string::npos) << err.str();
  // The context's log is JSON, which is why the quotes inside the message above are matched with
  // backslashes while those around this field are plain.
  EXPECT_NE(err.str().find("\"name\":\"tool-x\""), std::string::npos);
  EXPECT_NE(err.str().find("plugin installed"), std::string::npos);
  EXPECT_EQ(out.str(), "");
}

// Two installs of one plugin forced to overlap: the first is held inside the plugin's lock, just
// before it puts the version directory in place; the second, started then, waits for the lock
// (it never reaches its own version directory meanwhile) and, let in once the first is done,
// finds the plugin installed. One whole version directory, one link, one receipt, and the index
// as it was.
TEST_F(PluginsCmdTest, TwoInstallsOfOnePluginTakeTurns) {
  Publish("tool-x", "1.0.0", "The tool");
  index.CommitAndPush("plugins");
  const std::string base = tmp.file("home/.vyx/plugins");
  const std::string ver = base + "/store/tool-x/1.0.0";
  // Gives each install its own manager over the same base directory, so that they share nothing
  // but the files. Both are prepared before either thread starts, which keeps index set-up out of
  // the overlap.
  auto manager = [&] {
    auto m = vyx::plugins::New(base);
    EXPECT_TRUE(m.ok());
    EXPECT_EQ((*m)->Prepare(), nullptr);
    return *m;
  };
  auto quiet = std::make_shared<Reporter>();
  quiet->Spin = [](const std::string&) {};
  quiet->StopSpinner = [] {};
  quiet->Log = [](Reporter::Level, const std::string&, const Reporter::Fields&) {};

  std::atomic<bool> first_held{false}, release_first{false}, first_done{false};
  std::atomic<bool> second_waits{false}, second_inside_meanwhile{false};
  // Only the rename onto the version directory is held; other renames pass straight through.
  // Setting `first_held` before waiting tells the main thread that the first install has reached
  // this point and the second may start.
  platform::fs::Seam first_seam{.RenameFault = [&](const std::string&, const std::string& to) {
    if (to == ver) {
      first_held = true;
      testutil::Eventually([&] { return release_first.load(); });
    }
    return 0;
  }};
  platform::fs::Seam second_seam{
      .RenameFault =
          [&](const std::string&, const std::string& to) {
            // `first_done` is set after the first RunInstall returns, so a rename onto the version
            // directory before then means that both installs were at work together.
            if (to == ver && !first_done) second_inside_meanwhile = true;
            return 0;
          },
      .LockBusy =
          [&](const std::string& lock_path) {
            if (lock_path == base + "/store/.tool-x.lock") second_waits = true;
          },
  };
  auto first = manager(), second = manager();
  first->FsSeam = &first_seam;
  second->FsSeam = &second_seam;
  auto options = [&](std::shared_ptr<vyx::plugins::Config> m) {
    PluginInstallOptions o;
    o.Op = "install";
    o.Name = "tool-x";
    o.Manager = std::move(m);
    o.Report = quiet;
    return o;
  };

  Error first_err, second_err;
  std::thread a([&] {
    first_err = RunInstall(options(first));
    first_done = true;
  });
  ASSERT_TRUE(testutil::Eventually([&] { return first_held.load(); }));
  std::thread b([&] { second_err = RunInstall(options(second)); });
  // The second waits for the lock (or, were the installs not serialised, reaches the version
  // directory beside the first).
  EXPECT_TRUE(testutil::Eventually([&] { return second_waits.load() || second_inside_meanwhile.load(); }));
  // Released only after the second install has been seen waiting or intruding; releasing earlier
  // could let the first finish before the two ever overlapped.
  release_first = true;
  a.join();
  b.join();

  // The error variables are plain objects, each written by one thread, so they are read only after
  // both joins.
  EXPECT_TRUE(second_waits);
  EXPECT_FALSE(second_inside_meanwhile);
  EXPECT_EQ(first_err, nullptr) << common::TextOf(first_err);
  EXPECT_EQ(second_err, nullptr) << common::TextOf(second_err);
  // Exact listings are compared so that a leftover temporary entry beside or inside the version
  // directory would fail the test.
  EXPECT_EQ(testutil::NamesIn(base + "/store/tool-x"), std::vector<std::string>{"1.0.0"});
  EXPECT_EQ(testutil::NamesIn(ver), std::vector<std::string>{"run"});
  EXPECT_EQ(stdfs::read_symlink(Bin("tool_x")).string(), ver + "/run");
  EXPECT_EQ(ReadFile(Bin("tool_x")), "#!/bin/sh\necho tool-x 1.0.0\n");
  EXPECT_TRUE(stdfs::exists(base + "/receipts/tool-x.yaml"));
  EXPECT_TRUE(stdfs::exists(IndexDir() + "/plugins/tool-x/1.0.0/manifest.yaml"));
  // No lock file is left once both are done.
  EXPECT_FALSE(stdfs::exists(base + "/store/.tool-x.lock"));
  EXPECT_FALSE(stdfs::exists(base + "/.index.lock"));
}

TEST_F(PluginsCmdTest, BadReceiptFailsTheList) {
  Publish("tool-x", "1.0.0", "The tool");
  index.CommitAndPush("plugins");
  ASSERT_EQ(Run({"plugins", "list"}), nullptr);
  // The unclosed bracket makes this invalid YAML. The list above succeeded with the same index, so
  // the receipt alone accounts for the failure.
  WriteFile(tmp.file("home/.vyx/plugins/receipts/bad.yaml"), "name: [");
  Error err = Run({"plugins", "list"});
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(common::TextOf(err).rfind("Failed to load installed plugins: failed to parse plugin install receipt ", 0), 0u)
      << common::TextOf(err);
}

}  // namespace
}  // namespace vyx::commands::plugins
