#include "link_relay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace deployment {
namespace {

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

int connectTo(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address = loopback(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Moves what `from` has to `to`; false when either end is closed.
bool forward(int from, int to) {
  char buffer[16384];
  const ssize_t got = ::read(from, buffer, sizeof buffer);
  if (got <= 0) return false;
  for (ssize_t sent = 0; sent < got;) {
    const ssize_t n = ::write(to, buffer + sent, static_cast<size_t>(got - sent));
    if (n <= 0) return false;
    sent += n;
  }
  return true;
}

}  // namespace

LinkRelay::LinkRelay(int targetPort) : targetPort_(targetPort) {
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("relay: no pipe");
  wakeRead_ = pipeFds[0];
  wakeWrite_ = pipeFds[1];
  listen();
  thread_ = std::thread([this] { run(); });
}

LinkRelay::~LinkRelay() {
  stopping_ = true;
  wake();
  thread_.join();
  closeAll();
  ::close(wakeRead_);
  ::close(wakeWrite_);
}

void LinkRelay::listen() {
  std::lock_guard lock(mutex_);
  if (listener_ >= 0) return;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address = loopback(port_);
  socklen_t size = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("relay: cannot listen on port " + std::to_string(port_));
  }
  port_ = ntohs(address.sin_port);
  listener_ = fd;
  ++generation_;
}

void LinkRelay::cut() {
  closeAll();
  wake();
}

void LinkRelay::restore() {
  listen();
  wake();
}

void LinkRelay::wake() {
  const char byte = 0;
  [[maybe_unused]] ssize_t ignored = ::write(wakeWrite_, &byte, 1);
}

void LinkRelay::closeAll() {
  std::lock_guard lock(mutex_);
  if (listener_ >= 0) ::close(listener_);
  listener_ = -1;
  for (auto [accepted, target] : links_) {
    // shutdown() first: the peers see the end of the connection even if the
    // relay's thread still holds the descriptor in a poll.
    ::shutdown(accepted, SHUT_RDWR);
    ::shutdown(target, SHUT_RDWR);
    ::close(accepted);
    ::close(target);
  }
  links_.clear();
  ++generation_;
}

void LinkRelay::run() {
  while (!stopping_) {
    std::vector<pollfd> fds{{wakeRead_, POLLIN, 0}};
    std::vector<std::pair<int, int>> links;
    int listener;
    unsigned generation;
    {
      std::lock_guard lock(mutex_);
      listener = listener_;
      links = links_;
      generation = generation_;
    }
    if (listener >= 0) fds.push_back({listener, POLLIN, 0});
    for (auto [accepted, target] : links) {
      fds.push_back({accepted, POLLIN, 0});
      fds.push_back({target, POLLIN, 0});
    }
    if (::poll(fds.data(), fds.size(), -1) < 0) continue;
    if (fds[0].revents != 0) {
      char drain[64];
      while (::read(wakeRead_, drain, sizeof drain) > 0) {
      }
      continue;  // the sockets may have changed
    }
    std::lock_guard lock(mutex_);
    if (generation != generation_) continue;  // cut or restored meanwhile: those descriptors are gone
    size_t at = 1;
    if (listener >= 0 && fds[at++].revents != 0) {
      const int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (accepted >= 0) {
        const int target = connectTo(targetPort_);
        if (target >= 0) {
          links_.emplace_back(accepted, target);
        } else {
          ::close(accepted);
        }
      }
    }
    for (auto [accepted, target] : links) {
      const bool fromAccepted = fds[at++].revents != 0;
      const bool fromTarget = fds[at++].revents != 0;
      if ((fromAccepted && !forward(accepted, target)) || (fromTarget && !forward(target, accepted))) {
        ::shutdown(accepted, SHUT_RDWR);
        ::shutdown(target, SHUT_RDWR);
        ::close(accepted);
        ::close(target);
        std::erase(links_, std::pair{accepted, target});
      }
    }
  }
}

}  // namespace deployment
