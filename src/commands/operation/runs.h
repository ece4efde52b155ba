// The runs of the subcommands that the verbs build themselves (supergraph builds, projects,
// subgraphs); each reads its run record, filled by the subcommand's argument rule.
#pragma once

#include <memory>

#include "commands/operation/records.h"
#include "platform/cli/command.h"

namespace vyx::pkg::context {
class ExecutionContext;
}

namespace vyx::commands::operation {

platform::cli::Hook ApplyBuildRun(pkg::context::ExecutionContext* ec, std::shared_ptr<ApplyBuildParams> p);
platform::cli::Hook DeleteBuildRun(pkg::context::ExecutionContext* ec, std::shared_ptr<DeleteBuildParams> p);
platform::cli::Hook DescribeBuildRun(pkg::context::ExecutionContext* ec, std::shared_ptr<DescribeBuildParams> p);
platform::cli::Hook CreateSubgraphRun(pkg::context::ExecutionContext* ec, std::shared_ptr<CreateSubgraphParams> p);
platform::cli::Hook DescribeSubgraphRun(pkg::context::ExecutionContext* ec,
                                        std::shared_ptr<DescribeSubgraphParams> p);
platform::cli::Hook DeleteSubgraphRun(pkg::context::ExecutionContext* ec, std::shared_ptr<DeleteSubgraphParams> p);

}  // namespace vyx::commands::operation
