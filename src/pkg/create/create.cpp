/*
 * Creates a project on the platform and lays out its local directory. NewProject makes the path
 * absolute and passes it to new_project, which writes the repository and editor files, sends the
 * creation request, prints the answer and leaves the remaining files to doNewInit, since the
 * project file needs the name the platform returns. The steps stop at the first error and leave
 * what they wrote in place; NewProject then calls clean_up. IsEmpty belongs before all this: what
 * it stores in created becomes dir_created, which decides how much a clean-up deletes.
 */
#include "pkg/create/create.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "common/base/json_quote.h"
#include "common/metadata/auth_config.h"
#include "common/metadata/cli_manifest/supergraph_manifest.h"
#include "common/metadata/graphql_config.h"
#include "gql/generated/projects.h"
#include "pkg/context/context.h"
#include "pkg/telemetry/telemetry.h"
#include "pkg/yaml/yaml.h"
#include "platform/fs/fs.h"
#include "platform/yaml/node.h"
#include "util/control_plane.h"
#include "util/printer.h"
#include "util/util.h"

namespace vyx::pkg::create {

namespace stdfs = std::filesystem;
namespace gen = gql::generated;

namespace {

constexpr const char kGitAttributes[] = "*.zqm linguist-language=yaml";

// The text is a format string, so each literal brace is doubled and comes out single; the one "{}"
// takes the extension ID.
std::string extensions_json() {
  return fmt::format(
      "{{\n"
      "    \"recommendations\": [\n"
      "        \"{}\"\n"
      "    ]\n"
      "}}",
      kEditorExtensionID);
}

// Written out as it stands and not passed through fmt, so the braces, also those of
// ${workspaceFolder}, are single here.
constexpr const char kTasksJSON[] =
    "{\n"
    "    \"version\": \"2.0.0\",\n"
    "    \"tasks\": [\n"
    "        {\n"
    "            \"label\": \"watch\",\n"
    "            \"type\": \"shell\",\n"
    "            \"command\": \"vyx\",\n"
    "            \"args\": [\n"
    "                \"watch\",\n"
    "                \"--dir\",\n"
    "                \".\"\n"
    "            ],\n"
    "            \"problemMatcher\": [],\n"
    "            \"presentation\": {\n"
    "                \"reveal\": \"always\",\n"
    "                \"panel\": \"new\",\n"
    "                \"focus\": true,\n"
    "                \"close\": false,\n"
    "                \"clear\": true\n"
    "            },\n"
    "            \"options\": {\n"
    "                \"cwd\": \"${workspaceFolder}\"\n"
    "            }\n"
    "        }\n"
    "    ]\n"
    "}";

// The preLaunchTask value must equal the label "watch" in kTasksJSON, because the editor finds the
// task by its label.
constexpr const char kLaunchJSON[] =
    "{\n"
    "    \"version\": \"0.2.0\",\n"
    "    \"configurations\": [\n"
    "        {\n"
    "            \"request\": \"launch\",\n"
    "            \"type\": \"node\",\n"
    "            \"program\": \"${workspaceFolder}\",\n"
    "            \"name\": \"VYX dev\",\n"
    "            \"preLaunchTask\": \"watch\",\n"
    "            \"cwd\": \"${workspaceFolder}\"\n"
    "        }\n"
    "    ]\n"
    "}";

// Must end with a newline: the marshalled manifest is appended directly, and its first line would
// otherwise become part of the comment.
constexpr const char kSupergraphManifestComment[] =
    "# A SupergraphManifest defines how to build the Supergraph and create a SupergraphBuild.\n"
    "# You can create different SupergraphManifests for different environments, like \n"
    "# development, staging or production and each may use different env files.\n"
    "# We have created this SupergraphManifest \"base\" by default to get you started.\n";

// The key "app" has only a comment below it, so it reads as null until a variable is added. It has
// to match the subgraph name in ZorvinYAMLText.
constexpr const char kEnvFile[] =
    "supergraph: {}\n"
    "subgraphs:\n"
    "  app:\n"
    "   # APP_ENV_VAR: \"env-value\"\n";

constexpr const char kHint[] =
    "Run `vyx add connector-manifest mypg --type cloud --hub-connector zorvin/postgres` to add a Postgres data source.";

// A value for a YAML line: as it is when it reads back as the same text, else double-quoted.
std::string yaml_scalar(const std::string& v) {
  // Only letters and digits may come first, with '-', '_' and '.' allowed after that, so "#c" and
  // "a: b" are quoted for their characters. An empty value is quoted too, as a bare one would read
  // as null.
  bool plain = !v.empty();
  for (size_t i = 0; plain && i < v.size(); ++i) {
    char c = v[i];
    bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    plain = alnum || (i > 0 && (c == '-' || c == '_' || c == '.'));
  }
  // Passing the character test is not enough: "true" and "12" pass it but would read back as a
  // boolean and a number. They are quoted, while "pet-lion-2649" resolves to a string and stays
  // bare.
  if (plain && platform::yaml::ResolvePlain(v) == platform::yaml::kStrTag) return v;
  // A JSON string is also a valid double-quoted YAML scalar, and its escapes keep a line break
  // inside the value.
  return common::JSONQuoted(v);
}

void progress(const ProjectServices& s, std::string_view text) {
  *s.Err << text << "\n";
  // Flushed at once so that the line is visible while the step it announces is still running. Err
  // is used without a null test, so callers must set it.
  s.Err->flush();
}

// The spinner of the file steps (there may be none).
void start_spinner(const ProjectServices& s) {
  if (s.API.Spinner) s.API.Spinner->Start();
}
void stop_spinner(const ProjectServices& s) {
  if (s.API.Spinner) s.API.Spinner->Stop();
}

// Creates `dir` (mode 0777 before the umask, with parents) and the file `name` in it, truncated.
Error createFileInDirectory(const std::string& dir, const std::string& name, std::ofstream& out) {
  // An existing directory is no error here, which lets the callers write several files into the
  // same directory one after another.
  std::error_code code;
  stdfs::create_directories(dir, code);
  if (code) return common::Errorf("Error creating directory {}: {}", dir, common::New(code.message()));
  std::string path = platform::fs::Join(dir, name);
  out.open(path, std::ios::binary | std::ios::trunc);
  // The stream does not say why opening failed, so the cause is taken from errno, which must be
  // read before another call changes it.
  if (!out) return common::Errorf("Error creating file {}: {}", name, common::New(std::strerror(errno)));
  return nullptr;
}

Error createFileWithContents(const std::string& dir, const std::string& name, std::string_view contents) {
  std::ofstream out;
  if (Error e = createFileInDirectory(dir, name, out)) return e;
  out << contents;
  // Closing comes before the test because the text may still be buffered: a full disk can show up
  // only when close flushes it.
  out.close();
  if (!out) return common::Errorf("Error writing file {}: {}", name, common::New("write failed"));
  return nullptr;
}

Error createVsCodeDirContents(const std::string& dir) {
  std::string vscode = platform::fs::Join(dir, ".vscode");
  if (Error e = createFileWithContents(vscode, "extensions.json", extensions_json())) return e;
  if (Error e = createFileWithContents(vscode, "tasks.json", kTasksJSON)) return e;
  return createFileWithContents(vscode, "launch.json", kLaunchJSON);
}

Error initDir(const ProjectServices& s, const std::string& dir) {
  std::error_code code;
  stdfs::create_directories(dir, code);
  if (code) return common::New(fmt::format("Failed creating dir {}", code.message()));
  progress(s, "Creating .gitattributes file...");
  if (Error e = createFileWithContents(dir, ".gitattributes", kGitAttributes)) return e;
  progress(s, "Creating .vscode directory and its contents...");
  return createVsCodeDirContents(dir);
}

// Gives a directory made here at most mode 0755 by taking write permission from group and others.
// With a umask of 002 it is made as 0775 and becomes 0755; with 077 it is made as 0700 and stays
// so.
Error make_dir_0755(const std::string& path) {
  std::error_code code;
  bool made = stdfs::create_directories(path, code);
  if (code) return common::New(fmt::format("mkdir {}: {}", path, code.message()));
  // A directory that was already there keeps its permissions.
  if (made) {
    stdfs::permissions(path, stdfs::perms::group_write | stdfs::perms::others_write, stdfs::perm_options::remove, code);
  }
  return nullptr;
}

// The three messages of one configuration file, one for each step that can fail. They are format
// strings used at run time, so the compiler does not check their placeholders.
struct ConfigFile {
  const char* name;
  const char* create_msg;  // each with one "{}" for the cause
  const char* build_msg;
  const char* write_msg;
};

// Opens the file before marshalling, so a document that cannot be marshalled leaves an empty file
// behind for clean_up. The cause is put into the step's message, as in "Error creating
// auth-config.zqm : Error creating file auth-config.zqm: ..." when the file cannot be opened.
template <class T>
Error write_config_file(const std::string& dir, const ConfigFile& f, const T& doc) {
  std::ofstream out;
  if (Error e = createFileInDirectory(dir, f.name, out)) {
    return common::Wrap(fmt::format(fmt::runtime(f.create_msg), common::TextOf(e)), e);
  }
  auto text = yaml::Marshal(doc);
  if (!text.ok()) return common::Wrap(fmt::format(fmt::runtime(f.build_msg), common::TextOf(text.error())), text.error());
  out << *text;
  out.close();
  if (!out) {
    Error e = common::New("write failed");
    return common::Wrap(fmt::format(fmt::runtime(f.write_msg), common::TextOf(e)), e);
  }
  return nullptr;
}

// Writes the three configuration documents into "supergraph" and stops at the first failure; the
// files already written stay until NewProject cleans up.
Error createDefaultSupergraphFolderStructure(const std::string& dir) {
  std::string sg = platform::fs::Join(dir, "supergraph");
  if (Error e = make_dir_0755(sg)) return common::Errorf("Error creating supergraph dir {}", e);
  if (Error e = write_config_file(sg,
                                {"compatibility-config.zqm", "Error creating compatibility-config.zqm {}",
                                 "Failed generating compatibility-config.zqm: {}",
                                 "Failed creating compatibility-config.zqm: {}"},
                                common::metadata::NewScaffoldCompatibilityConfig(common::metadata::TodayUTC()))) {
    return e;
  }
  const std::string webhook = fmt::format("http://{}:8080/webhook/vyx?role=admin", kAuthHookHost);
  if (Error e = write_config_file(sg,
                                {"auth-config.zqm", "Error creating auth-config.zqm : {}",
                                 "Error generating auth-config.zqm : {}", "Failed creating auth-config.zqm: {}"},
                                common::metadata::NewScaffoldAuthConfig(webhook))) {
    return e;
  }
  return write_config_file(sg,
                         {"graphql-config.zqm", "error creating graphql-config.zqm : {}",
                          "failed creating content for graphql-config.zqm: {}", "failed creating graphql-config.zqm: {}"},
                         common::metadata::NewScaffoldGraphqlConfig());
}

// Writes the files that depend on the project's name, then the fixed scaffold. Nothing stops the
// spinner automatically, so each return after start_spinner needs its own stop_spinner first.
Error doNewInit(const std::string& dir, const ProjectServices& s, const std::string& name) {
  progress(s, "Creating zorvin.yaml...");
  start_spinner(s);
  Error err = createFileWithContents(dir, "zorvin.yaml", ZorvinYAMLText(name));
  stop_spinner(s);
  if (err) return common::Errorf("Failed creating zorvin.yaml: {}", err);

  progress(s, "Creating SupergraphManifest...");
  start_spinner(s);
  // The two names given here are repeated elsewhere: "base" is the defaultSupergraphManifest in
  // ZorvinYAMLText, and "base.env.yaml" is the file written below. They must change together.
  auto manifest = yaml::Marshal(common::metadata::cli_manifest::NewSupergraphManifest("base", "base.env.yaml"));
  if (!manifest.ok()) {
    stop_spinner(s);
    return common::Errorf("Failed creating SupergraphManifest: {}", manifest.error());
  }
  if (Error e = createFileWithContents(dir, "base.supergraph.zqm", kSupergraphManifestComment + *manifest)) {
    stop_spinner(s);
    return common::Errorf("Failed creating SupergraphManifest: {}", e);
  }
  if (createFileWithContents(dir, "base.env.yaml", kEnvFile)) {
    stop_spinner(s);
    return common::New("failed creating env file");
  }
  stop_spinner(s);

  progress(s, "Creating scaffold files...");
  start_spinner(s);
  // This is the directory the project file points to with "path: ./app".
  if (Error e = make_dir_0755(platform::fs::Join(dir, "app"))) {
    stop_spinner(s);
    return common::Errorf("Error creating metadata dir {}: {}", "app", e);
  }
  if (Error e = createDefaultSupergraphFolderStructure(dir)) {
    stop_spinner(s);
    return e;
  }

  progress(s, "Creating .devcontainer/devcontainer.json...");
  err = createFileWithContents(platform::fs::Join(dir, ".devcontainer"), "devcontainer.json", DevcontainerText());
  stop_spinner(s);
  if (err) return common::Errorf("Failed creating .devcontainer/devcontainer.json: {}", err);

  s.Log->Info().Msg(fmt::format("Project {} is created at {}", name, dir));
  util::WriteHint(*s.Err, kHint);
  return nullptr;
}

// Removes what a failed NewProject wrote into `dir`.
void clean_up(const ProjectServices& s, const std::string& dir, bool dir_created) {
  std::error_code code;
  // With dir_created the directory itself goes. Otherwise it stays, but each entry in it is a
  // target, whoever made it, so the caller must have found it empty beforehand.
  if (dir_created) {
    stdfs::remove_all(dir, code);
  } else {
    for (auto it = stdfs::directory_iterator(dir, code); !code && it != stdfs::directory_iterator(); it.increment(code)) {
      std::error_code one;
      stdfs::remove_all(it->path(), one);
      if (one && !code) code = one;
    }
  }
  // The directory may be absent because creating it was the step that failed; that leaves nothing
  // to clean and needs no warning.
  if (code && code != std::errc::no_such_file_or_directory) {
    s.Log->Warn().Err(common::New(code.message())).Msg("error cleaning up created project resources");
  }
}

Error new_project(const std::string& dir, const ProjectServices& s, const std::optional<platform::uuid::UUID>& vyx_id) {
  // Local files come first so that a directory that cannot be written fails before a project
  // exists on the platform.
  if (Error e = initDir(s, dir)) return e;

  progress(s, "Creating a new Project");
  // Stays unset when no vyx_id was given.
  Maybe<gql::UUID> id;
  if (vyx_id) id = Some(*vyx_id);
  auto [resp, err] = s.API.Call("", gen::CreateProject, id);
  if (err) {
    // An invalid session is passed on unchanged so that callers can still recognise it with
    // common::Is; of other errors only the text is kept.
    if (common::Is(err, util::ErrInvalidSession)) return err;
    return common::New(fmt::format("Failed creating a project {}", common::TextOf(err)));
  }
  auto [project, ok] = resp.vyxCreateProject.Unwrap();
  // A request can succeed and still carry no project, which counts as a failure like any other and
  // leads to the clean-up.
  if (!ok) return common::New("Failed fetching project details");

  // Recorded and printed before the remaining files are written, so the name, ID and console URL
  // are not lost if the scaffold then fails.
  RecordProjectName(s.Telemetry, project.name);
  ProjectCreateDisplay d{project.name, project.id.String(), context::ConsoleURL(s.ConsoleHost, project.name)};
  if (Error e = PrintProjectCreated(s.Out, d, "project")) return e;
  return doNewInit(dir, s, project.name);
}

}  // namespace

// The name goes through yaml_scalar, so one such as "x\nsubgraphs: {}" stays a single quoted value
// and cannot add keys to the file. The subgraph path and the default manifest must match what
// doNewInit creates.
std::string ZorvinYAMLText(const std::string& name) {
  return "version: v1\n"
         "project: " +
         yaml_scalar(name) +
         "\n"
         "\n"
         "# Location of the Project's Subgraphs.\n"
         "# Subgraphs are used to group your metadata objects together in a way \n"
         "# that makes sense for your application and your team. Multiple ZQM files can belong to a \n"
         "# Subgraph and you can have multiple Subgraphs in your Supergraph. We have created \n"
         "# the Subgraph \"app\" by default to get you started.\n"
         "subgraphs:\n"
         "  app:\n"
         "    path: ./app\n"
         "  \n"
         "# The default SupergraphManifest to create a SupergraphBuild with\n"
         "# when no SupergraphManifest is explicitly specified.\n"
         "defaultSupergraphManifest: base\n";
}

// A format string with doubled literal braces, like extensions_json. The arguments are positional:
// the extension ID fills the first "{}", the download host the second.
std::string DevcontainerText() {
  return fmt::format(
      "{{\n"
      "\t\"name\": \"Zorvin VYX Codespace\",\n"
      "\t\"customizations\": {{\n"
      "\t\t\"vscode\": {{\n"
      "\t\t\t\"settings\": {{\n"
      "\t\t\t\t\"terminal.integrated.shell.linux\": \"/bin/bash\",\n"
      "\t\t\t\t\"terminal.integrated.shellArgs.linux\": [\"-l\"]\n"
      "\t\t\t}},\n"
      "\t\t\t\"extensions\": [\"{}\"]\n"
      "\t\t}}\n"
      "\t}},\n"
      "\t\"postCreateCommand\": \"curl --proto '=https' -fsSL https://{}/vyx/cli/v1/get.sh | bash\"\n"
      "  }}\n",
      kEditorExtensionID, kDownloadHost);
}

// Works on the absolute path, while most messages show the directory as the caller gave it.
Result<bool> IsEmpty(const std::string& dir, bool* created) {
  auto abs = platform::fs::Abs(dir);
  if (!abs.ok()) return common::Errorf("directory {} is invalid: {}", dir, abs.error());
  std::error_code code;
  bool made = stdfs::create_directories(*abs, code);
  if (code) return common::Errorf("error creating directory {}: {}", dir, common::New(code.message()));
  // Set to true or false on each call that gets this far; an earlier failure leaves the caller's
  // variable untouched.
  if (created) *created = made;
  if (!stdfs::is_directory(*abs, code) || code) return common::New(fmt::format("{} is not a valid directory path", dir));
  auto it = stdfs::directory_iterator(*abs, code);
  if (code) return common::New(fmt::format("error{}", code.message()));
  // A fresh iterator equal to the end iterator means no entries; "." and ".." are skipped by the
  // iterator and do not count.
  return it == stdfs::directory_iterator();
}

Error NewProject(const std::string& dir, const ProjectServices& s, const std::optional<platform::uuid::UUID>& vyx_id,
                 bool dir_created) {
  auto abs = platform::fs::Abs(dir);
  // Nothing has been written yet, so this return needs no clean-up.
  if (!abs.ok()) return common::Errorf("error getting absolute path for dir {}: {}", common::JSONQuoted(dir), abs.error());
  Error err = new_project(*abs, s, vyx_id);
  // The caller gets the original error; trouble during the clean-up is at most logged.
  if (err) clean_up(s, *abs, dir_created);
  return err;
}

void RecordProjectName(telemetry::CliEvent* event, const std::string& name) {
  if (!name.empty() && event) event->AddPayload("project_name", name);
}

// The table rows are listed by hand, apart from ProjectCreateDisplay::Fields(), so a new field
// needs a row here as well to appear in the table.
Error PrintProjectCreated(const util::Printer& out, const ProjectCreateDisplay& d, const char* encode_word) {
  util::OutputStyle style{util::kDefaultingToTableNoPeriod, 2, [encode_word](util::OutputFormat, const Error& err) {
                            return common::Wrap(
                                fmt::format("Invalid {} creation response: {}", encode_word, common::TextOf(err)), err);
                          }};
  return out.Print(d, style, [&d](platform::term::Table& t) {
    util::LabelledRow(t, "Name", d.Name);
    util::LabelledRow(t, "ID", d.ProjectID);
    util::LabelledRow(t, "Console URL", d.ConsoleURL);
  });
}

}  // namespace vyx::pkg::create
