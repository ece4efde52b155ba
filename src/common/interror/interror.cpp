/*
 * Implements the error record: its JSON form, its creation at the end of E, and the walks along a
 * chain of records. Each walk finds the first record in an error, then searches that record's
 * cause for the next, so plain errors wrapped between records are passed over. Ops collects from
 * every record, GetKind stops at the first kind set, and GetLocation runs on to the innermost
 * record.
 */
#include "common/interror/interror.h"

#include <ctime>
#include <cstdio>
#include <mutex>

#include "common/base/json_quote.h"

namespace vyx::common::interror {

std::string KindText(Kind k) {
  switch (k) {
    case Kind::Other: return "other error";
    case Kind::Internal: return "internal error";
    case Kind::ServerAPI: return "zorvin server API error";
    case Kind::BadInput: return "bad input";
    case Kind::Network: return "network error";
    default: return "unknown error kind";
  }
}

std::string ErrLocation::String() const { return fmt::format("file: {}, line: {}", File, Line); }

std::string Error::Text() const { return err_ ? err_->Text() : std::string(); }

// Gives an empty list rather than one holding a null error when there is no cause.
std::vector<common::Error> Error::Unwrap() const {
  if (!err_) return {};
  return {err_};
}

std::string Error::Stringify() const {
  std::string out = "{";
  bool first = true;
  // Writes the separating comma before each member but the first, so any of the optional members
  // can be absent.
  auto key = [&](const char* k) {
    if (!first) out += ',';
    first = false;
    out += '"';
    out += k;
    out += "\":";
  };
  if (!op_.empty()) {
    key("op");
    AppendJSONQuoted(out, op_);
  }
  if (kind_ != Kind::None) {
    key("kind");
    out += std::to_string(static_cast<unsigned>(kind_));
  }
  // Tests the text, not the cause, so a cause with empty text is left out as well.
  std::string text = Text();
  if (!text.empty()) {
    key("err");
    AppendJSONQuoted(out, text);
  }
  key("location");
  out += '{';
  if (!loc_.File.empty()) {
    out += "\"file\":";
    AppendJSONQuoted(out, loc_.File);
  }
  if (loc_.Line != 0) {
    if (!loc_.File.empty()) out += ',';
    out += "\"line\":" + std::to_string(loc_.Line);
  }
  out += "}}";
  return out;
}

namespace detail {

// Called once by E after all arguments are taken; it moves the cause out of the builder, which
// must not be used again. A bad call is reported but still yields a record.
common::Error finish(const OpAt& op, Builder& b) {
  ErrLocation loc{op.loc.file_name(), static_cast<int64_t>(op.loc.line())};
  if (b.bad) {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char when[32];
    std::strftime(when, sizeof when, "%Y/%m/%d %H:%M:%S", &tm);
    std::string list;
    for (size_t i = 0; i < b.args.size(); ++i) {
      if (i) list += ' ';
      list += b.args[i];
    }
    std::string line = fmt::format("{} interror.E: bad call from {}:{}:{}: [{}]\n", when, loc.File, loc.Line,
                                   op.op, list);
    // One lock for the whole process, so reports from several threads do not mix.
    static std::mutex mu;
    std::lock_guard<std::mutex> lock(mu);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  }
  return std::make_shared<Error>(op.op, b.kind, std::move(b.err), std::move(loc));
}

}  // namespace detail

namespace {
// The cause of a record, searched for its first record.
const Error* next_record(const Error* rec) { return As<Error>(rec->cause()); }
}  // namespace

std::vector<Op> Ops(const common::Error& err) {
  std::vector<Op> out;
  for (const Error* rec = As<Error>(err); rec != nullptr; rec = next_record(rec)) out.push_back(rec->op());
  return out;
}

Kind GetKind(const common::Error& err) {
  for (const Error* rec = As<Error>(err); rec != nullptr; rec = next_record(rec)) {
    if (rec->kind() != Kind::None) return rec->kind();
  }
  return Kind::Other;
}

ErrLocation GetLocation(const common::Error& err) {
  ErrLocation loc;
  // Overwritten at each step, so the last record reached, the innermost, wins.
  for (const Error* rec = As<Error>(err); rec != nullptr; rec = next_record(rec)) loc = rec->location();
  return loc;
}

}  // namespace vyx::common::interror
