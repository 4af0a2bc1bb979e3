// The service manager's notify protocol: one datagram per state change to the
// socket named by NOTIFY_SOCKET ("READY=1", "WATCHDOG=1", "STATUS=..."). The
// few lines of the datagram are written here; without NOTIFY_SOCKET nothing
// is sent.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace adapter::notify {

inline constexpr const char* kReady = "READY=1";
inline constexpr const char* kWatchdog = "WATCHDOG=1";
inline constexpr const char* kStatusPrefix = "STATUS=";

class Notifier {
 public:
  // For the socket named by NOTIFY_SOCKET: a path, or an abstract name
  // starting with '@'. None when it is unset or empty.
  static std::optional<Notifier> FromEnvironment();
  // For `address` (as NOTIFY_SOCKET would name it).
  explicit Notifier(std::string address);
  ~Notifier();
  Notifier(Notifier&& other) noexcept;
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;
  Notifier& operator=(Notifier&&) = delete;

  // One datagram, never waiting; false when it was not sent.
  bool send(std::string_view state) const;

 private:
  std::string address_;
  int fd_ = -1;
};

// The watchdog's period from WATCHDOG_USEC, when it is set for this process
// (WATCHDOG_PID unset or ours).
std::optional<std::chrono::microseconds> WatchdogPeriodFromEnvironment();

}  // namespace adapter::notify
