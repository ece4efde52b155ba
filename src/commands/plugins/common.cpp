/*
 * Backs the plugin commands' reporter with the execution context's spinner and logger, and
 * supplies the ending and the pre-run they share. The lambdas keep the raw context pointer, so the
 * context must outlive the reporters and hooks made from it.
 */
#include "commands/plugins/common.h"

#include "commands/cmdutil/cmdutil.h"
#include "common/interror/interror.h"
#include "pkg/context/context.h"
#include "util/util.h"

namespace vyx::commands::plugins {

std::shared_ptr<Reporter> ReporterFor(pkg::context::ExecutionContext* ec) {
  auto r = std::make_shared<Reporter>();
  r->Spin = [ec](const std::string& text) { ec->Spin(text); };
  r->StopSpinner = [ec] {
    // With no spinner yet, stopping does nothing, so a caller may stop without having shown a
    // text.
    if (ec->Spinner) ec->Spinner->Stop();
  };
  r->Log = [ec](Reporter::Level level, const std::string& msg, const Reporter::Fields& fields) {
    // Whatever is neither Debug nor Info is logged as a warning.
    auto line = level == Reporter::Level::Debug  ? ec->Logger.Debug()
                : level == Reporter::Level::Info ? ec->Logger.Info()
                                                 : ec->Logger.Warn();
    for (const auto& [k, v] : fields) line.Str(k, v);
    line.Msg(msg);
  };
  return r;
}

Error FinishAction(const std::string& op, const Reporter& r, const Error& err, const std::string& failure,
                   const std::string& message, const Reporter::Fields& fields) {
  // The spinner is left alone on failure; the caller's scope guard stops it.
  if (err) return common::interror::E(op, common::Errorf("{}: {}", failure, err));
  r.StopSpinner();
  r.Log(Reporter::Level::Info, message, fields);
  return nullptr;
}

platform::cli::Hook PrepareContext(pkg::context::ExecutionContext* ec) {
  return [ec](platform::cli::Command& cmd, const platform::cli::ArgList&) -> Error {
    if (Error err = ec->Prepare()) return common::interror::E(cmdutil::OpName(cmd, cmdutil::Hook::PreRun), err);
    return nullptr;
  };
}

}  // namespace vyx::commands::plugins
