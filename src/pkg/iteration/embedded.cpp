#include "pkg/iteration/embedded.h"

namespace vyx::pkg::iteration {

// A weak definition: the object that carries the bytes (linked into `vyx` only) defines this
// function too, and its definition wins.
__attribute__((weak)) std::span<const std::byte> EmbeddedIterationCli() { return {}; }

}  // namespace vyx::pkg::iteration
