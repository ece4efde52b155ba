#include "commands/docs.h"

#include "commands/docs/run.h"
#include "util/util.h"

namespace vyx::commands {

std::shared_ptr<platform::cli::Command> DocsCmd(pkg::context::ExecutionContext* ec,
                                                std::shared_ptr<platform::cli::Command> root) {
  struct Options {
    std::string type;
    std::string directory;
  };
  auto opts = std::make_shared<Options>();
  auto cmd = std::make_shared<platform::cli::Command>();
  cmd->Use = "docs";
  cmd->Short = "Generate CLI docs in various formats";
  cmd->Hidden = true;
  cmd->Flags().StringVar(&opts->type, "type", "", "mdx", "type of documentation to generate (man, md, mdx, rest, yaml)");
  cmd->Flags().StringVar(&opts->directory, "directory", "", "docs", "directory where docs should be generated");
  cmd->PreRun = [ec](platform::cli::Command&, const platform::cli::ArgList&) -> Error {
    ec->Settings = std::make_shared<platform::settings::Store>();
    return nullptr;
  };
  cmd->Run = [ec, opts, root](platform::cli::Command& c, const platform::cli::ArgList&) -> Error {
    auto tree = root->Snapshot();
    if (Error err = docs::Generate(*tree, opts->type, opts->directory, util::GenOpName(c, "RunE"))) {
      return err;
    }
    ec->Logger.Info().Msgf("[{}] docs generated in [{}]", opts->type, opts->directory);
    return nullptr;
  };
  return cmd;
}

}  // namespace vyx::commands
