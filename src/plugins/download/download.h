// Turns the archive address of one plugin platform into files in a directory: the archive is read
// whole into memory while it is hashed, refused unless its SHA-256 digest is the expected one,
// classified by content sniffing of its first 512 bytes and unpacked: a zip archive, a
// gzip-compressed tar archive, or a single executable stored as one file. Entry names that could
// leave the target directory are refused, and permission bits from an archive are masked to 0777.
// Nothing is written before the whole archive has been read and its digest has matched. The target
// directory lies in a staging directory (the plugin manager's temporary root), and everything is
// written through its writer: each directory and file a final step, nothing once the process is
// ending (platform/fs/staging_writer.h).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "common/base/errors.h"
#include "platform/fs/staging_writer.h"

namespace vyx::plugins::download {

// A readable stream of archive bytes; closed when destroyed.
class Stream {
 public:
  virtual ~Stream() = default;
  // Reads up to `n` bytes into `buf`: the count read, 0 at the end.
  virtual Result<size_t> Read(char* buf, size_t n) = 0;
};

class Fetcher {
 public:
  virtual ~Fetcher() = default;
  virtual Result<std::unique_ptr<Stream>> Get(const std::string& address) = 0;
};

// Fetches the address with an HTTP(S) GET: proxies from the environment, redirects followed, no
// time-out; the status code is not looked at (a wrong body fails the digest check).
class HTTPFetcher final : public Fetcher {
 public:
  Result<std::unique_ptr<Stream>> Get(const std::string& address) override;
};

// Opens the local file it was made with, whatever address it is given.
std::unique_ptr<Fetcher> NewFileFetcher(const std::string& path);

class Verifier {
 public:
  virtual ~Verifier() = default;
  virtual void Write(std::string_view data) = 0;
  virtual Error Verify() = 0;
};

// A SHA-256 verifier for the digest given as hexadecimal text.
std::unique_ptr<Verifier> NewSha256Verifier(const std::string& hexDigest);

class Downloader {
 public:
  Downloader(std::unique_ptr<Verifier> v, std::unique_ptr<Fetcher> f) : verifier_(std::move(v)), fetcher_(std::move(f)) {}
  // Downloads `address`, verifies it and unpacks it into `targetDir` through `files`, the writer of
  // the staging directory it lies in; a single file is named after the address's last element
  // (the text after its last "/" or "\").
  Error Get(const std::string& address, const std::string& targetDir, const platform::fs::StagingWriter& files);

 private:
  std::unique_ptr<Verifier> verifier_;
  std::unique_ptr<Fetcher> fetcher_;
};

// Steps, exposed for tests.
Result<std::string> download(const std::string& address, Fetcher& f, Verifier& v);
Error extractArchive(const platform::fs::StagingWriter& files, const std::string& targetDir, const std::string& fileName,
                     std::string_view data);
Error suspiciousPath(const std::string& name);

}  // namespace vyx::plugins::download
