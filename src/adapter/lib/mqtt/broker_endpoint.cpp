/*
 * Turns the configured host and port into a generic stream endpoint. Port 0 means the host is a
 * Unix socket path; any other port in range means TCP to a literal IP address or to "localhost".
 * On failure the error text comes back beside an empty endpoint.
 */
#include "adapter/lib/mqtt/broker_endpoint.h"

#include <sys/socket.h>

#include <asio/ip/address.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/local/stream_protocol.hpp>

namespace adapter::mqtt {

std::pair<asio::generic::stream_protocol::endpoint, Error> BrokerEndpoint(const std::string& host, int port) {
  if (port == 0) {
    // The >= leaves room in sun_path for the terminating NUL.
    if (host.empty() || host.size() >= sizeof(sockaddr_un{}.sun_path)) {
      return {{}, Error("unusable broker socket path: " + host)};
    }
    return {asio::local::stream_protocol::endpoint(host), Error()};
  }
  if (port < 0 || port > 65535) return {{}, Error("broker port out of range: " + std::to_string(port))};
  asio::error_code invalid;
  asio::ip::address address =
      host == "localhost" ? asio::ip::address_v4::loopback() : asio::ip::make_address(host, invalid);
  if (invalid) return {{}, Error("broker host is not an IP address: " + host)};
  return {asio::ip::tcp::endpoint(address, static_cast<unsigned short>(port)), Error()};
}

bool IsTcp(const asio::generic::stream_protocol::endpoint& endpoint) {
  // A Unix socket endpoint reports neither family, so it counts as not TCP.
  return endpoint.protocol().family() == AF_INET || endpoint.protocol().family() == AF_INET6;
}

}  // namespace adapter::mqtt
