// The fixture of the tests around hub connectors' own commands: a context prepared in a temporary
// HOME (telemetry and update notices off, a stored token), the loopback package store, and a plugin
// index kept in a local git repository whose archives are local files.
//
//   TEST_F(ConnectorFixture, ...) {
//     PutPackage("acme", "pg", "v1.0.0", "commands:\n  update: echo hi\n");
//     PublishPlugin("tool-x", "v1.0.0", "#!/bin/sh\necho tool\n");
//     ... ec_ is ready; its plugin manager follows the local index ...
//   }
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>

#include "fakes/package_store.h"
#include "fakes/plugin_index.h"
#include "pkg/context/context.h"
#include "plugins/config.h"
#include "plugins/system.h"
#include "testutil/testutil.h"

namespace vyx::testutil {

class ConnectorFixture : public ::testing::Test {
 protected:
  // The stored token: it must reach connector commands and never a log line.
  static constexpr const char* kToken = "pat-secret-4711";

  void SetUp() override {
    ASSERT_GT(store_.Start(), 0);
    std::filesystem::create_directories(work_.file("index"));
    index_ = std::make_unique<fakes::PluginIndexRepo>(work_.file("index"));
    index_->Put("README.md", "plugins\n");
    index_->CommitAndPush("start");
    env_.emplace_back("HOME", home_.path());
    env_.emplace_back("ZORVIN_VYX_ENABLE_TELEMETRY", "false");
    env_.emplace_back("ZORVIN_VYX_SHOW_UPDATE_NOTIFICATION", "false");
    env_.emplace_back("ZORVIN_VYX_PAT", kToken);
    env_.emplace_back("ZORVIN_VYX_CONNECTOR_DEFINITION_BUCKET", store_.bucket());
    env_.emplace_back("ZORVIN_VYX_INTERNAL_CONNECTOR_PACKAGE_STORE_URL", store_.URL());
    env_.emplace_back("ZORVIN_VYX_INTERNAL_PLUGIN_INDEX_URL", index_->URL());
    ec_ = pkg::context::ExecutionContext::New({"vyx"}, out_, err_, in_);
    ec_->LogLevel = "debug";
    ASSERT_EQ(Prepare(), nullptr);
  }

  void TearDown() override {
    ec_.reset();
    while (!env_.empty()) env_.pop_back();
  }

  // Prepares the context again (after ProjectDir or the environment changed) and points its plugin
  // manager at the local index's branch.
  Error Prepare() {
    if (Error err = ec_->Prepare()) return err;
    ec_->PluginsConfig->Repo->ReferenceName = "refs/heads/" + index_->Branch();
    return nullptr;
  }

  // Serves a package whose metadata file holds `metadata`, with further files.
  void PutPackage(const std::string& ns, const std::string& name, const std::string& version,
                  const std::string& metadata, std::vector<std::pair<std::string, std::string>> files = {}) {
    files.insert(files.begin(), {".zorvin-connector/connector-metadata.yaml", metadata});
    store_.Put(ns, name, version, files);
  }

  // Publishes `name` at `version` in the index: an archive (a local file) holding one executable
  // called `name` with `script`, installed into the version directory.
  void PublishPlugin(const std::string& name, const std::string& version, const std::string& script) {
    std::string archive = fakes::PluginTarGz({{name, script}});
    std::string path = work_.file("archives/" + name + "-" + version + ".tgz");
    std::filesystem::create_directories(work_.file("archives"));
    WriteFile(path, archive);
    index_->Put("plugins/" + name + "/" + version + ".yaml",
                "name: " + name + "\nversion: " + version + "\nshortDescription: A plugin\nplatforms:\n"
                "  - uri: file://" + path + "\n    sha256: " + fakes::Sha256Hex(archive) +
                "\n    selector: " + plugins::BuildSelector() + "\n    bin: " + name + "\n    files:\n      - from: " + name +
                "\n        to: .\n");
    index_->CommitAndPush("publish " + name + " " + version);
  }

  // The plugin's version directory in the store.
  std::string PluginDir(const std::string& name, const std::string& version) const {
    return ec_->GlobalConfigDir + "/plugins/store/" + name + "/" + version;
  }

  TempDir home_, work_;
  std::deque<ScopedEnv> env_;
  fakes::PackageStore store_;
  std::unique_ptr<fakes::PluginIndexRepo> index_;
  std::ostringstream out_, err_;
  std::istringstream in_;
  std::unique_ptr<pkg::context::ExecutionContext> ec_;
};

}  // namespace vyx::testutil
