// The build-error report: when the build service rejects a payload, the control plane's failure
// text carries the service's error record, whose JSONPath points into the payload that was sent.
// The report decodes that record and walks the path through the payload's documents to the file,
// line and column the user wrote, and logs them.
//
// The path comes from a remote peer: every index is checked, and a path that does not fit the
// documents (an index outside its list, a step into a map, an end that is not a written value)
// ends the walk through a recovery that files a crash report and gives up quietly.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <functional>
#include <vector>

#include "common/base/errors.h"
#include "common/metadata/sourcemap/sourcemap.h"
#include "pkg/types/types.h"

namespace vyx::common {
class Logger;
}

namespace vyx::pkg::build {

namespace sourcemap = common::metadata::sourcemap;

// The build service's error record; unknown keys are ignored, missing ones left empty.
struct mbsError {
  std::string Message;
  std::string Path;
  std::string Code;
  static constexpr auto Fields() {
    using types::Field;
    return std::tuple{Field{"message", &mbsError::Message}, Field{"path", &mbsError::Path},
                      Field{"code", &mbsError::Code}};
  }
};

// Sends the crash report of a failure caught while tracing a rejection (message, stack trace);
// ServicesOf gives context::SendAlertToSentry on the execution context.
using CrashAlert = std::function<void(const std::string& message, const std::string& stack_trace)>;

// The text that introduces the record in the failure text.
inline constexpr std::string_view kMbsErrorMarker = "input: building metadata failed:";

// Decodes what follows the marker, to the end, as one JSON object (blanks around it allowed; null
// gives an empty record). Any other value kind, trailing text or broken JSON is an error.
Result<mbsError> decodeMbsError(std::string_view text);

// The report for a failed build: false when the failure text carries no record (no marker, or a
// record that does not decode, logged at debug level as "parsing MBS error failed"). Otherwise it
// logs "Invalid metadata" with the position when the record has a path, then an error line with
// the record's Message, Code and Path (and no message text), and returns true.
bool ReportBuildError(const common::Logger& log, const CrashAlert& alert, std::string_view failure,
                      const sourcemap::MbsMetadata& payload);

// Walks `path` through the payload to the value it names and logs at error level "Invalid metadata"
// with "File" (the document's file), "Line" (or "Missing" with the walked part of the path when the
// value has no position) and "Column". A path the walk cannot use comes back as an error ("Unhandled
// JSONPath. Only 1 fragments found", "Invalid rootfield x", ...). A path that does not fit the
// documents, and any failure of the step itself, is sent as a crash report (through `alert`, when
// given) and gives success.
Error computeFilepathAndLine(const common::Logger& log, const CrashAlert& alert,
                             const std::vector<std::shared_ptr<const sourcemap::SourceMappedSupergraphObj>>& supergraph_objs,
                             const std::vector<sourcemap::MbsSubgraph>& subgraphs, std::string_view path);

}  // namespace vyx::pkg::build
