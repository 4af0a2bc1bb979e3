/*
 * Records each message on one topic filter through a broker session that outlives disconnects. The
 * constructor connects, starts the library's network thread and blocks until the first
 * subscription is acknowledged. The callbacks run on that thread and share the received list and
 * the subscribed flag under one mutex, waking waiters through one condition variable. received()
 * returns a copy of the list; waitForCount recounts matches on each wake.
 */
#include "faults/session_observer.h"

#include <mosquitto.h>

#include <algorithm>
#include <stdexcept>

namespace faults {

SessionObserver::SessionObserver(const std::string& host, int port, const std::string& user,
                                 const std::string& password, const std::string& clientId, const std::string& filter)
    : filter_(filter) {
  mosquitto_lib_init();
  // Clean session off keeps the subscription and queued QoS 1 messages on the broker while away;
  // `this` becomes the callbacks' userdata.
  handle_ = mosquitto_new(clientId.c_str(), false, this);
  if (handle_ == nullptr) throw std::runtime_error("mosquitto_new failed");
  mosquitto_int_option(handle_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
  mosquitto_username_pw_set(handle_, user.c_str(), password.c_str());
  // Reconnects every second, without backoff, so the observer rejoins soon after a broker restart.
  mosquitto_reconnect_delay_set(handle_, 1, 1, false);
  mosquitto_connect_callback_set(handle_, &SessionObserver::connectCallback);
  mosquitto_subscribe_callback_set(handle_, &SessionObserver::subscribeCallback);
  mosquitto_message_callback_set(handle_, &SessionObserver::messageCallback);
  if (mosquitto_connect(handle_, host.c_str(), port, 30) != MOSQ_ERR_SUCCESS) {
    mosquitto_destroy(handle_);
    throw std::runtime_error("the session observer cannot connect");
  }
  mosquitto_loop_start(handle_);
  std::unique_lock lock(mutex_);
  // The lock is released during the wait, so subscribeCallback can take it to set the flag.
  if (!changed_.wait_for(lock, std::chrono::seconds(10), [&] { return subscribed_; })) {
    throw std::runtime_error("the session observer did not subscribe");
  }
}

SessionObserver::~SessionObserver() {
  mosquitto_disconnect(handle_);
  mosquitto_loop_stop(handle_, true);
  mosquitto_destroy(handle_);
}

void SessionObserver::connectCallback(mosquitto* handle, void* self, int code) {
  auto* observer = static_cast<SessionObserver*>(self);
  // A refused connection only waits for the next retry; only an accepted one subscribes.
  if (code != 0) return;
  // Subscribing again on a kept session changes nothing and loses nothing.
  mosquitto_subscribe(handle, nullptr, observer->filter_.c_str(), 1);
}

void SessionObserver::subscribeCallback(mosquitto*, void* self, int, int, const int*) {
  auto* observer = static_cast<SessionObserver*>(self);
  std::lock_guard lock(observer->mutex_);
  observer->subscribed_ = true;
  observer->changed_.notify_all();
}

void SessionObserver::messageCallback(mosquitto*, void* self, const mosquitto_message* message) {
  auto* observer = static_cast<SessionObserver*>(self);
  testing_support::ReceivedMessage received;
  received.topic = message->topic;
  // Payloads may be binary, so the body is copied by its length, not read as a C string.
  received.body.assign(static_cast<const char*>(message->payload), static_cast<size_t>(message->payloadlen));
  received.retained = message->retain;
  received.qos = message->qos;
  std::lock_guard lock(observer->mutex_);
  observer->received_.push_back(std::move(received));
  observer->changed_.notify_all();
}

std::vector<testing_support::ReceivedMessage> SessionObserver::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

bool SessionObserver::waitForCount(const testing_support::MessageMatch& match, size_t count,
                                   std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // Messages that arrived before the call count too, since every wake recounts the whole list.
  return changed_.wait_for(lock, timeout, [&] {
    return static_cast<size_t>(std::count_if(received_.begin(), received_.end(), match)) >= count;
  });
}

}  // namespace faults
