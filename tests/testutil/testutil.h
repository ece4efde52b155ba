// Small helpers shared by the tests: temporary directories, environment variables set for one
// test, reading and writing files, capturing a stream, waiting for an event.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace vyx::testutil {

// A fresh directory under the system's temporary directory, removed with everything in it when
// the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // path() + "/" + rel
  std::string file(const std::string& rel) const;

 private:
  std::string path_;
};

// Sets (or, with nullopt, unsets) an environment variable for the object's lifetime.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Whole-file helpers that fail the current test (ADD_FAILURE) on an I/O error.
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);
// The names of the entries of `dir`, sorted; none when it cannot be listed.
std::vector<std::string> NamesIn(const std::string& dir);

// Polls `done` until it holds or `bound` has passed; true when it held. The bound is generous on
// purpose: a loaded machine may be slow, and a test waits only as long as the event takes.
bool Eventually(const std::function<bool()>& done, std::chrono::milliseconds bound = std::chrono::minutes(1));

// A writer of the directory tree `dir` killed half way through its commit: a child process takes the
// tree's lock, puts `files` (path, text) in one transaction and is killed by SIGKILL just before
// `kill_before` is renamed into place. True when the child ended that way.
bool KillWriterBeforeRename(const std::string& dir, const std::vector<std::pair<std::string, std::string>>& files,
                            const std::string& kill_before);

// The files below `root` that a write of a directory tree leaves while it is not settled: its
// temporaries and backups (".<name>.tmp-XXXXXX", ".<name>.bak-XXXXXX"; a name whose random part is
// "backup", as the tests' own look-alike files have, is none) and the tree's journal, by path
// relative to `root`, sorted. Links to directories are not followed.
std::vector<std::string> WriteFilesBelow(const std::string& root);

// The command that the message of a write that could not be settled gives for the way on
// `title` ("keep the files as they are now", ...): the line after "To <title>, run:"; empty when
// it gives none.
std::string WayOnIn(const std::string& said, const std::string& title);

// Runs `command` with /bin/sh; its exit status (-1 when it did not exit).
int RunShell(const std::string& command);

// Sends `sig` to this process from another one, as a user or the system does (a signal that comes
// from outside lands on no thread in particular).
void SendFromOutside(int sig);

// What `body` returns when run in a child process (so that it may wait on a lock, become another
// user or be killed by an alarm without touching this one). `status` gets the child's wait status.
std::string SaidInChild(const std::function<std::string()>& body, int* status = nullptr);

// A string stream buffer that may be read while another thread writes.
class LockedBuf : public std::stringbuf {
 public:
  std::string text() {
    std::lock_guard lk(mu_);
    return str();
  }

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::lock_guard lk(mu_);
    return std::stringbuf::xsputn(s, n);
  }
  int_type overflow(int_type c) override {
    std::lock_guard lk(mu_);
    return std::stringbuf::overflow(c);
  }

 private:
  std::recursive_mutex mu_;  // xsputn may call overflow
};

// Waits until the process `pid` has ended (gone, or a zombie nobody reaped yet), at most `bound`.
// True when it ended.
bool WaitProcessGone(pid_t pid, std::chrono::milliseconds bound = std::chrono::minutes(1));

// Waits until `path` exists, at most `bound`. True when it does.
bool WaitFileExists(const std::string& path, std::chrono::milliseconds bound = std::chrono::minutes(1));

}  // namespace vyx::testutil
