// Writing into a staging directory (staging.h). Every change below it, a directory made, a file
// written, a tree removed, is one final step (final_step.h): the exit path removes the run's
// staging directories only once no final step is under way and none can begin, so it never
// removes one beside a writer, and nothing is made in one afterwards. Once the process is ending
// every change is refused ("<op> <path>: the process is ending"), and the writer stops.
//
//   auto staging = fs::StagingDir::Create(final_path);
//   fs::StagingWriter w = staging->Writer();
//   if (Error err = w.MkdirAll(w.root() + "/bin", 0755)) return err;
//   if (Error err = w.WriteFile(w.root() + "/bin/tool", bytes, 0755)) return err;
//   auto f = w.Open(w.root() + "/big", 0644);     // one step from Open to Close, for a file
//   f->Write(piece); ...; f->Close();             // written piece by piece
//
// Paths must lie below the staging directory (checked lexically, a relative one taken from the
// current directory: "<op> <path>: outside the staging directory <root>"). Nothing below the
// staging directory is ever reached through a link: every element of a path below it is opened
// from the one above it without following one (a link in the way is "not a directory"; RemoveAll
// removes a link, never what it leads to; Rename moves a link, never what it leads to). The staging
// directory's own path, and the side of a Rename outside it, are taken as they stand.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <string_view>

#include "common/base/errors.h"
#include "platform/fs/seam.h"

namespace vyx::platform::fs {

class FinalStep;

class StagingWriter {
 public:
  // A writer of nothing: every change is refused.
  StagingWriter() = default;

  // The staging directory written into.
  const std::string& root() const { return root_; }

  // The same writer with the points of `seam` (tests: Seam::Written).
  StagingWriter WithSeam(const Seam* seam) const;

  // A file being written: the final step lasts until Close (or the object's end).
  class File {
   public:
    File(File&&) noexcept;
    File& operator=(File&&) noexcept;
    ~File();
    const std::string& path() const { return path_; }
    // Writes all of `data`: "write <path>: <reason>" (EFBIG beyond the file-size limit, ENOSPC).
    Error Write(std::string_view data);
    // Gives the file exactly `mode`, whatever the process's umask took from it at Open: "chmod
    // <path>: <reason>".
    Error SetMode(mode_t mode);
    // Closes the file and ends the step: "close <path>: <reason>".
    Error Close();

   private:
    friend class StagingWriter;
    File() = default;
    std::string path_;
    std::string where_;
    int fd_ = -1;
    const Seam* seam_ = nullptr;
    std::unique_ptr<FinalStep> step_;
  };

  // Creates or empties the file `path` (never through a link) with `mode`, as one step until it is
  // closed. Fails with "open <path>: <reason>" (a PathError).
  Result<File> Open(const std::string& path, mode_t mode) const;
  // Open, Write and Close.
  Error WriteFile(const std::string& path, std::string_view data, mode_t mode) const;
  // Makes `path` and the directories above it that are missing, with `mode` (the root itself is
  // there: nothing to do). Fails with "mkdir <the element that failed>: <reason>" (a PathError;
  // ENOTDIR for a file or a link in the way).
  Error MkdirAll(const std::string& path, mode_t mode) const;
  // Removes `path` with everything below it, never following a link (walk.h's RemoveTreeAt); an
  // absent path is fine. Fails with "unlinkat <path>: <reason>" (a PathError).
  Error RemoveAll(const std::string& path) const;
  // Renames `from` to `to` as one final step: an entry moved into the staging directory, within
  // it or out of it (`from` or `to` below the root, the other anywhere). Fails with "rename
  // <from> <to>: <reason>" (a LinkError, path_error.h: EXDEV across file systems) or "rename
  // <from>: the process is ending". The seam's RenameFault runs first, its Written once the entry
  // is renamed.
  Error Rename(const std::string& from, const std::string& to) const;

 private:
  friend class StagingDir;
  StagingWriter(std::string root, std::string where) : root_(std::move(root)), where_(std::move(where)) {}
  // Null when `path` lies below the root (or is the root, with `root_too`).
  Error check(const char* op, const std::string& path, bool root_too = false) const;
  // `err` after `where` (when set).
  static Error named(const std::string& where, Error err);

  std::string root_;
  std::string where_;  // what the errors begin with (StagingDir::NameErrorsBy)
  const Seam* seam_ = nullptr;
};

}  // namespace vyx::platform::fs
