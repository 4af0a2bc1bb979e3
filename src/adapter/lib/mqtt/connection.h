// One MQTT library client. Every first-connection attempt gets a fresh one;
// once connected it stays for the life of the process and reconnects by itself
// with a doubling back-off.
//
// Threads: the network thread runs the library (reading, writing, keep-alive,
// reconnecting) and delivers received messages, one at a time, in arrival
// order. Connection events go to an event thread of their own, so a handler
// there may wait for acknowledgements, which only the network thread can
// complete.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "adapter/lib/mqtt/completions.h"
#include "adapter/lib/mqtt/message.h"
#include "adapter/lib/mqtt/options.h"
#include "adapter/lib/mqtt/serial_worker.h"
#include "adapter/lib/system/utils/error.h"

struct mosquitto;
struct mosquitto_message;

namespace adapter::mqtt {

struct ConnectionEvents {
  // After every accepted connection and after the loss of one; on the event
  // thread, one at a time, in the order they happened.
  std::function<void(const std::string& clientId)> connected;
  std::function<void(const std::string& clientId)> lost;
  // Every received message, on the network thread; the acknowledgement of a
  // QoS 1 message goes out after it returns.
  std::function<void(const std::string& clientId, const std::string& topic, const std::string& body, int qos)> message;
};

class Connection {
 public:
  // A library client built from `options`; nothing is sent before connect().
  static std::pair<std::shared_ptr<Connection>, Error> Create(const ClientOptions& options, ConnectionEvents events);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Connects and waits for the broker's answer, at most the connect timeout.
  // Empty when the broker accepted; then the client keeps itself connected.
  // On failure the client is stopped for good.
  Error connect();

  // Subscribes with QoS 1 and waits for the broker's acknowledgement; a
  // refusal by the broker is an error.
  Error subscribe(const std::string& filter);
  // Publishes with QoS 1 and waits for the broker's acknowledgement.
  Error publishAndWait(const Message& message);
  // Publishes with QoS 1 without waiting: only errors found at once.
  Error publish(const Message& message);

  const std::string& clientId() const { return options_.clientId; }

 private:
  Connection(const ClientOptions& options, ConnectionEvents events);
  Error configure();
  Error startPublish(const Message& message, int* mid);
  void networkLoop();
  bool pauseBeforeReconnect();
  void stop();

  // Library callbacks, all on the network thread.
  static void connackCallback(mosquitto* handle, void* self, int code);
  static void disconnectCallback(mosquitto* handle, void* self, int code);
  static void subscribeCallback(mosquitto* handle, void* self, int mid, int count, const int* granted);
  static void publishCallback(mosquitto* handle, void* self, int mid);
  static void messageCallback(mosquitto* handle, void* self, const mosquitto_message* message);
  static void logCallback(mosquitto* handle, void* self, int level, const char* text);
  void onConnack(int code);
  void onDisconnect();

  enum class Phase { idle, waiting, accepted, refused, lostBeforeAnswer, abandoned };

  const ClientOptions options_;
  const ConnectionEvents events_;
  mosquitto* handle_ = nullptr;
  Completions completions_;

  std::mutex mutex_;  // guards the members below
  std::condition_variable changed_;
  Phase phase_ = Phase::idle;
  int refusal_ = 0;  // the broker's return code when it refused the first connection
  bool up_ = false;  // a connection is established and its loss not yet reported
  std::chrono::milliseconds nextReconnectDelay_;
  std::unique_ptr<SerialWorker> eventThread_;

  std::atomic<bool> stopping_{false};
  std::thread network_;
};

}  // namespace adapter::mqtt
