/*
 * Talks HTTP over loopback TCP with one connection per exchange. RawExchange connects through
 * ConnectLocal, sends the request whole and collects bytes until the server closes or a deadline
 * passes. HttpGet wraps it in a GET with Connection: close, then splits the reply into status,
 * head and body, joining a chunked body.
 */
#include "support/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>

namespace testing_support {

int ConnectLocal(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Either failure ends in -1, and a socket whose connect failed is closed here.
  if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

std::string RawExchange(int port, const std::string& request, std::chrono::milliseconds timeout) {
  const int fd = ConnectLocal(port);
  if (fd < 0) return {};
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // A server may close before the whole request is sent (a head too large):
  // what it answered is still read.
  for (size_t sent = 0; sent < request.size();) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of SIGPIPE,
    // which would end the test process.
    const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  std::string reply;
  char block[65536];
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd readable{fd, POLLIN, 0};
    // One deadline covers all reads: each poll waits only for the time left. Reading ends at the
    // deadline, on a poll error, or (below) when recv reports the close.
    if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) != 1) break;
    const ssize_t n = ::recv(fd, block, sizeof block, 0);
    if (n <= 0) break;
    reply.append(block, static_cast<size_t>(n));
  }
  ::close(fd);
  return reply;
}

namespace {

// The body of a chunked reply, its chunks joined.
std::string Dechunk(const std::string& chunked) {
  std::string body;
  size_t at = 0;
  for (;;) {
    const size_t lineEnd = chunked.find("\r\n", at);
    if (lineEnd == std::string::npos) return body;
    const size_t size = std::stoul(chunked.substr(at, lineEnd - at), nullptr, 16);
    if (size == 0) return body;
    body += chunked.substr(lineEnd + 2, size);
    // Skips the data and its CRLF: for "5\r\nhello\r\n0\r\n\r\n" the size line ends at 1, the body
    // takes "hello", and at becomes 10, where size 0 ends the loop.
    at = lineEnd + 2 + size + 2;
  }
}

}  // namespace

std::optional<HttpReply> HttpGet(int port, const std::string& target, std::chrono::milliseconds timeout) {
  const std::string raw =
      RawExchange(port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", timeout);
  const size_t headEnd = raw.find("\r\n\r\n");
  if (raw.rfind("HTTP/1.", 0) != 0 || headEnd == std::string::npos) return std::nullopt;
  HttpReply reply;
  // The three digits after "HTTP/1.1 ", which is nine characters long: "HTTP/1.1 404 Not Found"
  // gives 404.
  reply.status = std::stoi(raw.substr(9, 3));
  reply.head = raw.substr(0, headEnd);
  reply.body = raw.substr(headEnd + 4);
  if (reply.head.find("Transfer-Encoding: chunked") != std::string::npos) reply.body = Dechunk(reply.body);
  return reply;
}

std::string UrlEncode(const std::string& text) {
  static const char* const kHex = "0123456789ABCDEF";
  std::string encoded;
  for (const unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      encoded += static_cast<char>(c);
    } else {
      encoded += '%';
      // High nibble, then low: a space (0x20) becomes %20 and a slash (0x2F) %2F.
      encoded += kHex[c >> 4];
      encoded += kHex[c & 15];
    }
  }
  return encoded;
}

}  // namespace testing_support
