// The record a writer keeps of the files it is about to make beside the files it writes (their
// temporaries and backups), so that whoever comes after a killed writer removes exactly those, or
// finishes what they were made for. Lock files (lock.h) and the journals of a tree's transactions
// (transaction.h) keep one: a line per record, a kind and its fields separated by one blank.
//
//   temp .zorvin.yaml.tmp-Kd93hQ zorvin.yaml
//   ready metadata/Album.zqm metadata/.Album.zqm.tmp-Ab12Cd metadata/.Album.zqm.bak-Xy34Zw <digest> <digest>
//
// Names are relative to the directory of the lock or the journal (so a record never names a file
// elsewhere, and a project that is moved or copied keeps its own), and are bytes: any byte a file
// name may hold is written, the blank, '%', the line ends and the other control bytes as "%XX".
// Whoever reads a record checks each name before acting on it: a side file must be named as its
// own target's (".<target's name>.<kind>-XXXXXX" in the target's directory); a record that fails
// a check is never acted on.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/errors.h"

namespace vyx::platform::fs {

struct SideRecord {
  std::string kind;
  std::vector<std::string> fields;  // unescaped
  size_t line = 0;                  // from 1, for messages
};

// One record as a line, line end included.
std::string EncodeRecord(std::string_view kind, std::initializer_list<std::string_view> fields);

// The records of `text`, whose first line is line `first_line` of its file. A last line without
// its line end (cut short by a kill) is none. Fails with "line N: not a record" for a line that
// is none (an empty field, a bad escape).
Result<std::vector<SideRecord>> ParseRecords(std::string_view text, size_t first_line = 1);

// As ParseRecords, one record at a time: `each` gets each record as it is read (and may stop the
// reading with an error, which is returned), so that no list of every record is ever held.
Error ForEachRecord(std::string_view text, size_t first_line, const std::function<Error(SideRecord&)>& each);

// True when `rel` is a relative name of a file below a directory: not empty, not absolute, with no
// empty, "." or ".." element and no NUL.
bool IsRelativeName(std::string_view rel);

// The name of a new side file of kind `kind` ("tmp", "bak") for `target` (a path, absolute or
// relative): ".<name>.<kind>-XXXXXX" in its directory. A name too long for the file system with
// that affix is cut (on a character boundary).
std::string SideNameOf(const std::string& target, std::string_view kind);

// True when `side` is a name SideNameOf(target, kind) can give (or AtomicFile's temporary of it),
// both relative names in the sense of IsRelativeName.
bool IsSideNameOf(std::string_view side, std::string_view target, std::string_view kind);

// True when `name` is a name a recovery of an earlier run of the tool gave a version of `target`
// it left beside it ("<name>.interrupted-XXXXXX" in its directory, the name cut as SideNameOf
// cuts), both relative names. Journals such runs left record them; no recovery makes them now.
bool IsBesideNameOf(std::string_view name, std::string_view target);

// The content of a record file, which is never read through a symbolic link nor when it is no
// regular file (so a FIFO in its place is never waited on), nor past `max_bytes`: a larger file
// is refused from its size, without reading it, and one that grows past it while it is read is
// refused once it has. Fails with "open <path>: <reason>", "read <path>: <reason>" (PathErrors,
// which keep the errno), "<path> is not a regular file" or "<path> holds more than <max_bytes>
// bytes (<size>)" (ErrRecordFileTooLarge).
Result<std::string> ReadRecordFile(const std::string& path, size_t max_bytes);

// A record file larger than its reader's bound (ReadRecordFile).
extern const Error ErrRecordFileTooLarge;

}  // namespace vyx::platform::fs
