// Black-box tests of the temporary directory: a command that needs none never looks at it, an
// entry another user planted where the tool keeps its private directory stops nothing, and a
// relative TMPDIR means one directory throughout a run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "e2e/vyx_runner.h"
#include "fakes/plugin_index.h"

namespace vyx::e2e {
namespace {

namespace stdfs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

std::string Selector() {
#if defined(__aarch64__)
  return "linux-arm64";
#else
  return "linux-amd64";
#endif
}

class TempDirE2E : public ::testing::Test {
 protected:
  TempDirE2E() : index(work.path()) {
    sb.env["ZORVIN_VYX_INTERNAL_PLUGIN_INDEX_URL"] = index.URL();
    index.Put("README.md", "index\n");
    // A plugin whose files are moved by a pattern.
    std::string data = fakes::PluginTarGz({{"bin/tool", "#!/bin/sh\necho \"tool:$*\"\n"}, {"README.md", "read me\n"}});
    std::string path = work.file("tool.tgz");
    testutil::WriteFile(path, data);
    index.Put("plugins/tool/1.0.0.yaml", "name: tool\nversion: 1.0.0\nshortDescription: A tool\nplatforms:\n  - uri: file://" +
                                             path + "\n    sha256: " + fakes::Sha256Hex(data) + "\n    selector: " +
                                             Selector() + "\n    bin: bin/tool\n    files:\n      - from: \"b*\"\n"
                                             "        to: .\n      - from: \"*.md\"\n        to: docs\n");
    index.CommitAndPush("first");
    stdfs::create_directories(tmp);
    sb.env["TMPDIR"] = tmp;
  }

  // Plants at the tool's private directory's place what another user would: a file of user 65534.
  std::string Plant() {
    const std::string own = tmp + "/vyx-" + std::to_string(geteuid());
    testutil::WriteFile(own, "planted");
    EXPECT_EQ(chown(own.c_str(), 65534, 65534), 0);
    return own;
  }

  testutil::TempDir work;
  fakes::PluginIndexRepo index;
  Sandbox sb;
  std::string tmp = work.file("tmp");
};

TEST_F(TempDirE2E, ACommandThatNeedsNoTemporaryDirectoryNeverLooksAtIt) {
  for (const char* tmpdir : {"missing", "planted"}) {
    SCOPED_TRACE(tmpdir);
    std::map<std::string, std::string> env;
    if (std::string(tmpdir) == "missing") env["TMPDIR"] = work.file("nope");
    const std::string own = std::string(tmpdir) == "planted" ? Plant() : "";
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{{"version"}, {"--help"},
                                                                                      {"plugins", "list"}}) {
      auto r = sb.Run(args, env);
      EXPECT_EQ(r.exit_code, 0) << r.err;
      EXPECT_THAT(r.err, Not(HasSubstr("temporary")));
    }
    if (!own.empty()) {
      EXPECT_EQ(testutil::ReadFile(own), "planted");
      EXPECT_EQ(testutil::NamesIn(tmp), std::vector<std::string>{stdfs::path(own).filename().string()});
    }
  }
  EXPECT_FALSE(stdfs::exists(work.file("nope")));
}

TEST_F(TempDirE2E, AnInstallBesideAPlantedEntryWarnsOnceAndLeavesNothing) {
  const std::string own = Plant();
  auto r = sb.Run({"plugins", "install", "tool"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string warning = own + " is not a directory (it belongs to user 65534): it is not this user's private "
                                    "temporary directory and is left alone";
  EXPECT_THAT(r.err, HasSubstr(warning));
  EXPECT_EQ(r.err.find(warning), r.err.rfind(warning));  // once
  EXPECT_EQ(sb.Run({"tool", "x"}).out, "tool:x\n");
  // The entry is untouched; the run's own directory went with the run.
  EXPECT_EQ(testutil::ReadFile(own), "planted");
  EXPECT_EQ(testutil::NamesIn(tmp), std::vector<std::string>{stdfs::path(own).filename().string()});
}

TEST_F(TempDirE2E, ARelativeTmpdirInstallsAPluginWhoseFilesAreMovedByAPattern) {
  sb.workdir = work.path();
  auto r = sb.Run({"plugins", "install", "tool"}, {{"TMPDIR", "tmp"}});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(sb.Run({"tool", "y"}).out, "tool:y\n");
  EXPECT_EQ(testutil::ReadFile(sb.home.path() + "/.vyx/plugins/store/tool/1.0.0/docs/README.md"), "read me\n");
  // Its temporaries lay in ./tmp, and went with the run.
  EXPECT_EQ(testutil::NamesIn(tmp + "/vyx-" + std::to_string(geteuid())), std::vector<std::string>{});
}

}  // namespace
}  // namespace vyx::e2e
