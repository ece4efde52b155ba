#include "commands/dev/watch.h"

#include <dirent.h>
#include <errno.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "common/base/quote.h"
#include "pkg/metadata/entrypoint/loader.h"
#include "platform/fs/fs.h"

namespace vyx::commands::dev {

using common::Quote;
using platform::fswatch::Event;
using platform::fswatch::Op;

namespace entrypoint = pkg::metadata::entrypoint;

// ----- watchers -----

WatcherAndError createWatcherWithExclusions(const std::string& root, const std::vector<std::string>& exclusions) {
  auto w = Watcher::New({.queue_size = kWatcherQueue, .exclude = exclusions});
  if (!w) return {nullptr, common::Errorf("error creating file watcher: {}", w.error())};
  if (Error err = (*w)->AddTree(root)) {
    (*w)->Close();
    return {*w, err};
  }
  return {*w, nullptr};
}

Result<std::shared_ptr<Watcher>> createSupergraphWatcher(const std::vector<std::string>& dirs) {
  auto w = Watcher::New({.queue_size = kWatcherQueue, .exclude = {"node_modules"}});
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

using HashFiles = std::vector<std::pair<std::string, std::string>>;

// Walks `dir` (relative path `rel`) in byte order of names, depth first, adding every kept file.
Error walkContext(ExecutionContext& ec, const std::string& dir, const std::string& rel, const IgnoreMatcher& ignored,
                  HashFiles& out) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return common::Errorf("error opening file {}: {}", dir, std::strerror(errno));
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(std::move(n));
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    std::string full = dir + "/" + name;
    std::string relpath = rel.empty() ? name : rel + "/" + name;
    struct stat st {};
    if (::lstat(full.c_str(), &st) != 0) return common::Errorf("error opening file {}: {}", full, std::strerror(errno));
    if (S_ISDIR(st.st_mode)) {
      // Directories are walked even when the ignore file leaves them out: an exception may put a
      // file below them back.
      if (Error err = walkContext(ec, full, relpath, ignored, out)) return err;
      continue;
    }
    if (ignored(relpath)) continue;
    if (S_ISREG(st.st_mode)) {
      auto content = platform::fs::ReadFile(full);
      if (!content) return common::Errorf("error opening file {}: {}", full, content.error());
      out.emplace_back(relpath, std::move(*content));
    } else if (S_ISLNK(st.st_mode)) {
      std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 256) + 1, '\0');
      ssize_t n = ::readlink(full.c_str(), target.data(), target.size());
      if (n < 0) return common::Errorf("error opening file {}: {}", full, std::strerror(errno));
      target.resize(static_cast<size_t>(n));
      out.emplace_back(relpath, "symlink:" + target);
    } else {
      ec.Logger.Debug().Str("path", full).Msg("not a regular file, left out of the build context hash");
    }
  }
  return nullptr;
}

}  // namespace

Result<std::string> makeTarWithoutHeader(const std::string& build_context, ExecutionContext& ec,
                                         const Services& services) {
  auto ignored = buildIgnoreHandler(build_context, services);
  if (!ignored) return ignored.error();
  HashFiles files;
  if (Error err = walkContext(ec, build_context, "", *ignored, files)) {
    return common::Errorf("unable to retrieve files in build directory: {}", err);
  }
  auto archive = services.ArchiveForHash(files);
  if (!archive) return common::Errorf("unable to create tarball: {}", archive.error());
  return std::move(*archive);
}

std::string md5Hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), digest, &len, EVP_md5(), nullptr);
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; i++) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

// ----- loops -----

bool isMetadataFile(const std::string& path) { return path.size() >= 4 && path.ends_with(".zqm"); }

void debouncedLoop(ExecutionContext& ec, Watcher& watcher, const char* error_message,
                   const std::function<bool(const Event&)>& relevant, platform::debounce::Debouncer& debouncer) {
  while (auto item = watcher.Next()) {
    if (item->err) {
      ec.Logger.Error().Err(item->err).Msg(error_message);
      if (item->IsOverflow()) debouncer.Trigger();
      continue;
    }
    if (!item->event || item->event->Has(Op::Chmod)) continue;
    if (!relevant(*item->event)) continue;
    debouncer.Trigger();
  }
}

void startTask(const std::shared_ptr<DevRun>& run, std::function<void()> body) {
  std::thread([run, body = std::move(body)] { panicRecoverer(*run->mailbox, body); }).detach();
}

namespace {

// One mutex per subgraph for link refreshes; never destroyed while tasks may use it.
std::mutex& subgraphLock(const std::string& subgraph) {
  static std::mutex mu;
  static auto* locks = new std::map<std::string, std::unique_ptr<std::mutex>>;
  std::lock_guard lock(mu);
  auto& m = (*locks)[subgraph];
  if (!m) m = std::make_unique<std::mutex>();
  return *m;
}

}  // namespace

Error updateLinkSerialised(DevRun& run, const std::string& link, const std::string& subgraph,
                           const std::shared_ptr<const BuildResult>& build) {
  std::lock_guard lock(subgraphLock(subgraph));
  return run.services.UpdateLink(*run.ec, link, subgraph, build);
}

void rebuildSupergraph(const std::shared_ptr<DevRun>& run) {
  ExecutionContext& ec = *run->ec;
  ec.Logger.Info().Msg("Changes detected in .zqm files.");
  auto manifest = entrypoint::RefreshSourceMappedSupergraphManifest(ec);
  if (!manifest) {
    ec.Logger.Error().Err(manifest.error()).Msg("error refreshing metadata");
    return;
  }
  auto metadata = entrypoint::RefreshSourceMappedSubgraphMetadata(ec);
  if (!metadata) {
    ec.Logger.Error().Err(metadata.error()).Msg("error refreshing metadata");
    return;
  }
  ManifestRefTable replacements;
  {
    std::lock_guard lock(run->state->mu);
    replacements = ReplacementsOf(run->state->connectors);
  }
  auto build = run->services.CreateSupergraphBuild(ec, buildDescription(), replacements);
  if (!build) {
    ec.Logger.Error().Err(build.error()).Msg("SupergraphBuild error");
    run->services.SendWatchEvent(ec, "", std::map<std::string, nlohmann::json>{{"error", common::TextOf(build.error())}});
    return;
  }
  run->services.SendWatchEvent(ec, build->BuildVersion, std::nullopt);
  if (build->Render) build->Render();
}

void supergraphLoop(const std::shared_ptr<DevRun>& run, Watcher& watcher) {
  platform::debounce::Debouncer debouncer(run->timing.Debounce, [run] {
    panicRecoverer(*run->mailbox, [&] { rebuildSupergraph(run); });
  });
  debouncedLoop(*run->ec, watcher, "Error occurred while watching for SupergraphBuild changes",
                [](const Event& e) { return isMetadataFile(e.Name); }, debouncer);
}

namespace {

// The state of one cloud connector's loop; its rebuilds never overlap.
struct CloudTask {
  std::shared_ptr<DevRun> run;
  ConnectorID id;
  ConnectorDetails details;
  ManifestPtr manifest_at_start;
  std::string last_hash;
};

void rebuildCloudConnector(CloudTask& t) {
  ExecutionContext& ec = *t.run->ec;
  const auto& subgraph = t.id.subgraphName;
  const auto& link = t.id.connectorLinkName;
  auto archive = makeTarWithoutHeader(t.details.cmDetails.ConnectorBuildContextPath, ec, t.run->services);
  if (!archive) {
    ec.Logger.Error().Err(archive.error()).Msgf("unable to validate context update for connector {} of subgraph {}",
                                                Quote(t.details.cmDetails.ConnectorManifest.Definition.Val.Name.Val),
                                                Quote(subgraph));
    return;
  }
  std::string hash = md5Hex(*archive);
  if (hash == t.last_hash) {
    ec.Logger.Debug().Msg("duplicate hash for new build. skipping..");
    return;
  }
  ec.Logger.Info().Msgf(
      "Change detected in build context for ConnectorManifest {} in Subgraph {}. Rebuilding ConnectorManifest...",
      Quote(link), Quote(subgraph));
  auto built = t.run->services.CloudBuild(ec, link, subgraph, t.manifest_at_start, t.details.cmDetails);
  if (!built) {
    ec.Logger.Error().Err(built.error()).Msgf("build failed for connector {} in Subgraph {}", Quote(link),
                                              Quote(subgraph));
    return;
  }
  t.details.buildResult = std::make_shared<const BuildResult>(std::move(*built));
  {
    std::lock_guard lock(t.run->state->mu);
    t.run->state->connectors[t.id] = t.details;
  }
  if (Error err = t.run->services.PrintBuild(ec, *t.details.buildResult)) {
    ec.Logger.Error().Err(err).Msgf("unable to print cloud build output for connector {} in Subgraph {}", Quote(link),
                                    Quote(subgraph));
    return;
  }
  if (Error err = updateLinkSerialised(*t.run, link, subgraph, t.details.buildResult)) {
    ec.Logger.Error().Err(err).Msgf("update DataConnectorLink failed for connector {} in Subgraph {}", Quote(link),
                                    Quote(subgraph));
    return;
  }
  t.last_hash = hash;
  // The count stays raised through the pause, so the loop takes no event meanwhile.
  ec.Context->WaitFor(t.run->timing.CloudRebuildPause);
}

}  // namespace

void watchCloudConnector(const std::shared_ptr<DevRun>& run, ConnectorID id, ConnectorDetails details,
                         ManifestPtr manifest_at_start) {
  auto watcher = details.fileWatcher;
  if (!watcher) return;
  auto task = std::make_shared<CloudTask>(CloudTask{run, std::move(id), std::move(details), std::move(manifest_at_start), ""});
  platform::debounce::Debouncer debouncer(run->timing.Debounce, [task] {
    panicRecoverer(*task->run->mailbox, [&] { rebuildCloudConnector(*task); });
  });
  debouncedLoop(*run->ec, *watcher, "Unable to watch for changes", [](const Event&) { return true; }, debouncer);
}

void pollEndpointConnector(const std::shared_ptr<DevRun>& run, ConnectorID id, ConnectorDetails details) {
  ExecutionContext& ec = *run->ec;
  auto ctx = ec.Context;
  do {
    if (Error err = updateLinkSerialised(*run, id.connectorLinkName, id.subgraphName, details.buildResult)) {
      ec.Logger.Error().Err(err).Msgf("updating DataConnectorLink failed for connector {} in Subgraph {}",
                                      Quote(id.connectorLinkName), Quote(id.subgraphName));
    }
  } while (!ctx->WaitFor(run->timing.EndpointPoll));
}

void watchConnectorManifest(const std::shared_ptr<DevRun>& run, ConnectorID id, ConnectorDetails details,
                            ManifestPtr manifest_at_start) {
  Error err =
      run->services.WatchConnectorManifest(*run->ec, id.connectorLinkName, id.subgraphName, details, manifest_at_start);
  if (err) run->mailbox->PutError(devError{err, std::nullopt});
}

}  // namespace vyx::commands::dev
