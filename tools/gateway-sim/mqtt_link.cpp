/*
 * Wraps one libmosquitto client. The constructor configures it and registers static callbacks that
 * recover the MqttLink from the user pointer. start spawns a thread that retries the first connect
 * with doubling pauses and then hands over to the library's loop thread. stop wakes that thread,
 * joins it, and disconnects. stopping_ is guarded by mutex_, and connected_ is atomic because
 * callbacks on the loop thread and callers both touch it.
 */
#include "gateway-sim/mqtt_link.h"

#include <mosquitto.h>

#include <algorithm>
#include <chrono>
#include <mutex>

namespace gateway_sim {
namespace {

constexpr int kQoS = 1;
constexpr int kKeepAliveSeconds = 30;
constexpr unsigned kReconnectFirstSeconds = 1;
constexpr unsigned kReconnectMaxSeconds = 30;
// Enough outstanding answers for a large fleet without stalling the loop.
constexpr int kMaxInflight = 1000;

void InitLibrary() {
  // mosquitto_lib_init runs once per process, however many links are made.
  static std::once_flag once;
  std::call_once(once, [] { mosquitto_lib_init(); });
}

}  // namespace

MqttLink::MqttLink(LinkSettings settings, MessageHandler onMessage, ConnectHandler onConnect, NoticeHandler onNotice)
    : settings_(std::move(settings)),
      onMessage_(std::move(onMessage)),
      onConnect_(std::move(onConnect)),
      onNotice_(std::move(onNotice)) {
  InitLibrary();
  // Asks for a clean session and passes this as the user pointer, so the static callbacks can find
  // the link.
  client_ = mosquitto_new(settings_.clientId.c_str(), true, this);
  // On failure client_ stays null and start reports the error.
  if (!client_) return;
  mosquitto_int_option(client_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
  mosquitto_int_option(client_, MOSQ_OPT_TCP_NODELAY, 1);
  mosquitto_int_option(client_, MOSQ_OPT_SEND_MAXIMUM, kMaxInflight);
  // The delay for the library's own reconnects starts at 1 s and doubles up to 30 s.
  mosquitto_reconnect_delay_set(client_, kReconnectFirstSeconds, kReconnectMaxSeconds, true);
  if (!settings_.user.empty()) {
    mosquitto_username_pw_set(client_, settings_.user.c_str(),
                              settings_.password.empty() ? nullptr : settings_.password.c_str());
  }
  mosquitto_connect_callback_set(client_, &MqttLink::OnConnect);
  mosquitto_disconnect_callback_set(client_, &MqttLink::OnDisconnect);
  mosquitto_message_callback_set(client_, &MqttLink::OnMessage);
}

MqttLink::~MqttLink() {
  stop();
  if (client_) mosquitto_destroy(client_);
}

adapter::Error MqttLink::start() {
  if (!client_) return adapter::Error("cannot create the MQTT client");
  // A second start is refused while the connector thread is still joinable.
  if (connector_.joinable()) return adapter::Error("already started");
  connector_ = std::thread([this] { connectUntilStopped(); });
  return {};
}

// The library's own loop only reconnects once a first connection has been
// made, so the first one is retried here.
void MqttLink::connectUntilStopped() {
  auto pause = std::chrono::seconds(kReconnectFirstSeconds);
  // The lock is released around the blocking connect so stop can set stopping_ meanwhile. It is
  // retaken before stopping_ is read again.
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    lock.unlock();
    const bool connected =
        mosquitto_connect(client_, settings_.host.c_str(), settings_.port, kKeepAliveSeconds) == MOSQ_ERR_SUCCESS;
    lock.lock();
    // If stop came during a successful connect, the loop is not started, and stop then finds
    // loopRunning_ false.
    if (connected && !stopping_) {
      loopRunning_ = mosquitto_loop_start(client_) == MOSQ_ERR_SUCCESS;
      return;
    }
    // The wait ends early once stopping_ is set. Pauses run 1, 2, 4, 8, 16, 30, 30 s.
    stopRequested_.wait_for(lock, pause, [this] { return stopping_; });
    pause = std::min(pause * 2, std::chrono::seconds(kReconnectMaxSeconds));
  }
}

void MqttLink::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stopRequested_.notify_all();
  // Joining first ensures the connector has finished writing loopRunning_ before it is read below.
  if (connector_.joinable()) connector_.join();
  if (loopRunning_) {
    mosquitto_disconnect(client_);
    // The thread ends on its own after the disconnect; cancelling it could
    // leave one of the library's locks held when the client is destroyed.
    mosquitto_loop_stop(client_, false);
    loopRunning_ = false;
  }
  connected_ = false;
}

bool MqttLink::publish(const std::string& topic, const std::string& body) {
  // The message is sent without retain and without asking for its message id.
  return mosquitto_publish(client_, nullptr, topic.c_str(), static_cast<int>(body.size()), body.data(), kQoS, false) ==
         MOSQ_ERR_SUCCESS;
}

void MqttLink::OnConnect(mosquitto* client, void* self, int rc) {
  auto* link = static_cast<MqttLink*>(self);
  // rc is the broker's CONNACK code. A non-zero code leaves connected_ false and only reaches the
  // notice handler.
  if (rc != 0) {
    if (link->onNotice_) link->onNotice_(std::string("broker refused the connection: ") + mosquitto_connack_string(rc));
    return;
  }
  // Subscriptions are sent again on every connect, including the library's reconnects, because a
  // clean session drops them.
  for (const auto& filter : link->settings_.subscriptions) mosquitto_subscribe(client, nullptr, filter.c_str(), kQoS);
  link->connected_ = true;
  if (link->onConnect_) link->onConnect_();
}

void MqttLink::OnDisconnect(mosquitto*, void* self, int rc) {
  auto* link = static_cast<MqttLink*>(self);
  // exchange reads and clears the flag in one step, so one loss is reported at most once.
  const bool wasConnected = link->connected_.exchange(false);
  // rc 0 is our own disconnect at stop().
  if (rc != 0 && wasConnected && link->onNotice_) link->onNotice_("connection to the broker lost; reconnecting");
}

void MqttLink::OnMessage(mosquitto*, void* self, const mosquitto_message* message) {
  auto* link = static_cast<MqttLink*>(self);
  // Messages without a topic are dropped. The payload is viewed rather than copied, so it is valid
  // only during the handler call.
  if (!message->topic) return;
  std::string_view payload(static_cast<const char*>(message->payload), static_cast<size_t>(message->payloadlen));
  link->onMessage_(message->topic, payload);
}

}  // namespace gateway_sim
