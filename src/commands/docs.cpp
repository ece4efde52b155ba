/*
 * Wires a hidden command to the page generators. DocsCmd binds two flags to a shared DocsOptions;
 * at run time the handler builds a second, complete DocsOptions and passes it to the replacement
 * run or to RunDocs. RunDocs generates the pages from a snapshot and logs one line on success.
 */
#include "commands/docs.h"

#include "commands/cmdutil/cmdutil.h"
#include "commands/docs/run.h"
#include "pkg/context/context.h"
#include "platform/settings/settings.h"

namespace vyx::commands {

using platform::cli::ArgList;
using platform::cli::Command;

std::shared_ptr<Command> DocsCmd(pkg::context::ExecutionContext* ec, std::shared_ptr<Command> root,
                                 std::function<Error(const DocsOptions&)> run) {
  auto flags = std::make_shared<DocsOptions>();
  auto cmd = std::make_shared<Command>();
  cmd->Use = "docs";
  cmd->Short = "Generate CLI docs in various formats";
  cmd->Hidden = true;
  cmd->Flags().StringVar(&flags->Type, "type", "", "mdx", "type of documentation to generate (man, md, mdx, rest, yaml)");
  cmd->Flags().StringVar(&flags->Directory, "directory", "", "docs", "directory where docs should be generated");
  cmd->PreRun = [ec](Command&, const ArgList&) -> Error {
    ec->Settings = std::make_shared<platform::settings::Store>();
    return nullptr;
  };
  // The handler shares ownership of flags and root but holds ec as a raw pointer, so the context
  // must outlive the command.
  cmd->Run = [ec, flags, root, run = std::move(run)](Command& c, const ArgList&) -> Error {
    DocsOptions o{.Op = cmdutil::OpName(c, cmdutil::Hook::Run),
                  .Type = flags->Type,
                  .Directory = flags->Directory,
                  .Root = root,
                  .Log = &ec->Logger};
    return run ? run(o) : RunDocs(o);
  };
  return cmd;
}

Error RunDocs(const DocsOptions& o) {
  // The local pointer keeps the snapshot alive while Generate works on a reference to it.
  auto tree = o.Root->Snapshot();
  if (Error err = docs::Generate(*tree, o.Type, o.Directory, o.Op)) return err;
  o.Log->Info().Msgf("[{}] docs generated in [{}]", o.Type, o.Directory);
  return nullptr;
}

}  // namespace vyx::commands
