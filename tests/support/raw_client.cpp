/*
 * Connects a loopback TCP socket in blocking mode, then switches it to non-blocking so the test's
 * single thread can share it with the server. send(), readUntil() and waitClosed() each hand
 * TestLoop::runUntil a condition that first calls pump(). pump() pushes queued bytes out and pulls
 * available bytes in without waiting, so the server's handlers and the client's I/O interleave on
 * one thread. Outcomes persist in flags: once sendFailed_ is set no more writes happen, and once
 * ended_ is set no more reads happen.
 */
#include "support/raw_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <utility>

namespace testing_support {

RawClient::RawClient(TestLoop& loop, uint16_t port, int receiveBuffer) : loop_(loop) {
  socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
  // Set before connect so the smaller window is in force from the start of the connection.
  if (receiveBuffer > 0) ::setsockopt(socket_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Loopback connects from the listen backlog, before the server accepts.
  if (::connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    throw std::runtime_error("cannot connect to the server under test");
  }
  ::fcntl(socket_, F_SETFL, ::fcntl(socket_, F_GETFL) | O_NONBLOCK);
}

RawClient::~RawClient() { ::close(socket_); }

void RawClient::pump() {
  while (!unsent_.empty() && !sendFailed_) {
    // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE that
    // would kill the test process.
    const ssize_t n = ::send(socket_, unsent_.data(), unsent_.size(), MSG_NOSIGNAL);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    // A zero-byte send or any error other than a full buffer marks the whole connection as failed.
    if (n <= 0) {
      sendFailed_ = true;
      break;
    }
    unsent_.erase(0, static_cast<size_t>(n));
  }
  while (!ended_) {
    char chunk[65536];
    const ssize_t n = ::recv(socket_, chunk, sizeof chunk, 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    // recv() returns 0 on an orderly close; an error such as a reset also ends reading.
    if (n <= 0) {
      ended_ = true;
      break;
    }
    received_.append(chunk, static_cast<size_t>(n));
  }
}

bool RawClient::send(const std::string& bytes) {
  unsent_ += bytes;
  loop_.runUntil(
      [&] {
        pump();
        return unsent_.empty() || sendFailed_;
      },
      10s);
  // False also when the time ran out with bytes still queued.
  return unsent_.empty() && !sendFailed_;
}

bool RawClient::readUntil(const std::string& text, std::chrono::milliseconds timeout) {
  const auto holds = [&] { return received_.find(text) != std::string::npos; };
  loop_.runUntil(
      [&] {
        pump();
        return holds() || ended_;
      },
      timeout);
  // Checked again so that text arriving together with the close still counts.
  return holds();
}

bool RawClient::waitClosed(std::chrono::milliseconds timeout) {
  return loop_.runUntil(
      [&] {
        pump();
        return ended_;
      },
      timeout);
}

std::string RawClient::take() { return std::exchange(received_, {}); }

std::string Get(const std::string& path, const std::string& moreFields) {
  return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + moreFields + "\r\n";
}

}  // namespace testing_support
