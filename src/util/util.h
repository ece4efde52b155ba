// Small shared pieces of the command line: the fixed user messages, the hint line, the house-style
// table, the connector-manifest name rule and two flag value types (VersionFlag, UUIDFlag).
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "common/base/errors.h"
#include "platform/cli/flags.h"
#include "platform/semver/semver.h"
#include "platform/term/table.h"
#include "platform/uuid/uuid.h"

namespace vyx::util {

// Messages several commands show.
std::string GetLoggedOutMsg();  // "Not logged in. Run `vyx login` to log in to Zorvin VYX"
std::string InvalidPat();       // "Invalid user session. Login with `vyx login` to continue."
std::string RequireProject();   // "Invalid Project. Specify using `--project` or `--dir`."
// "The directory <dir quoted> is not a valid Zorvin directory. Specify using `--dir`."
std::string RequireLocalProject(std::string_view dir);
// "Are you sure that you want to delete <kind> <name quoted> in <parent kind> <parent name
// quoted>? This action is irreversible."
std::string DeleteResourceConfirmation(std::string_view kind, std::string_view name, std::string_view parent_kind,
                                       std::string_view parent_name);
// The error "Project directory/zorvin.yaml not found. Please provide the path to the Zorvin local
// project via --dir flag".
Error ProjectConfigNotFoundErr();

// Writes "HINT " in blue, then `text` and a line break. No escape sequences when colours are off
// (standard output is no console, NO_COLOR is set, or TERM is dumb).
void WriteHint(std::ostream& w, std::string_view text);

// A table on `w` in the house style (see platform/term/table.h); colours only when standard output
// allows them.
platform::term::Table NewTableWriter(std::ostream& w);

// A connector manifest name: an ASCII letter, then ASCII letters, digits and "_" (the whole text).
// Otherwise the error "ConnectorManifest name must start with an alphabet and must only contain
// alphanumeric characters and _".
Error ValidateName(std::string_view name);

// A flag holding an optional semantic version; shown normalised ("v1.2" as "1.2.0").
class VersionFlag final : public platform::cli::Value {
 public:
  // Stores the parsed version; on failure a record with op "util.VersionFlag.Set" and the value
  // unchanged.
  Error Set(const std::string& text) override;
  std::string Type() const override { return "string"; }
  std::string String() const override { return Version ? Version->String() : ""; }

  std::optional<platform::semver::Version> Version;
};

// A flag holding an optional UUID; shown as canonical lower-case text.
class UUIDFlag final : public platform::cli::Value {
 public:
  // Empty text leaves the value unset and succeeds; otherwise a record with op "util.UUIDFlag.Set"
  // on failure, the value unchanged.
  Error Set(const std::string& text) override;
  std::string Type() const override { return "uuid"; }
  std::string String() const override { return Value ? Value->String() : ""; }

  std::optional<platform::uuid::UUID> Value;
};

}  // namespace vyx::util
