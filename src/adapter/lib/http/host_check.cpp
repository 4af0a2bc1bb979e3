/*
 * Decides whether a request's Host field names this server. HostPart splits off and checks the
 * port, then the remaining host is accepted when it parses as an IP address, equals "localhost" or
 * equals the operator's name, with letters compared without case. A field that is not host[:port],
 * an empty one included, is refused.
 */
#include "adapter/lib/http/host_check.h"

#include <asio/ip/address.hpp>

#include <algorithm>
#include <cctype>
#include <string>

namespace adapter::http {
namespace {

constexpr std::string_view kLocalhost = "localhost";

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Only the form counts, not the value: one to five digits, so "0" and "99999" pass alike.
bool IsPort(std::string_view text) {
  return !text.empty() && text.size() <= 5 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The host without its port; false when the field is not "host[:port]".
bool HostPart(std::string_view field, std::string_view& host) {
  if (field.starts_with('[')) {
    const size_t close = field.find(']');
    if (close == std::string_view::npos) return false;
    const std::string_view after = field.substr(close + 1);
    // After the closing bracket only nothing or ":port" may follow: "[::1]:9464" gives "::1",
    // while "[::1]x" is refused.
    if (!after.empty() && !(after.front() == ':' && IsPort(after.substr(1)))) return false;
    host = field.substr(1, close - 1);
    return true;
  }
  // Without brackets the first colon starts the port, so an unbracketed IPv6 literal such as "::1"
  // fails here, since ":1" is not a port.
  const size_t colon = field.find(':');
  if (colon != std::string_view::npos && !IsPort(field.substr(colon + 1))) return false;
  host = field.substr(0, colon);
  return !host.empty();
}

bool IsAddressLiteral(std::string_view host) {
  asio::error_code invalid;
  asio::ip::make_address(std::string(host), invalid);
  return !invalid;
}

}  // namespace

bool IsServedHost(std::string_view field, std::string_view name) {
  std::string_view host;
  if (!HostPart(field, host)) return false;
  // A fully qualified name may end with a dot.
  if (host.size() > 1 && host.back() == '.') host.remove_suffix(1);
  return IsAddressLiteral(host) || EqualIgnoringCase(host, kLocalhost) ||
         (!name.empty() && EqualIgnoringCase(host, name));
}

}  // namespace adapter::http
