// The upload archive of a cloud connector's build context: every regular file below the context
// directory that the hub package's ignore file does not leave out, as a gzip-compressed tar.
// Files are streamed into the archive a piece at a time, never read whole.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/base/errors.h"
#include "common/logger.h"
#include "common/metadata/sourcemap/sourcemap.h"
#include "pkg/tarutil/tarutil.h"
#include "platform/ignore/ignore.h"

namespace vyx::commands::resource::connectormanifest {

// The largest accepted upload archive, in bytes (decimal).
inline constexpr int64_t kMaxBuildContextArchiveSize = 5000000;

// Reads the ignore file of hub package `reference` from the package store; a package without one
// gives an error for which pkg::connector::IsNotExist holds.
using BuildIgnoreReader = std::function<Result<std::string>(const std::string& reference)>;

// The ignore patterns of the manifest's hub connector package (none when the package has no
// ignore file).
Result<platform::ignore::Matcher> ignoreHandler(const BuildIgnoreReader& build_ignore,
                                                const common::metadata::sourcemap::ConnectorManifestDetails& details);

// The upload archive of `build_context_path`, at most kMaxBuildContextArchiveSize bytes; excluded
// files are logged on `log` at debug level.
Result<pkg::tarutil::Archive> MakeTar(const std::string& build_context_path, const BuildIgnoreReader& build_ignore,
                                      const common::metadata::sourcemap::ConnectorManifestDetails& details,
                                      const common::Logger& log);

// Walks `dir` depth first, names in lexical order, and writes every regular file the matcher
// keeps into `w` under its relative path. A FIFO, socket or device fails the walk with
// "error opening file <path>: not a regular file"; a symbolic link is archived as the regular
// file it names only when that file lies inside `dir`. Excluded files are logged at debug level.
Error WriteBuildContext(const std::string& dir, const platform::ignore::Matcher& matcher,
                        pkg::tarutil::StreamWriter& w, const common::Logger& log);

// A relative path with every backslash turned into "/".
std::string ToSlashPath(std::string_view rel);

}  // namespace vyx::commands::resource::connectormanifest
