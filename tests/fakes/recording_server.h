// A generic loopback HTTP(S) server for tests: it records every request (method, path, query,
// headers, body) and answers from per-route queues of canned replies, per-route handlers or a
// default handler, in that order. Listens on 127.0.0.1 on a port chosen by the system.
//
//   fakes::RecordingServer srv;
//   srv.Handle("POST", "/v1/graphql", [](const fakes::RecordedRequest& r) { return fakes::Reply{200, "{}"}; });
//   srv.Start();
//   ... use srv.URL() ...
//   auto reqs = srv.Requests();
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}

namespace vyx::fakes {

struct RecordedRequest {
  std::string method;
  std::string path;   // without the query
  std::string query;  // the raw query after '?', empty when none
  std::vector<std::pair<std::string, std::string>> headers;  // as received
  std::string body;

  // The first value of a header (name compared without regard to case); empty when absent.
  std::string Header(const std::string& name) const;
  bool HasHeader(const std::string& name) const;
};

struct Reply {
  Reply() = default;
  Reply(int status, std::string body, std::string content_type = "application/json")
      : status(status), body(std::move(body)), content_type(std::move(content_type)) {}
  // This reply, answered after `d`.
  Reply After(std::chrono::milliseconds d) && {
    delay = d;
    return std::move(*this);
  }

  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  // Wait this long before answering (cut short when the server stops).
  std::chrono::milliseconds delay{0};
};

using Handler = std::function<Reply(const RecordedRequest&)>;

// TLS material for an HTTPS server, as PEM texts.
struct TlsIdentity {
  std::string cert_pem;
  std::string key_pem;
};

// A self-signed certificate for IP 127.0.0.1 and DNS localhost, made fresh with OpenSSL.
TlsIdentity MakeSelfSignedLoopbackIdentity();

class RecordingServer {
 public:
  RecordingServer();
  // An HTTPS server with the given certificate and key.
  explicit RecordingServer(const TlsIdentity& tls);
  ~RecordingServer();
  RecordingServer(const RecordingServer&) = delete;
  RecordingServer& operator=(const RecordingServer&) = delete;

  // Answers requests with this method ("*" for any) and exact path with `h`.
  void Handle(const std::string& method, const std::string& path, Handler h);
  // Queues a reply for the next request with this method and path; queued replies go first.
  void Enqueue(const std::string& method, const std::string& path, Reply r);
  // Answers everything else (the default answers 404 with an empty body).
  void SetDefault(Handler h);

  // Starts listening; returns the port. Fails the test (and returns 0) when it cannot.
  int Start();
  // Stops listening and waits for the server's threads; pending delays are cut short. Idempotent.
  void Stop();

  int port() const { return port_; }
  // "http://127.0.0.1:PORT" (or https).
  std::string URL() const;

  std::vector<RecordedRequest> Requests() const;
  size_t RequestCount() const;
  // Waits until at least `n` requests were recorded; false on time-out.
  bool WaitForRequests(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  void ClearRequests();

 private:
  Reply dispatch(const RecordedRequest& req);

  std::unique_ptr<httplib::Server> server_;
  bool tls_ = false;
  int port_ = 0;
  std::thread thread_;

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool stopping_ = false;
  std::vector<RecordedRequest> requests_;
  std::map<std::pair<std::string, std::string>, Handler> handlers_;
  std::map<std::pair<std::string, std::string>, std::deque<Reply>> queues_;
  Handler default_;
};

}  // namespace vyx::fakes
