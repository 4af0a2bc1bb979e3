// A plain HTTP/1.1 client for tests, over one TCP connection per request:
// enough to read a metrics page or Prometheus's query API on 127.0.0.1.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace testing_support {

struct HttpReply {
  int status = 0;
  std::string head;  // status line and header fields
  std::string body;
};

// GET `target` ("/metrics?x=1") with "Connection: close"; nothing when the
// server cannot be reached or does not answer within `timeout`.
std::optional<HttpReply> HttpGet(int port, const std::string& target,
                                 std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Sends `request` as it is and reads until the server closes the connection
// (or `timeout`): what came back.
std::string RawExchange(int port, const std::string& request,
                        std::chrono::milliseconds timeout = std::chrono::seconds(10));

// A connected TCP socket to 127.0.0.1:`port`, or -1.
int ConnectLocal(int port);

// Percent-encodes everything but unreserved characters, for a query string.
std::string UrlEncode(const std::string& text);

}  // namespace testing_support
