/*
 * Gives a test a blocking loopback TCP client to the server under test. readUntil and waitClosed
 * both loop over readSome against one steady-clock deadline, appending to received_ until the text
 * appears or the peer ends the stream, which sets ended_ for good. take() empties that buffer, so
 * a later readUntil searches only newer bytes.
 */
#include "raw_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <utility>

namespace http_test {

RawClient::RawClient(uint16_t port, int receiveBuffer) {
  socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
  // Set before connect so the smaller buffer holds for the whole connection.
  if (receiveBuffer > 0) ::setsockopt(socket_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    throw std::runtime_error("cannot connect to the server under test");
  }
}

RawClient::~RawClient() { ::close(socket_); }

bool RawClient::send(const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL makes a write to a closed peer return an error instead of raising SIGPIPE in
    // the test process.
    const ssize_t n = ::send(socket_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

bool RawClient::readSome(std::chrono::milliseconds timeout) {
  pollfd ready{socket_, POLLIN, 0};
  // A timeout reads nothing and only reports whether the stream is still open, so callers recheck
  // their own deadline.
  if (::poll(&ready, 1, static_cast<int>(timeout.count())) <= 0) return !ended_;
  char chunk[65536];
  const ssize_t n = ::recv(socket_, chunk, sizeof chunk, 0);
  if (n <= 0) {
    ended_ = true;
    return false;
  }
  received_.append(chunk, static_cast<size_t>(n));
  return true;
}

bool RawClient::readUntil(const std::string& text, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (received_.find(text) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The cast truncates, so under a millisecond left stops here; once ended, the buffer gets one
    // last look.
    if (left <= 0ms || !readSome(left)) return received_.find(text) != std::string::npos;
  }
  return true;
}

bool RawClient::waitClosed(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!ended_) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) return false;
    readSome(left);
  }
  return true;
}

std::string RawClient::take() { return std::exchange(received_, {}); }

std::string Get(const std::string& path, const std::string& moreFields) {
  return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + moreFields + "\r\n";
}

}  // namespace http_test
