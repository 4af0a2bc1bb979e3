// Runs a device service the way the adapter does, with the publish queue as
// the only window: the test delivers messages as the broker would, reads what
// the core published, and can play the gateways by answering their queries.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "adapter/lib/mqtt/message.h"
#include "iot/device/service.h"

namespace device_test {

using namespace std::chrono_literals;

struct Published {
  std::string topic;
  std::string body;
  bool isQuery() const;      // a TTMsg to a gateway with a request index
  int resIndex() const;      // -1 when not a TTMsg
  int subId() const;
  std::string frame() const;
};

// Answer frame for (gateway, sub-device id, query frame), or nothing.
using GatewayPolicy = std::function<std::optional<std::string>(const std::string&, uint16_t, const std::string&)>;

class CoreHarness {
 public:
  explicit CoreHarness(iot::device::Timing timing, GatewayPolicy policy = nullptr);
  ~CoreHarness();

  // Delivers as the connection service would: topic parsed, a missing
  // primitive taken from the body. Serial, like the broker's delivery task.
  adapter::RetCode deliver(const std::string& topic, const std::string& body);
  // An "IotCfg" for `gateway` with the given "iots" JSON array.
  adapter::RetCode configure(const std::string& gateway, const std::string& iots);
  adapter::RetCode command(const std::string& gateway, const std::string& body);
  void answer(const std::string& gateway, int subId, int resIndex, const std::string& frame);

  void setPolicy(GatewayPolicy policy);

  // Everything published so far, in order.
  std::vector<Published> published();
  // Waits until at least `count` messages were published in all.
  bool waitForCount(size_t count, std::chrono::milliseconds timeout = 3s);
  // Waits until a message satisfying `match` has been published; returns it.
  std::optional<Published> waitFor(const std::function<bool(const Published&)>& match,
                                   std::chrono::milliseconds timeout = 3s);
  // Messages published on `topic`.
  std::vector<Published> on(const std::string& topic);
  void clearPublished();

  iot::device::service& service() { return *service_; }

 private:
  void collect();

  std::unique_ptr<iot::device::service> service_;
  std::mutex deliveryMutex_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Published> published_;
  GatewayPolicy policy_;
  bool stopping_ = false;
  std::thread collector_;
};

// Polls `condition` until it holds or the time is up.
bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 3s);

// Topics and bodies as the core publishes them.
std::string StatusTopic(const std::string& gateway);
std::string EnvTopic(const std::string& gateway);
std::string ControlTopic(const std::string& gateway);
std::string Presence(int subId, bool online);

}  // namespace device_test
