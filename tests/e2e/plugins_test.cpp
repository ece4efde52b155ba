// Black-box tests of `vyx plugins`: a plugin index in a local bare git repository, archives read
// from file:// addresses or a loopback server, and the installed plugin run through the hand-off.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "e2e/vyx_runner.h"
#include "fakes/plugin_index.h"

namespace vyx::e2e {
namespace {

namespace stdfs = std::filesystem;
using ::testing::HasSubstr;

// The choice is made when the tests are compiled, so a published manifest names the architecture
// of the test binary; anything that isn't aarch64 is taken as amd64.
std::string SelectorOfThisBuild() {
#if defined(__aarch64__)
  return "linux-arm64";
#else
  return "linux-amd64";
#endif
}

class PluginsE2E : public ::testing::Test {
 protected:
  PluginsE2E() : index(work.path()) {
    sb.env["ZORVIN_VYX_INTERNAL_PLUGIN_INDEX_URL"] = index.URL();
    index.Put("README.md", "index\n");
  }
  // Publishes an archive holding bin/<name> that prints its arguments.
  void Publish(const std::string& name, const std::string& version) {
    // The script joins its arguments with spaces after a colon, so running 1.0.0 with "a" and
    // "--b" prints "hello-world 1.0.0:a --b", and a run without arguments ends at the colon.
    std::string data =
        fakes::PluginTarGz({{"bin/" + name, "#!/bin/sh\necho \"" + name + " " + version + ":$*\"\n"}});
    std::string path = work.file(name + "-" + version + ".tgz");
    testutil::WriteFile(path, data);
    // The digest is taken from the same bytes that were just written to the archive. This only
    // puts the manifest in the index; the caller still has to call CommitAndPush.
    index.Put("plugins/" + name + "/" + version + ".yaml",
              "name: " + name + "\nversion: " + version + "\nshortDescription: The " + name +
                  " plugin\nplatforms:\n  - uri: file://" + path + "\n    sha256: " + fakes::Sha256Hex(data) +
                  "\n    selector: " + SelectorOfThisBuild() + "\n    bin: " + name +
                  "\n    files:\n      - from: bin/" + name + "\n        to: .\n");
  }
  // Has to stay above index: members are built in the order they are declared, and index is
  // constructed from this directory's path.
  testutil::TempDir work;
  fakes::PluginIndexRepo index;
  Sandbox sb;
};

TEST_F(PluginsE2E, InstallListRunUpgradeUninstall) {
  Publish("hello-world", "1.0.0");
  index.CommitAndPush("first");

  auto list = sb.Run({"plugins", "list", "--out", "json"});
  ASSERT_EQ(list.exit_code, 0) << list.err;
  EXPECT_EQ(list.out,
            "NAME         DESCRIPTION             VERSION  INSTALLED\n"
            "hello-world  The hello-world plugin  1.0.0    no\n");

  auto install = sb.Run({"plugins", "install", "hello-world"});
  ASSERT_EQ(install.exit_code, 0) << install.err;
  EXPECT_EQ(install.out, "");
  EXPECT_THAT(install.err, HasSubstr("plugin installed"));

  auto run = sb.Run({"hello-world", "a", "--b"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "hello-world 1.0.0:a --b\n");

  Publish("hello-world", "1.1.0");
  index.CommitAndPush("newer");
  ASSERT_EQ(sb.Run({"plugins", "list"}).exit_code, 0);  // refreshes the index
  auto upgrade = sb.Run({"plugins", "upgrade", "hello-world"});
  ASSERT_EQ(upgrade.exit_code, 0) << upgrade.err;
  EXPECT_THAT(upgrade.err, HasSubstr("Plugin upgraded"));
  EXPECT_EQ(sb.Run({"hello-world"}).out, "hello-world 1.1.0:\n");
  // An upgrade also removes the store directory of the version it replaces, so 1.0.0 must be gone
  // once 1.1.0 runs.
  EXPECT_FALSE(stdfs::exists(sb.home.path() + "/.vyx/plugins/store/hello-world/1.0.0"));

  auto uninstall = sb.Run({"plugins", "uninstall", "hello-world"});
  ASSERT_EQ(uninstall.exit_code, 0) << uninstall.err;
  EXPECT_NE(sb.Run({"hello-world"}).exit_code, 0);
}

TEST_F(PluginsE2E, MissingArgumentRunsNoHook) {
  auto r = sb.Run({"plugins", "uninstall"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_THAT(r.err, HasSubstr("accepts 1 arg(s), received 0"));
  // The index directory serves as the trace of a hook: a wrong argument count has to end the run
  // before that directory is created.
  EXPECT_FALSE(stdfs::exists(sb.home.path() + "/.vyx/plugins/index"));
}

}  // namespace
}  // namespace vyx::e2e
