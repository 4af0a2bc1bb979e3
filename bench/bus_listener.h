// The observer's own broker client: QoS 0 subscriptions on the library's
// threaded loop, so that watching the adapter costs the broker and the
// machine as little as possible (no acknowledgements, no hand-offs).
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "adapter/lib/system/utils/error.h"
#include "bench_client.h"

struct mosquitto;
struct mosquitto_message;

namespace bench {

class BusListener {
 public:
  using OnMessage = std::function<void(std::string topic, std::string body)>;

  explicit BusListener(OnMessage onMessage);
  ~BusListener();
  BusListener(const BusListener&) = delete;
  BusListener& operator=(const BusListener&) = delete;

  // Connects and waits (at most a few seconds) until every filter is
  // subscribed.
  adapter::Error start(const BrokerAddress& broker, const std::string& clientId,
                       const std::vector<std::string>& filters);

 private:
  static void onConnect(mosquitto* handle, void* self, int code);
  static void onSubscribe(mosquitto* handle, void* self, int mid, int count, const int* granted);
  static void onMessage(mosquitto* handle, void* self, const mosquitto_message* message);

  OnMessage onMessage_;
  mosquitto* handle_ = nullptr;
  std::vector<std::string> filters_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int connackCode_ = -1;
  size_t subscribed_ = 0;
  bool looping_ = false;
};

}  // namespace bench
