/*
 * Carries the files named by a plugin's file operations out of an unpacked archive into an
 * assembly directory, then puts that directory in place as a whole. Control runs from
 * moveToInstallDir through moveAllFiles to moveFiles, where findMoveTargets turns one operation
 * into source and destination pairs, first as a literal path and then as a glob, and renameOrCopy
 * carries out each pair. The bounds checks on those pairs rest on Rel, which compares path
 * elements without looking at the disk. One StagingWriter is passed down the chain so that changes
 * to the assembly directory go through it, while copyFile writes straight to its destination.
 * PlaceVersionDir must come last, since an error in any move has to return before the version
 * directory appears.
 */
#include "plugins/move.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string_view>

#include "common/interror/interror.h"
#include "common/base/quote.h"
#include "platform/fs/fs.h"
#include "platform/fs/path_error.h"
#include "platform/fs/staging.h"
#include "platform/fs/staging_writer.h"
#include "platform/fs/temp_dir.h"
#include "platform/fs/walk.h"
#include "plugins/errors.h"

namespace vyx::plugins {

using common::Errorf;
using common::interror::E;
namespace pfs = platform::fs;

namespace {

// Splits an already cleaned path at its slashes. A leading slash is skipped and yields no empty
// element, so "/a/b" gives "a" and "b", and "/" gives an empty list. The caller has to remember
// whether the path was absolute.
std::vector<std::string> Elements(const std::string& cleaned) {
  std::vector<std::string> out;
  size_t i = cleaned[0] == '/' ? 1 : 0;
  while (i < cleaned.size()) {
    size_t j = cleaned.find('/', i);
    if (j == std::string::npos) j = cleaned.size();
    out.push_back(cleaned.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

}  // namespace

Result<std::string> Rel(const std::string& basePath, const std::string& targPath) {
  std::string base = pfs::Clean(basePath), targ = pfs::Clean(targPath);
  if (targ == base) return std::string(".");
  // A base of "." must add no elements, or it would be compared as a name and cost a ".." on the
  // way back. With it cleared, "a/b" relative to "." is "a/b".
  if (base == ".") base.clear();
  bool baseAbs = !base.empty() && base[0] == '/', targAbs = !targ.empty() && targ[0] == '/';
  if (baseAbs != targAbs) {
    return common::New(fmt::format("Rel: can't make {} relative to {}", targPath, basePath));
  }
  std::vector<std::string> b = base.empty() ? std::vector<std::string>{} : Elements(base);
  std::vector<std::string> t = targ == "." ? std::vector<std::string>{} : Elements(targ);
  // i ends at the first element where the two paths differ. For base "/a/b/c" and target "/a/d" it
  // is 1, so two base elements are left to climb out of and "d" is left to append, which gives
  // "../../d".
  size_t i = 0;
  while (i < b.size() && i < t.size() && b[i] == t[i]) ++i;
  // A ".." left in the base names a directory that text alone can't tell, so there is no known
  // name to step back into. Base ".." with target "a" fails here.
  for (size_t k = i; k < b.size(); ++k) {
    if (b[k] == "..") return common::New(fmt::format("Rel: can't make {} relative to {}", targPath, basePath));
  }
  std::string out;
  for (size_t k = i; k < b.size(); ++k) out += out.empty() ? ".." : "/..";
  for (size_t k = i; k < t.size(); ++k) {
    if (!out.empty()) out += '/';
    out += t[k];
  }
  return out.empty() ? std::string(".") : out;
}

// A failure in Rel counts as being outside, so comparing an absolute path with a relative one
// gives false and not an error.
std::pair<std::string, bool> IsSubPath(const std::string& base, const std::string& path) {
  auto rel = Rel(base, path);
  if (!rel || rel->rfind("..", 0) == 0) return {"", false};
  return {*rel, true};
}

// Takes the part of the path below oldBase and joins it to newBase: "/a/b/c" with "/a" replaced by
// "/x" keeps "b/c" and gives "/x/b/c". A path equal to oldBase has the relative part ".", which
// lets CopyWalk map the root of its tree too.
Result<std::string> ReplaceBase(const std::string& path, const std::string& oldBase, const std::string& newBase) {
  auto [rel, ok] = IsSubPath(oldBase, path);
  if (!ok) {
    return E("plugins.ReplaceBase",
             common::New(fmt::format("can't replace {} in {}, it is not a subpath", common::Quote(oldBase), common::Quote(path))));
  }
  return pfs::Join(newBase, rel);
}

// ---- glob ----

namespace {

const Error ErrBadPattern = common::New("syntax error in pattern");

// The backslash counts as a meta character, so an element with an escape goes through MatchHere,
// which understands escapes, and is not looked up literally.
bool HasMeta(const std::string& s) { return s.find_first_of("*?[\\") != std::string::npos; }

// Matches one character class starting after '['; sets `matched` and advances `p`. False on a
// malformed class.
bool MatchClass(std::string_view pat, size_t& p, unsigned char c, bool& matched) {
  bool negate = false;
  if (p < pat.size() && pat[p] == '^') {
    negate = true;
    ++p;
  }
  bool found = false;
  size_t n = 0;
  // The loop runs on to the closing bracket even after a hit, because p must end up behind the
  // class and a malformed remainder must still be noticed. On failure `matched` is left as the
  // caller set it.
  while (true) {
    if (p >= pat.size()) return false;
    // A bracket closes the class only after at least one entry. In "[]" the bracket comes first,
    // is passed to readChar and refused there, so an empty class is malformed.
    if (pat[p] == ']' && n > 0) {
      ++p;
      break;
    }
    // Reads one class member, resolving an escape. A bare '-' or ']' is refused as a member, so
    // either has to be written with a backslash.
    auto readChar = [&](unsigned char& out) -> bool {
      if (p >= pat.size()) return false;
      if (pat[p] == '\\') {
        ++p;
        if (p >= pat.size()) return false;
      } else if (pat[p] == '-' || pat[p] == ']') {
        return false;
      }
      out = static_cast<unsigned char>(pat[p++]);
      return true;
    };
    unsigned char lo, hi;
    if (!readChar(lo)) return false;
    // A single character is handled as a range of one, so the comparison below serves both forms.
    // A reversed range such as "c-a" is no error, it just contains nothing.
    hi = lo;
    if (p < pat.size() && pat[p] == '-') {
      ++p;
      if (!readChar(hi)) return false;
    }
    if (lo <= c && c <= hi) found = true;
    ++n;
  }
  // For "[^a-c]" the byte 'b' sets found, which equals negate, so the result is no match; 'd'
  // leaves found false and matches.
  matched = found != negate;
  return true;
}

// Validates the whole pattern (so that a malformed one fails even when nothing is compared).
bool ValidPattern(std::string_view pat) {
  for (size_t p = 0; p < pat.size();) {
    char c = pat[p];
    if (c == '\\') {
      if (p + 1 >= pat.size()) return false;
      p += 2;
    } else if (c == '[') {
      ++p;
      bool m;
      // The 'a' is only a filler: the answer in m is ignored, and the call serves to check the
      // syntax and to move p behind the class.
      if (!MatchClass(pat, p, 'a', m)) return false;
    } else {
      ++p;
    }
  }
  return true;
}

// Matches a whole name against one pattern element, without recursion. On a mismatch it returns to
// the latest star and lets that star take one more byte. Earlier stars need no second look, since
// whatever they could give up the latest one can take. With "a*c" and "abcc", the star first takes
// nothing, then "b", after which 'c' matches too early with one byte left over; taking "bc" makes
// the final 'c' fit.
bool MatchHere(std::string_view pat, std::string_view name) {
  size_t p = 0, n = 0;
  size_t starP = std::string_view::npos, starN = 0;
  while (n < name.size()) {
    if (p < pat.size()) {
      char c = pat[p];
      if (c == '*') {
        // Remembers where the star stands and where its text begins, then carries on as if it
        // matched nothing. The star branch at the bottom of the loop widens it when that fails.
        starP = p++;
        starN = n;
        continue;
      }
      if (c == '?') {
        ++p;
        ++n;
        continue;
      }
      if (c == '[') {
        size_t q = p + 1;
        bool m = false;
        // The cast keeps bytes above 127 from turning negative, so that they compare properly with
        // the unsigned range ends. A class that can't be parsed leaves m false and so counts as a
        // mismatch.
        MatchClass(pat, q, static_cast<unsigned char>(name[n]), m);
        if (m) {
          p = q;
          ++n;
          continue;
        }
      } else {
        if (c == '\\') c = pat[++p];
        if (c == name[n]) {
          ++p;
          ++n;
          continue;
        }
      }
    }
    // Reached on a mismatch and also when the pattern is used up while the name still has bytes.
    // Without a star to widen, either one is final.
    if (starP == std::string_view::npos) return false;
    p = starP + 1;
    n = ++starN;
  }
  while (p < pat.size() && pat[p] == '*') ++p;
  // The name is used up here. Trailing stars may match nothing, but anything else left in the
  // pattern means failure.
  return p == pat.size();
}

// Drops each escaping backslash and keeps the character behind it, so "a\*b" becomes "a*b". A
// backslash at the very end has nothing to escape and stays.
std::string Unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) ++i;
    out += s[i];
  }
  return out;
}

// Resolves element k inside dir and calls itself for the next element in every matching directory;
// full paths are added to `out` at the last element. `els` must not be empty, since els[k] is read
// at once.
void GlobIn(const std::string& dir, const std::vector<std::string>& els, size_t k, std::vector<std::string>& out) {
  const std::string& el = els[k];
  std::vector<std::string> hits;
  if (!HasMeta(el)) {
    std::string p = dir == "/" ? "/" + el : dir + "/" + el;
    struct stat st {};
    // A plain name needs no directory listing, only a check that it exists. lstat doesn't follow
    // links, so a link whose target is gone still counts as an entry.
    if (::lstat(p.c_str(), &st) == 0) hits.push_back(el);
  } else {
    auto names = pfs::ReadDirNames(dir);
    if (!names) return;  // unreadable directories give no matches
    for (auto& name : *names) {
      if (MatchHere(el, name)) hits.push_back(std::move(name));
    }
  }
  for (const auto& h : hits) {
    std::string p = dir == "/" ? "/" + (HasMeta(el) ? h : Unescape(h)) : dir + "/" + (HasMeta(el) ? h : Unescape(h));
    if (k + 1 == els.size()) {
      out.push_back(p);
    } else {
      struct stat st {};
      // Elements remain, so only directories are entered. stat follows links here, which means a
      // link to a directory is descended into, while a file or a dangling link ends this branch
      // without an error.
      if (::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) GlobIn(p, els, k + 1, out);
    }
  }
}

}  // namespace

Result<std::vector<std::string>> Glob(const std::string& base, const std::string& pattern) {
  // The check comes before any directory is read, so a malformed pattern is an error even where no
  // entry would have been compared with it.
  if (!ValidPattern(pattern)) return ErrBadPattern;
  std::string b = pfs::Clean(base);
  std::string full = pfs::Join(b, pattern);
  std::string root, rest;
  // The slash at the end keeps a sibling from passing as the base: "/a/bc" starts with "/a/b" but
  // not with "/a/b/". The root already ends in a slash and must not get a second one.
  std::string prefix = b == "/" ? "/" : b + "/";
  if (full.rfind(prefix, 0) == 0) {
    root = b;
    rest = full.substr(prefix.size());
  } else if (full == b) {
    return std::vector<std::string>{b};
  } else {
    // The pattern climbs out of the base: match from the root, every element as a pattern.
    bool abs = full[0] == '/';
    root.assign(1, abs ? '/' : '.');
    rest = abs ? full.substr(1) : full;
  }
  std::vector<std::string> out;
  // Nothing is left to match when the joined path is just the prefix, and GlobIn can't be called
  // without a first element.
  if (rest.empty()) return out;
  GlobIn(root, Elements(rest), 0, out);
  return out;
}

// ---- moves ----

bool isMoveAllowed(const std::string& fromDir, const std::string& toDir, const std::string& src,
                   const std::string& dst) {
  // Both ends are checked, each against its own directory: the source must lie in fromDir and the
  // destination in toDir.
  return IsSubPath(fromDir, src).second && IsSubPath(toDir, dst).second;
}

// Tries `from` as a literal path, without glob meaning. The bool is false when the source can't be
// found by stat, which tells findMoveTargets to try the pattern instead; an Error is kept for
// paths that can't be made absolute or that leave their directory.
Result<std::pair<Move, bool>> getDirectMove(const std::string& fromDir, const std::string& toDir,
                                            const std::string& from, const std::string& to) {
  const char* op = "plugins.getDirectMove";
  auto absFrom = pfs::Abs(fromDir);
  if (!absFrom) return E(op, Errorf("could not get the relative path for the move src: {}", absFrom.error()));
  auto absTo = pfs::Abs(toDir);
  if (!absTo) return E(op, Errorf("could not get the relative path for the move dst: {}", absTo.error()));
  std::string src = pfs::Join(*absFrom, from);
  struct stat st {};
  if (::stat(src.c_str(), &st) != 0) return std::make_pair(Move{}, false);
  // A target of "." means the directory itself, so the file keeps its own name; anything else is
  // the new path of the file. From "bin/x" with toDir "/t", "." gives "/t/x" and "y" gives "/t/y".
  std::string name = pfs::Clean(to) == "." ? std::filesystem::path(src).filename().string() : to;
  auto dst = pfs::Abs(pfs::Join(*absTo, name));
  if (!dst) return E(op, Errorf("could not get the relative path for the move dst: {}", dst.error()));
  Move m{src, *dst};
  if (!isMoveAllowed(*absFrom, *absTo, m.from, m.to)) {
    return E(op, common::New(fmt::format("can't move, move target {} is out of bounds from={}, to={}", m.Text(),
                                         common::Quote(*absFrom), common::Quote(*absTo))));
  }
  return std::make_pair(m, true);
}

Result<std::vector<Move>> findMoveTargets(const std::string& fromDir, const std::string& toDir,
                                          const std::string& from, const std::string& to) {
  const char* op = "plugins.findMoveTargets";
  std::string cleanTo = pfs::Clean(to);
  // A target that cleaning would change is refused and the cleaned form is put in the message, so
  // nothing is moved to a path other than the one written down.
  if (cleanTo != to) {
    return E(op, common::New(fmt::format("the provided path is not clean, {} should be {}", common::Quote(to), common::Quote(cleanTo))));
  }
  auto absFrom = pfs::Abs(fromDir);
  if (!absFrom) return E(op, Errorf("could not get the relative path for the move src: {}", absFrom.error()));
  auto direct = getDirectMove(fromDir, toDir, from, to);
  if (!direct) return E(op, Errorf("failed to detect single move operation: {}", direct.error()));
  // An existing literal path wins over the pattern, so a file whose real name contains '*' or '['
  // is moved as that one file.
  if (direct->second) return std::vector<Move>{direct->first};

  auto absTo = pfs::Abs(toDir);
  if (!absTo) return E(op, Errorf("could not get the relative path for the move dst: {}", absTo.error()));
  // For a pattern, `to` is a directory that receives the matches, not a new file name. From "*.so"
  // with to "lib", "/s/a.so" goes to "/t/lib/a.so".
  const std::string dstDir = pfs::Join(*absTo, to);
  auto matches = Glob(*absFrom, from);
  if (!matches) return E(op, Errorf("could not get files using a glob string: {}", matches.error()));
  // A pattern without matches is an error, so an operation that would move nothing can't pass as
  // done.
  if (matches->empty()) {
    return E(op, common::New(fmt::format("no files in the plugin archive matched the glob pattern={}", from)));
  }
  std::vector<Move> moves;
  for (const auto& m : *matches) {
    Move mv{m, pfs::Join(dstDir, std::filesystem::path(m).filename().string())};
    // The list is returned only once all its pairs have passed, so one match out of bounds stops
    // this operation before any of its files has moved.
    if (!isMoveAllowed(*absFrom, *absTo, mv.from, mv.to)) {
      return E(op, common::New(fmt::format("can't move, move target {} is not a subpath from={}, to={}",
                                           mv.Text(), common::Quote(*absFrom), common::Quote(*absTo))));
    }
    moves.push_back(mv);
  }
  return moves;
}

Error moveFiles(const pfs::StagingWriter& into, const std::string& fromDir, const std::string& toDir,
                const std::string& from, const std::string& to) {
  const char* op = "plugins.moveFiles";
  auto moves = findMoveTargets(fromDir, toDir, from, to);
  if (!moves) return E(op, Errorf("could not find move targets: {}", moves.error()));
  for (const auto& m : *moves) {
    std::string parent = std::filesystem::path(m.to).parent_path().string();
    // A rename doesn't create missing directories, so the destination's parent has to exist first.
    if (Error err = into.MkdirAll(parent, 0755)) {
      return E(op, Errorf("failed to create move path {}: {}", common::Quote(parent), err));
    }
    if (Error err = renameOrCopy(into, m.from, m.to)) {
      return E(op, Errorf("could not rename/copy file from {} to {}: {}", common::Quote(m.from), common::Quote(m.to), err));
    }
  }
  return nullptr;
}

Error moveAllFiles(const pfs::StagingWriter& into, const std::string& fromDir, const std::string& toDir,
                   const std::optional<std::vector<FileOperation>>& ops) {
  // Both a missing list and an empty one succeed without a move; moveToInstallDir then puts an
  // empty directory in place.
  if (!ops) return nullptr;
  // Operations run in list order and stop at the first failure. A file renamed by one operation is
  // gone from fromDir when a later one looks for it.
  for (const auto& o : *ops) {
    if (Error err = moveFiles(into, fromDir, toDir, o.From, o.To)) {
      return E("plugins.moveAllFiles", Errorf("failed moving files: {}", err));
    }
  }
  return nullptr;
}

bool isCrossDeviceRenameErr(const Error& err) {
  // The error may be of another kind, in which case `l` is null and the answer is false, so only a
  // failed rename or link with EXDEV leads to the copy.
  const LinkError* l = common::As<LinkError>(err);
  return l && l->errnum() == EXDEV;
}

Error renameOrCopy(const pfs::StagingWriter& into, const std::string& src, const std::string& dst) {
  const char* op = "plugins.renameOrCopy";
  struct stat st {};
  if (::stat(dst.c_str(), &st) != 0) {
    int e = errno;
    // A missing destination is the normal case. Any other stat failure leaves it unknown what is
    // there, so nothing is removed or renamed.
    if (e != ENOENT) {
      return E(op, Errorf("error checking move target dir {}: {}", common::Quote(dst), pfs::MakePathError("stat", dst, e)));
    }
  } else if (S_ISDIR(st.st_mode)) {
    // rename can't replace a directory that has entries, nor put a file over a directory, so it is
    // removed first. An existing file needs no such step, as rename replaces it.
    if (Error err = into.RemoveAll(dst)) return E(op, Errorf("error cleaning up dir {}: {}", common::Quote(dst), err));
  }
  Error err = into.Rename(src, dst);
  if (!err) return nullptr;
  if (isCrossDeviceRenameErr(err)) {
    // Rename can't cross file systems, so the content is copied instead. The source then stays
    // where it was, unlike after a rename.
    if (Error cerr = copyTree(into, src, dst)) {
      return E(op, Errorf("failed to copy directory tree as a fallback: {}", cerr));
    }
    return nullptr;
  }
  return E(op, err);
}

namespace {
// Hands the content of the open file `in` (`path`) to `sink` piece by piece.
Error ReadPieces(int in, const std::string& path, const std::function<Error(std::string_view)>& sink) {
  char buf[64 * 1024];
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    // A read interrupted by a signal has delivered nothing and is simply repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return pfs::MakePathError("read", path, errno);
    if (n == 0) return nullptr;
    if (Error err = sink(std::string_view(buf, static_cast<size_t>(n)))) return err;
  }
}

// copyFile into a staging directory, through its writer: the copy is one final step.
Error CopyFileInto(const pfs::StagingWriter& w, const std::string& src, const std::string& dst, mode_t mode) {
  int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return pfs::MakePathError("open", src, errno);
  auto out = w.Open(dst, mode);
  if (!out.ok()) {
    ::close(in);
    return out.error();
  }
  Error err = ReadPieces(in, src, [&](std::string_view piece) { return out->Write(piece); });
  ::close(in);
  if (!err) err = out->SetMode(mode);
  // Close is called even after a failed write. The earlier error is the one reported, and a close
  // error comes out only when all before it went well.
  Error closed = out->Close();
  return err ? err : closed;
}
}  // namespace

Error copyFile(const std::string& src, const std::string& dst, mode_t mode) {
  const char* op = "plugins.copyFile";
  int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return E(op, pfs::MakePathError("open", src, errno));
  int out = ::open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (out < 0) {
    // errno is saved before the input is closed, because close may overwrite it.
    int e = errno;
    ::close(in);
    return E(op, pfs::MakePathError("open", dst, e));
  }
  Error err = ReadPieces(in, src, [&](std::string_view piece) -> Error {
    // write may take only part of a piece: if 4096 of 65536 bytes are taken, the loop goes on with
    // the remaining 61440. Without it the copy would have gaps.
    while (!piece.empty()) {
      ssize_t w = ::write(out, piece.data(), piece.size());
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return pfs::MakePathError("write", dst, errno);
      piece.remove_prefix(static_cast<size_t>(w));
    }
    return nullptr;
  });
  // The mode given to open is narrowed by the umask and ignored for a file that already exists, so
  // the exact mode is set on the open file afterwards.
  if (!err && ::fchmod(out, mode) != 0) err = pfs::MakePathError("chmod", dst, errno);
  ::close(in);
  ::close(out);
  return err ? E(op, err) : nullptr;
}

namespace {
// Copies the tree below `root` to `dstRoot`, below the staging directory of `into`, every change
// through it: directories with their modes, files by content and mode; a symbolic link as the file
// it names inside the tree (one that leads outside fails).
Error CopyWalk(const pfs::StagingWriter& into, const std::string& root, const std::string& dstRoot) {
  return pfs::Walk(root, [&](const pfs::WalkEntry& e, Error err) -> Error {
    if (err) return E("plugins.copyTree.Walk", err);
    auto target = ReplaceBase(e.path, root, dstRoot);
    if (!target) return target.error();
    // The mask keeps the permission, setuid, setgid and sticky bits and drops the file type, so
    // 0100755 becomes 0755.
    if (e.type == pfs::EntryType::Directory) return into.MkdirAll(*target, e.info.st_mode & 07777);
    if (e.type != pfs::EntryType::Symlink) return CopyFileInto(into, e.path, *target, e.info.st_mode & 07777);
    if (e.link_err) return E("plugins.copyTree.Walk", Errorf("{}: {}", e.path, e.link_err));
    struct stat st {};
    if (::stat(e.target.c_str(), &st) != 0) return E("plugins.copyTree.Walk", pfs::MakePathError("stat", e.target, errno));
    // Content and mode come from the file the link points to, while the destination still follows
    // the link's own path, so the copy carries the link's name.
    return CopyFileInto(into, e.target, *target, st.st_mode & 07777);
  });
}

// Puts the assembled directory `tmp` (inside the move directory written by `moves`) in place as the
// version directory by one rename, a final step of the move directory's writer: the exit path,
// which empties the move directory, either waits for it (the version directory is then whole in
// place) or refuses it (the version directory stays missing). Across file systems `tmp` is first
// copied into a staging directory beside the version directory (what a kill leaves of it is swept
// by the next install there), and that directory is committed. A version directory another run
// put in place meanwhile is kept, and this run's copy let go.
Error PlaceVersionDir(const pfs::StagingWriter& moves, const std::string& tmp, const std::string& versionDir,
                      const pfs::Seam* seam) {
  Error err = moves.Rename(tmp, versionDir);
  if (!err) return nullptr;
  const LinkError* failed = common::As<LinkError>(err);
  if (failed == nullptr) return err;  // the process is ending
  // These two codes mean that versionDir already exists with entries in it, which counts as
  // success. An empty directory there doesn't get this far, as rename replaces it.
  if (failed->errnum() == ENOTEMPTY || failed->errnum() == EEXIST) return nullptr;
  if (failed->errnum() != EXDEV) return err;
  auto stage = pfs::StagingDir::Create(versionDir, seam);
  if (!stage.ok()) return Errorf("failed to copy directory tree as a fallback: {}", stage.error());
  // The root of the tree maps onto the staging directory itself, so committing that directory
  // yields the version directory without an extra level.
  if (Error cerr = CopyWalk(stage->Writer().WithSeam(seam), pfs::Clean(tmp), stage->path())) {
    return Errorf("failed to copy directory tree as a fallback: {}", cerr);
  }
  Error committed = stage->Commit();
  // The same rule as for the direct rename: finding the final path already filled is no failure.
  if (committed && !common::Is(committed, pfs::ErrFinalPathFilled)) return committed;
  return nullptr;
}
}  // namespace

Error copyTree(const pfs::StagingWriter& into, const std::string& src, const std::string& dst) {
  if (Error err = CopyWalk(into, pfs::Clean(src), pfs::Clean(dst))) return E("plugins.copyTree", err);
  return nullptr;
}

Error moveToInstallDir(const std::string& staging, const std::string& versionDir,
                       const std::optional<std::vector<FileOperation>>& ops, const pfs::Seam* seam) {
  const char* op = "plugins.moveToInstallDir";
  // Cleaning comes first because of a trailing slash: the parent of "/p/1.0/" would be "/p/1.0",
  // the version directory itself, and creating that is not wanted here. Only the parent is made,
  // since the final rename needs it.
  std::string parent = std::filesystem::path(pfs::Clean(versionDir)).parent_path().string();
  if (Error err = pfs::MkdirAll(parent, 0755)) return E(op, Errorf("error creating directory at {}: {}", common::Quote(parent), err));

  // The version is assembled in a directory inside a staging directory of the private temporary
  // directory: the staging directory goes when the install ends, with the exit path, or after a
  // kill with the next run's sweep, so the rename below only ever takes out what is inside it.
  // Every change in it (the moves, the copies, the rename that puts the version in place) goes
  // through its writer as a final step, so that the exit path never empties it beside one.
  auto stage = pfs::StageInTemp("zorvin-temp-move");
  if (!stage.ok()) return E(op, Errorf("failed to find a temporary director: {}", stage.error()));
  // The writer belongs to `stage`, which therefore has to live until the version directory is in
  // place.
  const pfs::StagingWriter moves = stage->Writer().WithSeam(seam);
  const std::string tmp = pfs::Join(stage->path(), "zorvin-temp-move");
  // A rename keeps a directory's mode, so the mode given here is also the one the version
  // directory has after a direct rename.
  if (Error err = moves.MkdirAll(tmp, 0700)) {
    return E(op, Errorf("failed to find a temporary director: {}", err));
  }

  if (Error err = moveAllFiles(moves, staging, tmp, ops)) return E(op, Errorf("failed to move files: {}", err));
  if (Error err = PlaceVersionDir(moves, tmp, versionDir, seam)) {
    return E(op, Errorf("could not rename/copy directory {} to {}: {}", common::Quote(tmp), common::Quote(versionDir), err));
  }
  return nullptr;
}

}  // namespace vyx::plugins
