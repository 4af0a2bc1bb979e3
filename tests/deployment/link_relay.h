// A building's uplink in a test: a TCP relay on 127.0.0.1 that carries every
// connection made to its port on to a target port, byte for byte, until it is
// cut. Cutting closes the carried connections at once (both ends see them
// closed, as after a lost line) and refuses new ones until the link is
// restored on the same port.
//
//   LinkRelay uplink(platformPort);   // listening on uplink.port()
//   uplink.cut();                     // ... later
//   uplink.restore();
#pragma once

#include <atomic>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace deployment {

class LinkRelay {
 public:
  explicit LinkRelay(int targetPort);
  ~LinkRelay();
  LinkRelay(const LinkRelay&) = delete;
  LinkRelay& operator=(const LinkRelay&) = delete;

  int port() const { return port_; }
  void cut();
  void restore();

 private:
  void listen();
  void run();
  void wake();
  void closeAll();

  int targetPort_;
  int port_ = 0;
  int wakeRead_ = -1;
  int wakeWrite_ = -1;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;  // guards the sockets below against cut() and restore()
  int listener_ = -1;
  unsigned generation_ = 0;  // changes whenever cut() or restore() changes the sockets
  std::vector<std::pair<int, int>> links_;  // (accepted, to the target)
  std::thread thread_;
};

}  // namespace deployment
