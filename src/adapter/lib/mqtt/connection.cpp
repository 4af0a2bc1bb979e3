#include "adapter/lib/mqtt/connection.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <fcntl.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include <asio/post.hpp>

#include <algorithm>

#include "adapter/lib/log/log.h"
#include "adapter/lib/mqtt/library_client.h"
#include "adapter/lib/mqtt/log_adapter.h"
#include "adapter/lib/runtime/current_failure.h"

namespace adapter::mqtt {
namespace {

// SUBACK return code of a refused subscription.
constexpr int kSubscriptionRefused = 0x80;
constexpr size_t kMaxPayload = 268435455;
// How often the keep-alive looks at the connection.
constexpr std::chrono::seconds kKeepAliveTick{1};
// PINGREQ: a fixed header with nothing after it.
constexpr char kPingRequest[] = {'\xC0', '\x00'};

const Error kConnectionLost{"connection lost"};

Error libraryError(int code) { return Error(mosquitto_strerror(code)); }

void initialiseLibrary() {
  static const bool initialised = [] { return mosquitto_lib_init() == MOSQ_ERR_SUCCESS; }();
  (void)initialised;
}

}  // namespace

std::pair<std::shared_ptr<Connection>, Error> Connection::Create(runtime::Executor loop, const ClientOptions& options,
                                                                 ConnectionEvents events) {
  initialiseLibrary();
  std::shared_ptr<Connection> connection(new Connection(std::move(loop), options, std::move(events)));
  if (Error failed = connection->configure()) return {nullptr, failed};
  return {connection, Error()};
}

Connection::Connection(runtime::Executor loop, const ClientOptions& options, ConnectionEvents events)
    : loop_(loop),
      options_(options),
      events_(std::move(events)),
      protocolLevel_(options.protocolLevel),
      window_(static_cast<size_t>(options.maxInflight)),
      reconnectTimer_(loop) {}

Connection::~Connection() {
  releaseSocket();
  if (handle_ != nullptr) mosquitto_destroy(handle_);  // closes the socket
}

Error Connection::configure() {
  handle_ = NewLibraryClient(options_.clientId.c_str(), options_.cleanSession, this);
  if (handle_ == nullptr) return Error("cannot create the MQTT client");
  mosquitto_int_option(handle_, MOSQ_OPT_PROTOCOL_VERSION, protocolLevel_);
  mosquitto_int_option(handle_, MOSQ_OPT_TCP_NODELAY, options_.tcpNoDelay ? 1 : 0);
  mosquitto_max_inflight_messages_set(handle_, static_cast<unsigned>(options_.maxInflight));
  int rc = mosquitto_username_pw_set(handle_, options_.userName.c_str(), options_.password.c_str());
  if (rc == MOSQ_ERR_SUCCESS && options_.will) {
    const Message& will = *options_.will;
    rc = mosquitto_will_set(handle_, will.Topic.c_str(), static_cast<int>(will.Body.size()), will.Body.data(), kQoS1,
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

runtime::Task<Error> Connection::connect() {
  phase_ = Phase::waiting;
  // Non-blocking: the TCP connection and CONNECT complete as the loop writes.
  const int rc = mosquitto_connect_async(handle_, options_.host.c_str(), options_.port,
                                         static_cast<int>(kKeepAlive.count()));
  if (rc != MOSQ_ERR_SUCCESS) {
    Error failure = libraryError(rc);
    stop();
    co_return failure;
  }
  serviceSocket();
  runtime::Spawn(loop_, keepAlive(weak_from_this()));

  const auto deadline = runtime::Clock::now() + kConnectTimeout;
  while (phase_ == Phase::waiting) {
    const bool changed = co_await phaseChanged_.waitUntil(deadline);
    if (!changed) break;
  }
  if (phase_ == Phase::accepted) co_return Error();
  Error failure = phase_ == Phase::waiting ? Error("connect timed out") : refusal_;
  phase_ = Phase::abandoned;
  stop();
  co_return failure;
}

runtime::Task<Error> Connection::subscribe(const std::string& filter, int qos) {
  Error outcome = co_await completions_.await([&](int* mid) {
    const int rc = mosquitto_subscribe(handle_, mid, filter.c_str(), qos);
    noteSent();
    serviceSocket();
    return rc == MOSQ_ERR_SUCCESS ? Error() : libraryError(rc);
  });
  co_return outcome;
}

runtime::Task<Error> Connection::publishAndWait(const Message& message) {
  Error outcome = co_await completions_.await([&](int* mid) { return startPublish(message, mid); });
  co_return outcome;
}

Error Connection::publish(const Message& message) {
  int mid = 0;
  return startPublish(message, &mid);
}

Error Connection::startPublish(const Message& message, int* mid) {
  if (message.Body.size() > kMaxPayload) return libraryError(MOSQ_ERR_PAYLOAD_SIZE);
  const int rc = mosquitto_publish(handle_, mid, message.Topic.c_str(), static_cast<int>(message.Body.size()),
                                   message.Body.data(), kQoS1, message.Retained);
  if (rc == MOSQ_ERR_SUCCESS) unacknowledged_.insert(*mid);
  noteSent();
  serviceSocket();
  return rc == MOSQ_ERR_SUCCESS ? Error() : libraryError(rc);
}

runtime::Task<bool> Connection::waitToTake(runtime::Clock::time_point deadline) {
  while (up_ && !canTake()) {
    const bool woken = co_await roomMade_.waitUntil(deadline);
    if (!woken) break;
  }
  co_return canTake();
}

void Connection::acknowledged(int mid) {
  if (unacknowledged_.erase(mid) > 0) roomMade_.notify();
  completions_.complete(mid, Error());
}

void Connection::stop() {
  stopped_ = true;
  reconnectTimer_.cancel();
  releaseSocket();
}

void Connection::serviceSocket() {
  followSocket();
  writePending();
}

void Connection::followSocket() {
  const int fd = mosquitto_socket(handle_);
  if (fd == watchedFd_) return;
  releaseSocket();
  if (fd < 0 || stopped_) return;
  // The loop watches a descriptor of its own: the library closes its socket
  // when a connection ends, before the loop hears of it, and letting go of a
  // closed number would touch whatever file has reused it.
  const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) {
    // Unwatched, the connection could neither be read nor kept alive: it is
    // ended, and the reconnection tries again after its pause.
    log::Errorf("client :%s cannot watch its socket: %s", options_.clientId, std::strerror(errno));
    ::shutdown(fd, SHUT_RDWR);
    mosquitto_loop_read(handle_, 1);
    return;
  }
  socket_.emplace(loop_, own);
  watchedFd_ = fd;
  waitReadable();
}

void Connection::releaseSocket() {
  // Closes the loop's descriptor only; the library closes its own.
  if (socket_) {
    asio::error_code ignored;
    socket_->close(ignored);
  }
  socket_.reset();
  watchedFd_ = -1;
  ++generation_;
  readWaiting_ = false;
  writeWaiting_ = false;
}

void Connection::waitReadable() {
  if (readWaiting_ || !socket_) return;
  readWaiting_ = true;
  socket_->async_wait(asio::posix::descriptor_base::wait_read,
                      [self = shared_from_this(), generation = generation_](const asio::error_code& ended) {
                        if (generation != self->generation_) return;
                        self->readWaiting_ = false;
                        // A failure here would leave the loop; unread, the
                        // connection is ended by its keep-alive.
                        if (!ended) runtime::Guard("mqtt socket read", [&] { self->readAvailable(); });
                      });
}

void Connection::readAvailable() {
  lastReceived_ = runtime::Clock::now();
  receivedSincePing_ = true;
  // The library reads what it needs (at least one packet, more while
  // acknowledgements are due); a new wait reports the socket readable at once
  // when the kernel holds more.
  mosquitto_loop_read(handle_, 1);
  serviceSocket();
  waitReadable();
}

void Connection::writePending() {
  if (!socket_ || writeWaiting_ || !mosquitto_want_write(handle_)) return;
  const int fd = watchedFd_;
  mosquitto_loop_write(handle_, 1);
  followSocket();
  if (socket_ && watchedFd_ == fd && mosquitto_want_write(handle_)) waitWritable();
}

void Connection::waitWritable() {
  writeWaiting_ = true;
  socket_->async_wait(asio::posix::descriptor_base::wait_write,
                      [self = shared_from_this(), generation = generation_](const asio::error_code& ended) {
                        if (generation != self->generation_) return;
                        self->writeWaiting_ = false;
                        if (!ended) runtime::Guard("mqtt socket write", [&] { self->writePending(); });
                      });
}

runtime::Task<> Connection::keepAlive(std::weak_ptr<Connection> weak) {
  for (;;) {
    co_await runtime::Sleep(kKeepAliveTick);
    const auto self = weak.lock();
    if (!self || self->stopped_) co_return;
    runtime::Guard("mqtt keep-alive", [&] { self->checkKeepAlive(); });
  }
}

void Connection::checkKeepAlive() {
  if (!up_ || !socket_) return;
  const auto now = runtime::Clock::now();
  if (pingSentAt_) {
    if (receivedSincePing_) {
      pingSentAt_.reset();  // the broker is there: anything it sent counts as the answer
    } else {
      if (now - *pingSentAt_ >= kPingTimeout) dropConnection();
      return;
    }
  }
  if (now - lastSent_ >= kKeepAlive || now - lastReceived_ >= kKeepAlive) sendPing();
}

void Connection::sendPing() {
  pingSentAt_ = runtime::Clock::now();
  receivedSincePing_ = false;
  noteSent();
  // The library has no call that pings on the loop's clock, so the two bytes
  // go to its socket directly, only between two of its packets. When its own
  // output is stuck the broker is not reading: no ping is written, and the
  // time-out runs all the same.
  if (mosquitto_want_write(handle_)) return;
  const ssize_t written =
      ::send(socket_->native_handle(), kPingRequest, sizeof kPingRequest, MSG_DONTWAIT | MSG_NOSIGNAL);
  // Half a packet leaves a stream no one can read on.
  if (written > 0 && written < static_cast<ssize_t>(sizeof kPingRequest)) dropConnection();
}

void Connection::dropConnection() {
  if (!socket_) return;
  ::shutdown(socket_->native_handle(), SHUT_RDWR);
  mosquitto_loop_read(handle_, 1);
  serviceSocket();
}

void Connection::scheduleReconnect() {
  const auto delay = nextReconnectDelay_;
  nextReconnectDelay_ = std::min<std::chrono::milliseconds>(nextReconnectDelay_ * 2, kReconnectDelayMax);
  reconnectTimer_.expiresAfter(delay);
  reconnectTimer_.asyncWait([weak = weak_from_this()](const asio::error_code& ended) {
    const auto self = weak.lock();
    if (ended || !self || self->stopped_) return;
    self->reconnectOrRetry();
  });
}

// Not from inside the library's call that reported the loss.
void Connection::reconnectAtOnce() {
  asio::post(loop_, [weak = weak_from_this()] {
    const auto self = weak.lock();
    if (self && !self->stopped_) self->reconnectOrRetry();
  });
}

void Connection::reconnectOrRetry() {
  // A failed attempt must not be the last one.
  if (!runtime::Guard("mqtt reconnection", [&] { reconnect(); })) {
    runtime::Guard("mqtt reconnection", [&] { scheduleReconnect(); });
  }
}

void Connection::reconnect() {
  const int rc = mosquitto_reconnect_async(handle_);
  // A failure found later ends in the disconnect callback, which schedules
  // the next attempt.
  if (rc != MOSQ_ERR_SUCCESS) return scheduleReconnect();
  serviceSocket();
}

void Connection::onConnack(int code) {
  if (phase_ == Phase::abandoned || stopped_) return;
  if (code == CONNACK_REFUSED_PROTOCOL_VERSION && protocolLevel_ == kProtocolLevel311) {
    // A broker of MQTT 3.1 only: the next attempts, and every one after,
    // speak 3.1. The attempt still counts as waiting for its answer.
    protocolLevel_ = kProtocolLevel31;
    mosquitto_int_option(handle_, MOSQ_OPT_PROTOCOL_VERSION, protocolLevel_);
    olderProtocolDue_ = true;
    return;
  }
  if (phase_ == Phase::waiting) {
    phase_ = code == 0 ? Phase::accepted : Phase::refused;
    if (code != 0) refusal_ = Error(mosquitto_connack_string(code));
    phaseChanged_.notify();
  }
  // A refused reconnection is retried after the next pause.
  if (code != 0) return;
  up_ = true;
  // What the lost connection left unacknowledged the library sends again by
  // itself; the window counts this connection's own.
  unacknowledged_.clear();
  nextReconnectDelay_ = kReconnectDelayMin;
  lastSent_ = lastReceived_ = runtime::Clock::now();
  pingSentAt_.reset();
  post(events_.connected);
}

void Connection::onDisconnect(int code) {
  // Acknowledgements still awaited can no longer come.
  completions_.failAll(kConnectionLost);
  if (olderProtocolDue_ && !stopped_) {
    olderProtocolDue_ = false;
    return reconnectAtOnce();
  }
  if (phase_ == Phase::waiting) {
    phase_ = Phase::lostBeforeAnswer;
    refusal_ = code == MOSQ_ERR_ERRNO ? libraryError(code) : Error("connection lost before the broker answered");
    phaseChanged_.notify();
    return;
  }
  if (phase_ != Phase::accepted || stopped_) return;
  if (up_) {
    up_ = false;
    roomMade_.notify();  // a publish waiting for room is not taken now
    post(events_.lost);
  }
  scheduleReconnect();
}

void Connection::post(std::function<void(const std::string&)> event) {
  asio::post(loop_, [self = shared_from_this(), event = std::move(event)] {
    runtime::Guard("mqtt connection event handler", [&] { event(self->clientId()); });
  });
}

// Every callback is guarded: a failure must not unwind through the library's
// C frames.
void Connection::connackCallback(mosquitto*, void* self, int code) {
  runtime::Guard("mqtt connection handler", [&] { static_cast<Connection*>(self)->onConnack(code); });
}

void Connection::disconnectCallback(mosquitto*, void* self, int code) {
  runtime::Guard("mqtt loss handler", [&] { static_cast<Connection*>(self)->onDisconnect(code); });
}

void Connection::subscribeCallback(mosquitto*, void* self, int mid, int count, const int* granted) {
  const bool refused = count < 1 || granted[0] >= kSubscriptionRefused;
  runtime::Guard("mqtt subscription handler", [&] {
    static_cast<Connection*>(self)->completions_.complete(
        mid, refused ? Error("subscription refused by the broker") : Error());
  });
}

void Connection::publishCallback(mosquitto*, void* self, int mid) {
  runtime::Guard("mqtt publish handler", [&] { static_cast<Connection*>(self)->acknowledged(mid); });
}

void Connection::messageCallback(mosquitto*, void* self, const mosquitto_message* message) {
  auto* connection = static_cast<Connection*>(self);
  runtime::Guard("mqtt message handler", [&] {
    InboundView received;
    if (message->topic != nullptr) received.topic = message->topic;
    if (message->payload != nullptr && message->payloadlen > 0) {
      received.body = std::string_view(static_cast<const char*>(message->payload), static_cast<size_t>(message->payloadlen));
    }
    received.qos = message->qos;
    received.retained = message->retain;
    connection->events_.message(connection->clientId(), received);
  });
}

void Connection::logCallback(mosquitto*, void*, int level, const char* text) {
  if (text != nullptr) runtime::Guard("mqtt library log", [&] { logFromLibrary(level, text); });
}

}  // namespace adapter::mqtt
