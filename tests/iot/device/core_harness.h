// Runs a device service the way the adapter does, on an event loop of its own,
// with the publish queue as the only window: the test delivers messages as the
// broker would, reads what the core published, and can play the gateways by
// answering their queries.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "adapter/lib/mqtt/delivery.h"
#include "adapter/lib/mqtt/message.h"
#include "iot/device/service.h"
#include "support/event_loop.h"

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

  // Delivers as the connection service would: through a delivery task, topic
  // parsed, a missing primitive taken from the body; waits for the handler's
  // result.
  adapter::RetCode deliver(const std::string& topic, const std::string& body);
  // The same without waiting: the result arrives in the future.
  std::future<adapter::RetCode> deliverAsync(const std::string& topic, const std::string& body);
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

  // Calls `f` on the core's loop, where everything of the core lives, and
  // waits for its result.
  template <class F>
  auto onLoop(F&& f) {
    return loop_.call(std::forward<F>(f));
  }
  // Runs `task` on the core's loop and waits for it.
  template <class T>
  T run(adapter::runtime::Task<T> task) {
    return loop_.run(std::move(task));
  }
  // Starts `task` on the core's loop; its result arrives in the future.
  template <class T>
  std::future<T> start(adapter::runtime::Task<T> task) {
    return loop_.start(std::move(task));
  }

  // The block of `gateway`; touch it only through onLoop().
  std::shared_ptr<iot::device::dcb> block(const std::string& gateway);
  // A copy of a sub-device's record as it stands, or nothing.
  std::optional<iot::device::rfInfo> sub(const std::string& gateway, uint16_t subId);

  iot::device::service& service() { return *service_; }

 private:
  // Takes what the core publishes, as the broker would, and plays the gateways.
  adapter::runtime::Task<> collect();
  // On the loop: the message joins the delivery backlog.
  std::future<adapter::RetCode> enqueue(const std::string& topic, const std::string& body);
  adapter::runtime::Task<> handle(adapter::mqtt::InboundMessage& message);

  testing_support::LoopThread loop_;
  std::unique_ptr<iot::device::service> service_;
  adapter::mqtt::Delivery delivery_{"harness"};
  std::deque<std::promise<adapter::RetCode>> results_;  // on the loop, in delivery order
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Published> published_;
  GatewayPolicy policy_;
};

// Polls `condition` until it holds or the time is up.
bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 3s);

// Topics and bodies as the core publishes them.
std::string StatusTopic(const std::string& gateway);
std::string EnvTopic(const std::string& gateway);
std::string ControlTopic(const std::string& gateway);
std::string Presence(int subId, bool online);

}  // namespace device_test
