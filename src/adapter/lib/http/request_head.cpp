/*
 * Parses an HTTP/1.x request head from a buffer that may hold only part of it, or more than one
 * request. ParseRequestHead first finds the empty line that ends the head within maxHeadBytes.
 * ReadRequestLine then checks the request line, and each field line is checked in turn, keeping
 * the few fields that matter. Any failure returns a malformed outcome with the status to answer.
 * The returned length lets the caller drop exactly this head and keep whatever follows it.
 */
#include "adapter/lib/http/request_head.h"

#include <algorithm>
#include <cctype>

namespace adapter::http {
namespace {

using Outcome = ParsedHead::Outcome;

constexpr int kBadRequest = 400;
constexpr int kVersionNotSupported = 505;

bool IsTokenChar(unsigned char c) {
  return std::isalnum(c) != 0 ||
         std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool IsToken(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return IsTokenChar(c); });
}

// Visible characters, spaces and tabs, and bytes above ASCII; no controls.
bool IsFieldValue(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    // Tab, and every byte from space upward except DEL; an empty value passes.
    return byte == '\t' || (byte >= 0x20 && byte != 0x7f);
  });
}

bool IsTarget(std::string_view text) {
  // The target must be origin form ("/path?query"). Only bytes 0x21 to 0x7e pass, so a space, a
  // control or a byte above ASCII refuses it.
  return !text.empty() && text.front() == '/' &&
         std::all_of(text.begin(), text.end(), [](char c) { return c > 0x20 && c < 0x7f; });
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool SameLetters(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Whether the comma-separated list `value` holds `token`.
bool ListHas(std::string_view value, std::string_view token) {
  // Each element is cut at the next comma, then trimmed and compared without case: "Upgrade,
  // Keep-Alive" holds "keep-alive".
  while (!value.empty()) {
    const size_t comma = std::min(value.find(','), value.size());
    if (SameLetters(Trimmed(value.substr(0, comma)), token)) return true;
    value.remove_prefix(std::min(comma + 1, value.size()));
  }
  return false;
}

// One line without its line break (CRLF, or LF alone), moving `rest` past it.
std::string_view NextLine(std::string_view& rest) {
  const size_t end = rest.find('\n');
  std::string_view line = rest.substr(0, end);
  // Every line read here ends with '\n', because the text ParseRequestHead passes stops right
  // after the blank line's break; on that blank line `rest` becomes empty.
  rest.remove_prefix(end + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

ParsedHead Malformed(int status = kBadRequest) {
  ParsedHead parsed;
  parsed.outcome = Outcome::malformed;
  parsed.status = status;
  return parsed;
}

// "GET /path?query HTTP/1.1"; sets the head's method, target and default
// keep-alive, or the status that refuses the line.
bool ReadRequestLine(std::string_view line, RequestHead& head, bool& http11, int& status) {
  status = kBadRequest;
  const size_t first = line.find(' ');
  // When there is no first space, the search from npos finds nothing, so such a line is refused
  // below.
  const size_t second = line.find(' ', first == std::string_view::npos ? first : first + 1);
  // Exactly two spaces are allowed: "GET / HTTP/1.1" splits into three parts, while "GET /a b
  // HTTP/1.1" or a doubled space is refused.
  if (second == std::string_view::npos || line.find(' ', second + 1) != std::string_view::npos) return false;
  const std::string_view method = line.substr(0, first);
  const std::string_view target = line.substr(first + 1, second - first - 1);
  const std::string_view version = line.substr(second + 1);
  if (!IsToken(method) || !IsTarget(target)) return false;
  // A version of the form HTTP/d.d other than 1.0 or 1.1 gets 505 ("HTTP/2.0"); anything else,
  // such as "HTTP/1.10" or "http/1.1", gets 400.
  if (version.size() != 8 || !version.starts_with("HTTP/") || !std::isdigit(static_cast<unsigned char>(version[5])) ||
      version[6] != '.' || !std::isdigit(static_cast<unsigned char>(version[7]))) {
    return false;
  }
  if (version != "HTTP/1.1" && version != "HTTP/1.0") {
    status = kVersionNotSupported;
    return false;
  }
  head.method = method;
  const size_t question = target.find('?');
  head.path = target.substr(0, question);
  if (question != std::string_view::npos) head.query = target.substr(question + 1);
  http11 = version == "HTTP/1.1";
  // HTTP/1.1 keeps the connection open by default and HTTP/1.0 closes it, until a Connection field
  // says otherwise.
  head.keepAlive = http11;
  return true;
}

}  // namespace

ParsedHead ParseRequestHead(std::string_view received, size_t maxHeadBytes) {
  size_t skipped = 0;
  while (skipped < received.size() && (received[skipped] == '\r' || received[skipped] == '\n')) ++skipped;
  // The head ends with an empty line.
  size_t end = std::string_view::npos;
  // After each '\n' the code tests for an empty line, either "\n" or "\r\n". So "...\r\n\r\n" ends
  // the head after the second CRLF, and a bare "\n\n" does too. `end` counts from the start of
  // `received`, skipped line breaks included.
  for (size_t at = received.find('\n', skipped); at != std::string_view::npos; at = received.find('\n', at + 1)) {
    const size_t next = at + 1;
    if (next < received.size() && received[next] == '\n') {
      end = next + 1;
      break;
    }
    if (next + 1 < received.size() && received[next] == '\r' && received[next + 1] == '\n') {
      end = next + 2;
      break;
    }
    // The search stops once it has passed the limit, so a long buffer without a blank line is not
    // scanned to its end.
    if (next > maxHeadBytes) break;
  }
  if (end == std::string_view::npos || end > maxHeadBytes) {
    ParsedHead parsed;
    // Without an end within the limit, the head counts as tooLarge only once the buffer has
    // reached maxHeadBytes; a shorter buffer may still be completed. With a limit of 8192, 8192
    // bytes with no blank line give tooLarge, and 100 bytes give incomplete.
    parsed.outcome = received.size() >= maxHeadBytes ? Outcome::tooLarge : Outcome::incomplete;
    return parsed;
  }

  std::string_view rest = received.substr(skipped, end - skipped);
  ParsedHead parsed;
  int status = kBadRequest;
  bool http11 = false;
  // `status` carries 400 or 505 out of ReadRequestLine.
  if (!ReadRequestLine(NextLine(rest), parsed.head, http11, status)) return Malformed(status);
  bool hasHost = false;
  for (std::string_view line = NextLine(rest); !line.empty(); line = NextLine(rest)) {
    const size_t colon = line.find(':');
    // No space before the colon, and no continuation lines (both refused by
    // HTTP/1.1: they let two readers see different fields).
    if (colon == std::string_view::npos || !IsToken(line.substr(0, colon))) return Malformed();
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = Trimmed(line.substr(colon + 1));
    if (!IsFieldValue(value)) return Malformed();
    if (SameLetters(name, "Host")) {
      // Two Host fields could name two hosts: one for the check, one for use.
      if (hasHost) return Malformed();
      hasHost = true;
      parsed.head.host = value;
    } else if (SameLetters(name, "Connection")) {
      if (ListHas(value, "close")) parsed.head.keepAlive = false;
      // Both tokens may appear in one field; keep-alive is tested second, so it then decides.
      if (ListHas(value, "keep-alive")) parsed.head.keepAlive = true;
    } else if (SameLetters(name, "Transfer-Encoding")) {
      // Any Transfer-Encoding counts as a body, whatever its value.
      parsed.head.hasBody = true;
    } else if (SameLetters(name, "Content-Length")) {
      if (value.empty() || !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return Malformed();
      }
      // Only digits reach this point; a value made only of zeros ("0", "000") means no body.
      if (value.find_first_not_of('0') != std::string_view::npos) parsed.head.hasBody = true;
    }
  }
  // HTTP/1.1 requires the Host field.
  if (http11 && !hasHost) return Malformed();
  parsed.outcome = Outcome::complete;
  // `length` runs from the start of `received` and includes the skipped line breaks, so erasing
  // that many bytes leaves exactly what followed the head.
  parsed.length = end;
  return parsed;
}

}  // namespace adapter::http
