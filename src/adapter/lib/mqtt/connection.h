// One MQTT library client, driven by the event loop. Every first-connection
// attempt gets a fresh one; once connected it stays for the life of the
// process and reconnects by itself with a doubling back-off.
//
// The library runs non-threaded: the loop watches its socket and calls it to
// read when data is there and to write what it could not write at once. The
// keep-alive is the loop's own, on the loop's clock: a quiet connection is
// pinged, and a ping left unanswered ends it. None of the library's callbacks
// ever waits: received messages are handed on as they are read, connection
// events are posted to the loop as tasks of their own.
#pragma once

#include <asio/posix/stream_descriptor.hpp>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "adapter/lib/mqtt/completions.h"
#include "adapter/lib/mqtt/message.h"
#include "adapter/lib/mqtt/options.h"
#include "adapter/lib/runtime/task.h"
#include "adapter/lib/runtime/timer.h"
#include "adapter/lib/runtime/wakeup.h"
#include "adapter/lib/system/utils/error.h"

struct mosquitto;
struct mosquitto_message;

namespace adapter::mqtt {

inline constexpr int kQoS1 = 1;

struct ConnectionEvents {
  // After every accepted connection and after the loss of one, on the loop,
  // in the order they happened.
  std::function<void(const std::string& clientId)> connected;
  std::function<void(const std::string& clientId)> lost;
  // Every received message, as the library reads it; must not wait. The
  // library acknowledges a QoS 1 message when it has read it.
  std::function<void(const std::string& clientId, const InboundView& message)> message;
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  // A library client built from `options`; nothing is sent before connect().
  static std::pair<std::shared_ptr<Connection>, Error> Create(runtime::Executor loop, const ClientOptions& options,
                                                              ConnectionEvents events);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Connects and waits for the broker's answer, at most kConnectTimeout.
  // Empty when the broker accepted; then the client keeps itself connected.
  // On failure the client is stopped for good.
  runtime::Task<Error> connect();

  // Subscribes and waits for the broker's acknowledgement; a refusal by the
  // broker is an error.
  runtime::Task<Error> subscribe(const std::string& filter, int qos = kQoS1);
  // Publishes with QoS 1 and waits for the broker's acknowledgement.
  runtime::Task<Error> publishAndWait(const Message& message);
  // Publishes with QoS 1 without waiting: only errors found at once. The
  // message is written to the socket at once when the socket takes it.
  Error publish(const Message& message);

  // Whether a publish now is taken: connected, with fewer than the window's
  // messages awaiting the broker's acknowledgement.
  bool canTake() const { return up_ && unacknowledged_.size() < window_; }
  // The window, at most the options' maxInflight (the widest, and so at first).
  void setWindow(size_t messages) { window_ = std::min(messages, static_cast<size_t>(options_.maxInflight)); }
  // Waits until canTake(), the loss of the connection, or `deadline`;
  // canTake() then.
  runtime::Task<bool> waitToTake(runtime::Clock::time_point deadline);

  const std::string& clientId() const { return options_.clientId; }
  bool connected() const { return up_; }
  // When the broker last sent anything on this connection.
  runtime::Clock::time_point lastHeard() const { return lastReceived_; }

  // Ends the connection for good.
  void stop();

 private:
  enum class Phase { idle, waiting, accepted, refused, lostBeforeAnswer, abandoned };

  Connection(runtime::Executor loop, const ClientOptions& options, ConnectionEvents events);
  Error configure();
  Error startPublish(const Message& message, int* mid);

  // After every library call: follows the library's socket (a new one, or
  // none) and writes what the library holds.
  void serviceSocket();
  void followSocket();
  void waitReadable();
  void waitWritable();
  void readAvailable();
  void writePending();
  void releaseSocket();

  static runtime::Task<> keepAlive(std::weak_ptr<Connection> weak);
  void checkKeepAlive();
  void sendPing();
  // Ends the connection as a broken link would (no DISCONNECT, so the broker
  // keeps the will): the library finds the socket closed and reports the loss.
  void dropConnection();
  void noteSent() { lastSent_ = runtime::Clock::now(); }

  void scheduleReconnect();
  void reconnect();
  void reconnectAtOnce();
  void reconnectOrRetry();

  // Library callbacks, all on the loop inside a library call.
  static void connackCallback(mosquitto* handle, void* self, int code);
  static void disconnectCallback(mosquitto* handle, void* self, int code);
  static void subscribeCallback(mosquitto* handle, void* self, int mid, int count, const int* granted);
  static void publishCallback(mosquitto* handle, void* self, int mid);
  static void messageCallback(mosquitto* handle, void* self, const mosquitto_message* message);
  static void logCallback(mosquitto* handle, void* self, int level, const char* text);
  void onConnack(int code);
  void acknowledged(int mid);
  void onDisconnect(int code);
  void post(std::function<void(const std::string&)> event);

  const runtime::Executor loop_;
  const ClientOptions options_;
  const ConnectionEvents events_;
  mosquitto* handle_ = nullptr;
  Completions completions_;

  // The loop's own descriptor of the library's socket, and the library's number.
  std::optional<asio::posix::stream_descriptor> socket_;
  int watchedFd_ = -1;
  unsigned generation_ = 0;  // tells the waits of a replaced socket apart
  bool readWaiting_ = false;
  bool writeWaiting_ = false;

  Phase phase_ = Phase::idle;
  runtime::Wakeup phaseChanged_;
  Error refusal_;  // why the first connection failed
  int protocolLevel_;
  // A broker refused 3.1.1: the attempt is repeated in 3.1 once the library
  // has closed the refused connection.
  bool olderProtocolDue_ = false;
  bool up_ = false;  // a connection is established and its loss not yet reported
  // Message ids of this connection's publishes the broker has not yet
  // acknowledged; an acknowledgement or a loss makes room.
  std::set<int> unacknowledged_;
  size_t window_;
  runtime::Wakeup roomMade_;
  bool stopped_ = false;
  std::chrono::milliseconds nextReconnectDelay_ = kReconnectDelayMin;
  runtime::Timer reconnectTimer_;

  // The keep-alive: when the broker last sent anything and when we did, and
  // the ping waiting for its answer.
  runtime::Clock::time_point lastSent_;
  runtime::Clock::time_point lastReceived_;
  std::optional<runtime::Clock::time_point> pingSentAt_;
  bool receivedSincePing_ = false;
};

}  // namespace adapter::mqtt
