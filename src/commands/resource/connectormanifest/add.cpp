/*
 * Adds a data connector to a subgraph, from the command line down to the files on disk. AddCmd
 * fills the shared option values, RunAdd checks them and pins a hub reference to one exact
 * version, and ExecuteAddConnectorManifest refuses names and directories already in use.
 * AddLinkDirectory then has the files written to a staging directory and renames it into place
 * under the project's lock. For a cloud connector the package's files are copied too, and the
 * variables read by SetEnvVars end up in the manifest. Work outside the project goes through
 * AddServices, so callers can replace the package store.
 */
#include "commands/resource/connectormanifest/add.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>

#include "commands/cmdutil/cmdutil.h"
#include "common/interror/interror.h"
#include "common/metadata/connector_manifest.h"
#include "common/metadata/link.h"
#include "common/base/quote.h"
#include "gql/generated/connectors.h"
#include "pkg/connector/connector.h"
#include "pkg/context/context.h"
#include "pkg/metadata/entrypoint/loader.h"
#include "pkg/yaml/yaml.h"
#include "platform/fs/fs.h"
#include "platform/fs/staging.h"
#include "platform/fs/transaction.h"
#include "platform/yaml/reader.h"
#include "util/control_plane.h"
#include "util/util.h"

namespace vyx::commands::resource::connectormanifest {

namespace stdfs = std::filesystem;
namespace md = common::metadata;
namespace entrypoint = pkg::metadata::entrypoint;
namespace gen = gql::generated;
using common::Errorf;
using common::Quote;
using common::interror::E;
using platform::cli::ArgList;
using platform::cli::Command;

namespace {

// Relative to the package directory. CopyBuildFiles compares it with slash-separated paths, and
// SetEnvVars quotes it in an error.
constexpr const char kMetadataRelPath[] = ".zorvin-connector/connector-metadata.yaml";
constexpr const char kPackageDirPrefix[] = ".zorvin-connector";

// Makes `path` and its missing parents in the staging directory; `path` itself gets mode 0755.
Error MakeDirs(const platform::fs::StagingWriter& w, const std::string& path) {
  // The process umask can take bits away from a mode given at creation, which is why a chmod of
  // the last directory follows.
  if (Error err = w.MkdirAll(path, 0755)) return err;
  ::chmod(path.c_str(), 0755);
  return nullptr;
}

// "%s is not empty" when `dir` has any entry; a missing directory is fine.
Error ValidateEmpty(const std::string& dir) {
  // The error_code form keeps the iterator from throwing, so a missing directory can be told apart
  // from one that cannot be opened.
  std::error_code ec;
  stdfs::directory_iterator it(dir, ec);
  if (ec == std::errc::no_such_file_or_directory) return nullptr;
  if (ec) return common::New("open " + dir + ": " + ec.message());
  // A directory iterator skips `.` and `..`, so differing from the end iterator means at least one
  // real entry, hidden files included.
  if (it != stdfs::directory_iterator()) return common::New(dir + " is not empty");
  return nullptr;
}

// Turns the lookup's result around: the not-found error is the success case, and a manifest that
// is found becomes the error. Other lookup errors, such as those of a project that cannot be read,
// are passed on instead of being taken for a free name.
Error CheckIfConnectorManifestAlreadyExists(entrypoint::ProjectLoader& project, const ConnectorAddOpts& v) {
  auto found = project.ConnectorManifestByName(v.ConnectorManifestName, v.SubgraphName);
  if (!found.ok()) {
    if (common::Is(found.error(), entrypoint::ErrConnectorManifestNotFound)) return nullptr;
    return found.error();
  }
  return Errorf("ConnectorManifest {} already exists in Subgraph {}", Quote(v.ConnectorManifestName),
                Quote(v.SubgraphName));
}

using EnvList = std::vector<std::pair<std::string, std::string>>;

// Copies every regular file of the package except those under ".zorvin-connector" into `dest`,
// reading the supported variables from the metadata file.
Error CopyBuildFiles(const common::Logger& log, const platform::fs::StagingWriter& w, const std::string& package_dir,
                     const std::string& dest, EnvList& env) {
  log.Debug().Msg("copying build files");
  // Paths are gathered first and sorted afterwards, because directory iteration has no defined
  // order. Copying, and therefore the first error met, then follows the same order on every run.
  std::vector<stdfs::path> files;
  std::error_code code;
  for (stdfs::recursive_directory_iterator it(package_dir, code), end; !code && it != end; it.increment(code)) {
    // Directories are not recorded, so an empty directory of the package has no counterpart in
    // `dest`. A symbolic link to a regular file counts as one and is copied as that file's
    // content.
    if (it->is_regular_file(code)) files.push_back(it->path());
  }
  if (code) return common::New("walk " + package_dir + ": " + code.message());
  std::sort(files.begin(), files.end());
  for (const auto& file : files) {
    std::string rel = file.lexically_relative(package_dir).generic_string();
    std::replace(rel.begin(), rel.end(), '\\', '/');
    // This test has to precede the prefix test below, which the metadata path would match as well.
    // The file is read for its variables and not copied: its content reaches the connector through
    // the manifest's env.
    if (rel == kMetadataRelPath) {
      auto content = platform::fs::ReadFile(file.string());
      if (!content.ok()) return content.error();
      if (Error err = SetEnvVars(*content, env, log)) return err;
      continue;
    }
    // For example, `.zorvin-connector/.dockerignore` is left out, while `config/app.json` goes on
    // to be written as `config/app.json` under `dest`.
    if (rel.rfind(kPackageDirPrefix, 0) == 0) continue;
    auto content = platform::fs::ReadFile(file.string());
    if (!content.ok()) return content.error();
    const std::string target = platform::fs::Join(dest, rel);
    // The list holds files alone, so each file's parent is made on demand. For `Dockerfile` the
    // parent is `dest` itself, for `config/app.json` it is `dest/config`.
    if (Error err = MakeDirs(w, stdfs::path(target).parent_path().string())) return err;
    if (Error err = w.WriteFile(target, *content, 0666)) return err;
  }
  return nullptr;
}

// Serializes one metadata document and writes it through the staging writer. The text is complete
// before the file is touched, so a document that cannot be marshalled leaves no file behind.
Error WriteDocument(const platform::fs::StagingWriter& w, const std::string& path, const auto& doc) {
  auto text = pkg::yaml::Marshal(doc);
  if (!text.ok()) return text.error();
  return w.WriteFile(path, *text, 0666);
}

// Writes the new files into the link directory's staging directory (each a final step: the exit
// path's removal of the directory waits for it, and nothing is written once the process is
// ending); `link_dir` is where they will be.
Error WriteConnectorFiles(const AddServices& s, const ConnectorAddOpts& v, const std::string& link_dir,
                          const platform::fs::StagingWriter& w, const std::string& supergraph_manifest) {
  // Paths that are written start at the staging root. `link_dir` appears in the log line alone, so
  // that the user sees the final place and not the temporary name.
  const std::string& staging = w.root();
  s.Log.Debug().Msgf("creating ConnectorManifest directory {}", platform::fs::Join(link_dir, "connector"));
  const std::string connector_dir = platform::fs::Join(staging, "connector");
  const bool cloud = v.ConnectorType == md::kDefinitionTypeCloud;
  std::optional<pkg::connector::InstalledPackage> package;
  if (cloud) {
    // The package is fetched before the connector directory is made, so a failing store ends the
    // run with nothing written to the staging directory.
    auto installed = s.InstallPackage(v.ConnectorRef);
    if (!installed.ok()) return installed.error();
    package = std::move(*installed);
  }
  if (Error err = MakeDirs(w, connector_dir)) return err;
  // Stays empty for an endpoints connector, which has no package to read variables from.
  EnvList env;
  if (package) {
    if (Error err = CopyBuildFiles(s.Log, w, package->Dir, connector_dir, env)) return err;
  }
  const std::string manifest_path = platform::fs::Join(connector_dir, v.ConnectorManifestName + ".build.zqm");
  std::map<std::string, std::string> env_map;
  // Assignment by key lets a later entry replace an earlier one: POOL=5 followed by POOL=10 gives
  // POOL=10. The map also puts the names in sorted order.
  for (auto& [k, val] : env) env_map[k] = val;
  auto manifest = cloud ? md::NewCloudConnectorManifest(v.ConnectorManifestName, v.ConnectorRef, env_map,
                                                        supergraph_manifest)
                        : md::NewEndpointConnectorManifest(v.ConnectorManifestName, supergraph_manifest);
  if (!manifest.ok()) return manifest.error();
  if (Error err = WriteDocument(w, manifest_path, *manifest)) return err;
  // The link lies beside the `connector` directory, not in it, and refers to the manifest by name.
  const std::string link_path = platform::fs::Join(staging, v.ConnectorManifestName + ".zqm");
  return WriteDocument(w, link_path, md::NewDataConnectorLinkForManifest(v.ConnectorManifestName));
}

// Builds the link directory under a temporary name beside it and renames it into place once
// complete: an interrupt, a kill or a failure leaves either all of it or none of it at its path.
// The rename happens under the lock of the project's metadata, which every writer of its metadata
// files holds.
Error AddLinkDirectory(const AddServices& s, const ConnectorAddOpts& v, const std::string& subgraph_dir,
                       const std::string& link_dir, const std::string& supergraph_manifest) {
  // The subgraph directory is made when missing (as the parents of the link directory always were).
  std::error_code code;
  // The staging directory is created next to `link_dir`, so that parent has to exist before
  // StagingDir::Create runs.
  stdfs::create_directories(platform::fs::DirOf(link_dir), code);
  if (code) return common::New("mkdir " + platform::fs::DirOf(link_dir) + ": " + code.message());
  auto staging = platform::fs::StagingDir::Create(link_dir);
  if (!staging.ok()) return staging.error();
  // Everything slow, including a package download, happens before the lock is taken. Other writers
  // of the project are held up just for the recovery and the rename.
  if (Error err = WriteConnectorFiles(s, v, link_dir, staging->Writer(), supergraph_manifest)) return err;
  const auto wait = platform::fs::FileLock::kDefaultWait;
  const std::string project = platform::fs::Clean(s.Project->ProjectDir());
  // The callback tells the user whom the run is waiting for and for how long, so that a busy
  // project does not look like a hang.
  auto lock = platform::fs::TreeLock::Acquire(project, subgraph_dir, wait, [&](const std::string& holder) {
    s.Log.Info().Msg(platform::fs::WaitingNote(project, holder, wait));
  });
  if (!lock.ok()) return lock.error();
  // Taking the lock can first finish a write that a killed process left half done. That changes
  // files the user did not ask this command to touch, hence the warning.
  if (!lock->recovered().empty()) s.Log.Warn().Msg(lock->recovered());
  // The result is computed before the locals are destroyed, so `lock` is still held during the
  // rename. The returns above skip this call, and the link directory then does not appear.
  return staging->Commit();
}

// The success line and the next step's hint.
void ReportAdded(const AddServices& s, const ConnectorAddOpts& v, const std::string& link_dir) {
  // Rebuilt from `link_dir` because the files were written under the staging path, which no longer
  // exists after the commit.
  const std::string manifest_path =
      platform::fs::Join(link_dir, "connector", v.ConnectorManifestName + ".build.zqm");
  const bool cloud = v.ConnectorType == md::kDefinitionTypeCloud;
  s.Log.Info().Msgf("ConnectorManifest {} with name {} added successfully to Subgraph {}", Quote(v.ConnectorRef),
                        Quote(v.ConnectorManifestName), Quote(v.SubgraphName));
  std::error_code code;
  std::string shown = stdfs::path(manifest_path).lexically_relative(s.Project->ProjectDir()).string();
  // lexically_relative gives an empty path when no relative form exists, and the hint then shows
  // the full path. Normally it is short, such as `app/mydb/connector/mydb.build.zqm`.
  if (shown.empty() || code) shown = manifest_path;
  // The test is on the start of the reference because a resolved one carries a version, as in
  // `zorvin/postgres:v2.1.0`. Other cloud connectors get the success line without a hint.
  if (cloud && v.ConnectorRef.rfind("zorvin/postgres", 0) == 0) {
    util::WriteHint(*s.Out, fmt::format("Next, add your Postgres Connection URI as the value for CONNECTION_URI "
                                            "env var in {} file and run `vyx dev`",
                                            shown));
  } else if (!cloud) {
    util::WriteHint(*s.Out, fmt::format("Next, add your self-deployed connector's URI as the value for the "
                                            "endpoint field in {} file and run `vyx dev`",
                                            shown));
  }
}

}  // namespace

// Walks the list under `supportedEnvironmentVariables` and appends one pair per usable entry. An
// entry without a usable name is skipped with a warning, while a value of the wrong kind ends the
// read with an error. Pairs appended before such an error stay in `env`, so a caller should drop
// the vector on failure.
Error SetEnvVars(std::string_view content, EnvList& env, const common::Logger& log) {
  // Read as the shared decoder reads: the first document only, and none at all is ErrEOF.
  auto doc = pkg::yaml::FirstDocument(content);
  if (!doc.ok()) return doc.error();
  const platform::yaml::Node* root = platform::yaml::Resolve(doc->get());
  platform::yaml::NodePtr list;
  // A root that is not a mapping leaves `list` null and so gives the same error as a missing
  // field.
  if (root && root->kind == platform::yaml::Kind::Mapping) list = platform::yaml::MappingValue(*root, "supportedEnvironmentVariables");
  if (!list) {
    return Errorf("field '{}' not found in {}", "supportedEnvironmentVariables", kMetadataRelPath);
  }
  const platform::yaml::Node* seq = platform::yaml::Resolve(list.get());
  if (!seq || seq->kind != platform::yaml::Kind::Sequence) return common::New("unable to parse supported env vars");
  // Accepts string scalars and nothing else, judged by the resolved tag and not by the look of the
  // text. A quoted "5" passes, whereas a plain 5 is a number and is refused.
  auto text_of = [](const platform::yaml::NodePtr& n, std::string& out) {
    const platform::yaml::Node* r = platform::yaml::Resolve(n.get());
    if (!r || r->kind != platform::yaml::Kind::Scalar || platform::yaml::ScalarTag(*r) != platform::yaml::kStrTag) {
      return false;
    }
    out = r->value;
    return true;
  };
  for (const auto& item : seq->content) {
    const platform::yaml::Node* m = platform::yaml::Resolve(item.get());
    if (!m || m->kind != platform::yaml::Kind::Mapping) {
      return common::New("unable to parse supported env var list element");
    }
    auto name_node = platform::yaml::MappingValue(*m, "name");
    std::string name, description, value;
    // A missing or null name is tolerated, and so is an empty one further down. This has to come
    // before text_of, which would turn a null into the type error.
    if (!name_node || platform::yaml::IsNull(name_node.get())) {
      log.Warn().Msg("invalid format for supported environment variable");
      continue;
    }
    if (!text_of(name_node, name)) {
      return common::New("expected 'name' to be string in supported environment variables");
    }
    if (name.empty()) {
      log.Warn().Msg("invalid format for supported environment variable");
      continue;
    }
    // The description is checked for its type and then dropped; the manifest receives the name and
    // the value.
    if (auto d = platform::yaml::MappingValue(*m, "description"); d && !text_of(d, description)) {
      return common::New("expected 'description' to be string in supported environment variables");
    }
    if (auto d = platform::yaml::MappingValue(*m, "value"); d && !text_of(d, value)) {
      return common::New("expected 'value' to be string in supported environment variables");
    }
    // Without a `value` key the default is the empty string, so the variable still shows up in the
    // manifest for the user to fill in. Duplicates are kept here and settled when the caller
    // builds its map.
    env.emplace_back(name, value);
  }
  return nullptr;
}

// The type is compared exactly, so `Cloud` and an empty type are both refused. Once the endpoints
// branch has returned and the second test has passed, the type can be nothing but cloud, which is
// what the last check relies on.
Error ValidateAddOpts(const ConnectorAddOpts& v) {
  if (v.ConnectorType == md::kDefinitionTypeEndpoints) {
    if (!v.ConnectorRef.empty()) {
      return Errorf("--{} cannot be used along with --{}={}.", "hub-connector", "type", "endpoints");
    }
    return nullptr;
  }
  if (v.ConnectorType != md::kDefinitionTypeCloud) {
    return Errorf("ConnectorManifest type must be {} or {}.", "cloud", "endpoints");
  }
  if (v.ConnectorRef.empty()) {
    return Errorf("--{} should be specified when --{} is {}.", "hub-connector", "type", Quote("cloud"));
  }
  return nullptr;
}

Error RunAdd(const AddOptions& o) {
  // A copy, because the reference is rewritten below with the version that was found while `o` is
  // const.
  ConnectorAddOpts v = o.Values;
  if (Error err = ValidateAddOpts(v)) return err;
  // An endpoints connector has no hub reference to resolve, so it skips the control plane
  // altogether.
  if (v.ConnectorType == md::kDefinitionTypeCloud) {
    auto ref = pkg::connector::ParseHubConnector(v.ConnectorRef);
    if (!ref.ok()) return Errorf("unable to parse --hub-connector: {}", ref.error());
    auto [resp, err] = o.API.Call("", gen::GetAllAvailableConnectors);
    // Tested ahead of the general case so that a refused session is reported without the inner
    // "error fetching connector list" text.
    if (common::Is(err, util::ErrInvalidSession)) return Errorf("unable to fetch connector versions: {}", err);
    if (err) {
      return Errorf("unable to fetch connector versions: {}", Errorf("error fetching connector list: {}", err));
    }
    // The hub's versions of this connector, in the control plane's order.
    std::vector<std::string> versions;
    for (const auto& entry : resp.connector_hub_registry_connector_version) {
      // Both parts have to match, since the reply covers the whole hub and a newer version of
      // another connector must not be picked.
      if (entry.namespace_ == ref->Namespace && entry.name == ref->Name) versions.push_back(entry.version);
    }
    // With v2.1.0, v2.3.1 and v3.0.0 on offer, the reference `zorvin/postgres:2` resolves to
    // v2.3.1.
    auto version = pkg::connector::FindLatestMatchingSemVer(ref->Version, versions);
    if (!version.ok()) return Errorf("unable to find version {}: {}", ref->Version, version.error());
    // From here on the reference names one exact version, and the package store, the manifest and
    // the messages use that same text.
    v.ConnectorRef = fmt::format("{}/{}:{}", ref->Namespace, ref->Name, *version);
  }
  // This is the one step whose errors get the op; the returns above hand theirs back unwrapped.
  if (Error err = ExecuteAddConnectorManifest(v, o.Add)) return E(o.Op, err);
  return nullptr;
}

AddServices AddServicesOf(pkg::context::ExecutionContext& ec) {
  // The install closure keeps this pointer, so `ec` has to outlive the returned services. The
  // clean closure holds its own copy of the cache directory and does not see later changes to it.
  auto* c = &ec;
  return AddServices{
      .Project = entrypoint::LoaderOf(ec),
      .InstallPackage = [c](const std::string& reference) {
        return pkg::connector::EnsureConnectorPackageInstalled(*c, reference);
      },
      // Only paths below the cache can result, since the namespace and the name are single path
      // elements.
      .RemovePackage = [cache = ec.GlobalConfigDir](const std::string& reference) -> Error {
        auto ref = pkg::connector::ParseHubConnector(reference);
        // An empty reference ends here, which is how `--clean` on an endpoints connector comes to
        // be refused.
        if (!ref.ok()) return Errorf("unable to clean: {}", ref.error());
        std::error_code code;
        // remove_all does not treat a missing path as an error, so cleaning a package that was
        // never cached succeeds.
        stdfs::remove_all(pkg::connector::PackageDir(cache, *ref), code);
        if (code) return Errorf("unable to clean: {}", common::New(code.message()));
        return nullptr;
      },
      .Out = ec.Stdout,
      .Log = ec.Logger,
  };
}

// Runs the checks, then the write, then the report. Name lookups come before the cache is cleaned,
// so a name already taken costs the user no cached package. The supergraph manifest is loaded up
// front because its name goes into the new connector manifest.
Error ExecuteAddConnectorManifest(const ConnectorAddOpts& v, const AddServices& s) {
  auto manifest = s.Project->SupergraphManifest();
  if (!manifest.ok()) return manifest.error();
  auto subgraph_dir = s.Project->SubgraphDir(v.SubgraphName);
  if (!subgraph_dir.ok()) return subgraph_dir.error();
  const std::string link_dir = platform::fs::Join(*subgraph_dir, v.ConnectorManifestName);
  if (Error err = CheckIfConnectorManifestAlreadyExists(*s.Project, v)) return err;
  if (v.Clean) {
    if (Error err = s.RemovePackage(v.ConnectorRef)) return err;
  }
  // An existing empty directory is accepted, because the final rename can replace it.
  if (Error err = ValidateEmpty(link_dir)) return err;
  Error err = AddLinkDirectory(s, v, *subgraph_dir, link_dir, (*manifest)->SupergraphManifest.Definition.Val.Name.Val);
  // rmdir refuses a directory that has entries, which is what spares files another writer put
  // there. The original error is returned whatever rmdir does.
  if (err) {
    // The new files went with their temporary directory; an empty link directory that was there
    // before goes too. One that another writer has filled meanwhile is not ours to remove.
    s.Log.Debug().Msgf("removing {}", link_dir);
    ::rmdir(link_dir.c_str());
    return err;
  }
  ReportAdded(s, v, link_dir);
  return nullptr;
}

std::shared_ptr<Command> AddCmd(pkg::context::ExecutionContext* ec, std::function<Error(const AddOptions&)> run) {
  auto c = std::make_shared<Command>();
  // Shared by the flag set, the pre-run and the run closure. It lives as long as the command, so a
  // second execution of the same command would start from the values of the first.
  auto values = std::make_shared<ConnectorAddOpts>();
  c->Use = "connector-manifest <name>";
  c->Aliases = {"ConnectorManifest", "cm"};
  c->Short = "Add a new ConnectorManifest to Subgraph";
  c->Example =
      " # Add a ConnectorManifest \"mydb\" on Subgraph \"app\" from hub \"zorvin/postgres\" to build on Zorvin VYX\n"
      "   vyx add connector-manifest mydb --subgraph app --hub-connector zorvin/postgres --type cloud\n";
  c->Args = platform::cli::ExactArgs(1);
  c->Flags().StringVar(&values->SubgraphName, "subgraph", "s", "", "Subgraph where the ConnectorManifest should be added");
  c->Flags().StringVar(&values->ConnectorType, "type", "", "",
                       "One of cloud | endpoints. Whether the ConnectorBuild should be created on Zorvin VYX or is "
                       "already running. Choose 'cloud' by default");
  c->Flags().StringVar(&values->ConnectorRef, "hub-connector", "", "",
                       "Name and version of connector in Zorvin Connector Hub. Currently only `zorvin/postgres` is "
                       "supported for cloud ConnectorBuild");
  c->Flags().BoolVar(&values->Clean, "clean", "", false, "Ignore local cache of connector package");
  (void)c->Flags().MarkRequired("type");
  // Completes the values before the run: first the subgraph, then the name. The result of
  // GetIfOneSubgraph matters just when the flag is empty, so a project with several subgraphs
  // works once `--subgraph` is given. Whether that subgraph exists is left to SubgraphDir during
  // the run.
  c->PreRun = [ec, values](Command& cmd, const ArgList& args) -> Error {
    auto only = entrypoint::GetIfOneSubgraph(*ec);
    if (!only.ok() && values->SubgraphName.empty()) {
      return E(cmdutil::OpName(cmd, cmdutil::Hook::PreRun), "Specify subgraph with --subgraph");
    }
    if (values->SubgraphName.empty()) values->SubgraphName = *only;
    values->ConnectorManifestName = cmdutil::FirstArg(args);
    return util::ValidateName(values->ConnectorManifestName);
  };
  c->Run = [ec, values, run = std::move(run)](Command& cmd, const ArgList&) {
    // Built at run time so that `*values` already holds what the pre-run filled in and the
    // services reflect the prepared context.
    const AddOptions o{
        .Op = cmdutil::OpName(cmd, cmdutil::Hook::Run),
        .Values = *values,
        .API = cmdutil::ControlPlaneOf(*ec),
        .Add = AddServicesOf(*ec),
    };
    return run ? run(o) : RunAdd(o);
  };
  return c;
}

}  // namespace vyx::commands::resource::connectormanifest
