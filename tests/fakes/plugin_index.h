// Fakes for the plugin subsystem's peers: a plugin index kept in a local bare git repository made
// by the test, and a loopback HTTP server that serves plugin archives (and an HTML 404 page for
// any other path). The git fixture is built with the git command line; only the product is held
// to libgit2.
#pragma once

#include <httplib.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace vyx::fakes {

// A gzip-compressed tar archive holding `files` (path, content) as regular files with `mode`;
// a path ending in "/" becomes a directory entry.
std::string PluginTarGz(const std::vector<std::pair<std::string, std::string>>& files, uint32_t mode = 0755);

// The SHA-256 digest of `data` as 64 lower-case hexadecimal digits (what a manifest's sha256 holds).
std::string Sha256Hex(std::string_view data);

class PluginIndexRepo {
 public:
  // Makes `dir`/index.git (bare, default branch `branch`) and a scratch clone `dir`/author used to
  // make commits. `dir` must exist.
  PluginIndexRepo(const std::string& dir, const std::string& branch = "master");

  // The address to clone from: a file:// URL of the bare repository.
  std::string URL() const { return "file://" + bare_; }
  const std::string& BarePath() const { return bare_; }
  const std::string& Branch() const { return branch_; }

  // Writes (or, with Remove, deletes) a file of the author's tree; nothing is pushed yet.
  void Put(const std::string& rel, const std::string& content);
  void Remove(const std::string& rel);
  // Commits everything and pushes the branch. Returns the new commit id.
  std::string CommitAndPush(const std::string& message);
  // Replaces the branch's last commit with a new one holding the current tree (a rewritten
  // history) and force-pushes it. Returns the new commit id.
  std::string AmendAndForcePush(const std::string& message);
  // The commit id the bare repository's branch points at.
  std::string Head() const;

  // Runs git with `args` (already quoted for the shell) in `cwd`, with no user or system
  // configuration; fails the test on a non-zero exit. Returns standard output.
  static std::string Git(const std::string& cwd, const std::string& args);

 private:
  std::string dir_, bare_, author_, branch_;
};

// Serves plugin archives on 127.0.0.1 (port chosen by the system). Unknown paths answer 404 with
// a small HTML page. Requests are counted per path.
class ArchiveServer {
 public:
  ArchiveServer();
  ~ArchiveServer();
  ArchiveServer(const ArchiveServer&) = delete;
  ArchiveServer& operator=(const ArchiveServer&) = delete;

  // Serves `body` at `path` (which starts with "/").
  void Serve(const std::string& path, std::string body);
  // "http://127.0.0.1:PORT" followed by `path`.
  std::string URL(const std::string& path) const;
  int Hits(const std::string& path) const;
  // The page served for unknown paths.
  static const char* NotFoundPage();

 private:
  httplib::Server srv_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mu_;
  std::map<std::string, std::string> files_;
  std::map<std::string, int> hits_;
};

}  // namespace vyx::fakes
