/*
 * Builds the status line and header fields of a response; the caller writes the body after them.
 */
#include "adapter/lib/http/response.h"

#include <fmt/format.h>

namespace adapter::http {

Response Response::Text(int status, std::string body) {
  return Response{status, "text/plain; charset=utf-8", std::move(body), {}};
}

std::string_view ReasonPhrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 413:
      return "Content Too Large";
    case 421:
      return "Misdirected Request";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    case 505:
      return "HTTP Version Not Supported";
    // A status not listed still gets a status line, with "Unknown" as its phrase.
    default:
      return "Unknown";
  }
}

std::string FormatHead(const Response& response, bool keepAlive) {
  std::string text = fmt::format("HTTP/1.1 {} {}\r\n", response.status, ReasonPhrase(response.status));
  if (!response.contentType.empty()) text += fmt::format("Content-Type: {}\r\n", response.contentType);
  // Always sent, taken from the body's bytes: a body of "not found\n" gives "Content-Length: 10".
  text += fmt::format("Content-Length: {}\r\n", response.body.size());
  for (const auto& [name, value] : response.headers) text += fmt::format("{}: {}\r\n", name, value);
  // Only closing is announced, since an HTTP/1.1 connection stays open unless told otherwise.
  if (!keepAlive) text += "Connection: close\r\n";
  text += "\r\n";
  return text;
}

}  // namespace adapter::http
