/*
 * Turns an execution context into the small records that commands run with, and builds the error
 * ops and argument rules that their constructors share. The rules are closures handed to a command
 * and called later with its arguments; a null result accepts them.
 */
#include "commands/cmdutil/cmdutil.h"

#include <fmt/format.h>

#include <string_view>

#include "pkg/context/context.h"
#include "util/util.h"

namespace vyx::commands::cmdutil {

using platform::cli::ArgList;
using platform::cli::Command;

// The printer is given the logger's address, so `ec` has to outlive it.
util::Printer PrinterOf(const ExecutionContext& ec) { return util::Printer{ec.Stdout, ec.OutPutFormat, &ec.Logger}; }

util::ControlPlane ControlPlaneOf(const ExecutionContext& ec) {
  return util::ControlPlane{ec.Context, ec.QuarnClient, ec.Spinner};
}

util::cmdprompter::YesNoAsker TerminalAsker() { return &util::cmdprompter::GetYesNoPrompt; }

std::string OpName(const Command& cmd, Hook hook) {
  std::string_view name;
  switch (hook) {
    case Hook::Args: name = "Args"; break;
    case Hook::PreRun: name = "PreRunE"; break;
    case Hook::PersistentPreRun: name = "PersistentPreRunE"; break;
    case Hook::Run: name = "RunE"; break;
  }
  return fmt::format("command: {}.{}", cmd.CommandPath(), name);
}

std::string FirstArg(const ArgList& args) { return args.empty() ? std::string() : args[0]; }

platform::cli::ArgsRule ExactlyOneArg(std::string none, std::string many) {
  // The closure owns its texts, because the rule is called long after this function has returned.
  // With `many` set, two arguments give `many` and none gives `none`.
  return [none = std::move(none), many = std::move(many)](Command&, const ArgList& args) -> Error {
    if (args.empty()) return common::New(none);
    if (args.size() > 1) return common::New(many);
    return nullptr;
  };
}

platform::cli::ArgsRule AtMostOneArg(std::string many) {
  return [many = std::move(many)](Command&, const ArgList& args) -> Error {
    if (args.size() > 1) return common::New(many);
    return nullptr;
  };
}

}  // namespace vyx::commands::cmdutil
