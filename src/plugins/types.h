// The plugin records: one manifest of the plugin index, which, written back by the tool, is also
// the install receipt of an installed plugin.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/base/errors.h"
#include "platform/semver/semver.h"

namespace vyx::plugins {

struct FileOperation {
  std::string From;  // "from": a path or pattern inside the unpacked archive
  std::string To;    // "to": the target inside the version directory
};

struct Platform {
  std::string URI;     // "uri"
  std::string Sha256;  // "sha256": 64 lower-case hexadecimal digits
  // "files": which unpacked entries go into the version directory. Absent (nullopt) means nothing
  // is moved; a present but empty list is invalid.
  std::optional<std::vector<FileOperation>> Files;
  std::string Selector;  // "selector": "<os>-<arch>"
  std::string Bin;       // "bin": the executable inside the version directory
};

struct Plugin {
  std::string Name;              // "name"
  std::string Version;           // "version", exactly as written
  std::string ShortDescription;  // "shortDescription"
  std::string Homepage;          // "homepage"
  bool Hidden = false;           // "hidden"
  std::vector<Platform> Platforms;  // "platforms"
  platform::semver::Version ParsedVersion;  // never stored

  // Parses Version leniently; a text that does not parse gives "0.0.0-dev".
  void ParseVersion();
  // Checks the record against the rules of a manifest; `expected` is the name it must have.
  Error ValidatePlugin(const std::string& expected) const;
};

// All versions of one plugin found in the index.
struct PluginVersions {
  // Ascending; the last is the newest.
  std::vector<platform::semver::Version> Index;
  // Canonical version text to record.
  std::map<std::string, Plugin> Versions;

  // Adds a record; refuses one whose canonical version text is already held.
  Error Append(const Plugin& p);
  // The held version with the same canonical text as `v`, from the oldest; none when absent.
  const platform::semver::Version* Search(const platform::semver::Version& v) const;
  // The record of a held version.
  const Plugin& Get(const platform::semver::Version& v) const { return Versions.at(v.String()); }
  const Plugin& Newest() const { return Get(Index.back()); }
};

// Plugin name to its versions: the loaded index.
using Plugins = std::map<std::string, PluginVersions>;

// `^[\w-]+$` and not a reserved device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9, any case).
bool IsSafePluginName(const std::string& name);

// A version text that can name a directory: one path element ("." and ".." refused), without
// "/", "\", ":" or NUL, not blank, and not a reserved device name.
bool IsSafeVersionText(const std::string& version);

Error validatePlatform(const Platform& p);
Error validateFiles(const std::optional<std::vector<FileOperation>>& files);

// The first platform whose selector equals `selector` (the running tool's by default).
const Platform* MatchPlatform(const std::vector<Platform>& platforms);
const Platform* MatchPlatform(const std::vector<Platform>& platforms, const std::string& selector);

// "{URI:<uri> Sha256:<sha> Files:[{From:<a> To:<b>} ...] Selector:<sel> Bin:<bin>}"
std::string PlatformText(const Platform& p);

}  // namespace vyx::plugins
