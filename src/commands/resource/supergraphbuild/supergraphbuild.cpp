/*
 * Holds the telemetry and error wording shared by the supergraph-build commands. Wrapped errors
 * keep their cause, so callers can still match it with common::Is.
 */
#include "commands/resource/supergraphbuild/supergraphbuild.h"

#include "common/interror/interror.h"
#include "pkg/telemetry/telemetry.h"
#include "util/control_plane.h"

namespace vyx::commands::resource::supergraphbuild {

void RecordVersion(pkg::telemetry::CliEvent* event, const std::string& version) {
  if (event) event->AddPayload("build_version", version);
}

Error RequestFailure(const char* op, const Error& err, const char* prefix, const char* suffix) {
  // Tested before wrapping, so that an expired or refused session reads the same whichever command
  // met it.
  if (common::Is(err, util::ErrInvalidSession)) return err;
  return common::interror::E(op, common::Wrap(prefix + common::TextOf(err) + suffix, err));
}

Error EncodeFailure(const char* prefix, const Error& err) {
  return common::Wrap(prefix + common::TextOf(err) + ".", err);
}

}  // namespace vyx::commands::resource::supergraphbuild
