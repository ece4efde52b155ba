// Small helpers shared by the tests: temporary directories, environment variables set for one
// test, reading and writing files, capturing a stream.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>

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

// Waits until the process `pid` has ended (gone, or a zombie nobody reaped yet), at most `bound`.
// True when it ended.
bool WaitProcessGone(pid_t pid, std::chrono::milliseconds bound = std::chrono::seconds(10));

// Waits until `path` exists, at most `bound`. True when it does.
bool WaitFileExists(const std::string& path, std::chrono::milliseconds bound = std::chrono::seconds(10));

}  // namespace vyx::testutil
