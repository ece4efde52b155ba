// The control-plane GraphQL client over HTTP: one request per operation to a fixed endpoint, sent
// through one of the tool's HTTP clients (which adds its own headers: the token, the tool's name
// and version).
#pragma once

#include <memory>
#include <string>

#include "gql/client.h"
#include "platform/http/http.h"

namespace vyx::gql {

// A client that sends each operation's envelope as compact JSON with "Content-Type:
// application/json", using `method`, to `endpoint` (taken as given), through `http`. The request
// is bound to the run context: cancelling it or passing its deadline ends the request. A 200
// answer is decoded (see DecodeAnswer); any other status gives "returned error <status line>:
// <body>". No retry, no cache, no logging.
std::shared_ptr<Client> NewClient(std::string endpoint, std::string method, platform::http::Client http);

}  // namespace vyx::gql
