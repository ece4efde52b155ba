// A loopback connector package store: "GET /<bucket>/packages/<namespace>/<name>/<version>/package.tgz"
// answers the package a test put there (a gzip-compressed tar), or a reply it chose; anything
// else is a 404.
//
//   fakes::PackageStore store;
//   store.Put("acme", "pg", "v1.0.0", {{".zorvin-connector/connector-metadata.yaml", "commands: {}\n"}});
//   store.Start();
//   ... ZORVIN_VYX_INTERNAL_CONNECTOR_PACKAGE_STORE_URL=store.URL() ...
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "fakes/recording_server.h"

namespace vyx::fakes {

class PackageStore {
 public:
  // `bucket` is the connector_definition_bucket the tool is expected to ask in.
  explicit PackageStore(std::string bucket = "connector-definitions");

  // Serves a package made of these (path, content) regular files, in order.
  void Put(const std::string& ns, const std::string& name, const std::string& version,
           const std::vector<std::pair<std::string, std::string>>& files);
  // Serves these bytes (or this whole reply) for the package.
  void PutRaw(const std::string& ns, const std::string& name, const std::string& version, Reply reply);

  // A gzip-compressed tar of the given regular files.
  static std::string MakePackage(const std::vector<std::pair<std::string, std::string>>& files);
  // The path the tool asks for the package.
  std::string PackagePath(const std::string& ns, const std::string& name, const std::string& version) const;

  int Start() { return server_.Start(); }
  void Stop() { server_.Stop(); }
  std::string URL() const { return server_.URL(); }
  const std::string& bucket() const { return bucket_; }
  // The paths asked for, in order.
  std::vector<std::string> RequestedPaths() const;
  RecordingServer& server() { return server_; }

 private:
  std::string bucket_;
  RecordingServer server_;
};

}  // namespace vyx::fakes
