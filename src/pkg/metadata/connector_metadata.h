// The metadata file of a hub connector package, ".zorvin-connector/connector-metadata.yaml": how
// the connector is packaged, the environment variables it reads, the commands that update and
// watch its build context, and the command-line plugin those commands need.
#pragma once

#include <string>
#include <tuple>

#include "pkg/types/types.h"

namespace vyx::pkg::metadata {

// The package's metadata file, relative to the package directory.
inline constexpr const char kConnectorMetadataFile[] = ".zorvin-connector/connector-metadata.yaml";
// The package's ignore file for build contexts, relative to the package directory.
inline constexpr const char kConnectorDockerIgnoreFile[] = ".zorvin-connector/.dockerignore";

using PackagingType = std::string;

// Like the structs below, it describes itself through Fields(): each entry ties a key of the file
// to the member that holds its value, so generic code can walk the struct without naming its
// members.
struct PackagingDefinition {
  types::SrcInfo<PackagingType> Type;
  types::Opt<std::string> DockerImage;
  // A member left out of this list stays unknown to code that goes by it, although operator==
  // still compares it. The key texts are the file's format: changing one changes which files are
  // understood.
  static constexpr auto Fields() {
    return std::tuple{types::Field{"type", &PackagingDefinition::Type},
                      types::Field{"dockerImage", &PackagingDefinition::DockerImage}};
  }
  // Defaulted, so a new member takes part by itself, provided that its type has an operator== too.
  bool operator==(const PackagingDefinition&) const = default;
};

struct EnvironmentVariableDefinition {
  types::SrcInfo<std::string> Name;
  types::SrcInfo<std::string> Description;
  types::Opt<std::string> DefaultValue;
  static constexpr auto Fields() {
    return std::tuple{types::Field{"name", &EnvironmentVariableDefinition::Name},
                      types::Field{"description", &EnvironmentVariableDefinition::Description},
                      types::Field{"defaultValue", &EnvironmentVariableDefinition::DefaultValue}};
  }
  bool operator==(const EnvironmentVariableDefinition&) const = default;
};

struct Commands {
  types::Opt<std::string> Update;
  types::Opt<std::string> Watch;
  static constexpr auto Fields() {
    return std::tuple{types::Field{"update", &Commands::Update}, types::Field{"watch", &Commands::Watch}};
  }
  bool operator==(const Commands&) const = default;
};

struct CliPluginDefinition {
  types::SrcInfo<std::string> Name;
  types::SrcInfo<std::string> Version;
  static constexpr auto Fields() {
    return std::tuple{types::Field{"name", &CliPluginDefinition::Name},
                      types::Field{"version", &CliPluginDefinition::Version}};
  }
  bool operator==(const CliPluginDefinition&) const = default;
};

struct DockerComposeWatchItem {
  types::SrcInfo<std::string> Path;
  types::SrcInfo<std::string> Action;
  types::Opt<std::string> Target;
  // A std::vector inside Opt, whereas the lists of ConnectorMetadataDefinition are types::List
  // inside SrcInfo: code written for one form does not fit the other unchanged.
  types::Opt<std::vector<std::string>> Ignore;
  static constexpr auto Fields() {
    return std::tuple{types::Field{"path", &DockerComposeWatchItem::Path},
                      types::Field{"action", &DockerComposeWatchItem::Action},
                      types::Field{"target", &DockerComposeWatchItem::Target},
                      types::Field{"ignore", &DockerComposeWatchItem::Ignore}};
  }
  bool operator==(const DockerComposeWatchItem&) const = default;
};

// The root of the file's content. The structs above are its parts and must be declared before it,
// since it holds them by value in its wrappers.
struct ConnectorMetadataDefinition {
  // The member has the name of its type and hides it within this struct, hence the `metadata::`;
  // the same goes for Commands below. CliPlugin differs from its type's name and needs no
  // qualifier.
  types::SrcInfo<metadata::PackagingDefinition> PackagingDefinition;
  types::SrcInfo<types::List<EnvironmentVariableDefinition>> SupportedEnvironmentVariables;
  types::SrcInfo<metadata::Commands> Commands;
  types::Opt<CliPluginDefinition> CliPlugin;
  types::SrcInfo<types::List<DockerComposeWatchItem>> DockerComposeWatch;
  // Names just the top level; deeper keys come from the parts' own lists. For example, "commands"
  // leads to Commands, whose Fields() supplies "update" and "watch".
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"packagingDefinition", &ConnectorMetadataDefinition::PackagingDefinition},
        types::Field{"supportedEnvironmentVariables", &ConnectorMetadataDefinition::SupportedEnvironmentVariables},
        types::Field{"commands", &ConnectorMetadataDefinition::Commands},
        types::Field{"cliPlugin", &ConnectorMetadataDefinition::CliPlugin},
        types::Field{"dockerComposeWatch", &ConnectorMetadataDefinition::DockerComposeWatch}};
  }
  // Compares down through all parts; whether two SrcInfo or Opt values are equal is up to those
  // types.
  bool operator==(const ConnectorMetadataDefinition&) const = default;
};

}  // namespace vyx::pkg::metadata
