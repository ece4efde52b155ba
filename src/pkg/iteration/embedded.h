// The bytes of the metadata-editing tool that the build embeds into `vyx` (see cmake/iteration_cli.cmake).
#pragma once

#include <cstddef>
#include <span>

namespace vyx::pkg::iteration {

// The embedded executable; empty in a program built without it (the unit tests, which pass their
// own bytes to the runner).
std::span<const std::byte> EmbeddedIterationCli();

}  // namespace vyx::pkg::iteration
