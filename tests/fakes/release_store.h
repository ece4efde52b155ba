// A loopback release store: "/vyx/cli/v1/latest.json" and "/vyx/cli/v1/<version>/<asset>", whose
// answers a test chooses. Every executable is served under this build's asset name and under the
// Windows target's name "cli-vyx-windows-amd64.exe".
//
//   fakes::ReleaseStore store;
//   store.SetLatest("2099.01.01");
//   store.AddRelease("2099.01.01", elf_bytes);
//   store.Start();
//   ... point the tool at store.SettingURL() ...
#pragma once

#include <string>
#include <vector>

#include "fakes/recording_server.h"

namespace vyx::fakes {

class ReleaseStore {
 public:
  ReleaseStore();
  explicit ReleaseStore(const TlsIdentity& tls);

  // The manifest answers {"latest":"<version>"}.
  void SetLatest(const std::string& version);
  // The manifest answers with `reply` as it is (an error page, a slow answer, ...).
  void SetManifestReply(Reply reply);
  // The executable of `version`, with status 200.
  void AddRelease(const std::string& version, std::string body);
  // The answer for the executable of `version` as it is.
  void SetReleaseReply(const std::string& version, Reply reply);

  int Start() { return server_.Start(); }
  void Stop() { server_.Stop(); }
  // The value of the tool's release-store setting for this store: "<server>/vyx".
  std::string SettingURL() const { return server_.URL() + "/vyx"; }
  // The store's base address: "<server>/vyx/cli/v1".
  std::string BaseURL() const { return server_.URL() + "/vyx/cli/v1"; }
  // The paths asked for, in order.
  std::vector<std::string> RequestedPaths() const;
  RecordingServer& server() { return server_; }

  // This build's asset name and the Windows target's.
  static std::string AssetName();
  static constexpr const char* kWindowsAssetName = "cli-vyx-windows-amd64.exe";

 private:
  void Init();
  RecordingServer server_;
};

}  // namespace vyx::fakes
