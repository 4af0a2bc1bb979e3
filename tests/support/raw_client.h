// A client that speaks raw bytes to an HTTP server under test over loopback,
// on the test's loop: it can send anything, read slowly or not at all. Its
// socket does not block; every wait runs the loop (the server) until the
// client sees what it waits for, with a generous real-time limit. Virtual
// time stands still meanwhile: a test of a time-out moves it.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "support/test_loop.h"

namespace testing_support {

using namespace std::chrono_literals;

class RawClient {
 public:
  // Connects to 127.0.0.1:`port`; a receive buffer of `receiveBuffer` bytes
  // when not 0 (a slow reader).
  RawClient(TestLoop& loop, uint16_t port, int receiveBuffer = 0);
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
  // Writes what the socket takes of `unsent_` and reads what is there,
  // without waiting.
  void pump();

  TestLoop& loop_;
  int socket_ = -1;
  bool ended_ = false;       // the server closed its side
  bool sendFailed_ = false;  // ... or the whole connection
  std::string unsent_;
  std::string received_;
};

// GET `path` with the fields a browser always sends, as one request head.
std::string Get(const std::string& path, const std::string& moreFields = "");

}  // namespace testing_support
