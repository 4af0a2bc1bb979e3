/*
 * Parses "[NAME@]ADDRESS:PORT" for a listener: an optional host name before the first '@', an IP
 * address literal before the last colon (IPv6 in brackets) and a decimal port. Any refusal comes
 * back as an Error that quotes the whole text given, with no address. text() turns a parsed
 * address back into the ADDRESS:PORT form.
 */
#include "adapter/lib/http/listen_address.h"

#include <asio/ip/address.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>

namespace adapter::http {
namespace {

constexpr size_t kMaxNameLength = 253;  // of a DNS name

ParsedListenAddress Refused(std::string_view text, std::string_view why) {
  return {std::nullopt, Error("invalid listen address \"" + std::string(text) + "\": " + std::string(why))};
}

// Letters, digits, hyphens and dots, as DNS names have.
bool IsHostName(std::string_view name) {
  return !name.empty() && name.size() <= kMaxNameLength && std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '.';
  });
}

}  // namespace

std::string ListenAddress::text() const {
  // Of the two kinds of literal, only IPv6 holds a colon, so a colon alone decides the brackets:
  // host "::1" with port 8080 gives "[::1]:8080".
  const bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

ParsedListenAddress ParseListenAddress(std::string_view given) {
  std::string_view text = given;
  std::string_view name;
  if (const size_t at = given.find('@'); at != std::string_view::npos) {
    name = given.substr(0, at);
    text = given.substr(at + 1);
    if (!IsHostName(name)) return Refused(given, "the name before @ must be a host name");
  }
  // The last colon is used because an IPv6 address holds colons of its own: in "[::1]:8080" the
  // port text is "8080".
  const size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return Refused(given, "expected ADDRESS:PORT");
  std::string_view host = text.substr(0, colon);
  const std::string_view portText = text.substr(colon + 1);
  const bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
  if (bracketed) host = host.substr(1, host.size() - 2);

  asio::error_code invalid;
  const asio::ip::address address = asio::ip::make_address(std::string(host), invalid);
  // An IPv6 address needs its brackets, or its last group would pass for the port.
  if (invalid || address.is_v6() != bracketed) return Refused(given, "the address must be an IPv4 or [IPv6] address");

  unsigned port = 0;
  // from_chars takes no sign and no spaces, and reports values too large for unsigned as an error;
  // "080" is read as 80.
  const auto [end, failed] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
  if (failed != std::errc() || end != portText.data() + portText.size() || port == 0 || port > 65535) {
    return Refused(given, "the port must be a number from 1 to 65535");
  }
  // The host is stored as asio prints the address, which may be spelled differently from the text
  // given.
  return {ListenAddress{address.to_string(), static_cast<uint16_t>(port), std::string(name)}, Error()};
}

}  // namespace adapter::http
