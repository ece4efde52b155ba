/*
 * Runs an HTTP or HTTPS server on a loopback port and records each request before answering it.
 * The thread started by Start accepts connections; the serve callback turns a request into a
 * RecordedRequest, dispatch picks the reply, and the callback sends it, after a delay if the reply
 * has one. mu_ guards the record, the replies and the stop flag, and cv_ wakes both tests waiting
 * for requests and replies being delayed. Replies can be registered before or after Start, but URL
 * has a usable port only after it.
 */
#include "fakes/recording_server.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>
#include <strings.h>

namespace vyx::fakes {

// HTTP header names ignore case, hence strcasecmp. The first match wins, and "" may mean absent or
// empty; HasHeader tells the two apart.
std::string RecordedRequest::Header(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
  }
  return "";
}

bool RecordedRequest::HasHeader(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (strcasecmp(k.c_str(), name.c_str()) == 0) return true;
  }
  return false;
}

namespace {

std::string bioText(BIO* b) {
  char* data = nullptr;
  // data points into the BIO's own buffer, so the text has to be copied before the caller frees
  // the BIO.
  long n = BIO_get_mem_data(b, &data);
  return std::string(data, static_cast<size_t>(n));
}

}  // namespace

TlsIdentity MakeSelfSignedLoopbackIdentity() {
  TlsIdentity id;
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* x = X509_new();
  if (key == nullptr || x == nullptr) {
    ADD_FAILURE() << "cannot make a key";
    return id;
  }
  // The version field counts from zero: 2 means X.509 v3, which the extensions below require.
  X509_set_version(x, 2);
  unsigned char serial[8];
  RAND_bytes(serial, sizeof serial);
  // With the top bit clear the serial fits its 8 bytes; DER would put a zero byte before a first
  // byte such as 0xff, which here becomes 0x7f.
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(x));
  BN_free(bn);
  // Valid from an hour ago, so a slightly slow clock does not reject the certificate as not yet
  // valid, until a day from now.
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), 24 * 3600);
  X509_set_pubkey(x, key);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1,
                             -1, 0);
  // Issuer equals subject, as a self-signed certificate requires.
  X509_set_issuer_name(x, name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
  // Clients that connect by address look for it among the alternative names, so the CN alone is
  // not enough. CA:TRUE and keyCertSign let a client given this certificate as its trust root
  // accept it as its own issuer.
  const std::pair<int, const char*> exts[] = {
      {NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost"},
      {NID_basic_constraints, "critical,CA:TRUE"},
      {NID_key_usage, "critical,digitalSignature,keyCertSign"},
  };
  for (const auto& [nid, value] : exts) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    X509_add_ext(x, ext, -1);
    X509_EXTENSION_free(ext);
  }
  // The signature covers all the fields and extensions set above, so this must remain the last
  // change to the certificate.
  X509_sign(x, key, EVP_sha256());

  BIO* cb = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(cb, x);
  id.cert_pem = bioText(cb);
  BIO_free(cb);
  BIO* kb = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(kb, key, nullptr, nullptr, 0, nullptr, nullptr);
  id.key_pem = bioText(kb);
  BIO_free(kb);
  X509_free(x);
  EVP_PKEY_free(key);
  return id;
}

RecordingServer::RecordingServer() : server_(std::make_unique<httplib::Server>()) {}

RecordingServer::RecordingServer(const TlsIdentity& tls) : tls_(true) {
  BIO* cb = BIO_new_mem_buf(tls.cert_pem.data(), static_cast<int>(tls.cert_pem.size()));
  BIO* kb = BIO_new_mem_buf(tls.key_pem.data(), static_cast<int>(tls.key_pem.size()));
  X509* cert = PEM_read_bio_X509(cb, nullptr, nullptr, nullptr);
  EVP_PKEY* key = PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr);
  BIO_free(cb);
  BIO_free(kb);
  if (cert == nullptr || key == nullptr) ADD_FAILURE() << "bad TLS identity";
  // The TLS context takes its own references to both objects, so the local ones are released right
  // after.
  server_ = std::make_unique<httplib::SSLServer>(cert, key);
  X509_free(cert);
  EVP_PKEY_free(key);
}

RecordingServer::~RecordingServer() { Stop(); }

void RecordingServer::Handle(const std::string& method, const std::string& path, Handler h) {
  std::lock_guard lk(mu_);
  handlers_[{method, path}] = std::move(h);
}

void RecordingServer::Enqueue(const std::string& method, const std::string& path, Reply r) {
  std::lock_guard lk(mu_);
  queues_[{method, path}].push_back(std::move(r));
}

void RecordingServer::SetDefault(Handler h) {
  std::lock_guard lk(mu_);
  default_ = std::move(h);
}

// Queued replies come first, then a handler, then the default, then an empty 404. With two replies
// queued and a handler set for one path, requests one and two get the queue and the third gets the
// handler.
Reply RecordingServer::dispatch(const RecordedRequest& req) {
  Handler h;
  {
    std::lock_guard lk(mu_);
    requests_.push_back(req);
    // The exact method is tried before "*", but both queues are searched before any handler, so a
    // reply queued under "*" beats a handler for the exact method.
    for (const std::string& m : {req.method, std::string("*")}) {
      auto q = queues_.find({m, req.path});
      if (q != queues_.end() && !q->second.empty()) {
        Reply r = std::move(q->second.front());
        q->second.pop_front();
        cv_.notify_all();
        return r;
      }
    }
    for (const std::string& m : {req.method, std::string("*")}) {
      auto it = handlers_.find({m, req.path});
      if (it != handlers_.end()) {
        // Copied here and called after mu_ is released, so a slow handler does not block other
        // requests and may itself use methods such as Requests.
        h = it->second;
        break;
      }
    }
    if (!h) h = default_;
  }
  cv_.notify_all();
  if (!h) return Reply{404, "", "text/plain"};
  return h(req);
}

int RecordingServer::Start() {
  auto serve = [this](const httplib::Request& in, httplib::Response& out) {
    RecordedRequest req;
    req.method = in.method;
    req.path = in.path;
    auto q = in.target.find('?');
    // The query is kept undecoded, so tests can check the client's encoding: "/a?x=%3D" records
    // "x=%3D".
    if (q != std::string::npos) req.query = in.target.substr(q + 1);
    for (const auto& [k, v] : in.headers) {
      // httplib adds these entries itself; the client did not send them.
      if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT") continue;
      req.headers.emplace_back(k, v);
    }
    req.body = in.body;
    Reply r = dispatch(req);
    if (r.delay.count() > 0) {
      std::unique_lock lk(mu_);
      // Waiting on cv_ instead of sleeping lets Stop cut a long delay short. Wake-ups for new
      // requests find stopping_ false and go on waiting.
      cv_.wait_for(lk, r.delay, [this] { return stopping_; });
    }
    out.status = r.status;
    for (const auto& [k, v] : r.headers) out.set_header(k, v);
    out.set_content(r.body, r.content_type.c_str());
  };
  const std::string any = ".*";
  server_->Get(any, serve);
  server_->Post(any, serve);
  server_->Put(any, serve);
  server_->Patch(any, serve);
  server_->Delete(any, serve);
  server_->Options(any, serve);
  server_->set_payload_max_length(size_t(1) << 30);
  port_ = server_->bind_to_any_port("127.0.0.1");
  // On failure no thread is started and the port is 0; Stop can still be called.
  if (port_ <= 0) {
    ADD_FAILURE() << "cannot listen on 127.0.0.1";
    port_ = 0;
    return 0;
  }
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // Stop before the accept loop runs would not reach it; wait until it does.
  for (int i = 0; i < 5000 && !server_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return port_;
}

void RecordingServer::Stop() {
  {
    std::lock_guard lk(mu_);
    // Set before the server is stopped, because the join below waits for replies in progress,
    // including delayed ones. A second call finds nothing left to join, so the destructor may
    // follow an explicit Stop.
    stopping_ = true;
  }
  cv_.notify_all();
  if (server_) server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string RecordingServer::URL() const {
  return fmt::format("{}://127.0.0.1:{}", tls_ ? "https" : "http", port_);
}

std::vector<RecordedRequest> RecordingServer::Requests() const {
  std::lock_guard lk(mu_);
  return requests_;
}

size_t RecordingServer::RequestCount() const {
  std::lock_guard lk(mu_);
  return requests_.size();
}

// Counts from the last ClearRequests and returns at once if n are already recorded. Recording
// comes before the answer, so true does not mean that the client has its reply yet.
bool RecordingServer::WaitForRequests(size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lk(mu_);
  return cv_.wait_for(lk, timeout, [&] { return requests_.size() >= n; });
}

void RecordingServer::ClearRequests() {
  std::lock_guard lk(mu_);
  // Only the record is emptied; handlers and queued replies stay.
  requests_.clear();
}

}  // namespace vyx::fakes
