/*
 * Turns file changes into rebuilds. Watcher events pass through debouncedLoop to a debouncer,
 * whose callback either reloads the project and builds the supergraph, or hashes a connector's
 * build context and rebuilds that connector when the digest has changed. A rebuilt connector goes
 * back into the shared map under its lock, and the next supergraph build takes its URL table from
 * there. Debouncer callbacks and started tasks run under panicRecoverer, so a crash reaches the
 * mailbox, while an ordinary rebuild failure is logged and the loop goes on.
 */
#include "commands/dev/watch.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "common/base/hex.h"
#include "common/base/quote.h"
#include "pkg/metadata/entrypoint/loader.h"
#include "platform/fs/fs.h"
#include "platform/fs/path_error.h"
#include "platform/fs/walk.h"
#include "platform/hash/hash.h"

namespace vyx::commands::dev {

using common::Quote;
using platform::fswatch::Event;
using platform::fswatch::Op;


// ----- watchers -----

WatcherAndError createWatcherWithExclusions(const std::string& root, const std::vector<std::string>& exclusions) {
  auto w = Watcher::New({.queue_size = kWatcherQueue, .exclude = exclusions});
  if (!w) return {nullptr, common::Errorf("error creating file watcher: {}", w.error())};
  if (Error err = (*w)->AddTree(root)) {
    (*w)->Close();
    // A failed walk still hands back the closed watcher, so callers must test the error and not
    // the pointer.
    return {*w, err};
  }
  return {*w, nullptr};
}

Result<std::shared_ptr<Watcher>> createSupergraphWatcher(const std::vector<std::string>& dirs) {
  auto w = Watcher::New({.queue_size = kWatcherQueue, .exclude = kUnwatchedDirs});
  if (!w) return common::Errorf("error creating file watcher: {}", w.error());
  for (const auto& dir : dirs) {
    if (Error err = (*w)->AddTree(dir)) {
      (*w)->Close();
      return common::Errorf("error creating file watcher: {}", err);
    }
  }
  return *w;
}

void closeWatchers(State& state) {
  // The copied shared pointers keep the watchers alive once the lock is released, even if a
  // rebuild replaces a map entry meanwhile.
  std::vector<std::shared_ptr<Watcher>> watchers;
  {
    std::lock_guard lock(state.mu);
    for (const auto& [id, details] : state.connectors) {
      if (details.fileWatcher) watchers.push_back(details.fileWatcher);
    }
  }
  // Closing waits for each watcher's reader thread: done outside the lock.
  for (auto& w : watchers) w->Close();
}

// ----- content hash -----

Result<IgnoreMatcher> buildIgnoreHandler(const std::string& build_context, const Services& services) {
  std::vector<std::string> patterns;
  std::string path = platform::fs::Join(build_context, ".buildignore");
  struct stat st {};
  // Only a missing file means "no patterns". Any other stat failure goes on to ReadFile, so an
  // ignore file that cannot be read ends in an error instead of a hash over unfiltered files.
  if (::stat(path.c_str(), &st) == 0 || errno != ENOENT) {
    auto text = platform::fs::ReadFile(path);
    if (!text) return common::Errorf("error reading buildignore: {}", text.error());
    auto read = services.ReadIgnorePatterns(*text);
    if (!read) return common::Errorf("error reading .buildignore: {}", read.error());
    patterns = std::move(*read);
  }
  auto matcher = services.NewIgnoreMatcher(patterns);
  if (!matcher) return common::Errorf("unable to create pattern matcher: {}", matcher.error());
  return *matcher;
}

namespace {

namespace pfs = platform::fs;

// Appends the regular file open at `fd` to the archive under `rel`, a piece at a time.
Error hash_file(int fd, const std::string& path, const std::string& rel, pkg::tarutil::StreamWriter& w,
               std::vector<char>& buf) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return pfs::MakePathError("stat", path, errno);
  if (Error err = w.Begin(rel, nullptr, st.st_size)) return err;
  // Reads exactly the size announced to Begin, so bytes appended after fstat are not taken. A 600
  // KiB file with the 256 KiB buffer takes reads of 256, 256 and 88 KiB when each read is full; a
  // short read just means more rounds.
  for (int64_t left = st.st_size; left > 0;) {
    ssize_t n = ::read(fd, buf.data(), static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(buf.size()))));
    if (n < 0) {
      if (errno == EINTR) continue;
      return pfs::MakePathError("read", path, errno);
    }
    // End of file while bytes are still owed: the entry was begun with the larger size and can no
    // longer be filled, so the whole hash fails.
    if (n == 0) return common::New("file shrank while it was read");
    if (Error err = w.Write(std::string_view(buf.data(), static_cast<size_t>(n)))) return err;
    left -= n;
  }
  return nullptr;
}

}  // namespace

Error makeTarWithoutHeader(const std::string& build_context, const common::Logger& log, const Services& services,
                           platform::archive::Sink sink) {
  auto ignored = buildIgnoreHandler(build_context, services);
  if (!ignored) return ignored.error();
  auto w = services.OpenHashArchive(std::move(sink));
  if (!w) return common::Errorf("unable to create tarball: {}", w.error());
  // One buffer serves every file of the walk, which keeps hash_file from allocating for each one.
  std::vector<char> buf(256 * 1024);
  Error err = pfs::Walk(build_context, [&](const pfs::WalkEntry& e, Error err) -> Error {
    if (err) return common::Errorf("error opening file {}: {}", e.path, err);
    // Directories, even those the ignore file leaves out, are walked: an exception may put a file
    // below them back.
    if (e.type == pfs::EntryType::Directory) return nullptr;
    // The build context itself is a file here, so there is no relative path to archive it under.
    if (e.rel.empty()) return common::Errorf("error opening file {}: not a directory", e.path);
    // Matching comes before the link and type checks, so an ignored link that leads outside or
    // nowhere does not fail the hash.
    if ((*ignored)(e.rel)) return nullptr;
    std::string open_path = e.path;
    // O_NOFOLLOW makes the open fail if a path that the walk saw as a regular file has since
    // become a symbolic link.
    int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW;  // non-blocking: a FIFO put in place never hangs
    if (e.type == pfs::EntryType::Symlink) {
      if (common::Is(e.link_err, pfs::ErrLinkOutsideRoot)) {
        return common::Errorf("error opening file {}: symbolic link leads outside the build context", e.path);
      }
      if (e.link_err) return common::Errorf("error opening file {}: {}", e.path, e.link_err);
      // The target is what gets opened, but the archive entry and the messages keep the link's own
      // path.
      open_path = e.target;
      flags &= ~O_NOFOLLOW;
    } else if (e.type != pfs::EntryType::Regular) {
      log.Debug().Str("path", e.path).Msg("not a regular file, left out of the build context hash");
      return nullptr;
    }
    int fd = ::open(open_path.c_str(), flags);
    if (fd < 0) return common::Errorf("error opening file {}: {}", e.path, pfs::MakePathError("open", e.path, errno));
    struct stat st {};
    Error failed;
    // The type is checked again on the open descriptor, because a link may name a pipe or device
    // and a path may have changed since the walk. If this fstat fails, hash_file runs its own and
    // reports the error.
    if (::fstat(fd, &st) == 0 && !S_ISREG(st.st_mode)) {
      log.Debug().Str("path", e.path).Msg("not a regular file, left out of the build context hash");
    } else {
      // The error is held rather than returned so that the descriptor is closed on this path too.
      failed = hash_file(fd, e.path, e.rel, **w, buf);
    }
    ::close(fd);
    if (failed) return common::Errorf("error opening file {}: {}", e.path, failed);
    return nullptr;
  });
  if (err) return common::Errorf("unable to retrieve files in build directory: {}", err);
  if (Error closed = (*w)->Close()) return common::Errorf("unable to create tarball: {}", closed);
  return nullptr;
}

Result<std::string> contextHash(const std::string& build_context, const common::Logger& log, const Services& services) {
  platform::hash::Hasher md5(platform::hash::Algorithm::Md5);
  // Archive pieces go straight into the digest and are not stored. Since relative paths are part
  // of the archive, renaming a file changes the hash even when its content stays the same. On an
  // error the partial digest is thrown away.
  Error err = makeTarWithoutHeader(build_context, log, services, [&md5](std::string_view piece) -> Error {
    md5.Write(piece);
    return nullptr;
  });
  if (err) return err;
  return common::HexEncode(md5.Sum());
}

// ----- loops -----

bool isMetadataFile(const std::string& path) { return path.size() >= 4 && path.ends_with(".zqm"); }

void debouncedLoop(const common::Logger& log, Watcher& watcher, const char* error_message,
                   const std::function<bool(const Event&)>& relevant, platform::debounce::Debouncer& debouncer) {
  while (auto item = watcher.Next()) {
    if (item->err) {
      log.Error().Err(item->err).Msg(error_message);
      if (item->IsOverflow()) debouncer.Trigger();
      continue;
    }
    // An item may carry neither an error nor an event, so the pointer is tested before it is used.
    if (!item->event || item->event->Has(Op::Chmod)) continue;
    if (!relevant(*item->event)) continue;
    debouncer.Trigger();
  }
}

void startTask(const std::shared_ptr<DevRun>& run, std::function<void()> body) {
  // Nothing joins this thread, so `body` must own or share whatever it uses. The captured `run`
  // keeps the mailbox alive for panicRecoverer.
  std::thread([run, body = std::move(body)] { panicRecoverer(*run->mailbox, body); }).detach();
}

namespace {

// One mutex per subgraph for link refreshes; never destroyed while tasks may use it.
std::mutex& subgraph_lock(const std::string& subgraph) {
  static std::mutex mu;
  static auto* locks = new std::map<std::string, std::unique_ptr<std::mutex>>;
  std::lock_guard lock(mu);
  // The table's mutex covers only this lookup. Each subgraph mutex sits in its own allocation and
  // is not removed, so the returned reference stays valid after the table is unlocked and while
  // other subgraphs are added.
  auto& m = (*locks)[subgraph];
  if (!m) m = std::make_unique<std::mutex>();
  return *m;
}

}  // namespace

Error updateLinkSerialised(DevRun& run, const std::string& link, const std::string& subgraph,
                           const std::shared_ptr<const BuildResult>& build) {
  // Held for the whole refresh: two connectors of one subgraph take turns, while a connector of
  // another subgraph goes ahead.
  std::lock_guard lock(subgraph_lock(subgraph));
  return run.services.UpdateLink(link, subgraph, build);
}

void rebuildSupergraph(const std::shared_ptr<DevRun>& run) {
  const common::Logger& log = *run->Log;
  log.Info().Msg("Changes detected in .zqm files.");
  // Both refreshes must succeed before a build is created. A failure in either is logged and ends
  // this attempt without a watch event; the next relevant change tries again.
  auto manifest = run->Project->RefreshSupergraphManifest();
  if (!manifest) {
    log.Error().Err(manifest.error()).Msg("error refreshing metadata");
    return;
  }
  auto metadata = run->Project->RefreshSubgraphMetadata();
  if (!metadata) {
    log.Error().Err(metadata.error()).Msg("error refreshing metadata");
    return;
  }
  ManifestRefTable replacements;
  {
    std::lock_guard lock(run->state->mu);
    // The table is copied under the lock so that the slow build runs without it. A connector that
    // finishes after this point is picked up by the next supergraph build.
    replacements = ReplacementsOf(run->state->connectors);
  }
  auto build = run->services.CreateSupergraphBuild(buildDescription(), replacements);
  if (!build) {
    log.Error().Err(build.error()).Msg("SupergraphBuild error");
    // A failed build has no version, so the event carries an empty one and the error text as its
    // payload.
    run->services.SendWatchEvent("", std::map<std::string, nlohmann::json>{{"error", common::TextOf(build.error())}});
    return;
  }
  run->services.SendWatchEvent(build->BuildVersion, std::nullopt);
  if (build->Render) build->Render();
}

void supergraphLoop(const std::shared_ptr<DevRun>& run, Watcher& watcher) {
  platform::debounce::Debouncer debouncer(run->timing.Debounce, [run] {
    panicRecoverer(*run->mailbox, [&] { rebuildSupergraph(run); });
  });
  debouncedLoop(*run->Log, watcher, "Error occurred while watching for SupergraphBuild changes",
                [](const Event& e) { return isMetadataFile(e.Name); }, debouncer);
}

namespace {

// The state of one cloud connector's loop; its rebuilds never overlap.
struct CloudTask {
  std::shared_ptr<DevRun> run;
  ConnectorID id;
  ConnectorDetails details;
  // Digest of the build context whose rebuild last went through to the end, link refresh included.
  std::string last_hash;
};

void rebuildCloudConnector(CloudTask& t) {
  const common::Logger& log = *t.run->Log;
  const auto& subgraph = t.id.subgraphName;
  const auto& link = t.id.connectorLinkName;
  auto hashed = contextHash(t.details.cmDetails.ConnectorBuildContextPath, log, t.run->services);
  if (!hashed) {
    log.Error().Err(hashed.error()).Msgf("unable to validate context update for connector {} of subgraph {}",
                                                Quote(t.details.cmDetails.ConnectorManifest.Definition.Val.Name.Val),
                                                Quote(subgraph));
    return;
  }
  // Taken before the build starts, so a file edited during the build gives a different digest at
  // the next event and is not missed.
  std::string hash = std::move(*hashed);
  if (hash == t.last_hash) {
    log.Debug().Msg("duplicate hash for new build. skipping..");
    return;
  }
  log.Info().Msgf(
      "Change detected in build context for ConnectorManifest {} in Subgraph {}. Rebuilding ConnectorManifest...",
      Quote(link), Quote(subgraph));
  auto built = t.run->services.CloudBuild(subgraph, t.details.cmDetails);
  if (!built) {
    log.Error().Err(built.error()).Msgf("build failed for connector {} in Subgraph {}", Quote(link),
                                              Quote(subgraph));
    return;
  }
  t.details.buildResult = std::make_shared<const BuildResult>(std::move(*built));
  {
    std::lock_guard lock(t.run->state->mu);
    // Replaces the whole entry, watcher included, so closeWatchers still finds it. This happens
    // before printing and the link refresh, so supergraph builds can use the new URL even if one
    // of those fails. Readers holding the old result keep it, since a new object is stored.
    t.run->state->connectors[t.id] = t.details;
  }
  if (Error err = t.run->services.PrintBuild(*t.details.buildResult)) {
    log.Error().Err(err).Msgf("unable to print cloud build output for connector {} in Subgraph {}", Quote(link),
                                    Quote(subgraph));
    return;
  }
  if (Error err = updateLinkSerialised(*t.run, link, subgraph, t.details.buildResult)) {
    log.Error().Err(err).Msgf("update DataConnectorLink failed for connector {} in Subgraph {}", Quote(link),
                                    Quote(subgraph));
    return;
  }
  // Set only after every step has worked. Say the last digest was A and the content now hashes to
  // B: if the build fails, A stays and the next event tries B again; if all succeeds, later events
  // with content B are skipped.
  t.last_hash = hash;
  // The count stays raised through the pause, so the loop takes no event meanwhile.
  t.run->Context->WaitFor(t.run->timing.CloudRebuildPause);
}

}  // namespace

void watchCloudConnector(const std::shared_ptr<DevRun>& run, ConnectorID id, ConnectorDetails details) {
  // Taken before `details` is moved into the task below.
  auto watcher = details.fileWatcher;
  if (!watcher) return;
  // Shared with the debouncer's callback, so the digest and the latest build result carry over
  // from one rebuild to the next.
  auto task = std::make_shared<CloudTask>(CloudTask{run, std::move(id), std::move(details), ""});
  platform::debounce::Debouncer debouncer(run->timing.Debounce, [task] {
    panicRecoverer(*task->run->mailbox, [&] { rebuildCloudConnector(*task); });
  });
  // Every path counts here, ignored ones too. A change to a file listed in ".buildignore" still
  // triggers the callback, but the digest comes out the same and the rebuild is skipped.
  debouncedLoop(*run->Log, *watcher, "Unable to watch for changes", [](const Event&) { return true; }, debouncer);
}

void pollEndpointConnector(const std::shared_ptr<DevRun>& run, ConnectorID id, ConnectorDetails details) {
  const common::Logger& log = *run->Log;
  auto ctx = run->Context;
  do {
    // A failure is only logged, and the next round tries again with the same build result that was
    // passed in at the start.
    if (Error err = updateLinkSerialised(*run, id.connectorLinkName, id.subgraphName, details.buildResult)) {
      log.Error().Err(err).Msgf("updating DataConnectorLink failed for connector {} in Subgraph {}",
                                      Quote(id.connectorLinkName), Quote(id.subgraphName));
    }
  } while (!ctx->WaitFor(run->timing.EndpointPoll));
}

void watchConnectorManifest(const std::shared_ptr<DevRun>& run, ConnectorID id, ConnectorDetails details,
                            ManifestPtr manifest_at_start) {
  Error err =
      run->services.WatchConnectorManifest(id.connectorLinkName, id.subgraphName, details, manifest_at_start);
  // Unlike the rebuild loops, which log their failures, this one goes to the mailbox and ends the
  // run. A null error puts nothing there.
  if (err) run->mailbox->PutError(devError{err, std::nullopt});
}

}  // namespace vyx::commands::dev
