// The service manager's end of the notify protocol, for tests: a datagram
// socket of the test's own that records what the program under test sends.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace testing_support {

struct Notification {
  std::string text;
  std::chrono::steady_clock::time_point arrivedAt;
};

class NotifySocket {
 public:
  // A socket at a fresh path in the temporary folder, or with `abstract`, a
  // fresh abstract name.
  explicit NotifySocket(bool abstract = false);
  ~NotifySocket();
  NotifySocket(const NotifySocket&) = delete;
  NotifySocket& operator=(const NotifySocket&) = delete;

  // As NOTIFY_SOCKET names it ('@' for an abstract name).
  const std::string& address() const { return address_; }
  // The next datagram, or nothing after `timeout`.
  std::optional<Notification> receive(std::chrono::milliseconds timeout);
  // The next datagram that holds `part`; the others on the way are dropped.
  std::optional<Notification> receiveContaining(const std::string& part, std::chrono::milliseconds timeout);

 private:
  std::string address_;
  std::string path_;  // empty for an abstract name
  int fd_ = -1;
};

}  // namespace testing_support
