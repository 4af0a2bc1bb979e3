/*
 * Binds a Unix datagram socket that the program under test can be pointed at, either at a fresh
 * file in the temporary directory or at an abstract name, and keeps the text form of that address
 * for NOTIFY_SOCKET. receive() waits once, up to its timeout, for a single datagram and stamps it
 * with its steady-clock arrival time. receiveContaining() calls receive() repeatedly against one
 * shared deadline and drops datagrams that lack the wanted text. The destructor closes the
 * descriptor and removes the file for the path form, since an abstract name leaves nothing on
 * disk.
 */
#include "support/notify_socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace testing_support {

NotifySocket::NotifySocket(bool abstract) : fd_(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
  // The process id separates concurrent test processes, and this counter separates sockets within
  // one process, so no two live sockets share a name.
  static std::atomic<int> made{0};
  const std::string name = "iot-notify-" + std::to_string(::getpid()) + "-" + std::to_string(made++);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  socklen_t length = 0;
  if (abstract) {
    address_ = "@" + name;
    // sun_path[0] stays zero from the value-initialised address, which marks the name as abstract;
    // the name follows it with no terminator.
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    // The length must end exactly at the name, because every byte inside it counts as part of an
    // abstract name.
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  } else {
    path_ = (std::filesystem::temp_directory_path() / name).string();
    address_ = path_;
    // The last byte of sun_path is never written here, so it stays zero and the path is always
    // terminated.
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    length = sizeof address;
  }
  // A failed socket() also lands here, so both failures report errno in one message.
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    throw std::runtime_error("cannot bind the notify socket " + address_ + ": " + std::strerror(errno));
  }
}

NotifySocket::~NotifySocket() {
  ::close(fd_);
  if (!path_.empty()) ::unlink(path_.c_str());
}

std::optional<Notification> NotifySocket::receive(std::chrono::milliseconds timeout) {
  pollfd readable{fd_, POLLIN, 0};
  // poll() returns 0 on timeout and -1 on error; both give an empty result.
  if (::poll(&readable, 1, static_cast<int>(timeout.count())) != 1) return std::nullopt;
  // On a datagram socket, a message longer than this buffer is cut to 4096 bytes and the rest is
  // lost.
  char datagram[4096];
  const ssize_t n = ::recv(fd_, datagram, sizeof datagram, 0);
  if (n < 0) return std::nullopt;
  return Notification{std::string(datagram, static_cast<size_t>(n)), std::chrono::steady_clock::now()};
}

std::optional<Notification> NotifySocket::receiveContaining(const std::string& part,
                                                            std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The remaining time is recomputed on each pass, so the whole call is bounded by `timeout`.
    // For example, with 1000 ms and a non-matching datagram at 300 ms, the next wait gets about
    // 700 ms.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    auto next = receive(left);
    // A timed-out receive ends the search as well as a match does.
    if (!next || next->text.find(part) != std::string::npos) return next;
  }
}

}  // namespace testing_support
