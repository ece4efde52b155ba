// Helpers of plugin install, upgrade and uninstall that work on paths alone.
#pragma once

#include <string>

#include "common/base/errors.h"
#include "platform/fs/seam.h"
#include "platform/fs/staging_writer.h"
#include "plugins/system.h"

namespace vyx::plugins {

// Downloads the archive at `uri` ("file" URLs name a local archive; anything else is fetched over
// HTTP or HTTPS), checks it against `sha256` and unpacks it into `staging` through `files`, the
// writer of the temporary root it lies in.
Error downloadAndExtract(const platform::fs::StagingWriter& files, const std::string& staging, const std::string& uri,
                         const std::string& sha256);

// Replaces the plugin's link in `binDir` with a symbolic link to `exe` (on Windows without the
// link privilege: a copy with mode 0755). `seam` (tests; null: none): its SymlinkFault.
Error createOrUpdateLink(const std::string& binDir, const std::string& exe, const std::string& name,
                         const System& host, const platform::fs::Seam* seam = nullptr);

// Removes the link at `path`; nothing to do when there is none. Elsewhere than on Windows an entry
// that is not a symbolic link is refused.
Error removeLink(const std::string& path, const System& host);

// "-rw-r--r--", "drwxr-xr-x", "Lrwxrwxrwx" ...: a type letter (or "-") and the nine permission letters.
std::string ModeText(unsigned mode);

}  // namespace vyx::plugins
