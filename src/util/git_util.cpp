/*
 * Each step runs only when the one before it succeeded, and failures travel up as nested records
 * naming the methods they passed. Nothing is remembered between calls: the state on disk is
 * examined anew each time, and the update starts only after the clone check has succeeded.
 */
#include "util/git_util.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "common/interror/interror.h"
#include "platform/git/git.h"

namespace vyx::util {

using common::interror::E;

namespace {
const char kRemote[] = "origin";
}

Result<bool> GitUtil::IsGitCloned() const {
  struct stat st {};
  std::string dotgit = Path + "/.git";
  if (::stat(dotgit.c_str(), &st) != 0) {
    // Saved at once, because building the message below may itself change errno.
    int err = errno;
    if (err == ENOENT) return false;
    return E("util.GitUtil.IsGitCloned",
             common::New(fmt::format("stat {}: {}", dotgit, std::error_code(err, std::generic_category()).message())));
  }
  // stat follows symbolic links, so a link to a directory counts; a plain .git file gives false,
  // not an error.
  return S_ISDIR(st.st_mode);
}

Error GitUtil::EnsureCloned() const {
  if (DisableCloneOrUpdate) {
    Logger.Debug().Msgf("skipping clone/update for {}", URI);
    return nullptr;
  }
  auto cloned = IsGitCloned();
  if (!cloned) return cloned.error();
  if (*cloned) return nullptr;
  Error err = platform::git::Clone(URI, Path, ReferenceName);
  if (err && !platform::git::IsAlreadyExists(err)) return E("util.GitUtil.EnsureCloned", err);
  return nullptr;
}

Error GitUtil::EnsureUpdated() const {
  if (DisableCloneOrUpdate) {
    return EnsureCloned();  // logs the skip and does nothing else
  }
  if (Error err = EnsureCloned()) return E("util.GitUtil.EnsureUpdated", err);
  if (Error err = updateAndCleanUntracked()) return E("util.GitUtil.EnsureUpdated", err);
  return nullptr;
}

Error GitUtil::updateAndCleanUntracked() const {
  const char* op = "util.GitUtil.updateAndCleanUntracked";
  auto repo = platform::git::Repository::Open(Path);
  if (!repo) return E(op, repo.error());
  if (Error err = repo->Fetch(kRemote, "refs/*:refs/*")) return E(op, err);
  if (Error err = repo->RequireWorkTree()) return E(op, err);
  if (Error err = repo->CheckoutBranch(ReferenceName)) return E(op, err);
  if (Error err = repo->Pull(kRemote, ReferenceName)) return E(op, err);
  // A step above that refuses to overwrite a local edit returns before this reset can discard it.
  // Cleaning follows separately because a hard reset leaves untracked files in place.
  if (Error err = repo->ResetHard()) return E(op, err);
  if (Error err = repo->CleanUntracked()) return E(op, err);
  return nullptr;
}

}  // namespace vyx::util
