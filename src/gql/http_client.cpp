/*
 * Turns a GraphQL request into one HTTP exchange: the endpoint and method fixed at construction
 * are combined with each request's body and context, and the answer becomes either an error or a
 * decoded Response.
 */
#include "gql/http_client.h"

namespace vyx::gql {
namespace {

class HTTPClient final : public Client {
 public:
  HTTPClient(std::string endpoint, std::string method, platform::http::Client http)
      : endpoint_(std::move(endpoint)), method_(std::move(method)), http_(std::move(http)) {}

  Error MakeRequest(const Ctx& ctx, const Request& req, Response& resp) override {
    platform::http::Request hr;
    hr.method = method_;
    hr.url = endpoint_;
    hr.headers.Set("Content-Type", "application/json");
    hr.body = req.Body();
    hr.ctx = ctx;
    auto answer = http_.Do(std::move(hr));
    // On a transport error or a status other than 200, even another 2xx, resp is left untouched,
    // because only DecodeAnswer receives it.
    if (!answer.ok()) return answer.error();
    if (answer->status != 200) return StatusError(answer->status_line, answer->body);
    return DecodeAnswer(answer->body, resp);
  }

 private:
  const std::string endpoint_;
  const std::string method_;
  const platform::http::Client http_;
};

}  // namespace

std::shared_ptr<Client> NewClient(std::string endpoint, std::string method, platform::http::Client http) {
  return std::make_shared<HTTPClient>(std::move(endpoint), std::move(method), std::move(http));
}

}  // namespace vyx::gql
