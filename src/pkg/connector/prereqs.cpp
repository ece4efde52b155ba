/*
 * Prepares a connector in a fixed order: package, metadata text, parsed record, plugin. The first
 * failing step ends the run with its error, while the caller's record still receives whatever had
 * been parsed by then. The plugin step works from that parsed metadata: it checks version and
 * name, takes the plugin's lock, refreshes the index, and installs only when the lookup does not
 * answer that the plugin is already there.
 */
#include "pkg/connector/prereqs.h"

#include "common/base/quote.h"
#include "pkg/connector/connector.h"
#include "pkg/yaml/yaml.h"
#include "platform/fs/fs.h"
#include "platform/semver/semver.h"
#include "plugins/config.h"
#include "plugins/errors.h"
#include "plugins/types.h"

namespace vyx::pkg::connector {

using common::Errorf;

Result<std::string> PreparePreReqsAndReadConnectorMetadata(context::ExecutionContext& ec, const std::string& reference,
                                                           metadata::ConnectorMetadataDefinition* record) {
  metadata::ConnectorMetadataDefinition read;
  // Each return goes through here, so a record the caller reuses loses its old content even when
  // the package step fails. A null record is skipped.
  auto finish = [&](Result<std::string> result) {
    if (record) *record = read;
    return result;
  };
  auto pkg = EnsureConnectorPackageInstalled(ec, reference);
  if (!pkg.ok()) return finish(pkg.error());
  auto text = platform::fs::ReadFile(pkg->MetadataPath);
  if (!text.ok()) return finish(Errorf("error reading connector metadata definition: {}", text.error()));
  if (Error err = yaml::Unmarshal(*text, read)) {
    // What a failed parse left behind is not handed out as if it had been read.
    read = metadata::ConnectorMetadataDefinition{};
    return finish(Errorf("error parsing connector metadata definition: {}", err));
  }
  // The record is complete by now, so a plugin failure such as version "one" still hands out the
  // parsed metadata.
  if (Error err = EnsurePluginIfApplicableInstalled(ec, reference, read)) return finish(err);
  return finish(pkg->Dir);
}

Error CheckPluginPathElements(const std::string& name, const std::string& version) {
  // The name goes first, so with both bad the error is about the name.
  if (!plugins::IsSafePluginName(name)) return common::New(fmt::format("plugin name {} not allowed", common::Quote(name)));
  if (!plugins::IsSafeVersionText(version)) {
    return common::New(fmt::format("the plugin version {} is not allowed", common::Quote(version)));
  }
  return nullptr;
}

Error EnsurePluginIfApplicableInstalled(context::ExecutionContext& ec, const std::string& reference,
                                        const metadata::ConnectorMetadataDefinition& connector_metadata) {
  if (!connector_metadata.CliPlugin.has()) {
    ec.Logger.Debug().Msgf("No plugin specified for connector {}", reference);
    return nullptr;
  }
  const std::string& name = connector_metadata.CliPlugin->Val.Name.Val;
  const std::string& version_text = connector_metadata.CliPlugin->Val.Version.Val;
  // Parsed before the path check, so version "one" ends as invalid here, while name "../../evil"
  // with v1.0.0 parses and is turned down below.
  auto version = platform::semver::Parse(version_text);
  if (!version.ok()) return Errorf("plugin version {} is invalid:{}", version_text, version.error());
  // Both become path elements here and a PATH entry when the connector's commands run.
  if (Error err = CheckPluginPathElements(name, version_text)) return Errorf("fetching plugin failed: {}", err);
  if (!ec.PluginsConfig) return common::New("fetching plugin failed: the plugin manager is not set up");
  const plugins::Config& manager = *ec.PluginsConfig;
  // Runs that install one plugin take turns, from the index refresh to the receipt.
  auto lock = manager.LockPlugin(name);
  if (!lock.ok()) return Errorf("fetching plugin failed: {}", lock.error());
  if (manager.Repo) {
    if (Error err = manager.RefreshIndex()) ec.Logger.Warn().Err(err).Msg("error updating plugin index");
  }
  plugins::FetchOpts opts;
  opts.Version = *version;
  plugins::PluginResult found = manager.GetPlugin(name, opts);
  // Tested before the general error case: this error is an expected answer and must not fail the
  // run.
  if (common::Is(found.Err, plugins::ErrIsAlreadyInstalled)) {
    ec.Logger.Debug().Msgf("plugin already installed for connector {}. proceeding to execution", reference);
  } else if (found.Err) {
    return Errorf("fetching plugin failed: {}", found.Err);
  } else {
    if (!found.Record) return common::New("fetching plugin failed: no plugin record");
    if (Error err = manager.Install(*found.Record)) return Errorf("installing plugin failed: {}", err);
  }
  // Both branches arrive here, so the line is also logged when nothing was installed.
  ec.Logger.Debug().Msgf("plugin installation successful for connector {}", reference);
  return nullptr;
}

}  // namespace vyx::pkg::connector
