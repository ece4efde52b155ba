/*
 * Computes digests through an OpenSSL context that each Hasher owns behind a void pointer, which
 * keeps OpenSSL out of the header. The constructor starts the digest, Write feeds it, and Sum
 * finishes it and starts the next one. A moved-from Hasher has no context and must not be written
 * to or summed until another is assigned to it.
 */
#include "platform/hash/hash.h"

#include <openssl/evp.h>

#include <new>
#include <utility>

namespace vyx::platform::hash {

namespace {

const EVP_MD* method_of(Algorithm a) { return a == Algorithm::Md5 ? EVP_md5() : EVP_sha256(); }

EVP_MD_CTX* ctx_of(void* p) { return static_cast<EVP_MD_CTX*>(p); }

void check(int rc) {
  if (rc != 1) throw std::bad_alloc();
}

}  // namespace

Hasher::Hasher(Algorithm algorithm) : algorithm_(algorithm) {
  ctx_ = EVP_MD_CTX_new();
  if (ctx_ == nullptr) throw std::bad_alloc();
  start();
}

Hasher::Hasher(Hasher&& o) noexcept
    : algorithm_(o.algorithm_), ctx_(std::exchange(o.ctx_, nullptr)), written_(std::exchange(o.written_, 0)) {}

Hasher& Hasher::operator=(Hasher&& o) noexcept {
  if (this != &o) {
    // Freeing null is allowed, so a moved-from target works. Without the self test, this would
    // free the context about to be kept.
    EVP_MD_CTX_free(ctx_of(ctx_));
    algorithm_ = o.algorithm_;
    ctx_ = std::exchange(o.ctx_, nullptr);
    written_ = std::exchange(o.written_, 0);
  }
  return *this;
}

Hasher::~Hasher() { EVP_MD_CTX_free(ctx_of(ctx_)); }

void Hasher::start() {
  check(EVP_DigestInit_ex(ctx_of(ctx_), method_of(algorithm_), nullptr));
  written_ = 0;
}

void Hasher::Write(std::string_view data) {
  if (data.empty()) return;
  check(EVP_DigestUpdate(ctx_of(ctx_), data.data(), data.size()));
  written_ += data.size();
}

std::string Hasher::Sum() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  check(EVP_DigestFinal_ex(ctx_of(ctx_), digest, &n));
  // A finished context takes no more data until it is initialised again.
  start();
  return std::string(reinterpret_cast<const char*>(digest), n);
}

std::string Sha256(std::string_view data) {
  Hasher h(Algorithm::Sha256);
  h.Write(data);
  return h.Sum();
}

std::string Md5(std::string_view data) {
  Hasher h(Algorithm::Md5);
  h.Write(data);
  return h.Sum();
}

}  // namespace vyx::platform::hash
