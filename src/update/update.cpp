#include "update/update.h"

#include <fmt/format.h>

#include <memory>

#include "common/interror/interror.h"
#include "platform/fs/fs.h"

namespace vyx::update {
namespace {

using common::interror::E;
using common::interror::Kind;

constexpr auto kCheckInterval = std::chrono::hours(2);

// Writes the asset into its file as it arrives (the file is made with the first piece) and keeps
// what it needs to check the download afterwards.
class AssetWriter {
 public:
  AssetWriter(std::string path, Files& fs) : path_(std::move(path)), fs_(fs) {}

  Error Data(std::string_view piece) {
    if (!sink_) {
      auto sink = fs_.Create(path_, 0755);
      if (!sink) return failed(common::Errorf("creating new binary file: {}", sink.error()));
      sink_ = std::move(*sink);
    }
    if (head_.size() < kExeMagic.size()) head_.append(piece.substr(0, kExeMagic.size() - head_.size()));
    received_ += piece.size();
    if (Error err = sink_->Write(piece)) return failed(common::Errorf("saving downloaded file: {}", err));
    return nullptr;
  }

  // After an answer that is no release: the body is not kept.
  void Discard() {
    if (!sink_) return;
    (void)sink_->Close();
    sink_.reset();
    (void)fs_.Remove(path_);
  }

  // Closes the file and checks what arrived against the announced length and the executable format.
  // A refused file is removed: it must not stay behind as an executable.
  Error Finish(std::optional<uint64_t> length) {
    if (received_ == 0) return common::New("the release asset is empty");
    Error closed = sink_->Close();
    sink_.reset();
    if (closed) return common::Errorf("saving downloaded file: {}", closed);
    Error refused;
    if (length && received_ != *length) {
      refused = common::New(
          fmt::format("saving downloaded file: incomplete download: {} of {} bytes", received_, *length));
    } else if (head_ != kExeMagic) {
      refused = common::New(fmt::format("the release asset is not a {} executable", kAssetOS));
    }
    if (refused) (void)fs_.Remove(path_);
    return refused;
  }

  // The writer's own error, when it stopped the transfer.
  const Error& own_error() const { return own_; }

 private:
  Error failed(Error err) {
    own_ = err;
    return err;
  }

  std::string path_;
  Files& fs_;
  std::unique_ptr<FileSink> sink_;
  uint64_t received_ = 0;
  std::string head_;
  Error own_;
};

}  // namespace

std::optional<Clock::time_point> GetTimeFromFileIfExists(const std::string& path, Files& fs) {
  auto content = fs.ReadFile(path);
  if (!content) return std::nullopt;
  return ParseCheckTime(*content);
}

bool ShouldRunCheck(const std::string& path, Files& fs, Clock::time_point now) {
  auto last = GetTimeFromFileIfExists(path, fs);
  if (!last) return true;
  return now - *last >= kCheckInterval;
}

Error WriteTimeToFile(const std::string& path, Clock::time_point t, Files& fs) {
  if (Error err = fs.ReplaceFile(path, FormatCheckTime(t), 0644)) {
    return E("update.writeTimeToFile", common::Errorf("failed writing current time to file: {}", err));
  }
  return nullptr;
}

Error DownloadAsset(const std::string& url, const std::string& name, const std::string& dir, Files& fs,
                    Fetcher& fetcher) {
  AssetWriter writer(platform::fs::Join(dir, name), fs);
  auto resp = fetcher.Stream(url, [&](std::string_view piece) { return writer.Data(piece); });
  if (writer.own_error()) return writer.own_error();
  if (!resp) {
    return E("update.downloadAsset", Kind::Network, common::Errorf("downloading asset: {}", resp.error()));
  }
  if (resp->status != 200) {
    writer.Discard();
    return common::New("could not find the release asset");
  }
  return writer.Finish(resp->length);
}

Error HideFile(const std::string& /*path*/) {
  // Only Windows keeps a running executable locked, and only there is the old file hidden.
  return nullptr;
}

Error ApplyUpdate(std::string_view target, Files& fs, const Store& store, const Result<std::string>& exe_path) {
  constexpr const char* kOp = "update.ApplyUpdate";
  if (!exe_path) return E(kOp, common::Errorf("find executable: {}", exe_path.error()));
  const std::string& exe = *exe_path;
  const auto slash = exe.find_last_of('/');
  const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : exe.substr(0, slash));
  const std::string base = slash == std::string::npos ? exe : exe.substr(slash + 1);
  const std::string new_name = "." + base + ".new";
  const std::string new_path = platform::fs::Join(dir, new_name);
  const std::string old_path = platform::fs::Join(dir, "." + base + ".old");

  if (Error err = DownloadAsset(BuildAssetURL(store, target), new_name, dir, fs, *store.fetcher)) {
    return E(kOp, common::Errorf("download asset: {}", err));
  }
  (void)fs.Remove(old_path);  // a leftover of an earlier update; it may well not exist
  if (Error err = fs.Rename(exe, old_path)) return E(kOp, common::Errorf("rename exe to old: {}", err));
  if (Error err = fs.Rename(new_path, exe)) {
    if (Error back = fs.Rename(old_path, exe)) {
      return E(kOp, common::Errorf("rename old to exe: inconsistent state, re-install cli: {}", back));
    }
    return E(kOp, common::Errorf("rename new to exe: {}", err));
  }
  if (fs.Remove(old_path)) (void)HideFile(old_path);
  return nullptr;
}

}  // namespace vyx::update
