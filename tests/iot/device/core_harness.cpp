#include "core_harness.h"

#include <nlohmann/json.hpp>

#include "adapter/lib/mqtt/callbacks.h"
#include "adapter/lib/mqtt/publish_queue.h"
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

bool Published::isQuery() const { return resIndex() > 0; }

int Published::resIndex() const {
  if (topic.find("/TTMsg") == std::string::npos) return -1;
  auto json = ParseOrNull(body);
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

CoreHarness::CoreHarness(iot::device::Timing timing, GatewayPolicy policy) : policy_(std::move(policy)) {
  while (adapter::mqtt::publishQueue().tryTake()) {
  }
  iot::device::service::Options options;
  options.loop = loop_.executor();
  options.timing = timing;
  options.newProduct = TestProducts();
  service_ = std::make_unique<iot::device::service>(options);
  adapter::runtime::Spawn(loop_.executor(), delivery_.run([this](adapter::mqtt::InboundMessage& message) {
    return handle(message);
  }));
  adapter::runtime::Spawn(loop_.executor(), collect());
}

CoreHarness::~CoreHarness() {
  // The core's coroutines end with the loop; the service goes once nothing runs.
  loop_.stop();
  service_.reset();
  while (adapter::mqtt::publishQueue().tryTake()) {
  }
}

adapter::runtime::Task<> CoreHarness::collect() {
  for (;;) {
    const adapter::mqtt::Message message = co_await adapter::mqtt::publishQueue().take();
    Published item{message.Topic, message.Body};
    GatewayPolicy policy;
    {
      std::lock_guard lock(mutex_);
      published_.push_back(item);
      policy = policy_;
    }
    changed_.notify_all();
    if (policy && item.isQuery()) {
      const std::string gateway = adapter::topic::GetTopicValue(item.topic).first->ID;
      if (auto reply = policy(gateway, static_cast<uint16_t>(item.subId()), item.frame())) {
        // Like a gateway's answer, it joins the delivery backlog and is handled in turn.
        enqueue(AnswerTopic(gateway), AnswerBody(item.subId(), item.resIndex(), *reply));
      }
    }
  }
}

adapter::RetCode CoreHarness::deliver(const std::string& topic, const std::string& body) {
  return deliverAsync(topic, body).get();
}

std::future<adapter::RetCode> CoreHarness::deliverAsync(const std::string& topic, const std::string& body) {
  return onLoop([&] { return enqueue(topic, body); });
}

std::future<adapter::RetCode> CoreHarness::enqueue(const std::string& topic, const std::string& body) {
  results_.emplace_back();
  delivery_.enqueue({topic, body, 1});
  return results_.back().get_future();
}

adapter::runtime::Task<> CoreHarness::handle(adapter::mqtt::InboundMessage& message) {
  adapter::RetCode result = adapter::kRetRefused;
  const adapter::mqtt::MqMsgHandler core = [&](adapter::topic::Value& value,
                                               const std::string& body) -> adapter::runtime::Task<adapter::RetCode> {
    result = co_await service_->mqMessageHandler(value, body);
    co_return result;
  };
  co_await adapter::mqtt::brokerMessageHandler(core, message.topic, message.body);
  std::promise<adapter::RetCode> done = std::move(results_.front());
  results_.pop_front();
  done.set_value(result);
}

std::shared_ptr<iot::device::dcb> CoreHarness::block(const std::string& gateway) {
  return onLoop([&] { return service_->findDCB(gateway); });
}

std::optional<iot::device::rfInfo> CoreHarness::sub(const std::string& gateway, uint16_t subId) {
  return onLoop([&]() -> std::optional<iot::device::rfInfo> {
    auto block = service_->findDCB(gateway);
    auto record = block ? block->findSub(subId) : nullptr;
    if (!record) return std::nullopt;
    return *record;
  });
}

adapter::RetCode CoreHarness::configure(const std::string& gateway, const std::string& iots) {
  return deliver("/orvex/device/report/" + gateway + "/IotCfg", R"({"primative":"IotCfg","iots":)" + iots + "}");
}

adapter::RetCode CoreHarness::command(const std::string& gateway, const std::string& body) {
  return deliver("/iot/input/" + gateway, body);
}

void CoreHarness::answer(const std::string& gateway, int subId, int resIndex, const std::string& frame) {
  deliver(AnswerTopic(gateway), AnswerBody(subId, resIndex, frame));
}

void CoreHarness::setPolicy(GatewayPolicy policy) {
  std::lock_guard lock(mutex_);
  policy_ = std::move(policy);
}

std::vector<Published> CoreHarness::published() {
  std::lock_guard lock(mutex_);
  return published_;
}

bool CoreHarness::waitForCount(size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return published_.size() >= count; });
}

std::optional<Published> CoreHarness::waitFor(const std::function<bool(const Published&)>& match,
                                              std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  std::optional<Published> found;
  changed_.wait_for(lock, timeout, [&] {
    for (const auto& item : published_) {
      if (match(item)) {
        found = item;
        return true;
      }
    }
    return false;
  });
  return found;
}

std::vector<Published> CoreHarness::on(const std::string& topic) {
  std::vector<Published> matching;
  for (auto& item : published()) {
    if (item.topic == topic) matching.push_back(item);
  }
  return matching;
}

void CoreHarness::clearPublished() {
  std::lock_guard lock(mutex_);
  published_.clear();
}

bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

std::string StatusTopic(const std::string& gateway) { return "/orvex/device/report/" + gateway + "/IotStatus"; }
std::string EnvTopic(const std::string& gateway) { return "/orvex/device/report/" + gateway + "/ThirdPartEnvsReport"; }
std::string ControlTopic(const std::string& gateway) { return "/orvex/device/control/" + gateway + "/TTMsg"; }
std::string Presence(int subId, bool online) {
  return std::string(R"({"primative":"IotStatus","online":)") + (online ? "true" : "false") +
         ",\"id\":" + std::to_string(subId) + "}";
}

}  // namespace device_test
