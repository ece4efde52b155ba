/*
 * Builds the command tree and, before returning it, lets an installed plugin take over a command
 * line whose first word is no known command. The order of the steps matters: a snapshot for the
 * docs command is taken once the other children and the root's flags are in place, the required
 * marks are written after the last child is added, and the plugin attempt comes last because it
 * compares words with the finished list of children. The hooks and flags hold raw pointers to the
 * context, which must therefore outlive the tree.
 */
#include "commands/root.h"

#include <fmt/format.h>

#include "commands/dev/dev.h"
#include "commands/docs.h"
#include "commands/update_cli.h"
#include "commands/execute.h"
#include "commands/internal/internal.h"
#include "commands/login.h"
#include "commands/logout.h"
#include "commands/operation/verbs.h"
#include "commands/plugins/handoff.h"
#include "commands/plugins/plugins.h"
#include "commands/version.h"
#include "pkg/context/context.h"
#include "platform/proc/exit.h"

namespace vyx::commands {

using platform::cli::ArgList;
using platform::cli::Command;

const char kRootBanner[] =
    "       \n"
    "\n"
    "__        __ __      __ __    __\n"
    "\\ \\      / / \\ \\    / / \\ \\  / /\n"
    " \\ \\    / /   \\ \\  / /   \\ \\/ / \n"
    "  \\ \\  / /     \\ \\/ /     \\  /  \n"
    "   \\ \\/ /       \\  /      /  \\  \n"
    "    \\  /         | |     / /\\ \\ \n"
    "     \\/          |_|    /_/  \\_\\\n"
    "                                \n"
    "\n";

namespace {

constexpr const char kRequiredMark[] = " (required)";

// The size test must come first because the subtraction is unsigned: for a 4-character text and
// the 11-character mark it would wrap to a huge position and compare would throw.
bool ends_with(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

void setRequiredFlags(Command& cmd) {
  // Only children are walked, so flags declared by the command passed in stay unmarked; for the
  // root these are the global ones such as project.
  for (const auto& child : cmd.Commands()) {
    for (auto* set : {&child->Flags(), &child->PersistentFlags()}) {
      for (const auto& f : set->All()) {
        if (f->Required && !ends_with(f->Usage, kRequiredMark)) f->Usage += kRequiredMark;
      }
    }
    setRequiredFlags(*child);
  }
}

void rootPersistentPreRun(ExecutionContext* ec, Command& cmd, const ArgList& /*args*/) {
  if (cmd.Use == "update-cli") {
    setupTelemetry(ec, cmd);
    return;
  }
  RunUpdateCheckIfDue(ec, cmd);
  setupTelemetry(ec, cmd);
}

bool FirstWordNamesNoCommand(Command& root, const std::vector<std::string>& args) {
  // The dispatcher takes plugin names only from the words before the first flag, so a command line
  // that starts with a flag can never reach a plugin; otherwise the first word is the first
  // command word, and it must name a child of the root.
  if (args.empty() || (!args[0].empty() && args[0][0] == '-')) return false;
  for (const auto& c : root.Commands()) {
    if (c->Name() == args[0] || c->HasAlias(args[0])) return false;
  }
  // With {"foo", "--out", "json"} and no child called foo the result is true, while {"--out",
  // "json", "foo"} has already left with false.
  return true;
}

std::shared_ptr<Command> NewDefaultZorvinCommandWithArgs(std::shared_ptr<Command> root,
                                                         plugins::PluginHandler* handler,
                                                         const std::vector<std::string>& args, ExecutionContext* ec) {
  if (handler == nullptr || args.empty() || !FirstWordNamesNoCommand(*root, args)) return root;
  // A null error means that no plugin took over, since one that ran would have ended the process;
  // the tree then deals with the unknown word.
  if (Error err = plugins::HandlePluginCommand(*handler, args, ec)) {
    *ec->Stderr << common::TextOf(err) << "\n";
    platform::proc::Terminate(1);
  }
  return root;
}

std::shared_ptr<Command> NewRootCommand(ExecutionContext* ec) {
  auto root = std::make_shared<Command>();
  root->Use = "vyx";
  root->Short = "VYX Command Line Interface";
  root->Long = kRootBanner;
  // The hook returns null whatever happens inside, so a failed update check cannot stop a command.
  // The verb, dev and plugins constructors receive the same hook, so a change here reaches them
  // too.
  platform::cli::Hook root_pre_run = [ec](Command& cmd, const ArgList& args) -> Error {
    rootPersistentPreRun(ec, cmd, args);
    return nullptr;
  };
  root->PersistentPreRun = root_pre_run;

  for (auto make : {operation::AddCmd, operation::CreateCmd, operation::DeleteCmd, operation::GetCmd,
                    operation::ApplyCmd, operation::BuildCmd, operation::UpdateCmd, operation::LogsCmd}) {
    auto verb = make(ec, root_pre_run);
    root->AddCommand(verb);
  }
  root->AddCommand(NewVersionCmd(ec));
  root->AddCommand(NewUpdateCLICmd(ec));
  root->AddCommand(LoginCommand(ec));
  root->AddCommand(NewLogoutCmd(ec));
  root->AddCommand(internal::InternalCmd(ec));
  root->AddCommand(dev::Cmd(ec, root_pre_run));
  root->AddCommand(plugins::NewPluginsCmd(ec, root_pre_run));

  // Commands refer to these ids by text, as update-cli does with "other", so an id must be renamed
  // in both places.
  root->AddGroup({"vyx", "VYX commands"});
  root->AddGroup({"metadata", "Metadata commands"});
  root->AddGroup({"auth", "CLI auth commands"});
  root->AddGroup({"other", "Other commands"});

  auto& pf = root->PersistentFlags();
  pf.StringVar(&ec->OutPutFormat, "out", "", "table", "Output format. Can be table, json or yaml.");
  pf.StringVar(&ec->LogLevel, "log-level", "", "INFO", "Log level. Can be DEBUG, WARN, INFO, ERROR, or FATAL.");
  pf.StringVar(&ec->ProjectDir, "dir", "", ".", "VYX Project directory in which zorvin.yaml is present");
  pf.BoolVar(&ec->NoPrompt, "no-prompt", "", false, "Do not prompt for required but missing flags");
  pf.StringVar(&ec->ProjectName, "project", "p", "", "VYX Project name");
  pf.StringVar(&ec->SupergraphManifest, "supergraph-manifest", "", "", "SupergraphManifest to use");
  pf.Int("timeout", "", 100, fmt::format("Request timeout in seconds [env: {}_TIMEOUT]", "ZORVIN_VYX"));
  // Shared looks a flag up by name, so it has to follow the definition. The timeout has no context
  // field; its flag is bound to the settings instead, if there are any.
  ec->ProjectFlag = pf.Shared("project");
  if (ec->Settings) ec->Settings->BindFlag("timeout", pf.Shared("timeout"));
  (void)pf.MarkDirname("dir");

  // The reference covers the tree as built so far: `docs` never documents itself.
  root->AddCommand(DocsCmd(ec, root->Snapshot()));

  root->HiddenDefaultCompletionCmd = true;
  root->SetHelpCommandGroupID("other");
  setRequiredFlags(*root);

  plugins::DefaultPluginHandler handler({"zorvin"});
  handler.Context = ec->Context;
  std::vector<std::string> args;
  // Drops the program name: {"vyx", "foo", "-x"} gives {"foo", "-x"}. The size test keeps begin()
  // + 1 valid when the list is empty.
  if (ec->Args.size() > 1) args.assign(ec->Args.begin() + 1, ec->Args.end());
  return NewDefaultZorvinCommandWithArgs(root, &handler, args, ec);
}

}  // namespace vyx::commands
