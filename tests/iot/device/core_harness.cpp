#include "core_harness.h"

#include <nlohmann/json.hpp>

#include "adapter/lib/mqtt/publish_queue.h"
#include "adapter/lib/topic/topic.h"
#include "test_driver.h"

namespace device_test {

namespace {

nlohmann::json ParseOrNull(const std::string& body) { return nlohmann::json::parse(body, nullptr, false); }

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
  options.timing = timing;
  options.newProduct = TestProducts();
  service_ = std::make_unique<iot::device::service>(options);
  collector_ = std::thread([this] { collect(); });
}

CoreHarness::~CoreHarness() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  collector_.join();
  service_.reset();
  while (adapter::mqtt::publishQueue().tryTake()) {
  }
}

void CoreHarness::collect() {
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
    }
    auto message = adapter::mqtt::publishQueue().takeFor(5ms);
    if (!message) continue;
    Published item{message->Topic, message->Body};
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
        answer(gateway, item.subId(), item.resIndex(), *reply);
      }
    }
  }
}

adapter::RetCode CoreHarness::deliver(const std::string& topic, const std::string& body) {
  std::lock_guard delivery(deliveryMutex_);
  auto [value, error] = adapter::topic::GetTopicValue(topic);
  if (error) return adapter::kRetRefused;
  if (value->Primitive.empty()) {
    auto json = ParseOrNull(body);
    if (json.is_object() && json.contains("primative") && json["primative"].is_string()) {
      value->Primitive = json["primative"].get<std::string>();
    }
  }
  return service_->mqMessageHandler(*value, body);
}

adapter::RetCode CoreHarness::configure(const std::string& gateway, const std::string& iots) {
  return deliver("/orvex/device/report/" + gateway + "/IotCfg", R"({"primative":"IotCfg","iots":)" + iots + "}");
}

adapter::RetCode CoreHarness::command(const std::string& gateway, const std::string& body) {
  return deliver("/iot/input/" + gateway, body);
}

void CoreHarness::answer(const std::string& gateway, int subId, int resIndex, const std::string& frame) {
  nlohmann::json body = {{"primative", "TTMsg"}, {"id", subId}, {"resIndex", resIndex}, {"msg", frame}};
  deliver("/iot/output/" + gateway, body.dump());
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
