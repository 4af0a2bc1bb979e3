// The options a client's library connections are built from: fixed when the
// client is created, reused by every connection attempt.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "adapter/lib/mqtt/message.h"

namespace adapter::mqtt {

// MQTT 3.1.1 as the protocol level byte of CONNECT, and the 3.1 a client
// falls back to when a broker refuses 3.1.1.
inline constexpr int kProtocolLevel311 = 4;
inline constexpr int kProtocolLevel31 = 3;

// The broker expects a packet at least this often; a quiet client pings.
inline constexpr std::chrono::seconds kKeepAlive{30};
// A ping unanswered this long means the connection is lost.
inline constexpr std::chrono::seconds kPingTimeout{10};
// A publish not taken by the connection within this time fails.
inline constexpr std::chrono::seconds kWriteTimeout{5};
// Bounds the wait for the broker's answer to a connection request.
inline constexpr std::chrono::seconds kConnectTimeout{30};
// Reconnection after a loss waits this long first, doubling up to the maximum.
inline constexpr std::chrono::seconds kReconnectDelayMin{1};
inline constexpr std::chrono::minutes kReconnectDelayMax{10};

// Outgoing QoS 1 messages handed to the library and not yet acknowledged by
// the broker, at most: the connection takes no more until an acknowledgement
// comes, so a broker that stops reading holds this many (a few hundred KiB),
// not everything sent meanwhile. The library walks its in-flight list on
// every publish and every acknowledgement, so the adapter keeps the window
// narrow while its publish queue keeps up, and opens it to the widest only
// while a backlog waits: under the load of a large building's first poll
// cycle an acknowledgement takes milliseconds, and 20 in flight kept the
// publish queue full for the whole cycle of 10,000 gateways and lost
// messages (bench/findings.md).
inline constexpr int kMaxInflightMessages = 500;
inline constexpr int kSteadyInflightMessages = 20;
// The publish queue's backlog from which the widest window is used.
inline constexpr size_t kBacklogForWideWindow = 5120;

struct ClientOptions {
  std::string host;
  int port = 0;
  std::string clientId;
  std::string userName;
  std::string password;  // never rendered
  std::optional<Message> will;
  bool cleanSession = true;
  int protocolLevel = kProtocolLevel311;
  bool tcpNoDelay = true;
  int maxInflight = kMaxInflightMessages;

  // "tcp://" + host + ":" + port
  std::string serverURL() const;
};

// One line for the log: servers, client id, user name, flags and durations;
// the password and the will's body are left out.
std::string ToString(const ClientOptions& options);

// A duration as "500ms", "30s", "1m30s" or "10m0s".
std::string DurationText(std::chrono::milliseconds duration);

}  // namespace adapter::mqtt
