// The options a client's connections are made with: fixed when the client
// is created, used by every connection attempt.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "adapter/lib/mqtt/codec.h"
#include "adapter/lib/mqtt/message.h"

namespace adapter::mqtt {

// A publish not taken by the connection within this time fails: the socket
// has taken no byte of what waits for it for this long.
inline constexpr std::chrono::seconds kWriteTimeout{5};
// Bound the making of a connection: the TCP (or local) connection, then the
// broker's answer to CONNECT.
// Mended: docs/compatibility.md#mended (every attempt bounded)
inline constexpr std::chrono::seconds kDialTimeout{30};
inline constexpr std::chrono::seconds kConnectTimeout{30};
// Reconnection after a loss waits this long first, doubling up to the maximum.
inline constexpr std::chrono::seconds kReconnectDelayMin{1};
inline constexpr std::chrono::minutes kReconnectDelayMax{10};

// Bytes waiting for the socket beyond which the connection takes no more
// publishes until the socket has taken some: what a paused broker holds up
// stays in the publish queue, under its bound. Large enough for every
// message a building makes in a pause of half a minute.
// Mended: docs/compatibility.md#mended (a paused broker loses nothing)
inline constexpr size_t kOutboxLimit = 4 * 1024 * 1024;

struct ClientOptions {
  std::string host;
  int port = 0;
  std::string clientId;
  std::string userName;
  std::string password;  // never rendered
  std::optional<Message> will;
  bool cleanSession = true;
  // MQTT 3.1.1; a broker that refuses it is asked in 3.1.
  uint8_t protocolLevel = codec::kProtocolLevel311;
  bool tcpNoDelay = true;

  // "tcp://" + host + ":" + port
  std::string serverURL() const;
};

// One line for the log: servers, client id, user name, flags and durations;
// the password and the will's body are left out.
// Kept on purpose: docs/compatibility.md#log-lines
std::string ToString(const ClientOptions& options);

// A duration as "500ms", "30s", "1m30s" or "10m0s".
std::string DurationText(std::chrono::milliseconds duration);

}  // namespace adapter::mqtt
