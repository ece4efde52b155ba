// A small layer over libgit2 for keeping a working copy in step with a remote: clone, forced
// fetch of refspecs, checkout of a branch, a forced pull, hard reset and removal of untracked
// files. No git executable is run. Failures carry libgit2's own message as their text.
//
// Transport security is libgit2's default: https certificates are checked against the system's
// store; no callback overrides that check.
#pragma once

#include <memory>
#include <string>

#include "common/base/errors.h"

struct git_repository;

namespace vyx::platform::git {

// A failure reported by libgit2: its text is libgit2's message; `code` is the libgit2 error code.
class GitError final : public common::ErrorBase {
 public:
  GitError(int code, std::string msg) : code_(code), msg_(std::move(msg)) {}
  std::string Text() const override { return msg_; }
  int code() const { return code_; }

 private:
  int code_;
  std::string msg_;
};

// True when `err` holds a GitError for a target that already exists (a clone into a non-empty
// directory, for example).
bool IsAlreadyExists(const Error& err);

// Clones `url` (an address or a local path) into `path` as a non-bare repository with the remote
// "origin", full history of every branch, default tag handling, no submodules and no progress.
// `ref` is the branch to check out as a full name ("refs/heads/master"); "HEAD" or empty checks out
// the remote's default branch.
Error Clone(const std::string& url, const std::string& path, const std::string& ref);

class Repository {
 public:
  // Opens the repository whose working tree is `path` itself; parent directories are not searched.
  static Result<Repository> Open(const std::string& path);

  Repository(Repository&&) noexcept = default;
  Repository& operator=(Repository&&) noexcept = default;
  ~Repository();

  // Fetches `refspec` from `remote`, every reference update forced (a leading "+" is added when
  // missing). Finding nothing new is success. Does not prune.
  Error Fetch(const std::string& remote, const std::string& refspec);

  // Fails for a bare repository (one without a working tree).
  Error RequireWorkTree() const;

  // Points HEAD at the branch `ref` ("refs/heads/x"; "HEAD" keeps HEAD as it is) and checks its
  // commit out safely: files changed locally are not overwritten, and such a change makes the
  // checkout fail. No branch is created.
  Error CheckoutBranch(const std::string& ref);

  // Fetches `ref` from `remote` and moves the current branch to the fetched commit, also when
  // that is no fast-forward, checking the new commit out safely. Nothing new is success.
  Error Pull(const std::string& remote, const std::string& ref);

  // Resets index and working files of tracked paths to the head commit.
  Error ResetHard();

  // Removes every file and directory of the working tree that the index does not track, ignored
  // ones included. Symbolic links are removed, never followed.
  Error CleanUntracked();

 private:
  explicit Repository(git_repository* r) : repo_(r) {}
  struct Deleter {
    void operator()(git_repository* r) const;
  };
  std::unique_ptr<git_repository, Deleter> repo_;
};

}  // namespace vyx::platform::git
