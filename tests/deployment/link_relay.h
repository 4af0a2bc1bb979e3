// A building's uplink in a test: a TCP relay that carries every connection
// made to its address on to a target address, byte for byte, until it is cut.
// Cutting closes the carried connections at once (both ends see them closed,
// as after a lost line) and refuses new ones until the link is restored on
// the same address. A connection whose target refuses is closed at once.
//
//   LinkRelay uplink(platformPort);   // listening on 127.0.0.1:uplink.port()
//   uplink.cut();                     // ... later
//   uplink.restore();
//
// The listening socket may come from elsewhere, for instance from a network
// namespace of its own, while the targets are reached from the relay's.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace deployment {

struct Endpoint {
  std::string host = "127.0.0.1";
  int port = 0;  // 0 for listening: any free port
};

class LinkRelay {
 public:
  using SocketFactory = std::function<int()>;  // a new TCP socket, close-on-exec

  explicit LinkRelay(int targetPort);
  LinkRelay(Endpoint target, Endpoint listenAt, SocketFactory listenerSocket);
  ~LinkRelay();
  LinkRelay(const LinkRelay&) = delete;
  LinkRelay& operator=(const LinkRelay&) = delete;

  int port() const { return listenAt_.port; }
  // Connections it carries now.
  size_t connections();
  void cut();
  void restore();

 private:
  void listen();
  void run();
  void wake();
  void closeAll();

  Endpoint target_;
  Endpoint listenAt_;
  SocketFactory listenerSocket_;
  int wakeRead_ = -1;
  int wakeWrite_ = -1;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;  // guards the sockets below against cut() and restore()
  int listener_ = -1;
  unsigned generation_ = 0;                 // changes whenever cut() or restore() changes the sockets
  std::vector<std::pair<int, int>> links_;  // (accepted, to the target)
  std::thread thread_;
};

}  // namespace deployment
