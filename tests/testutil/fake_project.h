// A project loader for the tests of runs that take their services in an options record: it answers
// from records the test fills and counts the reloads. Safe to use from several threads.
//
//   auto project = std::make_shared<testutil::FakeProject>();
//   project->Manifest = testutil::NamedManifest("base");
//   BuildServices s{.API = API(), ..., .Project = project};
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/base/errors.h"
#include "pkg/metadata/entrypoint/loader.h"
#include "platform/fs/fs.h"

namespace vyx::testutil {

namespace entrypoint = pkg::metadata::entrypoint;
namespace sourcemap = common::metadata::sourcemap;

// A supergraph manifest named `name` with no documents.
inline entrypoint::ManifestPtr NamedManifest(const std::string& name) {
  common::metadata::cli_manifest::SupergraphManifest m;
  m.Definition.Val.Name.Val = name;
  return std::make_shared<sourcemap::SourceMappedSupergraphManifest>(std::move(m),
                                                                     "/project/" + name + ".supergraph.zqm");
}

class FakeProject : public entrypoint::ProjectLoader {
 public:
  // What the loader answers; a missing manifest or model is the error "no project".
  entrypoint::ManifestPtr Manifest;
  entrypoint::MetadataPtr Metadata;
  sourcemap::MbsMetadata PayloadRecord;
  common::metadata::cli_manifest::EnvironmentVariables Env;
  // By (name, subgraph).
  std::map<std::pair<std::string, std::string>, sourcemap::ConnectorManifestDetails> ConnectorManifests;
  std::map<std::pair<std::string, std::string>, entrypoint::DataConnectorLinkLookup> Links;
  // The names of the project file's subgraphs.
  std::vector<std::string> Subgraphs;
  // The project directory; a subgraph's directory is the one of its name inside it.
  std::string Dir = "/project";

  // How often the supergraph manifest and the subgraph model were read again.
  int ManifestRefreshes() const {
    std::lock_guard lock(mu_);
    return manifest_refreshes_;
  }
  int MetadataRefreshes() const {
    std::lock_guard lock(mu_);
    return metadata_refreshes_;
  }
  // The connector manifests asked for, as "name@subgraph", in order.
  std::vector<std::string> ConnectorManifestReads() const {
    std::lock_guard lock(mu_);
    return connector_manifest_reads_;
  }

  Result<entrypoint::ManifestPtr> SupergraphManifest() override { return Answer(Manifest, nullptr); }
  Result<entrypoint::ManifestPtr> RefreshSupergraphManifest() override {
    return Answer(Manifest, &manifest_refreshes_);
  }
  Result<entrypoint::MetadataPtr> RefreshSubgraphMetadata() override {
    return Answer(Metadata, &metadata_refreshes_);
  }
  Result<entrypoint::MetadataPtr> SubgraphMetadata() override { return Answer(Metadata, nullptr); }
  Result<sourcemap::MbsMetadata> Payload() override {
    std::lock_guard lock(mu_);
    return PayloadRecord;
  }
  Result<common::metadata::cli_manifest::EnvironmentVariables> EnvVars() override {
    std::lock_guard lock(mu_);
    return Env;
  }
  Result<sourcemap::ConnectorManifestDetails> ConnectorManifestByName(const std::string& name,
                                                                      const std::string& subgraph) override {
    std::lock_guard lock(mu_);
    connector_manifest_reads_.push_back(name + "@" + subgraph);
    auto it = ConnectorManifests.find({name, subgraph});
    if (it == ConnectorManifests.end()) return entrypoint::ErrConnectorManifestNotFound;
    return it->second;
  }
  Result<std::string> SubgraphDir(const std::string& subgraph) override {
    std::lock_guard lock(mu_);
    return platform::fs::Join(Dir, subgraph);
  }
  std::string ProjectDir() const override {
    std::lock_guard lock(mu_);
    return Dir;
  }
  Result<entrypoint::DataConnectorLinkLookup> DataConnectorLinkByName(const std::string& name,
                                                                      const std::string& subgraph) override {
    std::lock_guard lock(mu_);
    auto it = Links.find({name, subgraph});
    if (it == Links.end()) return common::New("DataConnectorLink " + name + " not found in Subgraph " + subgraph);
    return it->second;
  }
  Result<std::string> OnlySubgraph() override {
    std::lock_guard lock(mu_);
    if (Subgraphs.size() != 1) return entrypoint::ErrSubgraphNotDetermined;
    return Subgraphs[0];
  }

 private:
  // `record` (read under the lock), or "no project" when it is null; counts a reload in `reloads`.
  template <class Ptr>
  Result<Ptr> Answer(const Ptr& record, int* reloads) {
    std::lock_guard lock(mu_);
    if (reloads) ++*reloads;
    if (!record) return common::New("no project");
    return record;
  }

  mutable std::mutex mu_;
  int manifest_refreshes_ = 0;
  int metadata_refreshes_ = 0;
  std::vector<std::string> connector_manifest_reads_;
};

}  // namespace vyx::testutil
