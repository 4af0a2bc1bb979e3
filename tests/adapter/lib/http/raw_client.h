// A client that speaks raw bytes to the server under test over loopback, from
// the test's thread, with blocking sockets and deadlines: it can send
// anything, read slowly or not at all.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace http_test {

using namespace std::chrono_literals;

class RawClient {
 public:
  // Connects to 127.0.0.1:`port`; a receive buffer of `receiveBuffer` bytes
  // when not 0 (a slow reader).
  explicit RawClient(uint16_t port, int receiveBuffer = 0);
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  // Sends all of `bytes`; false when the server closed the connection first.
  bool send(const std::string& bytes);
  // Reads until `received()` holds `text` (true) or the connection ends or
  // the time is up (false).
  bool readUntil(const std::string& text, std::chrono::milliseconds timeout = 10s);
  // Reads until the server closes the connection; false if it has not
  // within `timeout`.
  bool waitClosed(std::chrono::milliseconds timeout = 10s);
  // Everything read so far; take() also forgets it.
  const std::string& received() const { return received_; }
  std::string take();

 private:
  // One read of what is there within `timeout`; false once the connection ended.
  bool readSome(std::chrono::milliseconds timeout);

  int socket_ = -1;
  bool ended_ = false;
  std::string received_;
};

// GET `path` with the fields a browser always sends, as one request head.
std::string Get(const std::string& path, const std::string& moreFields = "");

}  // namespace http_test
