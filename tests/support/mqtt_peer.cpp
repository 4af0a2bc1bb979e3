#include "support/mqtt_peer.h"

#include <mosquitto.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>

#include "support/broker.h"

namespace testing_support {
namespace {

constexpr int kQoS = 1;
constexpr int kKeepAliveSeconds = 30;

void initialiseLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { mosquitto_lib_init(); });
}

std::string uniqueClientId() {
  static std::atomic<int> next{0};
  return "test_peer_" + std::to_string(getpid()) + "_" + std::to_string(next++);
}

}  // namespace

MessageMatch OnTopic(const std::string& topic) {
  return [topic](const ReceivedMessage& message) { return message.topic == topic; };
}

MessageMatch OnTopicWithBody(const std::string& topic, const std::string& body) {
  return [topic, body](const ReceivedMessage& message) { return message.topic == topic && message.body == body; };
}

MqttPeer::MqttPeer(const Broker& broker, std::string clientId)
    : MqttPeer(broker.host(), broker.port(), broker.user(), broker.password(), std::move(clientId)) {}

MqttPeer::MqttPeer(const std::string& host, int port, const std::string& user, const std::string& password,
                   std::string clientId, Duration timeout) {
  initialiseLibrary();
  if (clientId.empty()) clientId = uniqueClientId();
  handle_ = mosquitto_new(clientId.c_str(), true, this);
  if (handle_ == nullptr) throw std::runtime_error("mosquitto_new failed");
  mosquitto_int_option(handle_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
  mosquitto_int_option(handle_, MOSQ_OPT_TCP_NODELAY, 1);
  mosquitto_username_pw_set(handle_, user.c_str(), password.c_str());
  mosquitto_reconnect_delay_set(handle_, 1, 1, false);
  mosquitto_connect_callback_set(handle_, &MqttPeer::connectCallback);
  mosquitto_disconnect_callback_set(handle_, &MqttPeer::disconnectCallback);
  mosquitto_subscribe_callback_set(handle_, &MqttPeer::subscribeCallback);
  mosquitto_publish_callback_set(handle_, &MqttPeer::publishCallback);
  mosquitto_message_callback_set(handle_, &MqttPeer::messageCallback);
  const int rc = mosquitto_connect(handle_, host.c_str(), port, kKeepAliveSeconds);
  if (rc != MOSQ_ERR_SUCCESS) {
    mosquitto_destroy(handle_);
    throw std::runtime_error(std::string("test peer cannot connect: ") + mosquitto_strerror(rc));
  }
  mosquitto_loop_start(handle_);
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, timeout, [&] { return connectAnswer_ >= 0; });
  const int answer = connectAnswer_;
  lock.unlock();
  if (answer != 0) {
    mosquitto_disconnect(handle_);
    mosquitto_loop_stop(handle_, false);
    mosquitto_destroy(handle_);
    throw std::runtime_error(answer < 0 ? "test peer: no answer from the broker"
                                        : std::string("test peer refused: ") + mosquitto_connack_string(answer));
  }
}

MqttPeer::~MqttPeer() {
  mosquitto_disconnect(handle_);
  mosquitto_loop_stop(handle_, false);
  mosquitto_destroy(handle_);
}

void MqttPeer::subscribe(const std::string& filter, Duration timeout) {
  int mid = 0;
  {
    std::lock_guard lock(mutex_);
    filters_.push_back(filter);
    const int rc = mosquitto_subscribe(handle_, &mid, filter.c_str(), kQoS);
    if (rc != MOSQ_ERR_SUCCESS) throw std::runtime_error(std::string("subscribe: ") + mosquitto_strerror(rc));
    acknowledged_.emplace(mid, false);
  }
  awaitAcknowledgement(mid, timeout, "subscribe " + filter);
}

void MqttPeer::publish(const std::string& topic, const std::string& body, bool retained, Duration timeout) {
  int mid = 0;
  {
    std::lock_guard lock(mutex_);
    const int rc = mosquitto_publish(handle_, &mid, topic.c_str(), static_cast<int>(body.size()), body.data(), kQoS,
                                     retained);
    if (rc != MOSQ_ERR_SUCCESS) throw std::runtime_error(std::string("publish: ") + mosquitto_strerror(rc));
    acknowledged_.emplace(mid, false);
  }
  awaitAcknowledgement(mid, timeout, "publish " + topic);
}

void MqttPeer::awaitAcknowledgement(int mid, Duration timeout, const std::string& what) {
  std::unique_lock lock(mutex_);
  const bool done = changed_.wait_for(lock, timeout, [&] { return acknowledged_.at(mid); });
  acknowledged_.erase(mid);
  if (!done) throw std::runtime_error("test peer: no acknowledgement for " + what);
}

void MqttPeer::acknowledge(int mid) {
  std::lock_guard lock(mutex_);
  auto waiting = acknowledged_.find(mid);
  if (waiting == acknowledged_.end()) return;
  waiting->second = true;
  changed_.notify_all();
}

std::optional<ReceivedMessage> MqttPeer::waitFor(const MessageMatch& match, Duration timeout) {
  auto found = waitForCount(match, 1, timeout);
  if (found.empty()) return std::nullopt;
  return found.front();
}

std::vector<ReceivedMessage> MqttPeer::waitForCount(const MessageMatch& match, size_t count, Duration timeout) {
  std::vector<ReceivedMessage> matching;
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, timeout, [&] {
    matching.clear();
    for (const auto& message : received_) {
      if (match(message)) matching.push_back(message);
    }
    return matching.size() >= count;
  });
  return matching;
}

std::vector<ReceivedMessage> MqttPeer::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

std::vector<ReceivedMessage> MqttPeer::receivedMatching(const MessageMatch& match) const {
  std::vector<ReceivedMessage> matching;
  std::lock_guard lock(mutex_);
  for (const auto& message : received_) {
    if (match(message)) matching.push_back(message);
  }
  return matching;
}

void MqttPeer::clear() {
  std::lock_guard lock(mutex_);
  received_.clear();
}

bool MqttPeer::connected() const {
  std::lock_guard lock(mutex_);
  return connected_;
}

bool MqttPeer::waitConnected(Duration timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return connected_; });
}

void MqttPeer::connectCallback(mosquitto* handle, void* self, int code) {
  auto* peer = static_cast<MqttPeer*>(self);
  std::lock_guard lock(peer->mutex_);
  if (peer->connectAnswer_ < 0) peer->connectAnswer_ = code;
  peer->connected_ = code == 0;
  // A clean session forgets the subscriptions: make them again.
  if (code == 0) {
    for (const auto& filter : peer->filters_) mosquitto_subscribe(handle, nullptr, filter.c_str(), kQoS);
  }
  peer->changed_.notify_all();
}

void MqttPeer::disconnectCallback(mosquitto*, void* self, int) {
  auto* peer = static_cast<MqttPeer*>(self);
  std::lock_guard lock(peer->mutex_);
  peer->connected_ = false;
  peer->changed_.notify_all();
}

void MqttPeer::subscribeCallback(mosquitto*, void* self, int mid, int, const int*) {
  static_cast<MqttPeer*>(self)->acknowledge(mid);
}

void MqttPeer::publishCallback(mosquitto*, void* self, int mid) { static_cast<MqttPeer*>(self)->acknowledge(mid); }

void MqttPeer::messageCallback(mosquitto*, void* self, const mosquitto_message* message) {
  auto* peer = static_cast<MqttPeer*>(self);
  ReceivedMessage received;
  received.arrivedAt = std::chrono::steady_clock::now();
  received.topic = message->topic != nullptr ? message->topic : "";
  if (message->payload != nullptr && message->payloadlen > 0) {
    received.body.assign(static_cast<const char*>(message->payload), static_cast<size_t>(message->payloadlen));
  }
  received.retained = message->retain;
  received.qos = message->qos;
  std::lock_guard lock(peer->mutex_);
  peer->received_.push_back(std::move(received));
  peer->changed_.notify_all();
}

}  // namespace testing_support
