#include "commands/internal/internal.h"

#include <ostream>

#include "commands/cmdutil/cmdutil.h"
#include "common/interror/interror.h"
#include "common/base/json_quote.h"
#include "pkg/context/context.h"
#include "util/printer.h"
#include "util/util.h"

namespace vyx::commands::internal {

using platform::cli::ArgList;
using platform::cli::Command;

Error PrintPat(std::ostream& out, const std::string& pat, const std::string& out_format) {
  // Only JSON is a format here: any other value (YAML included) prints the token alone, silently.
  if (util::ParseOutputFormat(out_format, nullptr, "") == util::OutputFormat::JSON) {
    // {"pat": ...} indented by one space; the text is quoted by the shared JSON quoting, which
    // cannot fail (bytes that are not UTF-8 become U+FFFD).
    out << "{\n \"pat\": " << common::JSONQuoted(pat) << "\n}\n";
  } else {
    out << pat << "\n";
  }
  out.flush();
  return nullptr;
}

namespace {

std::shared_ptr<Command> PrintPatCmd(pkg::context::ExecutionContext* ec,
                                     std::function<Error(const PrintPatOptions&)> run) {
  auto cmd = std::make_shared<Command>();
  cmd->Use = "print-pat";
  cmd->Aliases = {"pp"};
  cmd->Short = "Prints the PAT to STDOUT";
  cmd->Example = R"( # Print the PAT as a string to STDOUT
   vyx internal print-pat
 # Print PAT as a JSON to STDOUT
   vyx internal print-pat --out json
)";
  cmd->PreRun = [ec](Command&, const ArgList&) -> Error {
    // A plain error: this one is not wrapped in a record.
    if (!ec->IsLoggedIn()) return common::New(util::GetLoggedOutMsg());
    return nullptr;
  };
  cmd->Run = [ec, run = std::move(run)](Command& c, const ArgList&) -> Error {
    PrintPatOptions o{
        .Op = cmdutil::OpName(c, cmdutil::Hook::Run), .Out = ec->Stdout, .PAT = ec->GlobalConfig->PAT, .Format = ec->OutPutFormat};
    return run ? run(o) : RunPrintPat(o);
  };
  return cmd;
}

}  // namespace

Error RunPrintPat(const PrintPatOptions& o) {
  if (Error e = PrintPat(*o.Out, o.PAT, o.Format)) return common::interror::E(o.Op, e);
  return nullptr;
}

std::shared_ptr<Command> InternalCmd(pkg::context::ExecutionContext* ec,
                                     std::function<Error(const PrintPatOptions&)> run) {
  auto cmd = std::make_shared<Command>();
  cmd->Use = "internal";
  cmd->Short = "Internal Commands for VYX CLI";
  cmd->Hidden = true;
  cmd->PersistentPreRun = [ec](Command& run, const ArgList&) -> Error {
    const std::string op = cmdutil::OpName(run, cmdutil::Hook::PersistentPreRun);
    if (Error e = ec->Prepare()) return common::interror::E(op, e);
    if (Error e = run.ValidateRequiredFlags()) {
      ec->Logger.Error().Err(e).Msg("");
      run.Help();
      return common::interror::E(op, "Insufficient input");
    }
    return nullptr;
  };
  cmd->AddCommand(PrintPatCmd(ec, std::move(run)));
  return cmd;
}

}  // namespace vyx::commands::internal
