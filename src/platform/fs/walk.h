// Directory walks: the one way the tool lists a directory, goes through a tree of them or removes
// one.
//
// A walk visits the root and everything below it depth first, the entries of each directory in
// byte order of their names, a directory before its entries. It has one rule for symbolic links:
// the root may be reached through one, but below the root no link is ever followed into a
// directory. A link is an entry of its own; the walk resolves it and gives the real path of the
// file it names only when that lies inside the root (`target`), otherwise the reason why not
// (`link_err`: the link dangles, or ErrLinkOutsideRoot). Whoever reads a link's file reads
// `target`, so nothing outside the walked tree is ever read through a link.
//
//   Error err = fs::Walk(root, [&](const fs::WalkEntry& e, Error err) -> Error {
//     if (err) return err;                                   // or nullptr to pass over it
//     if (e.type == fs::EntryType::Directory && e.rel == "skip") return fs::SkipDir;
//     ...
//     return nullptr;
//   });
#pragma once

#include <sys/stat.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/errors.h"
#include "platform/fs/seam.h"

namespace vyx::platform::fs {

enum class EntryType { Directory, Regular, Symlink, Other };

struct WalkEntry {
  std::string path;  // the root joined with `rel`; the root itself for the root
  std::string rel;   // relative to the root, elements joined by "/"; empty for the root
  EntryType type = EntryType::Other;
  struct stat info {};  // the entry's own status (for the root, the status of what it leads to)
  // Symbolic links only: the real path of the file the link names when it lies inside the root,
  // else empty and `link_err` says why.
  std::string target;
  Error link_err;
};

// Returned by a visitor for a directory: nothing below it is visited. For any other entry it
// means the same as no error.
extern const Error SkipDir;

// The `link_err` of a link whose file lies outside the root: "symbolic link leads outside the
// walked directory".
extern const Error ErrLinkOutsideRoot;

// Called for every entry. `err` is set when the entry could not be read: its status (then only
// `path` and `rel` are filled), or, for a directory, its list of entries (the visitor was called
// for the directory before, without an error). An entry below the root that is gone by the time
// its status or its list is read (a writer's lock or temporary file, an editor's swap file) is
// not there: the visitor never hears of it. Returning null (or SkipDir) goes on with the next
// entry; any other error ends the walk, and Walk returns it.
using WalkFunc = std::function<Error(const WalkEntry& entry, Error err)>;

// Walks `root` (cleaned of trailing slashes) as described above. Errors are PathErrors ("lstat",
// "open", "readdirent") unless the visitor makes its own. `seam` (tests): its Listed point runs
// after each directory's listing.
Error Walk(const std::string& root, const WalkFunc& visit, const Seam* seam = nullptr);

// The names of the entries of `dir` in byte order, without "." and "..", read through a descriptor
// opened on it. Failures are PathErrors: "open <dir>: <reason>" or "readdirent <dir>: <reason>".
// `seam` (tests): its Listed point runs once the directory is listed, before the names are
// returned.
Result<std::vector<std::string>> ReadDirNames(const std::string& dir, const Seam* seam = nullptr);
// The same for the directory open as `dfd` (`dir` names it in errors), read through a descriptor
// of its own from the start: the offset of `dfd` neither matters nor moves.
Result<std::vector<std::string>> ReadDirNamesAt(int dfd, const std::string& dir, const Seam* seam = nullptr);

// The one tree removal. Empties the directory open as `dfd` through descriptors at every level:
// an entry is unlinked where it stands (a link is removed, never followed), a directory is opened
// without following a link, emptied through that descriptor whatever is put at its name meanwhile,
// and then removed by its name. The entry `keep` of the top directory (none when empty) stays.
// `stop` (may be empty) is asked before each entry: once it says so the removal ends and the rest
// stays. 0 when everything went; ETIME when `stop` ended it; else the errno of the first entry
// that stayed (the others are removed all the same).
int RemoveContentsAt(int dfd, std::string_view keep = {}, const std::function<bool()>& stop = {});
// Removes the entry `name` of the directory open as `parent` as RemoveContentsAt removes an entry
// (a directory with everything below it); a missing entry is fine. 0, or the errno of the first
// entry that stayed.
int RemoveTreeAt(int parent, const std::string& name);

// True for the names the tool gives the passing files it keeps beside a user's: lock files
// (".<name>.lock"), temporaries (".<name>.tmp-XXXXXX"), a transaction's backups and journal
// (".<name>.bak-XXXXXX", ".vyx.journal") and staging directories. A reader of the
// project's metadata passes over them (Walk itself gives every entry); nothing is removed for such
// a name alone.
bool IsPassingName(std::string_view name);

}  // namespace vyx::platform::fs
