// The records of the eight verbs (use text, group, short text, examples) and of the subcommands the
// verbs build themselves (with their argument rules and run records). The verbs' shared pre-run and
// the context are bound in verbs.h; these constructors take the hooks they attach.
#pragma once

#include <memory>

#include "commands/operation/records.h"
#include "platform/cli/command.h"

namespace vyx::commands::operation {

// A verb without its subcommands: the record and the shared persistent pre-run `pre_run`.
std::shared_ptr<platform::cli::Command> NewAddVerb(platform::cli::Hook pre_run);
std::shared_ptr<platform::cli::Command> NewApplyVerb(platform::cli::Hook pre_run);
std::shared_ptr<platform::cli::Command> NewBuildVerb(platform::cli::Hook pre_run);
std::shared_ptr<platform::cli::Command> NewCreateVerb(platform::cli::Hook pre_run);
std::shared_ptr<platform::cli::Command> NewDeleteVerb(platform::cli::Hook pre_run);
std::shared_ptr<platform::cli::Command> NewGetVerb(platform::cli::Hook pre_run);
std::shared_ptr<platform::cli::Command> NewLogsVerb(platform::cli::Hook pre_run);
std::shared_ptr<platform::cli::Command> NewUpdateVerb(platform::cli::Hook pre_run);

// The subcommands the verbs build, each with its argument rule filling `params` and `run` as its
// run.
std::shared_ptr<platform::cli::Command> NewApplySupergraphBuild(std::shared_ptr<ApplyBuildParams> params,
                                                                platform::cli::Hook run);
std::shared_ptr<platform::cli::Command> NewCreateSubgraph(std::shared_ptr<CreateSubgraphParams> params,
                                                          platform::cli::Hook run);
std::shared_ptr<platform::cli::Command> NewDeleteSubgraph(std::shared_ptr<DeleteSubgraphParams> params,
                                                          platform::cli::Hook run);
std::shared_ptr<platform::cli::Command> NewDeleteSupergraphBuild(std::shared_ptr<DeleteBuildParams> params,
                                                                 platform::cli::Hook run);
std::shared_ptr<platform::cli::Command> NewGetSubgraph(std::shared_ptr<DescribeSubgraphParams> params,
                                                       platform::cli::Hook run);
std::shared_ptr<platform::cli::Command> NewGetSupergraphBuild(std::shared_ptr<DescribeBuildParams> params,
                                                              platform::cli::Hook run);

}  // namespace vyx::commands::operation
