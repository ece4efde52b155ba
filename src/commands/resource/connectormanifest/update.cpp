/*
 * Updates a connector's build context by running the update command that the connector's package
 * declares, in a child process. UpdateCmd's hooks prepare the context, settle the subgraph and
 * check the name; its run step then bundles what the work needs into UpdateServices and hands over
 * to RunUpdate. From there UpdateConnectorManifestParams::Run reads the manifests, rejects
 * connectors that cannot be updated, prepares the package and ends in executeCommand, which builds
 * the environment and runs the command. The watch entry point shares executeCommand and repeats
 * the update until the run context ends. Because the services copy values out of the execution
 * context, they have to be built after it was prepared.
 */
#include "commands/resource/connectormanifest/update.h"

#include <cstdlib>

#include "commands/cmdutil/cmdutil.h"
#include "common/interror/interror.h"
#include "common/metadata/cli_manifest/env.h"
#include "common/metadata/sourcemap/sourcemap.h"
#include "common/base/quote.h"
#include "pkg/connector/prereqs.h"
#include "pkg/context/context.h"
#include "pkg/metadata/entrypoint/loader.h"
#include "platform/fs/fs.h"
#include "util/control_plane.h"
#include "util/spinner.h"
#include "util/util.h"

namespace vyx::commands::resource::connectormanifest {

namespace md = common::metadata;
namespace entrypoint = pkg::metadata::entrypoint;
namespace exec = pkg::exec;
using common::Errorf;
using common::Quote;
using common::interror::E;
using platform::cli::ArgList;
using platform::cli::Command;

namespace {

// The NAME=value entries of the first deployment's `env`, values read from the env file's
// variables of the subgraph with the --env overrides laid over them.
Result<std::vector<std::string>> deployment_env(entrypoint::ProjectLoader& project, const UpdateConnectorManifestParams& p,
                                                const entrypoint::ManifestPtr& manifest, const md::Deployment& dep) {
  std::vector<std::string> out;
  // Without an `env` section the variables are not loaded, so a problem with the env file cannot
  // fail a deployment that does not use it.
  if (!dep.Env.has()) return out;
  auto vars = SubgraphVariables(project, p.Subgraph, p.Envs);
  if (!vars.ok()) return vars.error();
  if (!dep.Env->Val) return out;
  for (const auto& [name, entry] : *dep.Env->Val) {
    // A literal value and a reference are tested separately, not as alternatives: an entry with
    // both adds two NAME=value items, the literal first.
    if (entry.Value.has()) out.push_back(name + "=" + entry.Value->Val);
    if (entry.ValueFromEnv.has()) {
      const std::string& ref = entry.ValueFromEnv->Val;
      auto found = vars->find(ref);
      // An unresolved reference ends the update rather than starting the connector's command with
      // the variable missing. With NAME taken from env APP_NAME, for example, APP_NAME must be in
      // the env file or given with --env.
      if (found == vars->end()) {
        // The manifest pointer may be null; the message then quotes an empty name.
        std::string manifest_name = manifest ? manifest->SupergraphManifest.Definition.Val.Name.Val : "";
        return common::New(fmt::format(
            "env var {} references a value from env {} which is not supplied in the env file of SupergraphManifest {}",
            name, ref, Quote(manifest_name)));
      }
      out.push_back(name + "=" + found->second);
    }
  }
  return out;
}

}  // namespace

// Every variable is present even when its value is empty. The telemetry flag is turned round on
// the way: EnableTelemetry true becomes DISABLE_TELEMETRY=false.
std::vector<std::string> PluginSpecEnvs(const PluginSpec& spec, const std::string& build_context_path) {
  return {
      "ZORVIN_PLUGIN_VYX_PAT=" + spec.PAT,
      std::string("ZORVIN_PLUGIN_DISABLE_TELEMETRY=") + (spec.EnableTelemetry ? "false" : "true"),
      "ZORVIN_PLUGIN_INSTANCE_ID=" + spec.InstanceID,
      "ZORVIN_PLUGIN_EXECUTION_ID=" + spec.ExecutionID,
      "ZORVIN_PLUGIN_LOG_LEVEL=" + spec.LogLevel,
      "ZORVIN_PLUGIN_CONNECTOR_CONTEXT_PATH=" + build_context_path,
  };
}

// A null global config gives an empty PAT and instance ID and leaves telemetry off. The execution
// ID is the telemetry config's when there is one, so that the plugin reports under the same ID,
// and otherwise the context's own.
PluginSpec PluginSpecOf(const pkg::context::ExecutionContext& ec) {
  const auto& gc = ec.GlobalConfig;
  return PluginSpec{
      .PAT = gc ? gc->PAT : std::string(),
      .EnableTelemetry = gc && gc->EnableTelemetry,
      .InstanceID = gc ? gc->UUID.String() : std::string(),
      .ExecutionID = ec.TelemetryConfig ? ec.TelemetryConfig->ExecutionID().String() : ec.ID.String(),
      .LogLevel = ec.LogLevel,
  };
}

// Takes a snapshot of the spec, streams, run context and logger, so later changes to those members
// of `ec` are not picked up. PreparePackage keeps a raw pointer to `ec`, which therefore has to
// outlive the returned services.
UpdateServices UpdateServicesOf(pkg::context::ExecutionContext& ec) {
  auto* c = &ec;
  return UpdateServices{
      .Project = entrypoint::LoaderOf(ec),
      .PreparePackage = [c](const std::string& reference) -> Result<pkg::metadata::ConnectorMetadataDefinition> {
        pkg::metadata::ConnectorMetadataDefinition definition;
        auto prepared = pkg::connector::PreparePreReqsAndReadConnectorMetadata(*c, reference, &definition);
        if (!prepared.ok()) return prepared.error();
        return definition;
      },
      .Command = [run = ec.Context, out = ec.Stdout, err = ec.Stderr](
                     const std::string& text, const std::vector<exec::Option>& options) -> Result<exec::Cmd> {
        // Bound to the run's context, and only prepared here: the caller still adds environment
        // entries before it calls Run.
        auto cmd = exec::ShellCommand(run, text, options);
        if (!cmd.ok()) return cmd.error();
        cmd->Stdout = out;
        cmd->Stderr = err;
        cmd->Stdin = nullptr;
        return cmd;
      },
      .Spec = PluginSpecOf(ec),
      .GlobalConfigDir = ec.GlobalConfigDir,
      .Context = ec.Context,
      .Log = ec.Logger,
  };
}

// Puts the platform's executable suffix right behind the first occurrence of the plugin's name.
// With the name "zorvin-mydb" and a suffix of ".exe", "zorvin-mydb update" becomes
// "zorvin-mydb.exe update". A command that does not contain the name is returned unchanged.
std::string PluginCommandText(const std::string& command, const std::string& plugin_name, exec::Platform p) {
  std::string out = command;
  // Searching for an empty string matches at position 0, which would put the suffix in front of
  // the command; hence the separate test.
  size_t at = plugin_name.empty() ? std::string::npos : out.find(plugin_name);
  if (at != std::string::npos) out.insert(at + plugin_name.size(), exec::ExeSuffix(p));
  return out;
}

// The plugin directory goes first, so the version the connector asks for is found before a tool of
// the same name elsewhere in the path. "/p" and "/usr/bin" with ":" as separator give
// "PATH=/p:/usr/bin".
std::string PluginPathEntry(const std::string& plugin_dir, const std::string& tool_path, exec::Platform p) {
  return "PATH=" + plugin_dir + std::string(exec::PathListSeparator(p)) + tool_path;
}

// The work is done when the option is applied to a command, not when this function is called, so
// the strings are captured by value and errors appear while the command is being prepared.
exec::Option WithPluginDirInPath(const std::string& global_config_dir, const std::string& name,
                                 const std::string& version) {
  return [global_config_dir, name, version](exec::Cmd& cmd) -> Error {
    auto fail = [](const Error& cause) { return Errorf("error adding Zorvin CLI plugin dir to path: {}", cause); };
    // Name and version come from the connector's metadata and become directory names, so they are
    // checked before they are joined into a path.
    if (Error err = pkg::connector::CheckPluginPathElements(name, version)) return fail(err);
    auto dir = platform::fs::Abs(platform::fs::Join(global_config_dir, "plugins", "store", name, version));
    // Made absolute so that the PATH entry does not depend on the directory the child runs in.
    if (!dir.ok()) return fail(dir.error());
    // getenv returns null when PATH is unset, and building a std::string from null is undefined;
    // an empty text stands in for it.
    const char* tool_path = std::getenv("PATH");
    cmd.Env.push_back(PluginPathEntry(*dir, tool_path ? tool_path : ""));
    return nullptr;
  };
}

// Prepares the command, completes its environment and only then runs it, so an error in any step
// before Run leaves nothing started. `action` serves only to name the step in the failure message.
Error UpdateConnectorManifestParams::executeCommand(const UpdateServices& s, const std::string& build_context_path,
                                                    const entrypoint::ManifestPtr& manifest, const std::string& command,
                                                    const std::string& action,
                                                    const md::ConnectorManifest& connector_manifest,
                                                    const pkg::metadata::ConnectorMetadataDefinition& connector_metadata) const {
  // Result needs an initial value; both branches below overwrite it.
  Result<exec::Cmd> cmd = common::New("no command");
  // A connector with a CLI plugin gets its command text adapted and the plugin's directory put in
  // PATH. Otherwise the text runs as the package gives it.
  if (connector_metadata.CliPlugin.has()) {
    const auto& plugin = connector_metadata.CliPlugin->Val;
    cmd = s.Command(PluginCommandText(command, plugin.Name.Val),
                    {WithPluginDirInPath(s.GlobalConfigDir, plugin.Name.Val, plugin.Version.Val)});
    if (!cmd.ok()) return Errorf("error preparing plugin: {}", cmd.error());
  } else {
    cmd = s.Command(command, {});
    if (!cmd.ok()) return cmd.error();
  }
  std::vector<std::string> spec_envs = PluginSpecEnvs(s.Spec, build_context_path);
  const auto& deployments = connector_manifest.Definition.Val.Deployments.Val;
  // Guards the front() below, which is undefined on an empty list. Only the first deployment
  // supplies variables, even when the manifest has several.
  if (!deployments || deployments->empty()) {
    return common::New(fmt::format("no deployment defined in the manifest {}", Quote(ConnectorManifestName)));
  }
  auto dep_envs = deployment_env(*s.Project, *this, manifest, deployments->front());
  if (!dep_envs.ok()) return dep_envs.error();
  // The plugin's own variables are appended before the deployment's, behind whatever preparing the
  // command has already put in Env.
  cmd->Env.insert(cmd->Env.end(), spec_envs.begin(), spec_envs.end());
  cmd->Env.insert(cmd->Env.end(), dep_envs->begin(), dep_envs->end());
  if (Error err = cmd->Run()) return Errorf("{} failed with error: {}", Quote(action), err);
  return nullptr;
}

Error UpdateConnectorManifestParams::ExecuteConnectorManifestUpdate(
    const UpdateServices& s, const std::string& build_context_path, const entrypoint::ManifestPtr& manifest,
    const md::ConnectorManifest& connector_manifest,
    const pkg::metadata::ConnectorMetadataDefinition& connector_metadata) const {
  // The update command is optional in a package's metadata; its absence is an error here, while a
  // missing watch command is simply skipped by the watch below.
  const auto& update = connector_metadata.Commands.Val.Update;
  if (!update.has()) return common::New("Connector does not provide an update option.");
  return executeCommand(s, build_context_path, manifest, update->Val, "update", connector_manifest, connector_metadata);
}

Error UpdateConnectorManifestParams::ExecuteConnectorManifestWatch(
    const UpdateServices& s, const std::string& build_context_path, const entrypoint::ManifestPtr& manifest,
    const md::ConnectorManifest& connector_manifest,
    const pkg::metadata::ConnectorMetadataDefinition& connector_metadata) const {
  const auto& watch = connector_metadata.Commands.Val.Watch;
  // The watch command has to succeed before the update loop begins; its failure ends the whole
  // call, unlike a failed update later on.
  if (watch.has()) {
    if (Error err = executeCommand(s, build_context_path, manifest, watch->Val, "watch", connector_manifest,
                                   connector_metadata)) {
      return err;
    }
  }
  // The updates go on until the run ends.
  const platform::runctx::Ctx run = s.Context ? s.Context : platform::runctx::Background();
  // A null Context falls back to the background context, which nothing here cancels, so the loop
  // then has no end of its own.
  while (!run->Done()) {
    // A failed update is logged and tried again after the interval, so that a passing fault does
    // not end the watch.
    if (Error err = ExecuteConnectorManifestUpdate(s, build_context_path, manifest, connector_manifest,
                                                   connector_metadata)) {
      s.Log.Error().Err(err).Msg("connector manifest watch error");
    }
    // Waiting on the run context instead of sleeping lets the end of the run cut the pause short.
    // The function then returns without an error, since being stopped is how a watch normally
    // finishes.
    if (run->WaitFor(WatchInterval)) break;
  }
  return nullptr;
}

// The refusals come before PreparePackage, so a connector that cannot be updated costs no package
// work. Both manifests are read first: one supplies the connector's definition and build context
// path, the other the name used in the message about a missing variable.
Error UpdateConnectorManifestParams::Run(const UpdateServices& s) const {
  s.Log.Info().Msgf("Updating ConnectorManifest {} in Subgraph {}", Quote(ConnectorManifestName), Quote(Subgraph));
  auto manifest = s.Project->SupergraphManifest();
  if (!manifest.ok()) return Errorf("Failed to read associated SupergraphManifest : {}.", manifest.error());
  auto details = s.Project->ConnectorManifestByName(ConnectorManifestName, Subgraph);
  if (!details.ok()) return Errorf("Failed to read associated ConnectorManifest : {}.", details.error());
  const auto& def = details->ConnectorManifest.Definition.Val;
  if (def.Type.Val == md::kDefinitionTypeEndpoints) return common::New("Cannot update ConnectorManifest type 'endpoints'.");
  if (def.Connector.has() && def.Connector->Val.Type.Val == md::kConnectorTypeInline) {
    return common::New("Updating inline ConnectorManifest is not supported yet.");
  }
  // Makes the dereference of Connector and Name below valid, and gives a readable error when the
  // definition is incomplete.
  if (!def.Connector.has() || def.Connector->Val.Type.Val.empty() || !def.Connector->Val.Name.has()) {
    return common::New(fmt::format("ConnectorManifest {} does not name a hub connector (definition.connector with "
                                   "type and name).",
                                   Quote(ConnectorManifestName)));
  }
  auto connector_metadata = s.PreparePackage(def.Connector->Val.Name->Val);
  if (!connector_metadata.ok()) return Errorf("Failed to prepare connector metadata : {}.", connector_metadata.error());
  if (Error err = ExecuteConnectorManifestUpdate(s, details->ConnectorBuildContextPath, *manifest,
                                                 details->ConnectorManifest, *connector_metadata)) {
    return err;
  }
  s.Log.Info().Msgf("ConnectorManifest {} updated successfully", Quote(ConnectorManifestName));
  return nullptr;
}

// `ec` is held by raw pointer in the hooks and has to outlive the command. A null `run` selects
// RunUpdate, and a null `root_pre_run` is skipped.
std::shared_ptr<Command> UpdateCmd(pkg::context::ExecutionContext* ec, platform::cli::Hook root_pre_run,
                                      std::function<Error(const UpdateOptions&)> run) {
  // Shared because the flags write into its fields while PreRun and Run read them after this
  // function has returned; the hooks' copies of the pointer keep it alive with the command.
  auto o = std::make_shared<UpdateOptions>();
  auto c = std::make_shared<Command>();
  c->Use = "connector-manifest <name>";
  c->Aliases = {"cm", "ConnectorManifest"};
  c->Short = "Update the build context of a ConnectorManifest.";
  c->Example =
      " # Update ConnectorManifest \"mydb\" in Subgraph \"app\"\n"
      "   vyx update connector-manifest mydb --subgraph app\n"
      "\n"
      " # Update ConnectorManifest \"mydb\" in Subgraph \"app\" and specify values for environment variables in "
      "it's ConnectorManifest\n"
      "   vyx update connector-manifest mydb --subgraph app -e ENV_KEY_1=env-value-1 -e ENV_KEY_2=env-value-2\n";
  c->Args = platform::cli::ExactArgs(1);
  auto& f = c->Flags();
  f.StringVar(&o->Subgraph, "subgraph", "s", "", "Subgraph name");
  // -e as in the command's example.
  f.StringListVar(&o->Envs, "env", "e", {}, "Env vars");
  // The order matters: the login and project checks read state of the context, so they follow
  // Prepare, and the caller's root hook goes ahead of them all.
  c->PersistentPreRun = [ec, root_pre_run = std::move(root_pre_run)](Command& cmd, const ArgList& args) -> Error {
    const std::string op = cmdutil::OpName(cmd, cmdutil::Hook::PersistentPreRun);
    if (root_pre_run) {
      if (Error err = root_pre_run(cmd, args)) return E(op, err);
    }
    if (Error err = ec->Prepare()) return E(op, err);
    if (!ec->IsLoggedIn()) return E(op, common::New(util::GetLoggedOutMsg()));
    // Only the failure is of interest: it stops the command early when no project name can be
    // determined. The name itself is dropped.
    if (auto name = ec->GetProjectName(); !name.ok()) return E(op, name.error());
    return nullptr;
  };
  c->PreRun = [ec, o](Command& cmd, const ArgList& args) -> Error {
    // The lookup's result, error included, is used only when --subgraph was not given. A project
    // with exactly one subgraph therefore needs no flag, and any other outcome asks for it.
    auto only = entrypoint::GetIfOneSubgraph(*ec);
    if (o->Subgraph.empty()) {
      if (!only.ok()) return E(cmdutil::OpName(cmd, cmdutil::Hook::PreRun), common::New("Specify subgraph with --subgraph"));
      // Stored in the shared options, because that is where Run takes the subgraph from.
      o->Subgraph = *only;
    }
    return util::ValidateName(cmdutil::FirstArg(args));
  };
  c->Run = [ec, o, run = std::move(run)](Command& cmd, const ArgList& args) {
    // The services are built here and not in UpdateCmd, since the config, logger and streams they
    // copy are taken after the pre-run hooks have done their work.
    const UpdateOptions filled{
        .Op = cmdutil::OpName(cmd, cmdutil::Hook::Run),
        .Name = cmdutil::FirstArg(args),
        .Subgraph = o->Subgraph,
        .Envs = o->Envs,
        .Update = UpdateServicesOf(*ec),
        .Spinner = ec->Spinner,
    };
    return run ? run(filled) : RunUpdate(filled);
  };
  return c;
}

Error RunUpdate(const UpdateOptions& o) {
  // Lives until the function returns, so the spinner's scope covers the whole update and also ends
  // on the error path.
  util::SpinnerShown shown(o.Spinner.get());
  const UpdateConnectorManifestParams p{.ConnectorManifestName = o.Name, .Subgraph = o.Subgraph, .Envs = o.Envs};
  if (Error err = p.Run(o.Update)) return E(o.Op, err);
  return nullptr;
}

}  // namespace vyx::commands::resource::connectormanifest
