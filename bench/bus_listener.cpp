/*
 * Runs a libmosquitto client that hands each message's topic and body to a callback. start()
 * registers three static callbacks with this object as user data, starts the library's network
 * thread, and blocks on changed_. It waits until every filter is acknowledged or the broker
 * refuses the connection. onConnect records the CONNACK code and subscribes each filter at QoS 0,
 * and onSubscribe counts the acknowledgements. Both run on the network thread, and mutex_ guards
 * the code and the count they share with start().
 */
#include "bus_listener.h"

#include <mosquitto.h>

#include <chrono>

namespace bench {
namespace {

constexpr int kKeepAliveSeconds = 30;
constexpr auto kStartTimeout = std::chrono::seconds(10);

}  // namespace

BusListener::BusListener(OnMessage onMessage) : onMessage_(std::move(onMessage)) {}

BusListener::~BusListener() {
  if (!handle_) return;
  // Disconnect and stop the loop thread only if start() got as far as starting it.
  if (looping_) {
    mosquitto_disconnect(handle_);
    mosquitto_loop_stop(handle_, true);
  }
  mosquitto_destroy(handle_);
}

adapter::Error BusListener::start(const BrokerAddress& broker, const std::string& clientId,
                                  const std::vector<std::string>& filters) {
  mosquitto_lib_init();
  filters_ = filters;
  // this becomes the user data, which the static callbacks cast back to the listener.
  handle_ = mosquitto_new(clientId.c_str(), true, this);
  if (!handle_) return adapter::Error("cannot create the MQTT client");
  mosquitto_int_option(handle_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
  mosquitto_int_option(handle_, MOSQ_OPT_TCP_NODELAY, 1);
  mosquitto_username_pw_set(handle_, broker.user.c_str(), broker.password.c_str());
  mosquitto_connect_callback_set(handle_, &BusListener::onConnect);
  mosquitto_subscribe_callback_set(handle_, &BusListener::onSubscribe);
  mosquitto_message_callback_set(handle_, &BusListener::onMessage);
  if (int rc = mosquitto_connect(handle_, broker.host.c_str(), broker.port, kKeepAliveSeconds); rc != MOSQ_ERR_SUCCESS) {
    return adapter::Error(mosquitto_strerror(rc));
  }
  if (int rc = mosquitto_loop_start(handle_); rc != MOSQ_ERR_SUCCESS) return adapter::Error(mosquitto_strerror(rc));
  looping_ = true;
  std::unique_lock lock(mutex_);
  // connackCode_ starts at -1, so only a refusal (a code above 0) ends the wait early. With no
  // filters the predicate holds at once, and start returns without waiting for the CONNACK.
  if (!changed_.wait_for(lock, kStartTimeout, [&] { return subscribed_ == filters_.size() || connackCode_ > 0; })) {
    return adapter::Error("no answer from the broker");
  }
  if (connackCode_ > 0) return adapter::Error(mosquitto_connack_string(connackCode_));
  return {};
}

void BusListener::onConnect(mosquitto* handle, void* self, int code) {
  auto* listener = static_cast<BusListener*>(self);
  {
    std::lock_guard lock(listener->mutex_);
    listener->connackCode_ = code;
  }
  listener->changed_.notify_all();
  if (code != 0) return;
  for (const std::string& filter : listener->filters_) mosquitto_subscribe(handle, nullptr, filter.c_str(), 0);
}

void BusListener::onSubscribe(mosquitto*, void* self, int, int, const int*) {
  auto* listener = static_cast<BusListener*>(self);
  {
    std::lock_guard lock(listener->mutex_);
    ++listener->subscribed_;
  }
  listener->changed_.notify_all();
}

void BusListener::onMessage(mosquitto*, void* self, const mosquitto_message* message) {
  if (!message->topic) return;
  auto* listener = static_cast<BusListener*>(self);
  std::string body;
  if (message->payload && message->payloadlen > 0) {
    body.assign(static_cast<const char*>(message->payload), static_cast<size_t>(message->payloadlen));
  }
  listener->onMessage_(message->topic, std::move(body));
}

}  // namespace bench
