// The simulator's broker connection (libmosquitto, threaded loop, Nagle off,
// QoS 1). Subscribes on every connection; messages arrive on the loop
// thread, one at a time, in order.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "adapter/lib/system/utils/error.h"

struct mosquitto;
struct mosquitto_message;

namespace gateway_sim {

struct LinkSettings {
  std::string host = "127.0.0.1";
  int port = 8883;
  std::string user;
  std::string password;
  std::string clientId;
  std::vector<std::string> subscriptions;
};

class MqttLink {
 public:
  using MessageHandler = std::function<void(std::string_view topic, std::string_view payload)>;
  // Called on the loop thread after each connection's subscriptions are sent.
  using ConnectHandler = std::function<void()>;
  // Told when the broker refuses the connection or the connection is lost.
  using NoticeHandler = std::function<void(const std::string&)>;

  MqttLink(LinkSettings settings, MessageHandler onMessage, ConnectHandler onConnect, NoticeHandler onNotice = {});
  ~MqttLink();
  MqttLink(const MqttLink&) = delete;
  MqttLink& operator=(const MqttLink&) = delete;

  // Returns at once; a connecting thread tries until the broker answers
  // (1 s doubling to 30 s between attempts), then the loop thread takes
  // over and reconnects the same way after any loss, until stop().
  adapter::Error start();
  void stop();

  // Queues a QoS 1 message; safe from any thread. False when the client
  // refused it (not connected yet, or out of memory).
  bool publish(const std::string& topic, const std::string& body);
  bool connected() const { return connected_; }

 private:
  void connectUntilStopped();

  static void OnConnect(mosquitto* client, void* self, int rc);
  static void OnDisconnect(mosquitto* client, void* self, int rc);
  static void OnMessage(mosquitto* client, void* self, const mosquitto_message* message);

  LinkSettings settings_;
  MessageHandler onMessage_;
  ConnectHandler onConnect_;
  NoticeHandler onNotice_;
  mosquitto* client_ = nullptr;
  std::atomic<bool> connected_{false};
  std::mutex mutex_;
  std::condition_variable stopRequested_;
  bool stopping_ = false;
  bool loopRunning_ = false;
  std::thread connector_;
};

}  // namespace gateway_sim
