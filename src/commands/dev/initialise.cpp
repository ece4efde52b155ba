/*
 * Brings development mode up in two stages. InitialiseDev walks the data connector links twice: it
 * first builds connectors and keys them by subgraph and link name, then refreshes the named links
 * with whatever build sits under their key. It then reloads the project from disk and makes one
 * supergraph build. startDev stores the returned map in the shared state under its mutex, starts
 * background tasks chosen by manifest type, and finally runs the supergraph loop on the calling
 * thread.
 */
#include "commands/dev/initialise.h"

#include "commands/dev/watch.h"
#include "common/metadata/connector_manifest.h"
#include "common/base/quote.h"
#include "pkg/metadata/entrypoint/loader.h"

namespace vyx::commands::dev {

using common::Quote;
namespace md = common::metadata;

namespace {

// A link's definition name and connector manifest reference; a link without a name (or an url)
// is reported and skipped by both passes.
struct LinkRef {
  std::string name;
  // Empty when the url holds no manifest reference; such a link gets no connector in the first
  // pass but is still refreshed in the second.
  std::optional<std::string> manifest_ref;
};

std::optional<LinkRef> link_ref_of(const common::Logger& log, const std::string& subgraph,
                                 const sourcemap::SourceMappedSubgraphObj& doc) {
  const auto& def = doc.Object.Definition.Val;
  if (!def.Name || def.Name->Val.empty() || !def.URL) {
    log.Error()
        .Str("file", doc.AbsFilePath)
        .Msgf("DataConnectorLink without a name or an url in subgraph {} skipped", Quote(subgraph));
    return std::nullopt;
  }
  LinkRef ref{def.Name->Val, std::nullopt};
  if (def.URL->Val.FnManifestRef) ref.manifest_ref = def.URL->Val.FnManifestRef->Val;
  return ref;
}

const std::string& manifest_name(const sourcemap::ConnectorManifestDetails& cm) {
  return cm.ConnectorManifest.Definition.Val.Name.Val;
}

const std::string& manifest_type(const sourcemap::ConnectorManifestDetails& cm) {
  return cm.ConnectorManifest.Definition.Val.Type.Val;
}

// Builds the connector that one link names; nothing when its type is neither cloud nor endpoints.
Result<std::optional<ConnectorDetails>> build_link_connector(DevRun& run, const std::string& subgraph,
                                                           const std::string& ref) {
  // Three outcomes matter to the caller: an error aborts the whole start, an empty optional leaves
  // the link without a connector, and a value becomes its map entry.
  const common::Logger& log = *run.Log;
  auto cm = run.Project->ConnectorManifestByName(ref, subgraph);
  if (!cm) return cm.error();
  const std::string& name = manifest_name(*cm);
  ConnectorMetadata metadata;
  // A manifest without a connector keeps the default metadata, so its Definition stays null and
  // the update step below finds no command to run.
  if (const auto& connector = cm->ConnectorManifest.Definition.Val.Connector) {
    if (connector->Val.Type.Val == md::kConnectorTypeInline) {
      return common::New("inline ConnectorManifest is not supported yet");
    }
    if (!connector->Val.Name) {
      log.Error().Msgf("ConnectorManifest {} in subgraph {} names no hub connector; not built", Quote(name),
                             Quote(subgraph));
      return std::optional<ConnectorDetails>();
    }
    auto read = run.services.PrepareConnector(connector->Val.Name->Val);
    if (!read) return read.error();
    metadata = std::move(*read);
  }
  const std::string& type = manifest_type(*cm);
  // A failed update is only logged, and the build below still goes ahead with the manifest details
  // read above.
  if (metadata.Commands.Update && type != md::kDefinitionTypeEndpoints) {
    if (Error err = run.services.UpdateConnectorManifest(name, subgraph)) {
      log.Error().Err(err).Msgf("Error updating ConnectorManifest {} in subgraph {}", Quote(name),
                                      Quote(subgraph));
    }
  }
  log.Info().Msgf("Building ConnectorManifest {} in Subgraph {}", Quote(name), Quote(subgraph));
  // Result needs some initial value; both building branches overwrite this error and the remaining
  // one returns, so it never reaches the check below.
  Result<BuildResult> built = common::New("not built");
  if (type == md::kDefinitionTypeCloud) {
    built = run.services.CloudBuild(subgraph, *cm);
  } else if (type == md::kDefinitionTypeEndpoints) {
    built = run.services.EndpointsBuild(subgraph, *cm);
  } else {
    return std::optional<ConnectorDetails>();
  }
  if (!built) return built.error();
  if (Error err = run.services.PrintBuild(*built)) {
    log.Error().Err(err).Msgf("Error printing ConnectorBuild output for {} in subgraph {}", Quote(name),
                                    Quote(subgraph));
  }
  // The build result is shared and const, so copies of these details made for tasks point at one
  // result. The watcher starts null; startDev sets it for cloud connectors.
  return std::optional<ConnectorDetails>(
      ConnectorDetails{std::make_shared<const BuildResult>(std::move(*built)), std::move(metadata), *cm, nullptr});
}

}  // namespace

Result<ConnectorMap> InitialiseDev(DevRun& run) {
  const common::Logger& log = *run.Log;
  auto loaded = run.Project->SupergraphManifest();
  if (!loaded) return loaded.error();
  auto metadata = run.Project->SubgraphMetadata();
  if (!metadata) return metadata.error();
  ConnectorMap connectors;
  log.Info().Msg("Initialising VYX development mode. Please wait...");
  auto subgraphs = (*metadata)->Subgraphs();

  // First pass: the connectors.
  for (const auto& [subgraph, parsed] : *subgraphs) {
    for (const auto& doc : parsed.DataConnectorLinks) {
      auto link = link_ref_of(log, subgraph, doc);
      if (!link || !link->manifest_ref) continue;
      auto details = build_link_connector(run, subgraph, *link->manifest_ref);
      if (!details) return details.error();
      // The key is the link, not the manifest: links a and b in one subgraph that both name
      // manifest m cause two builds and two entries. A repeated link name in a subgraph overwrites
      // the earlier entry.
      if (*details) connectors[{subgraph, link->name}] = std::move(**details);
    }
  }

  // Second pass: every link's schema.
  for (const auto& [subgraph, parsed] : *subgraphs) {
    for (const auto& doc : parsed.DataConnectorLinks) {
      auto link = link_ref_of(log, subgraph, doc);
      if (!link) continue;
      // Stays null for a link the first pass built nothing for; the refresh runs all the same, and
      // its failure is logged without stopping the other links.
      std::shared_ptr<const BuildResult> build;
      if (auto it = connectors.find({subgraph, link->name}); it != connectors.end()) build = it->second.buildResult;
      if (Error err = updateLinkSerialised(run, link->name, subgraph, build)) {
        log.Error().Err(err).Msgf("Error updating ConnectorLink {} in subgraph {}", Quote(link->name),
                                        Quote(subgraph));
      }
    }
  }

  // The link refreshes rewrote files: read the project again.
  if (auto reloaded = run.Project->RefreshSupergraphManifest(); !reloaded) return reloaded.error();
  if (auto reloaded = run.Project->RefreshSubgraphMetadata(); !reloaded) return reloaded.error();

  auto build = run.services.CreateSupergraphBuild(buildDescription(), ReplacementsOf(connectors));
  if (!build) {
    // A failed supergraph build does not end start-up: the connectors are still returned, so
    // startDev goes on to watch. The event then carries an empty version and the error text, where
    // a success carries the version and no payload.
    log.Error().Err(build.error()).Msg("Error creating SupergraphBuild");
    run.services.SendWatchEvent("", std::map<std::string, nlohmann::json>{{"error", common::TextOf(build.error())}});
  } else {
    run.services.SendWatchEvent(build->BuildVersion, std::nullopt);
    if (build->Render) build->Render();
  }
  return connectors;
}

Error startDev(const std::shared_ptr<DevRun>& run) { return startDev(run, {}); }

Error startDev(const std::shared_ptr<DevRun>& run, const StartedHook& hook) {
  auto loaded = run->Project->SupergraphManifest();
  if (!loaded) return loaded.error();
  // Taken before InitialiseDev, which refreshes the project, and later handed to the manifest
  // watch tasks.
  const ManifestPtr manifest_at_start = *loaded;
  auto connectors = InitialiseDev(*run);
  if (!connectors) return connectors.error();
  {
    std::lock_guard lock(run->state->mu);
    run->state->connectors = std::move(*connectors);
  }
  // Wrapped in a lambda so that its early returns meet at one cleanup point: if the third watcher
  // cannot be made, the two already stored in the state are closed below.
  Error err = [&]() -> Error {
    // The map's entries at this moment; the tasks take copies.
    ConnectorMap snapshot;
    {
      std::lock_guard lock(run->state->mu);
      // Looping over a copy keeps the mutex free while tasks start, and lets the cloud loop take
      // the same lock to store each watcher.
      snapshot = run->state->connectors;
    }
    for (const auto& [id, details] : snapshot) {
      const std::string& type = manifest_type(details.cmDetails);
      const auto& cmds = details.connectorMetadata.Commands;
      // The map holds only cloud and endpoints connectors, so this picks cloud ones with a watch
      // or update command. Such a connector gets two tasks, this one and the build context watch
      // below.
      if (type != md::kDefinitionTypeEndpoints && (cmds.Watch || cmds.Update)) {
        startTask(run, [run, id = id, details = details, manifest_at_start] { watchConnectorManifest(run, id, details, manifest_at_start); });
      }
    }
    for (auto& [id, details] : snapshot) {
      if (manifest_type(details.cmDetails) != md::kDefinitionTypeCloud) continue;
      const std::string& dir = details.cmDetails.ConnectorBuildContextPath;
      auto made = createWatcherWithExclusions(dir, kUnwatchedDirs);
      if (made.err) return common::Errorf("Error creating file watcher for dir {}: {}", Quote(dir), made.err);
      details.fileWatcher = made.watcher;
      {
        std::lock_guard lock(run->state->mu);
        // Tasks from the loop above may already be running, hence the lock. The watcher goes both
        // here, where the cleanup looks for it, and into the snapshot entry the task copies.
        run->state->connectors[id].fileWatcher = made.watcher;
      }
      startTask(run, [run, id = id, details = details] { watchCloudConnector(run, id, details); });
    }
    for (const auto& [id, details] : snapshot) {
      if (manifest_type(details.cmDetails) != md::kDefinitionTypeEndpoints) continue;
      startTask(run, [run, id = id, details = details] { pollEndpointConnector(run, id, details); });
    }
    return nullptr;
  }();
  if (err) {
    closeWatchers(*run->state);
    return err;
  }
  auto project_watcher = createSupergraphWatcher({run->Project->ProjectDir()});
  if (!project_watcher) {
    closeWatchers(*run->state);
    return project_watcher.error();
  }
  run->Log->Info().Msg("VYX development mode successfully started. You can now iterate on the API...");
  // Must come before the loop, which blocks this thread until the project watcher closes.
  if (hook.OnWatching) hook.OnWatching(*project_watcher);
  supergraphLoop(run, **project_watcher);
  return nullptr;
}

}  // namespace vyx::commands::dev
