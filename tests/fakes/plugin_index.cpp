/*
 * Supplies a plugin index and the archives it refers to, without leaving the machine.
 * PluginIndexRepo edits files in an author tree and pushes them to a bare repository, which is
 * what clients clone; edits stay invisible until a push. ArchiveServer answers from a path-to-body
 * map on its own thread, with mu_ guarding the map and the hit counts. PluginTarGz and Sha256Hex
 * make the archive bytes and their digest.
 */
#include "fakes/plugin_index.h"

#include "common/base/hex.h"
#include "platform/archive/archive.h"
#include "platform/hash/hash.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <chrono>

namespace vyx::fakes {

std::string PluginTarGz(const std::vector<std::pair<std::string, std::string>>& files, uint32_t mode) {
  auto w = platform::archive::Writer::Create(platform::archive::Format::TarGz);
  EXPECT_TRUE(w.ok());
  if (!w.ok()) return "";
  for (const auto& [path, content] : files) {
    platform::archive::Entry e;
    e.name = path;
    e.mode = mode;
    // The trailing slash alone decides the type; any content given for a directory is ignored. The
    // mode applies to both kinds.
    if (!path.empty() && path.back() == '/') {
      e.type = platform::archive::EntryType::Directory;
    } else {
      e.content = content;
    }
    EXPECT_EQ(w->Add(e), nullptr);
  }
  auto out = w->Finish();
  EXPECT_TRUE(out.ok());
  return out.ok() ? *out : "";
}

std::string Sha256Hex(std::string_view d) {
  return common::HexEncode(platform::hash::Sha256(d));
}

namespace {
// Inside single quotes the shell takes everything literally, so only the quote itself needs work:
// it closes the string, adds an escaped quote and reopens it. it's becomes 'it'\''s'.
std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}
}  // namespace

// Ignoring system and global configuration keeps the developer's settings out of the result, so
// the identity a commit needs is passed here. With prompts off, git fails instead of waiting for
// input. args goes to the shell as it is, so callers must quote their values. Error output is
// merged in, which puts git's own message into the test failure.
std::string PluginIndexRepo::Git(const std::string& cwd, const std::string& args) {
  std::string cmd = "cd " + Quote(cwd) +
                    " && env GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null GIT_TERMINAL_PROMPT=0 "
                    "git -c user.name=fixture -c user.email=fixture@example.invalid "
                    "-c init.defaultBranch=main -c commit.gpgsign=false " +
                    args + " 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) {
    ADD_FAILURE() << "popen failed: " << cmd;
    return "";
  }
  // The pipe is read to its end before pclose waits for the command; otherwise a long output could
  // fill the pipe and block both sides.
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int status = ::pclose(p);
  // A command ended by a signal has no exit code, so WIFEXITED is asked first and that case fails
  // too.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ADD_FAILURE() << "git failed: " << cmd << "\n" << out;
  return out;
}

PluginIndexRepo::PluginIndexRepo(const std::string& dir, const std::string& branch)
    : dir_(dir), bare_(dir + "/index.git"), author_(dir + "/author"), branch_(branch) {
  // Naming the branch at init points the bare repository's HEAD at it, so a plain clone checks out
  // the branch that gets pushed.
  Git(dir_, "init -q --bare -b " + Quote(branch_) + " " + Quote(bare_));
  Git(dir_, "init -q -b " + Quote(branch_) + " " + Quote(author_));
  Git(author_, "remote add origin " + Quote(bare_));
}

void PluginIndexRepo::Put(const std::string& rel, const std::string& content) {
  std::filesystem::path p = std::filesystem::path(author_) / rel;
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
}

void PluginIndexRepo::Remove(const std::string& rel) {
  std::filesystem::remove(std::filesystem::path(author_) / rel);
}

std::string PluginIndexRepo::CommitAndPush(const std::string& message) {
  // -A stages deletions as well, so files dropped with Remove vanish from the commit.
  Git(author_, "add -A");
  // Without --allow-empty, git exits non-zero when the tree is unchanged, and that would fail the
  // test.
  Git(author_, "commit -q --allow-empty -m " + Quote(message));
  Git(author_, "push -q origin " + Quote(branch_));
  return Head();
}

// Needs an earlier commit to amend. The replaced commit is no ancestor of the new one, so a plain
// push would be rejected as non-fast-forward; hence -f.
std::string PluginIndexRepo::AmendAndForcePush(const std::string& message) {
  Git(author_, "add -A");
  Git(author_, "commit -q --amend --allow-empty -m " + Quote(message));
  Git(author_, "push -q -f origin " + Quote(branch_));
  return Head();
}

std::string PluginIndexRepo::Head() const {
  // Asks the bare repository, not the author tree, so the id is the one clients can fetch. Git
  // ends it with a newline, which is stripped below.
  std::string out = Git(bare_, "rev-parse " + Quote("refs/heads/" + branch_));
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

const char* ArchiveServer::NotFoundPage() {
  return "<!DOCTYPE html>\n<html><head><title>404 Not Found</title></head>"
         "<body><h1>Not Found</h1></body></html>\n";
}

ArchiveServer::ArchiveServer() {
  srv_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(mu_);
    // Counted before the lookup, so requests answered with 404 are counted too.
    hits_[req.path]++;
    auto it = files_.find(req.path);
    if (it == files_.end()) {
      res.status = 404;
      res.set_content(NotFoundPage(), "text/html");
      return;
    }
    res.set_content(it->second, "application/octet-stream");
  });
  // One request per connection: a client's idle keep-alive connection would hold the server's
  // stop up for the whole keep-alive time (five seconds).
  srv_.set_keep_alive_max_count(1);
  // Binding before the thread starts means the port is known, and URL usable, once the constructor
  // returns.
  port_ = srv_.bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { srv_.listen_after_bind(); });
  while (!srv_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

ArchiveServer::~ArchiveServer() {
  // stop makes listen_after_bind return so that the join can finish; destroying a thread that is
  // still joinable would end the program.
  srv_.stop();
  if (thread_.joinable()) thread_.join();
}

void ArchiveServer::Serve(const std::string& path, std::string body) {
  std::lock_guard<std::mutex> lock(mu_);
  files_[path] = std::move(body);
}

std::string ArchiveServer::URL(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

int ArchiveServer::Hits(const std::string& path) const {
  std::lock_guard<std::mutex> lock(mu_);
  // find instead of [], so asking about a path never requested gives 0 without adding an entry.
  auto it = hits_.find(path);
  return it == hits_.end() ? 0 : it->second;
}

}  // namespace vyx::fakes

// libgit2 1.5 as packaged leaks the match data of its regular-expression shim on every remote it
// sets up; the leak is in the library, not in our code, so leak checks of the tests that drive
// the git layer leave it out.
extern "C" const char* __lsan_default_suppressions() { return "leak:libgit2.so\nleak:libpcre2-8.so\n"; }
