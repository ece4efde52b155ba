// The tool's one reading of the system's temporary directory, and the private directory of the
// running user in it that holds every temporary of the tool (the plugin download roots, the plugin
// move directories, the editing tool's executable):
//
//   $TMPDIR (or /tmp)/vyx-<uid>/.vyx-plugins.partial-<pid>-XXXXXX    a plugin download root
//   $TMPDIR (or /tmp)/vyx-<uid>/.vyx-iteration.partial-<pid>-XXXXXX  the editing tool's executable
//   $TMPDIR (or /tmp)/vyx-<uid>/.zorvin-temp-move.partial-<pid>-XXXXXX  a plugin move directory
//
// The private directory is made 0700 when missing and checked through a descriptor on every use:
// a directory, not a link, owned by the running user, no wider than 0700. Otherwise the use fails
// with an error naming it, and nothing in it is touched. Only this directory is ever searched for
// what a killed run left (StagingDir's sweep), so what other users keep in the shared temporary
// directory is never opened and costs nothing.
#pragma once

#include <string>

#include "common/base/errors.h"
#include "platform/fs/staging.h"

namespace vyx::platform::fs {

// The system's temporary directory: $TMPDIR when set and not empty, else /tmp. Nothing else is
// read. `Describe` gives "the temporary directory <path> (<source>)", the start of every error
// about it.
struct SystemTemp {
  std::string path;
  std::string source;  // "TMPDIR", "TMPDIR unset" or "TMPDIR empty"
  std::string Describe() const;
};
SystemTemp SystemTempDir();

// The private directory, open. Moves; closes its descriptor when destroyed.
class PrivateTemp {
 public:
  PrivateTemp(PrivateTemp&& o) noexcept : path_(std::move(o.path_)), fd_(o.fd_) { o.fd_ = -1; }
  PrivateTemp& operator=(PrivateTemp&& o) noexcept;
  PrivateTemp(const PrivateTemp&) = delete;
  PrivateTemp& operator=(const PrivateTemp&) = delete;
  ~PrivateTemp();

  const std::string& path() const { return path_; }
  int fd() const { return fd_; }

 private:
  friend Result<PrivateTemp> OpenPrivateTemp();
  PrivateTemp(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  std::string path_;
  int fd_ = -1;
};

// Makes (when missing) and opens the private directory "vyx-<euid>" under SystemTempDir and checks
// it. Errors: "the temporary directory /x (TMPDIR) does not exist", "... is a link to /y, which
// does not exist", "... is not a directory", "... is not writable: mkdir /x/vyx-0: Permission
// denied", "... is full: mkdir /x/vyx-0: No space left on device"; for the private directory
// itself "unsafe temporary directory /x/vyx-0: <it is a symbolic link | it is not a directory | it
// belongs to user 1001 | its mode is 0755, wider than 0700> (remove it, or set TMPDIR to another
// directory)".
Result<PrivateTemp> OpenPrivateTemp();

// A staging directory named for `name` in the private directory, never to be committed: removed
// when the returned object goes away, by the exit path, or (after a kill) by the next run that
// makes one. Errors name the temporary directory as OpenPrivateTemp's do.
Result<StagingDir> StageInTemp(const std::string& name);

}  // namespace vyx::platform::fs
