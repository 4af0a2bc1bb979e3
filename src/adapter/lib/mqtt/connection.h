// One client's connection to the broker, on the event loop: an MQTT 3.1.1
// session of our own over the loop's socket. It reads in blocks and handles
// every whole packet of a read; it writes what a turn of the loop queued in
// one gather write; every wait (the dial, the broker's CONNACK, the keep-alive,
// a socket that takes nothing) is bounded on the loop's clock.
//
// After the first connection it keeps itself connected: a lost connection is
// made again after a pause of 1 s doubling to 10 minutes, and the QoS 1
// publishes the broker had not acknowledged are sent again, in order, marked
// as duplicates.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "adapter/lib/mqtt/broker_endpoint.h"
#include "adapter/lib/mqtt/completions.h"
#include "adapter/lib/mqtt/inflight_store.h"
#include "adapter/lib/mqtt/message.h"
#include "adapter/lib/mqtt/options.h"
#include "adapter/lib/mqtt/session.h"
#include "adapter/lib/runtime/task.h"
#include "adapter/lib/runtime/timer.h"
#include "adapter/lib/runtime/wakeup.h"
#include "adapter/lib/system/utils/error.h"

namespace adapter::mqtt {

inline constexpr int kQoS1 = 1;

struct ConnectionEvents {
  // After every accepted connection and after the loss of one, on the loop,
  // in the order they happened.
  std::function<void(const std::string& clientId)> connected;
  std::function<void(const std::string& clientId)> lost;
  // Every received message, as it is read; must not wait. A QoS 1 or 2
  // message is acknowledged once the call has returned.
  // Mended: docs/compatibility.md#mended (before its handler runs)
  std::function<void(const std::string& clientId, const InboundView& message)> message;
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  // Nothing is sent before connect().
  static std::pair<std::shared_ptr<Connection>, Error> Create(runtime::Executor loop, const ClientOptions& options,
                                                              ConnectionEvents events);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // One attempt: dial and CONNECT, each bounded by its time-out; a broker
  // that refuses MQTT 3.1.1 is asked again at once in 3.1. Empty when the
  // broker accepted; then the connection keeps itself connected. On failure
  // it is stopped for good.
  runtime::Task<Error> connect();

  // Subscribes and waits for the broker's answer; a refusal is an error.
  runtime::Task<Error> subscribe(const std::string& filter, int qos = kQoS1);
  // Publishes with QoS 1 and waits for the broker's acknowledgement, or the
  // loss of the connection (the message is still sent after the reconnection).
  runtime::Task<Error> publishAndWait(const Message& message);
  // Publishes with QoS 1 without waiting: only errors found at once. Kept
  // until the broker acknowledges it, sent again after a reconnection.
  Error publish(const Message& message);

  // Whether a publish now is written without delay: connected, with fewer
  // than kOutboxLimit bytes waiting for the socket.
  bool canTake() const;
  enum class Room { available, lost, stalled };
  // Waits until canTake() (available), the loss of the connection (lost), or
  // the socket has taken no byte of what waits for the last kWriteTimeout of
  // the wait, which lasts kWriteTimeout at least (stalled). A broker that is
  // merely slow to acknowledge never makes it stalled.
  runtime::Task<Room> waitForRoom();

  const std::string& clientId() const { return options_.clientId; }
  // MQTT 3.1.1 (4), or 3.1 (3) once a broker has refused 3.1.1.
  uint8_t protocolLevel() const { return protocolLevel_; }
  bool connected() const { return up_; }
  // When the broker last sent anything.
  runtime::Clock::time_point lastHeard() const;
  // Publishes the broker has not acknowledged.
  size_t unacknowledged() const { return store_.publishes(); }

  // Ends the connection for good, without DISCONNECT (the broker keeps the will).
  void stop();

 private:
  struct Link;
  using LinkPtr = std::shared_ptr<Link>;

  Connection(runtime::Executor loop, const ClientOptions& options, ConnectionEvents events);

  // Dial, CONNECT and the broker's answer, each bounded; the link when accepted.
  runtime::Task<std::pair<LinkPtr, Error>> attempt();
  runtime::Task<std::pair<LinkPtr, Error>> attemptOnce();
  runtime::Task<Error> dial(const LinkPtr& link);
  void establish(const LinkPtr& link);
  runtime::Task<> reconnect();

  runtime::Task<> readLoop(LinkPtr link);
  runtime::Task<> keepAliveLoop(LinkPtr link);
  // Writes at the end of this turn of the loop what the link has queued.
  void flushSoon(const LinkPtr& link);
  void flush(const LinkPtr& link);
  void wrote(const LinkPtr& link, const asio::error_code& failed, size_t count);
  // Ends the link with `cause`; a lost accepted connection is reported and
  // made again.
  void end(const LinkPtr& link, const Error& cause);

  SessionEvents sessionEvents(Link* link);
  void answered(codec::PacketType answer, uint16_t id, const codec::Suback* granted);
  codec::Connect connectPacket() const;
  Error publish(const Message& message, int* id);
  // Queues on the accepted connection.
  void send(PacketBytes packet);
  void send(std::string packet);
  void post(std::function<void(const std::string&)> event);

  const runtime::Executor loop_;
  const ClientOptions options_;
  const ConnectionEvents events_;
  InflightStore store_;
  Completions completions_;
  uint8_t protocolLevel_;
  // The last attempt was refused for its protocol level 3.1.1.
  bool refusedOlderProtocolWanted_ = false;

  LinkPtr link_;     // the network connection in use, accepted or being made
  bool up_ = false;  // an accepted connection whose loss is not yet reported
  bool stopped_ = false;
  std::chrono::milliseconds nextReconnectDelay_ = kReconnectDelayMin;
  runtime::Timer reconnectTimer_;
  runtime::Clock::time_point lastHeard_;  // of the last link, once it has ended
  runtime::Wakeup roomMade_;              // the outbox drained, or the connection was lost
};

}  // namespace adapter::mqtt
