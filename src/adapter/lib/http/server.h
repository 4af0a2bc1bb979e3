// A small HTTP/1.1 server on the event loop, for the metrics endpoint and the
// building page: GET only, one handler per exact path, Server-Sent Events
// streams, keep-alive. Everything a client can make it hold is bounded: the
// request head (8 KiB), the time a connection may sit idle or stall a write,
// the open connections, the live stream clients and each one's backlog. Its
// sockets are never read or written with a blocking call.
//
// Used on its loop's thread only; destroy it there, or once the loop has
// stopped.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "adapter/lib/http/event_stream.h"
#include "adapter/lib/http/listen_address.h"
#include "adapter/lib/http/request_head.h"
#include "adapter/lib/http/response.h"
#include "adapter/lib/runtime/task.h"
#include "adapter/lib/system/utils/error.h"

namespace adapter::http {

struct ServerLimits {
  size_t maxHeadBytes = 8192;
  // A connection must send a whole request head within this time of being
  // opened or of its last response, and a write must progress within it.
  runtime::Clock::duration idleTimeout = std::chrono::seconds(5);
  // Connections beyond this many are closed as soon as they are accepted.
  size_t maxConnections = 64;
  EventStream::Limits stream;
};

using Handler = std::function<Response(const RequestHead&)>;

class Server {
 public:
  Server(runtime::Executor loop, ServerLimits limits = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  void handle(std::string path, Handler handler);
  // A stream at `path`; `greeting` gives each new client's first events.
  EventStream& stream(std::string path, std::function<std::string()> greeting);

  // Binds and starts accepting; port 0 picks a free port (see port()).
  Error listen(const ListenAddress& address);
  uint16_t port() const;
  // Stops accepting and closes every connection.
  void close();

  size_t connections() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace adapter::http
