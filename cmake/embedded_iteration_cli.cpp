// The embedded metadata-editing tool: linked into `vyx` only, beside the assembler file that holds
// the executable's bytes between these two symbols.
#include "pkg/iteration/embedded.h"

extern "C" const unsigned char vyx_iteration_cli_begin[];
extern "C" const unsigned char vyx_iteration_cli_end[];

namespace vyx::pkg::iteration {

std::span<const std::byte> EmbeddedIterationCli() {
  return {reinterpret_cast<const std::byte*>(vyx_iteration_cli_begin),
          static_cast<size_t>(vyx_iteration_cli_end - vyx_iteration_cli_begin)};
}

}  // namespace vyx::pkg::iteration
