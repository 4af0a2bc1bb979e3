// The connection service: one MQTT client per registration index, with its
// subscriptions, hello and will messages, and the message callback.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "adapter/lib/mqtt/message.h"
#include "adapter/lib/runtime/task.h"
#include "adapter/lib/system/utils/error.h"
#include "adapter/lib/topic/topic.h"

namespace adapter::mqtt {

inline constexpr int kBrokerPort = 8883;
inline constexpr const char* kUserName = "web";

enum class mqttState : uint8_t { disconnected = 0, connected = 1 };

struct Topic {
  std::string Topic;  // subscription filter
  mqttState state = mqttState::disconnected;
};

struct MQTTInfo {
  std::string User;      // ignored: the service supplies its own
  std::string Password;  // ignored: the service supplies its own
  std::vector<Message> Will;
  std::vector<Message> Hello;
  std::vector<mqtt::Topic> Topics;
  std::string Host;
  int Port = kBrokerPort;
};

// Receives the parsed topic (primitive completed from the body) and the raw
// body, on the event loop; the next message waits until it has finished.
using MqMsgHandler = std::function<runtime::Task<RetCode>(topic::Value& topic, const std::string& body)>;

// Durations of the service; tests scale them down.
struct Timing {
  std::chrono::milliseconds connectRetryPause{5000};
  std::chrono::milliseconds resubscribePause{5000};
  std::chrono::seconds keepAlive{30};  // the library accepts 5 s at least
  // Bounds the wait for the broker's answer to a connection request.
  std::chrono::milliseconds connectTimeout{30000};
  // Automatic reconnection waits this long first, doubling up to the maximum.
  std::chrono::milliseconds reconnectDelayMin{1000};
  std::chrono::milliseconds reconnectDelayMax{600000};
};

// The broker password of the deployment; set once at start-up, never logged.
// Clients take the password and timing in force when they are registered.
void SetPassword(std::string password);
void SetTiming(Timing timing);

// Creates and connects `count` clients with ids prefix + "_" + index; returns 0
// once each client's first connection attempt has finished. Only client 0 gets
// the will, hello and subscriptions of `settings`; every client connects to
// settings.Host and settings.Port. The clients live on the caller's loop.
runtime::Task<RetCode> RegisterSubscribeHandler(std::string prefix, int count, MqMsgHandler handler,
                                                MQTTInfo settings);

}  // namespace adapter::mqtt
