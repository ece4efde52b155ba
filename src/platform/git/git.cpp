/*
 * Runs libgit2 operations on one working copy. Clone and Open start the library through InitOnce;
 * the other operations need a Repository, which comes from Open, so they can rely on it being
 * started. A failing result code leaves the function as a GitError built by LastError, while the
 * Owned locals free whatever was obtained so far. Pull builds on Fetch and picks up its result
 * from FETCH_HEAD, and CleanUntracked compares the directory tree with the index.
 */
#include "platform/git/git.h"

#include <git2.h>

#include <filesystem>
#include <mutex>
#include <system_error>

namespace vyx::platform::git {
namespace {

// The first caller starts libgit2 while other threads wait for it to finish; later calls do
// nothing.
void InitOnce() {
  static std::once_flag once;
  std::call_once(once, [] { git_libgit2_init(); });
}

// The error of a failed libgit2 call, with libgit2's own message.
Error LastError(int code) {
  // libgit2 keeps the last message per thread and later calls may replace it, so it is copied
  // here. In a return statement this runs before the Owned locals are destroyed. If there is no
  // message, code -3 becomes "git error -3".
  const git_error* e = git_error_last();
  std::string msg = (e && e->message) ? e->message : "git error " + std::to_string(code);
  return std::make_shared<GitError>(code, std::move(msg));
}

// Frees a libgit2 object at the end of its scope. Copies are ruled out because both would free the
// same pointer. out() does not free an object already held, so fill each wrapper only once.
template <class T, void (*Free)(T*)>
struct Owned {
  T* p = nullptr;
  Owned() = default;
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  ~Owned() {
    if (p) Free(p);
  }
  T** out() { return &p; }
  T* get() const { return p; }
};
using Remote = Owned<git_remote, git_remote_free>;
using Reference = Owned<git_reference, git_reference_free>;
using Object = Owned<git_object, git_object_free>;
using Commit = Owned<git_commit, git_commit_free>;
using Index = Owned<git_index, git_index_free>;
using AnnotatedCommit = Owned<git_annotated_commit, git_annotated_commit_free>;

std::string ShortBranch(const std::string& ref) {
  // "refs/heads/master" gives "master"; "master" and "refs/tags/v1" come back unchanged. Searching
  // backwards from position 0 can match only at the start.
  const std::string prefix = "refs/heads/";
  if (ref.rfind(prefix, 0) == 0) return ref.substr(prefix.size());
  return ref;
}

bool IsHead(const std::string& ref) { return ref.empty() || ref == "HEAD"; }

}  // namespace

bool IsAlreadyExists(const Error& err) {
  const GitError* g = common::As<GitError>(err);
  return g && g->code() == GIT_EEXISTS;
}

Error Clone(const std::string& url, const std::string& path, const std::string& ref) {
  InitOnce();
  git_clone_options opts;
  git_clone_options_init(&opts, GIT_CLONE_OPTIONS_VERSION);
  opts.bare = 0;
  std::string branch = ShortBranch(ref);
  // The option holds a bare pointer, so `branch` has to outlive git_clone.
  if (!IsHead(ref)) opts.checkout_branch = branch.c_str();
  git_repository* repo = nullptr;
  int rc = git_clone(&repo, url.c_str(), path.c_str(), &opts);
  if (rc < 0) return LastError(rc);
  // The handle is not kept: working on the clone takes a separate Open of the same path.
  git_repository_free(repo);
  return nullptr;
}

// Defined here because the header only forward-declares git_repository and does not include
// libgit2.
void Repository::Deleter::operator()(git_repository* r) const { git_repository_free(r); }

Repository::~Repository() = default;

Result<Repository> Repository::Open(const std::string& path) {
  InitOnce();
  git_repository* r = nullptr;
  int rc = git_repository_open_ext(&r, path.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr);
  if (rc < 0) return LastError(rc);
  return Repository(r);
}

Error Repository::Fetch(const std::string& remote, const std::string& refspec) {
  Remote rem;
  int rc = git_remote_lookup(rem.out(), repo_.get(), remote.c_str());
  if (rc < 0) return LastError(rc);
  // "refs/heads/x" becomes "+refs/heads/x"; an empty refspec, or one that already has the plus,
  // stays as it is.
  std::string spec = refspec.empty() || refspec[0] == '+' ? refspec : "+" + refspec;
  // git_strarray wants mutable char pointers and owns nothing here, so `spec` must stay alive and
  // unchanged until the fetch returns.
  char* specs[] = {spec.data()};
  git_strarray arr{specs, 1};
  git_fetch_options opts;
  git_fetch_options_init(&opts, GIT_FETCH_OPTIONS_VERSION);
  opts.prune = GIT_FETCH_NO_PRUNE;
  rc = git_remote_fetch(rem.get(), &arr, &opts, nullptr);
  if (rc < 0) return LastError(rc);
  return nullptr;
}

Error Repository::RequireWorkTree() const {
  if (git_repository_is_bare(repo_.get())) {
    return std::make_shared<GitError>(GIT_EBAREREPO, "worktree not available in a bare repository");
  }
  return nullptr;
}

Error Repository::CheckoutBranch(const std::string& ref) {
  // The index still describes what was checked out last; it is the baseline that tells a local
  // change apart from a file the new commit changes.
  Index idx;
  int rc = git_repository_index(idx.out(), repo_.get());
  if (rc < 0) return LastError(rc);
  if (!IsHead(ref)) {
    // The lookup makes a missing branch fail before HEAD is touched. git_repository_set_head alone
    // would accept the name and leave HEAD on a branch without commits.
    Reference r;
    rc = git_reference_lookup(r.out(), repo_.get(), ref.c_str());
    if (rc < 0) return LastError(rc);
    rc = git_repository_set_head(repo_.get(), ref.c_str());
    if (rc < 0) return LastError(rc);
  }
  git_checkout_options opts;
  git_checkout_options_init(&opts, GIT_CHECKOUT_OPTIONS_VERSION);
  opts.checkout_strategy = GIT_CHECKOUT_SAFE;
  opts.baseline_index = idx.get();
  // This checks out whatever HEAD names, so HEAD has to be switched first.
  rc = git_checkout_head(repo_.get(), &opts);
  if (rc < 0) return LastError(rc);
  return nullptr;
}

namespace {
// The id belongs to libgit2's walk over FETCH_HEAD, so it is copied into the caller's git_oid.
int FirstFetchHead(const char*, const char*, const git_oid* oid, unsigned int, void* payload) {
  *static_cast<git_oid*>(payload) = *oid;
  return 1;  // stop at the first entry
}
}  // namespace

Error Repository::Pull(const std::string& remote, const std::string& ref) {
  // The fetched commit is read from FETCH_HEAD, so the refspec needs no destination.
  if (Error err = Fetch(remote, IsHead(ref) ? std::string("HEAD") : ref)) return err;
  git_oid fetched{};
  int rc = git_repository_fetchhead_foreach(repo_.get(), FirstFetchHead, &fetched);
  // Stopping the walk early is reported through rc, either as the callback's own 1 or as
  // GIT_EUSER, and neither is a failure.
  if (rc < 0 && rc != GIT_EUSER) return LastError(rc);
  Reference head;
  rc = git_repository_head(head.out(), repo_.get());
  if (rc < 0) return LastError(rc);
  // git_repository_head has already resolved HEAD, so this is the commit of the current branch.
  const git_oid* current = git_reference_target(head.get());
  if (current && git_oid_equal(current, &fetched)) return nullptr;  // already up to date

  Commit target;
  rc = git_commit_lookup(target.out(), repo_.get(), &fetched);
  if (rc < 0) return LastError(rc);
  Index idx;
  rc = git_repository_index(idx.out(), repo_.get());
  if (rc < 0) return LastError(rc);
  git_checkout_options opts;
  git_checkout_options_init(&opts, GIT_CHECKOUT_OPTIONS_VERSION);
  opts.checkout_strategy = GIT_CHECKOUT_SAFE;
  opts.baseline_index = idx.get();
  // A commit can be passed as a git_object, and libgit2 takes its tree.
  rc = git_checkout_tree(repo_.get(), reinterpret_cast<const git_object*>(target.get()), &opts);
  if (rc < 0) return LastError(rc);
  Reference moved;
  // The branch moves only after the checkout has succeeded, so a local change that blocks the
  // checkout leaves it at its old commit. Setting the target does not ask whether the new commit
  // descends from the old one, which is what lets Pull follow rewritten history.
  rc = git_reference_set_target(moved.out(), head.get(), &fetched, "pull: forced update");
  if (rc < 0) return LastError(rc);
  return nullptr;
}

Error Repository::ResetHard() {
  Object head;
  int rc = git_revparse_single(head.out(), repo_.get(), "HEAD");
  if (rc < 0) return LastError(rc);
  rc = git_reset(repo_.get(), head.get(), GIT_RESET_HARD, nullptr);
  if (rc < 0) return LastError(rc);
  return nullptr;
}

namespace {
// Removes what the index does not track below `dir` (relative path `rel`, empty at the root).
Error CleanDir(git_index* idx, const std::filesystem::path& dir, const std::string& rel) {
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) return common::New(fmt::format("could not list {}: {}", dir.string(), ec.message()));
  // Entries are gathered before anything is deleted, since removing files during a directory walk
  // leaves open what the iterator still reports.
  std::vector<std::filesystem::directory_entry> entries;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return common::New(fmt::format("could not list {}: {}", dir.string(), ec.message()));
    entries.push_back(*it);
  }
  for (const auto& e : entries) {
    std::string name = e.path().filename().string();
    // Only the repository's own directory at the root is spared by name.
    if (rel.empty() && name == ".git") continue;
    std::string path = rel.empty() ? name : rel + "/" + name;
    // symlink_status looks at the link itself, so a link to a directory takes the file branch
    // below and is never descended into.
    auto st = e.symlink_status(ec);
    if (ec) return common::New(fmt::format("could not stat {}: {}", e.path().string(), ec.message()));
    if (st.type() == std::filesystem::file_type::directory) {
      size_t pos = 0;
      // Index paths name files, so a directory counts as tracked when some entry starts with its
      // path and a slash. With "src/a.cpp" in the index, "src" is searched further; the slash
      // keeps "sr" from matching.
      if (git_index_find_prefix(&pos, idx, (path + "/").c_str()) == 0) {
        if (Error err = CleanDir(idx, e.path(), path)) return err;
        continue;
      }
    } else {
      size_t pos = 0;
      if (git_index_find(&pos, idx, path.c_str()) == 0) continue;
    }
    // For a directory without tracked entries this removes the whole subtree at once; for a link
    // it removes only the link.
    std::filesystem::remove_all(e.path(), ec);
    if (ec) return common::New(fmt::format("could not remove {}: {}", e.path().string(), ec.message()));
  }
  return nullptr;
}
}  // namespace

Error Repository::CleanUntracked() {
  if (Error err = RequireWorkTree()) return err;
  Index idx;
  int rc = git_repository_index(idx.out(), repo_.get());
  if (rc < 0) return LastError(rc);
  // libgit2 returns null here for a bare repository, which RequireWorkTree has already turned
  // away.
  const char* wd = git_repository_workdir(repo_.get());
  return CleanDir(idx.get(), wd, "");
}

}  // namespace vyx::platform::git
