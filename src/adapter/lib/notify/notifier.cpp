/*
 * Sends notify-protocol datagrams. FromEnvironment reads NOTIFY_SOCKET, and the constructor opens
 * one non-blocking datagram socket that lasts as long as the Notifier. send() builds the target
 * address on each call. WatchdogPeriodFromEnvironment reads WATCHDOG_USEC and WATCHDOG_PID through
 * the same two helpers.
 */
#include "adapter/lib/notify/notifier.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace adapter::notify {
namespace {

const char* Setting(const char* name) {
  const char* value = std::getenv(name);
  // An unset variable and an empty one both count as absent.
  return value != nullptr && *value != '\0' ? value : nullptr;
}

std::optional<unsigned long long> Number(const char* text) {
  if (text == nullptr) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(text, &end, 10);
  // Only a whole decimal string that fits counts: "12x" and out-of-range values give none.
  if (errno != 0 || end == text || *end != '\0') return std::nullopt;
  return value;
}

}  // namespace

std::optional<Notifier> Notifier::FromEnvironment() {
  const char* address = Setting("NOTIFY_SOCKET");
  if (address == nullptr) return std::nullopt;
  return Notifier(address);
}

Notifier::Notifier(std::string address)
    : address_(std::move(address)), fd_(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)) {}

Notifier::~Notifier() {
  if (fd_ >= 0) ::close(fd_);
}

// The moved-from object is left with fd -1, so its destructor closes nothing and only this object
// owns the socket.
Notifier::Notifier(Notifier&& other) noexcept : address_(std::move(other.address_)), fd_(other.fd_) { other.fd_ = -1; }

bool Notifier::send(std::string_view state) const {
  sockaddr_un target{};
  target.sun_family = AF_UNIX;
  // A socket that failed to open, or an address too long for sun_path, fails every send.
  if (fd_ < 0 || address_.size() >= sizeof target.sun_path) return false;
  std::memcpy(target.sun_path, address_.data(), address_.size());
  // An abstract name has no terminating zero: its length is the address's.
  if (target.sun_path[0] == '@') target.sun_path[0] = '\0';
  // The length counts only the address's bytes: "@x" gives the offset of sun_path plus 2, with no
  // trailing zero.
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address_.size());
  // A partial send counts as failure.
  return ::sendto(fd_, state.data(), state.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&target), length) ==
         static_cast<ssize_t>(state.size());
}

std::optional<std::chrono::microseconds> WatchdogPeriodFromEnvironment() {
  const auto period = Number(Setting("WATCHDOG_USEC"));
  if (!period || *period == 0) return std::nullopt;
  if (const char* pid = Setting("WATCHDOG_PID")) {
    // A WATCHDOG_PID that is another process's, or not a number, turns the watchdog off for this
    // one.
    if (Number(pid) != static_cast<unsigned long long>(::getpid())) return std::nullopt;
  }
  return std::chrono::microseconds(*period);
}

}  // namespace adapter::notify
