/*
 * Builds gzip-compressed tar packages in memory and registers them as fixed GET replies of a
 * RecordingServer, under the path PackagePath makes. Put goes through PutRaw, so a later call for
 * the same namespace, name and version replaces the earlier reply. RequestedPaths reads the
 * server's record, which includes requests that found no package.
 */
#include "fakes/package_store.h"

#include <gtest/gtest.h>

#include "platform/archive/archive.h"

namespace vyx::fakes {

PackageStore::PackageStore(std::string bucket) : bucket_(std::move(bucket)) {}

std::string PackageStore::MakePackage(const std::vector<std::pair<std::string, std::string>>& files) {
  namespace arc = platform::archive;
  auto w = arc::Writer::Create(arc::Format::TarGz);
  EXPECT_TRUE(w.ok());
  // The failure is already recorded; the empty text returned here would still be served by Put
  // with status 200.
  if (!w.ok()) return "";
  for (const auto& [path, content] : files) {
    arc::Entry e;
    e.name = path;
    e.content = content;
    EXPECT_EQ(w->Add(e), nullptr) << path;
  }
  auto out = w->Finish();
  EXPECT_TRUE(out.ok());
  return out.ok() ? *out : "";
}

std::string PackageStore::PackagePath(const std::string& ns, const std::string& name,
                                      const std::string& version) const {
  return "/" + bucket_ + "/packages/" + ns + "/" + name + "/" + version + "/package.tgz";
}

void PackageStore::Put(const std::string& ns, const std::string& name, const std::string& version,
                       const std::vector<std::pair<std::string, std::string>>& files) {
  PutRaw(ns, name, version, Reply{200, MakePackage(files), "application/gzip"});
}

void PackageStore::PutRaw(const std::string& ns, const std::string& name, const std::string& version, Reply reply) {
  // The handler owns a copy of the reply, so it can answer repeated requests and does not depend
  // on the caller's object.
  server_.Handle("GET", PackagePath(ns, name, version), [reply](const RecordedRequest&) { return reply; });
}

std::vector<std::string> PackageStore::RequestedPaths() const {
  std::vector<std::string> out;
  for (const auto& r : server_.Requests()) out.push_back(r.path);
  return out;
}

}  // namespace vyx::fakes
