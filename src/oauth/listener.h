// The loopback HTTP listener that receives the browser's redirect at the end of the login.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "common/base/errors.h"

namespace vyx::oauth {

// The decoded query of one request: every key with each of its values, the values of one key in
// the order they came.
using QueryValues = std::multimap<std::string, std::string>;

// The first value of `key`, or "" when the query has none.
std::string FirstValue(const QueryValues& q, std::string_view key);

class Listener {
 public:
  virtual ~Listener() = default;
  // Waits, without a time-out, for the query of the first request, or for a serving error. Stop,
  // from any thread, ends the wait with an error.
  virtual Result<QueryValues> Listen() = 0;
  // Starts serving on 127.0.0.1 with a port chosen by the system and returns the port.
  virtual Result<int> Start() = 0;
  // Closes the server and waits for its threads; safe to call more than once and from any thread.
  virtual void Stop() = 0;
  // The number of requests whose answer is waiting, right now, for Listen to take their query.
  virtual int WaitingRequests() = 0;
};

// The listener: every request, whatever its method or path, gets the "Login Successful" page. The
// first request's query is handed to Listen; that request's answer waits until Listen has taken it.
// Requests that come after Listen took a query, or after Stop, get the page at once.
std::unique_ptr<Listener> NewListener();

}  // namespace vyx::oauth
