// A small HTTP/1.1 server on the event loop, for the metrics endpoint and the
// building page: GET only, one handler per exact path, Server-Sent Events
// streams, keep-alive. Everything a client can make it hold is bounded: the
// request head (8 KiB), the time a connection may sit idle, stall a write or
// take a response, the open connections (whose places go to newcomers rather
// than to connections that send or read nothing), the live stream clients
// and each one's backlog. Only requests that name this server in their Host
// field (an address, "localhost" or the listen address's name) are served.
// Its sockets are never read or written with a blocking call.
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

constexpr size_t kMaxHeadBytes = 8192;
// A connection must send a whole request head within this time of being
// opened or of its last response, and a write must progress within it.
constexpr auto kIdleTimeout = std::chrono::seconds(5);
// A response must be taken whole within this time, however it trickles
// (a scraper's own time-out is 10 s by default).
constexpr auto kResponseTime = std::chrono::seconds(30);
// Connections open at once. When they are all open, the one that has been
// longest in an unfinished head, or longest not reading its stream, is closed
// for a new one; when none is, the new one is closed.
constexpr size_t kMaxConnections = 64;
// Descriptors the server leaves to the rest of the process (the broker
// connection and its reconnection, the log) below the open-file limit.
constexpr size_t kDescriptorsKept = 16;
// Out of descriptors, accepting waits this long, or until a connection closes.
constexpr auto kDescriptorsPause = std::chrono::seconds(1);

using Handler = std::function<Response(const RequestHead&)>;
using AsyncHandler = std::function<runtime::Task<Response>(RequestHead)>;
// Where the server's warn lines go.
using WarnLine = std::function<void(const std::string&)>;

class Server {
 public:
  // `warn` empty: the process log, at warn.
  explicit Server(runtime::Executor loop, WarnLine warn = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  void handle(std::string path, Handler handler);
  // For a response that waits (a page rendered in turns of the loop).
  void handleAsync(std::string path, AsyncHandler handler);
  // A stream at `path`; `greeting` gives each new client's first events.
  EventStream& stream(std::string path, Greeting greeting);

  // Binds and starts accepting; port 0 picks a free port (see port()).
  Error listen(const ListenAddress& address);
  uint16_t port() const;
  // Stops accepting and closes every connection.
  void close();

  size_t connections() const;
  // kMaxConnections, or fewer when the open-file limit leaves less room.
  size_t connectionLimit() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace adapter::http
