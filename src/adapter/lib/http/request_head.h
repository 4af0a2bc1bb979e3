// The head of an HTTP/1.x request (request line and header fields), read from
// the bytes received so far. Only what a GET-only server needs is kept: the
// method, the path, whether the connection stays open and whether a body
// follows (which the server refuses).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace adapter::http {

struct RequestHead {
  std::string method;
  std::string path;   // the target up to its query
  std::string query;  // after "?", without it
  std::string host;   // the Host field's value; empty when there is none
  bool keepAlive = true;
  bool hasBody = false;  // Content-Length other than 0, or Transfer-Encoding
};

struct ParsedHead {
  enum class Outcome {
    incomplete,  // more bytes are needed
    complete,    // `head` holds the request, `length` bytes long
    malformed,   // answer `status`, then close
    tooLarge,    // no end of the head within the limit: 431, then close
  };
  Outcome outcome = Outcome::incomplete;
  size_t length = 0;
  RequestHead head;
  int status = 0;  // for malformed: 400 or 505
};

// Reads the head at the start of `received`. Empty lines before the request
// line are skipped, as clients may send a line break after a request.
ParsedHead ParseRequestHead(std::string_view received, size_t maxHeadBytes);

}  // namespace adapter::http
