// Creating a project on the platform together with a new local project directory: the project
// file, the default supergraph manifest "base" with its env file, the subgraph directory "app",
// the three supergraph configuration documents, and repository, editor and development-container
// files. Progress lines go to standard error, the created project's details to standard output.
#pragma once

#include <optional>
#include <string>

#include <iosfwd>

#include "common/base/errors.h"
#include "common/logger.h"
#include "pkg/types/types.h"
#include "platform/uuid/uuid.h"
#include "util/control_plane.h"
#include "util/printer.h"

namespace vyx::pkg::telemetry {
class CliEvent;
}

namespace vyx::pkg::create {

// Values of the scaffolded files that belong to the maker rather than to the project; kept here
// so that they change in one place.
//   the editor extension recommended in .vscode/extensions.json and .devcontainer/devcontainer.json
inline constexpr const char kEditorExtensionID[] = "zorvin.vyx-lsp";
//   the host of the platform's in-cluster authentication hook named in supergraph/auth-config.zqm
inline constexpr const char kAuthHookHost[] = "auth-hook.zorvin-vyx.svc.cluster.local";
//   the host serving the tool's install script fetched by the development container
inline constexpr const char kDownloadHost[] = "get.zorvin.io";

// The printed result of a project creation.
struct ProjectCreateDisplay {
  std::string Name;
  std::string ProjectID;
  std::string ConsoleURL;
  static constexpr auto Fields() {
    return std::tuple{types::Field{"name", &ProjectCreateDisplay::Name},
                      types::Field{"project_id", &ProjectCreateDisplay::ProjectID},
                      types::Field{"console_url", &ProjectCreateDisplay::ConsoleURL}};
  }
};

// What creating a project with its local directory uses.
struct ProjectServices {
  util::ControlPlane API;  // the creation request; its spinner also runs while the files are written
  util::Printer Out;       // the created project's details
  std::ostream* Err = nullptr;          // progress lines and the closing hint
  const common::Logger* Log = nullptr;  // the outcome line, and what a clean-up could not remove
  std::string ConsoleHost = {};
  telemetry::CliEvent* Telemetry = nullptr;  // receives the project name; may be null
};

// Whether `dir` has no entry at all (hidden ones count); creates it (mode 0777 before the umask,
// with its parents) when missing, and then sets `*created` when given.
Result<bool> IsEmpty(const std::string& dir, bool* created = nullptr);

// Creates the project on the platform (in the VYX `vyx_id` when given), prints it and lays out the
// project in `dir`, which IsEmpty has just reported empty; `dir_created` says whether IsEmpty made
// it. Any failure after the path is made absolute removes what this call wrote: the whole
// directory when IsEmpty made it, else only the entries in it. The platform project stays.
Error NewProject(const std::string& dir, const ProjectServices& s, const std::optional<platform::uuid::UUID>& vyx_id,
                 bool dir_created);

// Records a non-empty project name on the run's telemetry event (when there is one) under
// "project_name".
void RecordProjectName(telemetry::CliEvent* event, const std::string& name);

// Prints the created project's name, id and console URL by --out (JSON indented by two spaces,
// YAML, or the three-row table "Name", "ID", "Console URL"; an unknown format logs "Invalid output
// format, defaulting to table" first). Encoding failures are "Invalid project creation response:
// <cause>" with `encode_word` ("project" or "Project") as written there.
Error PrintProjectCreated(const util::Printer& out, const ProjectCreateDisplay& d, const char* encode_word);

// The project file of a new project named `name`, as written.
std::string ZorvinYAMLText(const std::string& name);
// The development-container settings file.
std::string DevcontainerText();

}  // namespace vyx::pkg::create
