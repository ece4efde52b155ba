/*
 * Turns a journal's text into a Journal, checking each record against those before it.
 * ForEachRecord hands over one record at a time, and the lambda in ParseJournal sorts it by kind
 * into lists, sets and a state. Order matters: a temporary or backup must be recorded before the
 * "ready" that names it, a "ready" before "commit" or "rollback", and one of these before
 * "beside". The first bad record ends the reading with an error that gives its line.
 */
#include "platform/fs/journal.h"

#include <unordered_map>

#include "platform/fs/side_record.h"

namespace vyx::platform::fs::txn {
namespace {

// Capital hex digits are refused, so equal digests are equal as text.
bool is_digest(std::string_view d) {
  return d.size() == 64 && d.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// Permission bits as recorded: octal, at most 07777.
bool parse_mode(std::string_view text, int& mode) {
  // Four octal digits cannot exceed 07777. "0644" runs 0, 6, 52, 420, which is 0644 in octal.
  if (text.empty() || text.size() > 4 || text.find_first_not_of("01234567") != std::string_view::npos) return false;
  mode = 0;
  for (char c : text) mode = mode * 8 + (c - '0');
  return true;
}

// A number as recorded: decimal digits, fitting 64 bits.
bool parse_number(std::string_view text, uint64_t& n) {
  // The largest number of 19 digits is below 2^64 (about 1.8e19), so the loop cannot wrap.
  if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string_view::npos) return false;
  n = 0;
  for (char c : text) n = n * 10 + static_cast<uint64_t>(c - '0');
  return true;
}

}  // namespace

// Pads to four digits: 420 becomes "0644", a form parse_mode reads back.
std::string ModeText(int mode) { return fmt::format("{:04o}", mode); }

Result<Journal> ParseJournal(std::string_view text) {
  Journal j;
  j.cut = !text.empty() && text.back() != '\n';
  // Each name made, by its place in j.made (emptied when it turns out not to be the writer's).
  std::unordered_map<std::string, size_t> made_at;
  // The maps hold positions and not pointers, because the vectors move their elements as they
  // grow.
  std::unordered_map<std::string, size_t> ready_at;
  std::unordered_map<std::string, size_t> dir_at;
  // True only while the name still counts as the writer's: a "taken" or "gone" record empties its
  // slot and makes this false again.
  auto made = [&](const std::string& name) {
    auto it = made_at.find(name);
    return it != made_at.end() && !j.made[it->second].empty();
  };
  // Read one record at a time: a journal of many records is never held twice.
  Error err = ForEachRecord(text, 1, [&](SideRecord& r) -> Error {
    const auto& f = r.fields;
    auto bad = [&](std::string_view why) { return common::New(fmt::format("line {}: {}", r.line, why)); };
    // Cleared for every record and set again only by "temp" and "backup", so it keeps a name only
    // when such a record is the last.
    j.made_last.clear();
    if (r.kind == "temp" || r.kind == "backup") {
      if (f.size() != 2 || !IsTarget(f[1])) return bad(fmt::format("not a {} record of a file of the tree", r.kind));
      if (!IsSideNameOf(f[0], f[1], r.kind == "temp" ? "tmp" : "bak")) {
        return bad(fmt::format("{} is not a {} of {}", f[0], r.kind == "temp" ? "temporary" : "backup", f[1]));
      }
      j.targets.insert(f[1]);
      j.recorded.insert(f[0]);
      // A repeated record adds nothing. A name given up by "taken" or "gone" and then recorded
      // anew gets a fresh slot, and made_at moves on to it.
      if (!made(f[0])) {
        made_at[f[0]] = j.made.size();
        j.made.push_back(f[0]);
      }
      j.made_last = f[0];
    } else if (r.kind == "taken" || r.kind == "gone") {
      // "taken": the name was found taken, the file is not the writer's; "gone": the writer
      // removed it again (a file put anew).
      if (f.size() != 1 || !IsRelativeName(f[0])) return bad("not a record of a name found taken or gone");
      // The slot is emptied and not erased, since erasing would shift the positions made_at holds
      // for later names. The name stays in j.recorded, and its target in j.targets.
      if (auto it = made_at.find(f[0]); it != made_at.end()) j.made[it->second].clear();
    } else if (r.kind == "ready") {
      // The fields are target, temporary, backup, new digest and old digest, then optionally the
      // new and old mode. With five fields both modes stay kNoMode.
      const bool moded = f.size() == 7;
      // "-" means there was no old file, so backup, old digest and old mode must agree on it: a
      // backup without an old digest is refused, and so is the reverse.
      if ((f.size() != 5 && !moded) || !IsTarget(f[0]) || !is_digest(f[3]) || (f[4] != "-" && !is_digest(f[4])) ||
          (f[2] == "-") != (f[4] == "-") || (moded && (f[2] == "-") != (f[6] == "-"))) {
        return bad("not a record of a prepared file");
      }
      ReadyFile file{f[0], f[1], f[2] == "-" ? "" : f[2], f[3], f[4] == "-" ? "" : f[4]};
      if (moded && (!parse_mode(f[5], file.new_mode) || (f[6] != "-" && !parse_mode(f[6], file.old_mode)))) {
        return bad("not a record of a prepared file");
      }
      // The side files must have been recorded earlier and not given up since.
      if (!IsSideNameOf(f[1], f[0], "tmp") || !made(f[1])) return bad(fmt::format("{} is not a temporary of {}", f[1], f[0]));
      if (f[2] != "-" && (!IsSideNameOf(f[2], f[0], "bak") || !made(f[2]))) {
        return bad(fmt::format("{} is not a backup of {}", f[2], f[0]));
      }
      if (auto it = ready_at.find(file.target); it != ready_at.end()) {
        // An exact repeat is harmless and skipped; one that differs in any field would leave two
        // accounts of the same target, so the journal is refused.
        const ReadyFile& was = j.files[it->second];
        if (was.temp != file.temp || was.backup != file.backup || was.new_digest != file.new_digest ||
            was.old_digest != file.old_digest || was.new_mode != file.new_mode || was.old_mode != file.old_mode) {
          return bad(fmt::format("a second record of the prepared file {}", file.target));
        }
        return nullptr;  // the same record again
      }
      ready_at[file.target] = j.files.size();
      j.files.push_back(std::move(file));
    } else if ((r.kind == "commit" || r.kind == "rollback") && f.empty()) {
      if (j.files.empty()) return bad(fmt::format("{} of no prepared file", r.kind));
      // The later record decides: a "rollback" after a "commit" leaves kRollingBack.
      j.state = r.kind == "commit" ? Journal::State::kCommitting : Journal::State::kRollingBack;
    } else if (r.kind == "discard" && f.empty()) {
      // The writer removes what it made, before any file was replaced.
      if (j.state == Journal::State::kPreparing) j.state = Journal::State::kDiscarding;
    } else if (r.kind == "dir") {
      uint64_t ino = 0, dev = 0;
      if (f.size() != 3 || !IsRelativeName(f[0]) || !parse_number(f[1], ino) ||
          (f[2] != "-" && !parse_number(f[2], dev))) {
        return bad("not a record of a directory of the tree");
      }
      // A device of "-" stands for the tree's own and leaves dev at 0, so two such records compare
      // equal below.
      DirRecord d{f[0], true, static_cast<ino_t>(ino), f[2] == "-", static_cast<dev_t>(dev)};
      if (auto it = dir_at.find(d.rel); it != dir_at.end()) {
        const DirRecord& was = j.dirs[it->second];
        if (was.ino != d.ino || was.tree_device != d.tree_device || was.dev != d.dev) {
          return bad(fmt::format("a second record of the directory {}", d.rel));
        }
        return nullptr;
      }
      dir_at[d.rel] = j.dirs.size();
      j.dirs.push_back(std::move(d));
    } else if (r.kind == "beside" && f.size() == 3 && (f[2] == "new" || f[2] == "old")) {
      if (j.state != Journal::State::kCommitting && j.state != Journal::State::kRollingBack) {
        return bad("a version left beside a file of a write not committed");
      }
      // The target needs a "ready" record; a temporary or backup recorded for it is not enough.
      if (!ready_at.count(f[1]) || !IsBesideNameOf(f[0], f[1])) {
        return bad(fmt::format("{} is not a name beside the prepared file {}", f[0], f[1]));
      }
      j.beside.push_back(BesideFile{f[0], f[1], f[2] == "old"});
    } else {
      return bad("not a record of a transaction");
    }
    return nullptr;
  });
  if (err) return err;
  // The emptied slots can go only now, when no position in made_at is used any more.
  std::erase(j.made, std::string());
  return j;
}

}  // namespace vyx::platform::fs::txn
