#include "adapter/lib/mqtt/connection.h"

#include <mosquitto.h>

#include <algorithm>
#include <exception>
#include <mutex>

#include "adapter/lib/log/log.h"
#include "adapter/lib/mqtt/log_adapter.h"

namespace adapter::mqtt {
namespace {

constexpr int kQoS = 1;
// How long the network thread waits for traffic before it checks keep-alive
// and whether it is being stopped; writes from other threads wake it at once.
constexpr int kNetworkWaitMs = 1000;
// SUBACK return code of a refused subscription.
constexpr int kSubscriptionRefused = 0x80;
constexpr size_t kMaxPayload = 268435455;

const Error kConnectionLost{"connection lost"};

Error libraryError(int code) { return Error(mosquitto_strerror(code)); }

void initialiseLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { mosquitto_lib_init(); });
}

// Exceptions must not unwind through the library's C frames.
template <class F>
void guarded(const char* what, F&& body) {
  try {
    body();
  } catch (const std::exception& failure) {
    log::Errorf("mqtt %s failed: %s", what, failure.what());
  } catch (...) {
    log::Errorf("mqtt %s failed", what);
  }
}

}  // namespace

std::pair<std::shared_ptr<Connection>, Error> Connection::Create(const ClientOptions& options, ConnectionEvents events) {
  initialiseLibrary();
  std::shared_ptr<Connection> connection(new Connection(options, std::move(events)));
  if (Error failed = connection->configure()) return {nullptr, failed};
  return {connection, Error()};
}

Connection::Connection(const ClientOptions& options, ConnectionEvents events)
    : options_(options), events_(std::move(events)), nextReconnectDelay_(options.reconnectDelayMin) {}

Connection::~Connection() {
  stop();
  eventThread_.reset();
  if (handle_ != nullptr) mosquitto_destroy(handle_);
}

Error Connection::configure() {
  handle_ = mosquitto_new(options_.clientId.c_str(), options_.cleanSession, this);
  if (handle_ == nullptr) return Error("cannot create the MQTT client");
  mosquitto_threaded_set(handle_, true);
  mosquitto_int_option(handle_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
  mosquitto_int_option(handle_, MOSQ_OPT_TCP_NODELAY, options_.tcpNoDelay ? 1 : 0);
  mosquitto_max_inflight_messages_set(handle_, static_cast<unsigned>(options_.maxInflight));
  int rc = mosquitto_username_pw_set(handle_, options_.userName.c_str(), options_.password.c_str());
  if (rc == MOSQ_ERR_SUCCESS && options_.will) {
    const Message& will = *options_.will;
    rc = mosquitto_will_set(handle_, will.Topic.c_str(), static_cast<int>(will.Body.size()), will.Body.data(), kQoS,
                            will.Retained);
  }
  if (rc != MOSQ_ERR_SUCCESS) return libraryError(rc);
  mosquitto_connect_callback_set(handle_, &Connection::connackCallback);
  mosquitto_disconnect_callback_set(handle_, &Connection::disconnectCallback);
  mosquitto_subscribe_callback_set(handle_, &Connection::subscribeCallback);
  mosquitto_publish_callback_set(handle_, &Connection::publishCallback);
  mosquitto_message_callback_set(handle_, &Connection::messageCallback);
  mosquitto_log_callback_set(handle_, &Connection::logCallback);
  return Error();
}

Error Connection::connect() {
  {
    std::lock_guard lock(mutex_);
    phase_ = Phase::waiting;
  }
  const int rc = mosquitto_connect(handle_, options_.host.c_str(), options_.port,
                                   static_cast<int>(options_.keepAlive.count()));
  if (rc != MOSQ_ERR_SUCCESS) return libraryError(rc);
  network_ = std::thread([this] { networkLoop(); });

  std::unique_lock lock(mutex_);
  const bool answered =
      changed_.wait_for(lock, options_.connectTimeout, [&] { return phase_ != Phase::waiting; });
  if (phase_ == Phase::accepted) return Error();
  Error failure = !answered                      ? Error("connect timed out")
                  : phase_ == Phase::refused ? Error(mosquitto_connack_string(refusal_))
                                             : Error("connection lost before the broker answered");
  phase_ = Phase::abandoned;
  lock.unlock();
  stop();
  return failure;
}

Error Connection::subscribe(const std::string& filter) {
  return completions_.await([&](int* mid) {
    const int rc = mosquitto_subscribe(handle_, mid, filter.c_str(), kQoS);
    return rc == MOSQ_ERR_SUCCESS ? Error() : libraryError(rc);
  });
}

Error Connection::publishAndWait(const Message& message) {
  return completions_.await([&](int* mid) { return startPublish(message, mid); });
}

Error Connection::publish(const Message& message) { return startPublish(message, nullptr); }

Error Connection::startPublish(const Message& message, int* mid) {
  if (message.Body.size() > kMaxPayload) return libraryError(MOSQ_ERR_PAYLOAD_SIZE);
  const int rc = mosquitto_publish(handle_, mid, message.Topic.c_str(), static_cast<int>(message.Body.size()),
                                   message.Body.data(), kQoS, message.Retained);
  return rc == MOSQ_ERR_SUCCESS ? Error() : libraryError(rc);
}

void Connection::networkLoop() {
  while (!stopping_) {
    if (mosquitto_loop(handle_, kNetworkWaitMs, 1) == MOSQ_ERR_SUCCESS) continue;
    // No connection (its loss, if any, is already reported): wait, then try
    // again; a failed attempt shows as no connection on the next turn.
    if (!pauseBeforeReconnect()) return;
    mosquitto_reconnect(handle_);
  }
}

bool Connection::pauseBeforeReconnect() {
  std::unique_lock lock(mutex_);
  const auto delay = nextReconnectDelay_;
  nextReconnectDelay_ = std::min(nextReconnectDelay_ * 2, options_.reconnectDelayMax);
  return !changed_.wait_for(lock, delay, [&] { return stopping_.load(); });
}

void Connection::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (!network_.joinable()) return;
  mosquitto_disconnect(handle_);  // wakes the network thread when it waits for traffic
  network_.join();
}

void Connection::onConnack(int code) {
  std::unique_lock lock(mutex_);
  if (phase_ == Phase::abandoned) return;
  if (phase_ == Phase::waiting) {
    phase_ = code == 0 ? Phase::accepted : Phase::refused;
    refusal_ = code;
    changed_.notify_all();
  }
  // A refused reconnection is retried after the next pause.
  if (code != 0) return;
  up_ = true;
  nextReconnectDelay_ = options_.reconnectDelayMin;
  if (!eventThread_) eventThread_ = std::make_unique<SerialWorker>();
  eventThread_->post([this] { guarded("on-connect handler", [&] { events_.connected(clientId()); }); });
}

void Connection::onDisconnect() {
  // Acknowledgements still awaited can no longer come.
  completions_.failAll(kConnectionLost);
  std::lock_guard lock(mutex_);
  if (phase_ == Phase::waiting) {
    phase_ = Phase::lostBeforeAnswer;
    changed_.notify_all();
    return;
  }
  if (phase_ != Phase::accepted || !up_) return;
  up_ = false;
  eventThread_->post([this] { guarded("connection-lost handler", [&] { events_.lost(clientId()); }); });
}

void Connection::connackCallback(mosquitto*, void* self, int code) { static_cast<Connection*>(self)->onConnack(code); }

void Connection::disconnectCallback(mosquitto*, void* self, int) { static_cast<Connection*>(self)->onDisconnect(); }

void Connection::subscribeCallback(mosquitto*, void* self, int mid, int count, const int* granted) {
  const bool refused = count < 1 || granted[0] >= kSubscriptionRefused;
  static_cast<Connection*>(self)->completions_.complete(
      mid, refused ? Error("subscription refused by the broker") : Error());
}

void Connection::publishCallback(mosquitto*, void* self, int mid) {
  static_cast<Connection*>(self)->completions_.complete(mid, Error());
}

void Connection::messageCallback(mosquitto*, void* self, const mosquitto_message* message) {
  auto* connection = static_cast<Connection*>(self);
  guarded("message handler", [&] {
    std::string topic = message->topic != nullptr ? message->topic : "";
    std::string body;
    if (message->payload != nullptr && message->payloadlen > 0) {
      body.assign(static_cast<const char*>(message->payload), static_cast<size_t>(message->payloadlen));
    }
    connection->events_.message(connection->clientId(), topic, body, message->qos);
  });
}

void Connection::logCallback(mosquitto*, void*, int level, const char* text) {
  if (text != nullptr) logFromLibrary(level, text);
}

}  // namespace adapter::mqtt
