// The tool's one reading of the system's temporary directory, and the private directory of the
// running user in it that holds every temporary of the tool (the plugin download roots, the plugin
// move directories, the editing tool's executable):
//
//   $TMPDIR (or /tmp)/vyx-<uid>/.vyx-plugins.partial-<pid>-XXXXXX    a plugin download root
//   $TMPDIR (or /tmp)/vyx-<uid>/.vyx-iteration.partial-<pid>-XXXXXX  the editing tool's executable
//   $TMPDIR (or /tmp)/vyx-<uid>/.zorvin-temp-move.partial-<pid>-XXXXXX  a plugin move directory
//
// Nothing is read or made before a command needs a temporary: a command that needs none never
// looks at the temporary directory. The private directory "vyx-<uid>" is made 0700 when missing
// and checked through a descriptor each time a staging directory is made in it (StageInTemp): a
// directory, not a link, owned by the running user, no wider than 0700; the staging directory is
// made and swept through that descriptor. What is written into a staging directory afterwards
// goes by its path (through its writer, staging_writer.h): the private directory is the user's
// alone, so nobody else can change where that path leads.
//
// When the entry "vyx-<uid>" is not the user's own private directory (another user's, even a 0700
// one, a link, not a directory, too wide), another user may have put it there to stop the user's
// runs (in a shared sticky directory the user cannot even remove it). The run then warns once,
// naming the entry and its owner, never touches the entry, and keeps its temporaries in a private
// directory of its own, "vyx-<uid>-XXXXXX" (0700, made anew, locked for the run's life, removed at
// its end by the exit path within its deadline; one a killed run left, its lock free, is removed
// by the next run that needs such a directory). An error remains only when no private directory
// can be made at all. Only the private directory is ever searched for what a killed run left
// (StagingDir's sweep), so what other users keep in the shared temporary directory is never opened
// and costs nothing (but by a run that needs a directory of its own, which looks there for its
// own kind).
#pragma once

#include <functional>
#include <string>

#include "common/base/errors.h"
#include "platform/fs/staging.h"

namespace vyx::platform::fs {

// The system's temporary directory: $TMPDIR when set and not empty, else /tmp; a relative TMPDIR
// is made absolute against the working directory here, where it is read, so every later use
// means the same directory. Nothing else is read. `Describe` gives "the temporary directory
// <path> (<source>)", the start of every error about it.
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
// it; when that entry is not the user's own, the run's own private directory instead (made on the
// first call, the same on later ones; see above). Errors: "the temporary directory /x (TMPDIR)
// does not exist", "... is a link to /y, which does not exist", "... is not a directory", "... is
// not writable: mkdir /x/vyx-0: Permission denied", "... is full: mkdir /x/vyx-0: No space left on
// device", "... cannot be used: mkdir ...: File name too long".
Result<PrivateTemp> OpenPrivateTemp();

// How the run warns (once) that it uses a private directory of its own: `warn` gets the text
// ("/x/vyx-0 belongs to user 1001, ..."). By default the text goes to standard error after
// "warning: ".
void SetTempWarning(std::function<void(const std::string& text)> warn);

// A staging directory named for `name` in the private directory, never to be committed: removed
// when the returned object goes away, by the exit path, or (after a kill) by the next run that
// makes one. Errors name the temporary directory as OpenPrivateTemp's do, and so do the errors of
// its writer.
Result<StagingDir> StageInTemp(const std::string& name);

}  // namespace vyx::platform::fs
