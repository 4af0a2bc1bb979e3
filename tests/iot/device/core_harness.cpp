/*
 * Runs the device service on a test loop, feeding it inbound messages as the MQTT client would and
 * collecting what it publishes. The constructor spawns two coroutines: delivery_ hands each
 * enqueued message to handle(), and collect() takes each published message from queue_. Each
 * enqueue() adds a Delivered slot to results_; handle() fills the front slot, so results match
 * messages in delivery order. An optional policy plays the gateway, answering query frames through
 * the same backlog. Published items keep raw bodies and parse fields on demand.
 */
#include "core_harness.h"

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <utility>

#include "adapter/lib/mqtt/callbacks.h"
#include "adapter/lib/topic/topic.h"
#include "test_driver.h"

namespace device_test {

namespace {

nlohmann::json ParseOrNull(const std::string& body) { return nlohmann::json::parse(body, nullptr, false); }

std::string AnswerTopic(const std::string& gateway) { return "/iot/output/" + gateway; }

std::string AnswerBody(int subId, int resIndex, const std::string& frame) {
  return nlohmann::json{{"primative", "TTMsg"}, {"id", subId}, {"resIndex", resIndex}, {"msg", frame}}.dump();
}

}  // namespace

// resIndex() gives -1 for other topics and bodies without the field, so only a positive index
// counts as a query.
bool Published::isQuery() const { return resIndex() > 0; }

int Published::resIndex() const {
  if (topic.find("/TTMsg") == std::string::npos) return -1;
  auto json = ParseOrNull(body);
  // Parsing without exceptions gives a discarded value for non-JSON, which is no object, so such
  // bodies give -1.
  return json.is_object() && json.contains("resIndex") ? json["resIndex"].get<int>() : -1;
}

int Published::subId() const {
  auto json = ParseOrNull(body);
  return json.is_object() && json.contains("id") ? json["id"].get<int>() : -1;
}

std::string Published::frame() const {
  auto json = ParseOrNull(body);
  return json.is_object() && json.contains("msg") ? json["msg"].get<std::string>() : "";
}

adapter::RetCode Delivered::get() const {
  // Throws until handle() has stored the service's return code.
  if (!ready()) throw std::logic_error("the handler has not finished");
  return **result_;
}

CoreHarness::CoreHarness(GatewayPolicy policy, adapter::metrics::Histogram* answerSeconds)
    : policy_(std::move(policy)) {
  service_ = std::make_unique<iot::device::service>(
      iot::device::Context{loop_.executor(), queue_, signer_, TestProducts(), answerSeconds});
  adapter::runtime::Spawn(loop_.executor(),
                          delivery_.run([this](adapter::mqtt::InboundMessage& message) { return handle(message); }));
  adapter::runtime::Spawn(loop_.executor(), collect());
  // Both coroutines are waiting before the first delivery.
  loop_.runUntilIdle();
}

CoreHarness::~CoreHarness() {
  // The core's coroutines go first, while everything they point at is there.
  loop_.shutdown();
}

adapter::runtime::Task<> CoreHarness::collect() {
  for (;;) {
    const adapter::mqtt::Message message = co_await queue_.take();
    // Each item is stamped with the loop's time when it is published.
    published_.push_back(Published{message.Topic, message.Body, loop_.now()});
    const Published& item = published_.back();
    if (policy_ && item.isQuery()) {
      const std::string gateway = adapter::topic::GetTopicValue(item.topic).first->ID;
      // The policy gets the gateway id, the sub id and the frame. An empty optional means the
      // gateway stays silent.
      if (auto reply = policy_(gateway, static_cast<uint16_t>(item.subId()), item.frame())) {
        // Like a gateway's answer, it joins the delivery backlog and is handled in turn.
        enqueue(AnswerTopic(gateway), AnswerBody(item.subId(), item.resIndex(), *reply));
      }
    }
  }
}

adapter::RetCode CoreHarness::deliver(const std::string& topic, const std::string& body) {
  const Delivered delivered = deliverAsync(topic, body);
  // A handler still waiting, on a timer or an answer, cannot be given a result here.
  if (!delivered.ready()) throw std::logic_error("the handler waits; use deliverAsync() and move time");
  return delivered.get();
}

Delivered CoreHarness::deliverAsync(const std::string& topic, const std::string& body) {
  Delivered delivered = enqueue(topic, body);
  // Runs until idle. A handler waiting on time may still be unfinished, so the Delivered can be
  // unready.
  loop_.runUntilIdle();
  return delivered;
}

Delivered CoreHarness::enqueue(const std::string& topic, const std::string& body) {
  // The slot exists before the message enters the backlog, so handle() finds it at the front.
  results_.emplace_back();
  delivery_.enqueue({topic, body, 1});
  return results_.back();
}

adapter::runtime::Task<> CoreHarness::handle(adapter::mqtt::InboundMessage& message) {
  // kRetRefused is kept when the core is not called for the message.
  adapter::RetCode result = adapter::kRetRefused;
  const adapter::mqtt::MqMsgHandler core = [&](adapter::topic::Value& value,
                                               const std::string& body) -> adapter::runtime::Task<adapter::RetCode> {
    result = co_await service_->mqMessageHandler(value, body);
    co_return result;
  };
  // fillQueue_ holds for one message only. The publish queue is filled until it refuses, before
  // this message is handled, so the core meets a full queue.
  for (bool fill = std::exchange(fillQueue_, false); fill;) {
    adapter::mqtt::Message filler{"/filler", "{}", false};
    fill = queue_.enqueue(filler);
  }
  co_await adapter::mqtt::brokerMessageHandler(core, message.topic, message.body);
  // Messages are handled in turn, so the front slot is this message's.
  const Delivered done = results_.front();
  results_.pop_front();
  *done.result_ = result;
}

iot::device::rfInfoPtr CoreHarness::sub(const std::string& gateway, uint16_t subId) {
  auto found = service_->findDCB(gateway);
  // Null when the gateway or the sub is unknown.
  return found ? found->findSub(subId) : nullptr;
}

adapter::RetCode CoreHarness::configure(const std::string& gateway, const std::string& iots) {
  return deliver("/orvex/device/report/" + gateway + "/IotCfg", R"({"primative":"IotCfg","iots":)" + iots + "}");
}

adapter::RetCode CoreHarness::command(const std::string& gateway, const std::string& body) {
  return deliver("/iot/input/" + gateway, body);
}

void CoreHarness::answer(const std::string& gateway, int subId, int resIndex, const std::string& frame) {
  // A gateway's answer delivered at once, as delivery would hand it to the core.
  deliver(AnswerTopic(gateway), AnswerBody(subId, resIndex, frame));
}

std::optional<Published> CoreHarness::waitFor(const std::function<bool(const Published&)>& match,
                                              Clock::duration limit) {
  std::optional<Published> found;
  // Moves test time until an item matches or `limit` passes. It gives the first match in
  // publishing order, or nothing.
  loop_.advanceUntil(
      [&] {
        for (const auto& item : published_) {
          if (match(item)) {
            found = item;
            return true;
          }
        }
        return false;
      },
      limit);
  return found;
}

// Items on exactly `topic`, in publishing order.
std::vector<Published> CoreHarness::on(const std::string& topic) const {
  std::vector<Published> matching;
  for (const auto& item : published_) {
    if (item.topic == topic) matching.push_back(item);
  }
  return matching;
}

std::string StatusTopic(const std::string& gateway) { return "/orvex/device/report/" + gateway + "/IotStatus"; }
std::string EnvTopic(const std::string& gateway) { return "/orvex/device/report/" + gateway + "/ThirdPartEnvsReport"; }
std::string ControlTopic(const std::string& gateway) { return "/orvex/device/control/" + gateway + "/TTMsg"; }

// Switch(3, 1) gives {"primative":"IotCtrl","id":3,"singlePhaseAS":{"switch":1}}.
std::string Switch(int subId, int value) {
  return R"({"primative":"IotCtrl","id":)" + std::to_string(subId) + R"(,"singlePhaseAS":{"switch":)" +
         std::to_string(value) + "}}";
}
// Presence(2, false) gives {"primative":"IotStatus","online":false,"id":2}.
std::string Presence(int subId, bool online) {
  return std::string(R"({"primative":"IotStatus","online":)") + (online ? "true" : "false") +
         ",\"id\":" + std::to_string(subId) + "}";
}

}  // namespace device_test
