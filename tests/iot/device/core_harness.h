// Runs a device service the way the adapter does, on an event loop, with the
// publish queue as the only window: the test delivers messages as the broker
// would, reads what the core published, and can play the gateways by
// answering their queries. The loop runs on the test's thread on virtual
// time: the test moves time, and every timed rule runs at its real value.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "adapter/lib/metrics/histogram.h"
#include "adapter/lib/mqtt/delivery.h"
#include "adapter/lib/mqtt/message.h"
#include "adapter/lib/mqtt/publish_queue.h"
#include "iot/device/service.h"
#include "support/test_loop.h"

namespace device_test {

using namespace std::chrono_literals;
using adapter::runtime::Clock;

struct Published {
  std::string topic;
  std::string body;
  Clock::time_point at;  // when the core published it
  bool isQuery() const;  // a TTMsg to a gateway with a request index
  int resIndex() const;  // -1 when not a TTMsg
  int subId() const;
  std::string frame() const;
};

// Answer frame for (gateway, sub-device id, query frame), or nothing.
using GatewayPolicy = std::function<std::optional<std::string>(const std::string&, uint16_t, const std::string&)>;

// The result of a delivered message, once its handler has finished.
class Delivered {
 public:
  bool ready() const { return result_->has_value(); }
  adapter::RetCode get() const;

 private:
  friend class CoreHarness;
  std::shared_ptr<std::optional<adapter::RetCode>> result_ = std::make_shared<std::optional<adapter::RetCode>>();
};

class CoreHarness {
 public:
  // `answerSeconds`, when given, gets every answer's time, as the metrics do.
  explicit CoreHarness(GatewayPolicy policy = nullptr, adapter::metrics::Histogram* answerSeconds = nullptr);
  ~CoreHarness();

  // Delivers as the connection service would: through a delivery task, topic
  // parsed, a missing primitive taken from the body; runs the loop until
  // nothing is ready and returns the handler's result (throws when the
  // handler still waits: then use deliverAsync and move time).
  adapter::RetCode deliver(const std::string& topic, const std::string& body);
  Delivered deliverAsync(const std::string& topic, const std::string& body);
  // An "IotCfg" for `gateway` with the given "iots" JSON array.
  adapter::RetCode configure(const std::string& gateway, const std::string& iots);
  adapter::RetCode command(const std::string& gateway, const std::string& body);
  void answer(const std::string& gateway, int subId, int resIndex, const std::string& frame);

  void setPolicy(GatewayPolicy policy) { policy_ = std::move(policy); }

  // Virtual time.
  Clock::time_point now() const { return loop_.now(); }
  void advance(Clock::duration duration) { loop_.advance(duration); }
  bool advanceUntil(const std::function<bool()>& condition, Clock::duration limit) {
    return loop_.advanceUntil(condition, limit);
  }
  void runUntilIdle() { loop_.runUntilIdle(); }

  // Everything published so far, in order.
  const std::vector<Published>& published() const { return published_; }
  // Moves time until a message satisfying `match` has been published (or
  // was already); returns the first such.
  std::optional<Published> waitFor(const std::function<bool(const Published&)>& match, Clock::duration limit = 5min);
  // Messages published on `topic`.
  std::vector<Published> on(const std::string& topic) const;
  void clearPublished() { published_.clear(); }
  // Right before the next delivery is handled, fills the publish queue with
  // messages of a topic of their own (recorded like the others once taken):
  // the handler's first message finds it full and waits 10 ms for room.
  void fillPublishQueueBeforeNextDelivery() { fillQueue_ = true; }

  template <class T>
  T run(adapter::runtime::Task<T> task) {
    return loop_.run(std::move(task));
  }
  template <class T>
  testing_support::Started<T> start(adapter::runtime::Task<T> task) {
    return loop_.start(std::move(task));
  }

  std::shared_ptr<iot::device::dcb> block(const std::string& gateway) { return service_->findDCB(gateway); }
  // The record of a sub-device as it stands, or nullptr.
  iot::device::rfInfoPtr sub(const std::string& gateway, uint16_t subId);

  iot::device::service& service() { return *service_; }
  adapter::runtime::Executor executor() { return loop_.executor(); }

 private:
  // Takes what the core publishes, as the broker would, and plays the gateways.
  adapter::runtime::Task<> collect();
  adapter::runtime::Task<> handle(adapter::mqtt::InboundMessage& message);
  Delivered enqueue(const std::string& topic, const std::string& body);

  testing_support::TestLoop loop_;
  adapter::mqtt::PublishQueue queue_;
  const adapter::protocol::sign::Signer signer_{"core-test-key"};
  std::unique_ptr<iot::device::service> service_;
  adapter::mqtt::Delivery delivery_{"harness"};
  std::deque<Delivered> results_;  // in delivery order
  std::vector<Published> published_;
  GatewayPolicy policy_;
  bool fillQueue_ = false;
};

// Topics and bodies as the core publishes them.
std::string StatusTopic(const std::string& gateway);
std::string EnvTopic(const std::string& gateway);
std::string ControlTopic(const std::string& gateway);
std::string Presence(int subId, bool online);
// A platform command switching breaker `subId` on (1) or off (0).
std::string Switch(int subId, int value);

}  // namespace device_test
