/*
 * A TCP relay that stands in for a network link the test can break and mend. The constructor binds
 * a listener and starts one thread. Each accepted connection gets its own connection to the
 * target, and the thread copies bytes both ways. cut() closes the listener and every pair, and
 * restore() reopens the listener on the port first bound; both bump generation_ so the thread
 * drops the snapshot it was polling. The listener, the pairs and generation_ are shared under
 * mutex_, and a self-pipe wakes the thread whenever they change.
 */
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

sockaddr_in addressOf(const Endpoint& endpoint) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(endpoint.port));
  if (::inet_pton(AF_INET, endpoint.host.c_str(), &address.sin_addr) != 1) {
    throw std::runtime_error("relay: not an IPv4 address: " + endpoint.host);
  }
  return address;
}

int plainSocket() { return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }

int connectTo(const Endpoint& target) {
  const int fd = plainSocket();
  if (fd < 0) return -1;
  sockaddr_in address = addressOf(target);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Moves what `from` has to `to`; false when either end is closed.
bool forward(int from, int to) {
  // Each readiness gets one read of up to 16 KiB, and the loop below finishes short writes, so
  // nothing read is dropped.
  char buffer[16384];
  const ssize_t got = ::read(from, buffer, sizeof buffer);
  // A read of 0 means the peer closed and a negative one is an error; either ends the pair.
  if (got <= 0) return false;
  for (ssize_t sent = 0; sent < got;) {
    const ssize_t n = ::write(to, buffer + sent, static_cast<size_t>(got - sent));
    if (n <= 0) return false;
    sent += n;
  }
  return true;
}

}  // namespace

LinkRelay::LinkRelay(int targetPort) : LinkRelay(Endpoint{"127.0.0.1", targetPort}, Endpoint{}, plainSocket) {}

LinkRelay::LinkRelay(Endpoint target, Endpoint listenAt, SocketFactory listenerSocket)
    : target_(std::move(target)), listenAt_(std::move(listenAt)), listenerSocket_(std::move(listenerSocket)) {
  addressOf(target_);  // a target that is no address is the caller's mistake: said here, not on the relay's thread
  int pipeFds[2];
  // Non-blocking, so wake() never stalls on a full pipe and the drain loop in run() stops once the
  // pipe is empty.
  if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("relay: no pipe");
  wakeRead_ = pipeFds[0];
  wakeWrite_ = pipeFds[1];
  listen();
  thread_ = std::thread([this] { run(); });
}

LinkRelay::~LinkRelay() {
  // Set before waking so the woken loop exits. Joining before closeAll and before closing the pipe
  // keeps the thread from polling closed descriptors.
  stopping_ = true;
  wake();
  thread_.join();
  closeAll();
  ::close(wakeRead_);
  ::close(wakeWrite_);
}

void LinkRelay::listen() {
  std::lock_guard lock(mutex_);
  // If the relay is already listening, restore() changes nothing.
  if (listener_ >= 0) return;
  const int fd = listenerSocket_();
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address = addressOf(listenAt_);
  socklen_t size = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("relay: cannot listen on " + listenAt_.host + ":" + std::to_string(listenAt_.port));
  }
  // The bound port is kept, including the kernel's choice when port 0 was asked for, so restore()
  // binds the same port again and clients reconnect where they were.
  listenAt_.port = ntohs(address.sin_port);
  listener_ = fd;
  ++generation_;
}

size_t LinkRelay::connections() {
  std::lock_guard lock(mutex_);
  return links_.size();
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
    // Entry 0 is always the wake pipe, followed by the listener if open, then two entries per pair
    // in link order. The walk below reads revents in that same order.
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
    // There is no timeout, so only traffic, a new connection or wake() ends the wait; a failed
    // poll just retries.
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
        const int target = connectTo(target_);
        if (target >= 0) {
          links_.emplace_back(accepted, target);
        } else {
          ::close(accepted);
        }
      }
    }
    // The walk goes over the snapshot, not links_, so erasing a finished pair does not disturb it;
    // a pair accepted in this pass is polled from the next pass on.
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
