// What a handler answers, and its bytes on the wire.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace adapter::http {

struct Response {
  int status = 200;
  std::string contentType;  // empty: no body type (error responses are plain text)
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // more header fields

  static Response Text(int status, std::string body);
};

// The reason phrase of the statuses this server sends ("Not Found").
std::string_view ReasonPhrase(int status);

// Status line, fields (Content-Length always; "Connection: close" when the
// connection ends after it), blank line and body.
std::string FormatResponse(const Response& response, bool keepAlive);

}  // namespace adapter::http
