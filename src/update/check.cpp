/*
 * Fetches the store's manifest, takes the latest version text from it and parses that as a
 * calendar version, which HasUpdate compares with the running one. The first step that fails ends
 * the lookup with its error.
 */
#include "update/check.h"

#include "update/check_time.h"
#include "update/update.h"

namespace vyx::update {

Result<version::Version> GetLatestVersion(const Store& store) {
  const std::string url = ManifestURL(store);
  auto resp = store.fetcher->Get(url);
  if (!resp) return common::Errorf("update check request: {}", resp.error());
  // The status is not looked at: an error page fails as a body that is no manifest.
  auto latest = LatestFromManifest(resp->body, url);
  if (!latest) return latest.error();
  return version::ParseCalVer(*latest);
}

Result<UpdateCheck> HasUpdate(const version::Version& running, const std::string& path, Files& fs, const Store& store,
                              std::ostream& err) {
  auto latest = GetLatestVersion(store);
  // Done before the lookup's error is returned below, so that a failed check is recorded too.
  if (!path.empty()) {
    if (Error werr = WriteTimeToFile(path, Clock::now(), fs)) {
      err << "failed writing last update check time: " << " " << common::TextOf(werr) << "\n";
      err.flush();
    }
  }
  if (!latest) return common::Errorf("get latest version: {}", latest.error());
  return UpdateCheck{running.ShouldUpdate(*latest), *latest};
}

}  // namespace vyx::update
