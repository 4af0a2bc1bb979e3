// Where a server listens: an IP address (no host names, so nothing is looked
// up) and a port, from "ADDRESS:PORT" ("127.0.0.1:8080", "[::1]:8080"); and,
// as "NAME@ADDRESS:PORT", the host name clients use for it, which requests
// may then carry in their Host field besides an address and "localhost".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "adapter/lib/system/utils/error.h"

namespace adapter::http {

struct ListenAddress {
  std::string host;  // an IPv4 or IPv6 address literal
  uint16_t port = 0;
  std::string name;  // a DNS name of the server; empty: none

  // The address as given on a command line; IPv6 in brackets.
  std::string text() const;
};

struct ParsedListenAddress {
  std::optional<ListenAddress> address;
  Error error;  // why `text` is not an address, when it is not
};

// Ports 1 to 65535; port 0 is refused (a listener must be reachable where it
// was told to be).
ParsedListenAddress ParseListenAddress(std::string_view text);

}  // namespace adapter::http
