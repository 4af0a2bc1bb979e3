// What a handler answers, and its bytes on the wire.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace adapter::http {

// An immutable page that many connections write at once, never copying it.
using Page = std::shared_ptr<const std::string>;

// A response's body: its own text, or a shared page.
class Body {
 public:
  // Implicit: a body is its text, or its page.
  Body() = default;
  Body(std::string text) : own_(std::move(text)) {}
  Body(const char* text) : own_(text) {}
  Body(Page page) : page_(std::move(page)) {}

  std::string_view bytes() const { return page_ ? std::string_view(*page_) : std::string_view(own_); }
  size_t size() const { return bytes().size(); }

 private:
  std::string own_;
  Page page_;
};

struct Response {
  int status = 200;
  std::string contentType;  // empty: no body type (error responses are plain text)
  Body body;
  std::vector<std::pair<std::string, std::string>> headers;  // more header fields

  static Response Text(int status, std::string body);
};

// The reason phrase of the statuses this server sends ("Not Found").
std::string_view ReasonPhrase(int status);

// Status line, fields (Content-Length always; "Connection: close" when the
// connection ends after it) and the blank line; the body follows it.
std::string FormatHead(const Response& response, bool keepAlive);

}  // namespace adapter::http
