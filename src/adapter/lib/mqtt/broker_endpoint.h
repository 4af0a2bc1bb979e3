// Where a client's socket goes: TCP to an IP address (or "localhost"), or the
// broker's Unix socket when the port is 0. Host names are not looked up: a
// lookup would block the loop, and the broker is local.
#pragma once

#include <asio/generic/stream_protocol.hpp>

#include <string>
#include <utility>

#include "adapter/lib/system/utils/error.h"

namespace adapter::mqtt {

using BrokerSocket = asio::generic::stream_protocol::socket;

std::pair<asio::generic::stream_protocol::endpoint, Error> BrokerEndpoint(const std::string& host, int port);

// Whether the endpoint is TCP (so Nagle's delay applies).
bool IsTcp(const asio::generic::stream_protocol::endpoint& endpoint);

}  // namespace adapter::mqtt
