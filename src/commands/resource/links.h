// Addresses of the documentation pages that the resource commands' long help texts name.
#pragma once

namespace vyx::commands::resource {

inline constexpr const char kDocsProjects[] = "https://zorvin.io/docs/vyx/projects";
inline constexpr const char kDocsSubgraphs[] = "https://zorvin.io/docs/vyx/subgraphs";
inline constexpr const char kDocsSupergraphBuilds[] = "https://zorvin.io/docs/vyx/supergraph-builds";

}  // namespace vyx::commands::resource
