/*
 * Turns the error record inside a failed build's text into log lines that name a source file, line
 * and column. ReportBuildError cuts the record out after the marker and decodes it, then passes
 * its path to computeFilepathAndLine, which runs map_path inside a try block. map_path checks the
 * fixed head of the path and picks a list of documents; walk_document picks one of them and walks
 * the rest. Failures travel in two ways: a returned error reaches the caller, while a thrown one
 * goes to the alert and counts as success.
 */
#include "pkg/build/build_error.h"

#include <fmt/format.h>

#include <exception>
#include <optional>

#include "common/base/quote.h"
#include "common/logger.h"
#include "platform/crashreport/crashreport.h"
#include "platform/jsonpath/jsonpath.h"

namespace vyx::pkg::build {

namespace jsonpath = platform::jsonpath;

namespace {

// Ends the mapping through the recovery: a path that does not fit the payload.
struct Abnormal {
  std::string what;
};

// The element at a path index, checked; a failure to read the index is returned.
template <class T>
Result<const T*> element(const std::vector<T>& list, const jsonpath::Fragment& f, const char* what) {
  auto idx = jsonpath::ParseInt(f.text);
  if (!idx.ok()) return idx.error();
  // The sign is tested first, so the cast to unsigned sees no negative number. For a list of two,
  // both -1 and 2 throw.
  if (*idx < 0 || static_cast<uint64_t>(*idx) >= list.size()) {
    throw Abnormal{fmt::format("{} index {} is out of range of a list of {}", what, *idx, list.size())};
  }
  // The result points into the caller's list and is good only while that list stays unchanged.
  return &list[static_cast<size_t>(*idx)];
}

// The walk's steps from the fragments after the document's index. Fragments the walk cannot take
// become stops that end it with their message when it reaches them, not before.
std::vector<types::PathStep> walk_steps(const std::vector<jsonpath::Fragment>& frags, size_t from) {
  std::vector<types::PathStep> steps;
  for (size_t i = from; i < frags.size(); ++i) {
    const auto& f = frags[i];
    if (f.kind == jsonpath::Kind::Name) {
      steps.emplace_back(f.text);
    } else if (f.kind == jsonpath::Kind::Index) {
      auto idx = jsonpath::ParseInt(f.text);
      if (idx.ok()) {
        steps.emplace_back(*idx);
      } else {
        steps.emplace_back(types::StopStep{common::TextOf(idx.error())});
      }
    } else {
      steps.emplace_back(types::StopStep{"Unhandled JSONPath fragment " + std::string(jsonpath::KindName(f.kind))});
    }
  }
  return steps;
}

// The walked part of the path, without the root: names joined by points, indexes in brackets.
std::string walked_text(const std::vector<jsonpath::Fragment>& frags, size_t from) {
  std::string out;
  for (size_t i = from; i < frags.size(); ++i) {
    if (frags[i].kind == jsonpath::Kind::Index) {
      out += "[" + frags[i].text + "]";
    } else {
      // The point goes between parts and an index gets none before it, so definition, arguments,
      // 0, type gives "definition.arguments[0].type".
      if (!out.empty()) out += ".";
      out += frags[i].text;
    }
  }
  return out;
}

// Walks the fragments after fragment `from - 1`, which selects the document in `docs`, and logs the
// position of the value they lead to.
template <class Obj>
Error walk_document(const common::Logger& log, const std::vector<std::shared_ptr<const Obj>>& docs,
                    const std::vector<jsonpath::Fragment>& frags, size_t from) {
  // Callers check the fragment count first, so `from - 1` is in range. `from` itself may equal the
  // count, which gives a walk without steps.
  auto doc = element(docs, frags[from - 1], "object");
  if (!doc.ok()) return doc.error();
  // `*doc` is a pointer to the list's element and `**doc` the shared pointer in it, which must be
  // non-null before the next line reads through it.
  if (!**doc) throw Abnormal{"empty document"};
  auto pos = types::WalkPosition((**doc)->Object, walk_steps(frags, from));
  if (!pos.ok()) {
    // A WalkFault is thrown to join the other misfits. Other errors, such as the message of a stop
    // step, are returned.
    if (common::As<types::WalkFault>(pos.error())) throw Abnormal{common::TextOf(pos.error())};
    return pos.error();
  }
  auto ev = log.Error();
  ev.Str("File", (**doc)->AbsFilePath);
  if (pos->Line) {
    ev.Int("Line", *pos->Line);
  } else {
    ev.Str("Missing", walked_text(frags, from));
  }
  if (pos->Column) ev.Int("Column", *pos->Column);
  ev.Msg("Invalid metadata");
  return nullptr;
}

Error map_path(const common::Logger& log,
               const std::vector<std::shared_ptr<const sourcemap::SourceMappedSupergraphObj>>& supergraph_objs,
               const std::vector<sourcemap::MbsSubgraph>& subgraphs, std::string_view path) {
  auto parsed = jsonpath::Parse(path);
  if (!parsed.ok()) return parsed.error();
  const std::vector<jsonpath::Fragment>& frags = *parsed;
  const size_t n = frags.size();
  // The root "$" is fragment 0, so "$" alone counts one. Past this check frags[1] exists.
  if (n < 2) return common::New(fmt::format("Unhandled JSONPath. Only {} fragments found", n));
  const std::string& root = frags[1].text;
  if (root == "subgraphs") {
    // Five fragments are the root, "subgraphs", its index, the field and the object's index.
    // "$.subgraphs[0].name" has four and is refused here, before its field is looked at.
    if (n < 5) return common::New(fmt::format("Unhandled Subgraph JSONPath. Only {} fragments found", n));
    auto sg = element(subgraphs, frags[2], "subgraph");
    if (!sg.ok()) return sg.error();
    const std::string& field = frags[3].text;
    if (field == "name") return common::New("Subgraph name error");
    if (field != "objects") return common::New(fmt::format("Invalid Subgraph field {}", common::Quote(field)));
    return walk_document(log, (*sg)->Objects, frags, 5);
  }
  if (root == "supergraph") {
    if (n < 4) return common::New(fmt::format("Unhandled Supergraph JSONPath. only {} fragments found", n));
    if (frags[2].text != "objects") return common::New("Only objects field is considered for Supergraph Objects");
    return walk_document(log, supergraph_objs, frags, 4);
  }
  return common::New(fmt::format("Invalid rootfield {}", root));
}

}  // namespace

Result<mbsError> decodeMbsError(std::string_view text) {
  mbsError rec;
  if (Error err = types::FromJSON(text, rec)) return err;
  return rec;
}

Error computeFilepathAndLine(const common::Logger& log, const CrashAlert& alert,
                             const std::vector<std::shared_ptr<const sourcemap::SourceMappedSupergraphObj>>& supergraph_objs,
                             const std::vector<sourcemap::MbsSubgraph>& subgraphs, std::string_view path) {
  std::optional<std::string> failure;
  try {
    return map_path(log, supergraph_objs, subgraphs, path);
  } catch (const Abnormal& a) {
    failure = a.what;
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown failure";
  }
  // An empty function is skipped, since calling it would throw outside the try block.
  if (alert) alert(*failure, platform::crashreport::CurrentStackTrace());
  return nullptr;
}

bool ReportBuildError(const common::Logger& log, const CrashAlert& alert, std::string_view failure,
                      const sourcemap::MbsMetadata& payload) {
  size_t at = failure.find(kMbsErrorMarker);
  if (at == std::string_view::npos) return false;
  auto rec = decodeMbsError(failure.substr(at + kMbsErrorMarker.size()));
  if (!rec.ok()) {
    log.Debug().Err(rec.error()).Msg("parsing MBS error failed");
    return false;
  }
  // The event is opened here but sent at the end, so the position line comes before it in the log.
  auto ev = log.Error();
  ev.Str("Message", rec->Message).Str("Code", rec->Code);
  if (!rec->Path.empty()) {
    ev.Str("Path", rec->Path);
    // Stands in for absent subgraphs, so that the reference below binds without a copy. Any
    // subgraph index is then out of range.
    static const std::vector<sourcemap::MbsSubgraph> kNone;
    const auto& subgraphs = payload.Subgraphs ? payload.Subgraphs->Val : kNone;
    if (Error err = computeFilepathAndLine(log, alert, payload.Supergraph.Objects, subgraphs, rec->Path)) {
      log.Debug().Err(err).Msg("failed to consume MBS error");
    }
  }
  ev.Send();
  return true;
}

}  // namespace vyx::pkg::build
