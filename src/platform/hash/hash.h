// Message digests (SHA-256 and MD5) on OpenSSL, fed a piece at a time or over one text. Every
// digest the tool computes goes through here: downloads checked against a manifest, login code
// challenges, development mode's content hash.
//
//   hash::Hasher h(hash::Algorithm::Sha256);
//   h.Write(piece); ...
//   std::string hex = common::HexEncode(h.Sum());
//
// The digest operations of OpenSSL fail only when memory runs out; that surfaces as std::bad_alloc,
// as it does for every other allocation.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vyx::platform::hash {

enum class Algorithm {
  Sha256,  // 32-byte digests
  Md5,     // 16-byte digests; for content identity only, never for security
};

// A running digest.
class Hasher {
 public:
  explicit Hasher(Algorithm algorithm);
  Hasher(Hasher&& o) noexcept;
  Hasher& operator=(Hasher&& o) noexcept;
  Hasher(const Hasher&) = delete;
  Hasher& operator=(const Hasher&) = delete;
  ~Hasher();

  // Adds bytes to the digest.
  void Write(std::string_view data);
  // The digest of everything written, as raw bytes. The hasher starts again empty afterwards.
  std::string Sum();
  // Bytes written since the start (or the last Sum).
  size_t Written() const { return written_; }

 private:
  void start();

  Algorithm algorithm_;
  void* ctx_ = nullptr;  // EVP_MD_CTX
  size_t written_ = 0;
};

// One-shot digests of `data`, as raw bytes.
std::string Sha256(std::string_view data);
std::string Md5(std::string_view data);

}  // namespace vyx::platform::hash
