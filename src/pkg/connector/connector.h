// Hub connector packages: the reference grammar "namespace/name[:version]", the choice of a version
// among the hub's, and the package cache under the global configuration directory
// (hub-connectors/<namespace>/<name>/<version>/), filled on first use from the connector package
// store.
//
//   auto pkg = connector::EnsureConnectorPackageInstalled(ec, "acme/postgres:v1.2.3");
//   if (!pkg) return pkg.error();
//   ... read pkg->MetadataPath ...
//
// A package is downloaded into a file without a name and unpacked from it, a piece at a time, into
// a staging directory beside its final place (platform::fs::StagingDir), which is renamed into the
// cache only when complete: memory does not grow with the package, a failed download or unpack
// leaves nothing that counts as installed (an interrupted one's staging directory is removed as the
// run ends, a killed one's by the next run that stores a version of the same connector), and two
// processes fetching the same package both end with one complete copy. A
// package that unpacks to more than the build's bound (version::HubPackageMaxUnpackedSize) is
// refused.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/base/errors.h"
#include "pkg/context/context.h"

namespace vyx::pkg::connector {

// "hub connector should be of the form namespace/name:version"; ParseHubConnector returns this
// very value for a badly formed reference.
extern const Error ErrHubConnectorForm;

// Wrapped by the failure of a package whose download or unpacked size passes the build's bound.
extern const Error ErrPackageTooLarge;

// A parsed hub reference: the three parts with blanks trimmed; Version is empty when the reference
// has none and otherwise kept as written ("v1", "1.2").
struct HubConnectorRef {
  std::string Namespace;
  std::string Name;
  std::string Version;
};

// Parses "namespace/name[:version]". The namespace and the name must each be one safe path
// element (not ".", "..", no "/", "\\", ":" or NUL); the version must be a (partial) semantic
// version.
Result<HubConnectorRef> ParseHubConnector(std::string_view reference);

// The greatest of `available` that matches `wanted` ("" any, "1" 1.x.x, "1.2" 1.2.x, "1.2.3"
// exactly) as "vMAJOR.MINOR.PATCH". Versions with a pre-release match only a constraint naming
// that pre-release. Among equal versions the first listed wins.
Result<std::string> FindLatestMatchingSemVer(std::string_view wanted, const std::vector<std::string>& available);

// The cache directory of a package version (or, with an empty version, of the name).
std::string PackageDir(const std::string& global_config_dir, const HubConnectorRef& ref);

struct InstalledPackage {
  std::string Dir;           // the package directory
  std::string MetadataPath;  // Dir + "/.zorvin-connector/connector-metadata.yaml"
};

// Makes sure the package of `reference` is in the cache, downloading and unpacking it when its
// directory is missing or empty.
Result<InstalledPackage> EnsureConnectorPackageInstalled(context::ExecutionContext& ec, const std::string& reference);

// The content of the package's ".zorvin-connector/.dockerignore". A missing file gives an error
// for which IsNotExist holds.
Result<std::string> GetDockerIgnore(const std::string& global_config_dir, const std::string& reference);

// True when the chain holds a file system's does-not-exist error.
bool IsNotExist(const Error& err);

// ----- steps, exposed for tests -----

// The two texts around the single ":" of a reference, else "--hub-connector should be of the form
// name:version".
Result<std::pair<std::string, std::string>> pkgRefComponents(const std::string& reference);

// The download address of a reference's package: <store>/<bucket>/packages/<ns>/<name>/<version>/package.tgz,
// each path segment percent-encoded.
Result<std::string> PackageURL(const std::string& store, const std::string& bucket, const std::string& reference);

// Downloads the package archive of `reference` into `fd` (status 200 only); a body of more than
// `max_bytes` bytes stops the download with an error wrapping ErrPackageTooLarge.
Error getConnectorDefinition(const std::string& reference, int fd, uint64_t max_bytes, context::ExecutionContext& ec);

// Unpacks the archive read from `archive_fd` into `dir` through a staging directory beside it; an
// archive that unpacks to more than `max_unpacked` bytes fails with an error wrapping
// ErrPackageTooLarge, and leaves nothing behind.
Error storePackageDefinition(const std::string& dir, int archive_fd, uint64_t max_unpacked,
                             context::ExecutionContext& ec);

// Downloads and stores the package of `reference` into `dir`, with `max_unpacked` as the bound.
Error installPackage(context::ExecutionContext& ec, const std::string& reference, const std::string& dir,
                     uint64_t max_unpacked);

}  // namespace vyx::pkg::connector
