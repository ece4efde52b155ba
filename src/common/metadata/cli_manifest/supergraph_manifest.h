// The supergraph manifest document: names one way of building the supergraph and its env file.
#pragma once

#include <string>
#include <tuple>

#include "pkg/types/types.h"

namespace vyx::common::metadata::cli_manifest {

using pkg::types::Field;
using pkg::types::Opt;
using pkg::types::SrcInfo;

struct SupergraphManifestDefinition {
  SrcInfo<std::string> Name;     // matched byte for byte
  Opt<std::string> Envfile;      // relative to the directory of the file holding the document
  static constexpr auto Fields() {
    return std::tuple{Field{"name", &SupergraphManifestDefinition::Name},
                      Field{"envfile", &SupergraphManifestDefinition::Envfile}};
  }
  bool operator==(const SupergraphManifestDefinition&) const = default;
};

struct SupergraphManifest {
  SrcInfo<std::string> Kind;
  SrcInfo<std::string> Version;
  SrcInfo<SupergraphManifestDefinition> Definition;
  static constexpr auto Fields() {
    return std::tuple{Field{"kind", &SupergraphManifest::Kind}, Field{"version", &SupergraphManifest::Version},
                      Field{"definition", &SupergraphManifest::Definition}};
  }
  bool operator==(const SupergraphManifest&) const = default;

  // Accepts every manifest: neither the version nor any other value is tested.
  Error Validate() const { return nullptr; }
};

// The first manifest of a new project: name "base", env file "base.env.yaml".
SupergraphManifest NewSupergraphManifest(const std::string& name, const std::string& envfile);

}  // namespace vyx::common::metadata::cli_manifest
