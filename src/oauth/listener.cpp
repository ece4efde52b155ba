#include "oauth/listener.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "oauth/pkce.h"
#include "oauth/success_page.h"

namespace vyx::oauth {

std::string FirstValue(const QueryValues& q, std::string_view key) {
  // Values of one key keep their arrival order in the multimap, so the lower bound is the first.
  auto it = q.lower_bound(std::string(key));
  if (it == q.end() || it->first != key) return "";
  return it->second;
}

namespace {

// The hand-over between request handlers and Listen is an unbuffered queue built from one slot:
// a handler puts its query in the free slot and waits until Listen takes it; once Listen has taken
// one query (or the listener is stopped) the phase is done and nobody waits any more.
class RedirectListener final : public Listener {
 public:
  RedirectListener() = default;
  ~RedirectListener() override { Stop(); }
  RedirectListener(const RedirectListener&) = delete;
  RedirectListener& operator=(const RedirectListener&) = delete;

  Result<QueryValues> Listen() override {
    std::unique_lock lk(mu_);
    if (phase_ == Phase::kDone) return common::New("the login listener is stopped");
    phase_ = Phase::kListening;
    cv_.wait(lk, [&] { return slot_.has_value() || serve_err_ != nullptr || phase_ == Phase::kDone; });
    if (slot_) {
      QueryValues values = std::move(*slot_);
      slot_.reset();
      taken_ = offered_;
      phase_ = Phase::kDone;
      cv_.notify_all();
      return values;
    }
    if (serve_err_) {
      phase_ = Phase::kDone;
      cv_.notify_all();
      return serve_err_;
    }
    return common::New("the login listener is stopped");
  }

  Result<int> Start() override {
    std::lock_guard stop_lk(stop_mu_);
    if (thread_.joinable() || stopped_) return common::New("the login listener was already started");
    // One request per connection, so that no idle keep-alive connection holds Stop up.
    server_.set_keep_alive_max_count(1);
    server_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      Handle(req, res);
      return httplib::Server::HandlerResponse::Handled;
    });
    int port = server_.bind_to_any_port("127.0.0.1");
    if (port <= 0) return common::New("unable to listen on 127.0.0.1");
    thread_ = std::thread([this] { Serve(); });
    // The server only honours stop() once its loop runs; wait for that so Stop can never miss it.
    while (!server_.is_running() && !finished_.load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return port;
  }

  int WaitingRequests() override {
    std::lock_guard lk(mu_);
    return waiting_;
  }

  void Stop() override {
    std::lock_guard stop_lk(stop_mu_);
    {
      std::lock_guard lk(mu_);
      stopped_ = true;
      phase_ = Phase::kDone;
      cv_.notify_all();
    }
    if (thread_.joinable()) {
      if (!finished_.load()) server_.stop();
      thread_.join();
    }
  }

 private:
  enum class Phase { kOpen, kListening, kDone };

  void Serve() {
    bool ok = server_.listen_after_bind();
    finished_.store(true);
    if (ok) return;
    std::lock_guard lk(mu_);
    if (phase_ != Phase::kDone && !stopped_) {
      serve_err_ = common::New("the login listener stopped accepting connections");
      cv_.notify_all();
    }
  }

  void Handle(const httplib::Request& req, httplib::Response& res) {
    {
      std::unique_lock lk(mu_);
      cv_.wait(lk, [&] { return phase_ == Phase::kDone || !slot_.has_value(); });
      if (phase_ != Phase::kDone) {
        auto q = req.target.find('?');
        slot_ = q == std::string::npos ? QueryValues() : ParseQuery(std::string_view(req.target).substr(q + 1));
        uint64_t mine = ++offered_;
        cv_.notify_all();
        while (phase_ != Phase::kDone && taken_ < mine) {
          ++waiting_;
          cv_.wait(lk);
          --waiting_;
        }
        // Stopped before Listen took it: the slot still holds this request's query; withdraw it.
        if (taken_ < mine) slot_.reset();
        cv_.notify_all();
      }
    }
    res.status = 200;
    res.set_content(std::string(SuccessPage()), "text/html");
  }

  std::mutex mu_;
  std::condition_variable cv_;
  Phase phase_ = Phase::kOpen;
  std::optional<QueryValues> slot_;
  uint64_t offered_ = 0;
  uint64_t taken_ = 0;
  int waiting_ = 0;  // handlers blocked until Listen takes their query
  common::Error serve_err_;
  bool stopped_ = false;

  std::mutex stop_mu_;  // serialises Start and Stop, so a second Stop returns only once all is joined
  httplib::Server server_;
  std::thread thread_;
  std::atomic<bool> finished_{false};
};

}  // namespace

std::unique_ptr<Listener> NewListener() { return std::make_unique<RedirectListener>(); }

}  // namespace vyx::oauth
