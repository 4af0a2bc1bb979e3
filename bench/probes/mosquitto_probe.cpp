/*
 * Measures MQTT round trips with three libmosquitto clients, each driven by the library's own
 * network thread. The echo client answers every request from its message callback. The requester's
 * callback times each reply, publishes the two reports in the pattern mode and sends the next
 * frame, all on its network thread. The main thread sends the first frame and then only waits on
 * the shared `Requester` state under its mutex, counting a frame lost when no reply comes in time
 * and stopping at the overall deadline. The clients are destroyed, joining their threads, before
 * that state goes.
 */
#include "mosquitto_probe.h"

#include <mosquitto.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

namespace bench {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr int kKeepAliveSeconds = 30;
// Bounds the wait for the CONNACK and for each SUBACK in `connect`.
constexpr auto kHandshakeTimeout = std::chrono::seconds(10);
// After this long with no reply, the main thread counts the frame lost and sends the next one.
constexpr auto kReplyTimeout = std::chrono::seconds(2);

void InitLibrary() {
  static std::once_flag once;
  // However many clients are built, the library is initialised once per process.
  std::call_once(once, [] { mosquitto_lib_init(); });
}

// One libmosquitto client with the library's network thread. Messages come
// to `onMessage` on that thread, one at a time.
class MosquittoClient {
 public:
  using OnMessage = std::function<void(std::string_view topic, std::string_view payload)>;

  MosquittoClient(const std::string& clientId, OnMessage onMessage) : onMessage_(std::move(onMessage)) {
    InitLibrary();
    // `this` is the user data that the static callbacks cast back to reach the object; the session
    // is clean.
    client_ = mosquitto_new(clientId.c_str(), true, this);
    // With a null handle, `connect` reports the failure and the destructor does nothing.
    if (!client_) return;
    mosquitto_int_option(client_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_int_option(client_, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_connect_callback_set(client_, &MosquittoClient::Connected);
    mosquitto_subscribe_callback_set(client_, &MosquittoClient::Subscribed);
    mosquitto_message_callback_set(client_, &MosquittoClient::Received);
  }

  ~MosquittoClient() {
    if (!client_) return;
    // Only when `mosquitto_loop_start` succeeded is there a thread; it is disconnected first so
    // that the unforced stop can wait for the thread to end.
    if (looping_) {
      mosquitto_disconnect(client_);
      mosquitto_loop_stop(client_, false);
    }
    mosquitto_destroy(client_);
  }

  MosquittoClient(const MosquittoClient&) = delete;
  MosquittoClient& operator=(const MosquittoClient&) = delete;

  // Connected, its network thread running, and subscribed to every filter
  // (each SUBACK awaited); an error text otherwise.
  std::string connect(const BrokerAddress& broker, const std::vector<std::pair<std::string, int>>& filters) {
    if (!client_) return "cannot create the client";
    mosquitto_username_pw_set(client_, broker.user.c_str(), broker.password.c_str());
    int rc = mosquitto_connect(client_, broker.host.c_str(), broker.port, kKeepAliveSeconds);
    if (rc != MOSQ_ERR_SUCCESS) return std::string("connect: ") + mosquitto_strerror(rc);
    rc = mosquitto_loop_start(client_);
    if (rc != MOSQ_ERR_SUCCESS) return std::string("loop: ") + mosquitto_strerror(rc);
    // Set as soon as the thread runs, so that the destructor stops it even when `connect` fails
    // later.
    looping_ = true;
    std::unique_lock lock(mutex_);
    // The CONNACK may come before this wait starts; the predicate reads `connack_` first, so it is
    // not missed.
    if (!changed_.wait_for(lock, kHandshakeTimeout, [this] { return connack_.has_value(); })) return "no CONNACK";
    if (*connack_ != 0) return std::string("refused: ") + mosquitto_connack_string(*connack_);
    for (const auto& [filter, qos] : filters) {
      int mid = 0;
      // The lock is dropped while subscribing so that the network thread can take it in its
      // callbacks.
      lock.unlock();
      rc = mosquitto_subscribe(client_, &mid, filter.c_str(), qos);
      lock.lock();
      if (rc != MOSQ_ERR_SUCCESS) return "subscribe " + filter + ": " + mosquitto_strerror(rc);
      // `subacked_` keeps every acknowledged mid, so a SUBACK that arrived while the lock was
      // dropped is still found.
      if (!changed_.wait_for(lock, kHandshakeTimeout, [&] { return subacked_.contains(mid); })) {
        return "no SUBACK for " + filter;
      }
    }
    return {};
  }

  // QoS 1; false when the library refused it.
  bool publish(const std::string& topic, const std::string& body) {
    // No message id is wanted; QoS 1, not retained.
    return mosquitto_publish(client_, nullptr, topic.c_str(), static_cast<int>(body.size()), body.data(), 1, false) ==
           MOSQ_ERR_SUCCESS;
  }

 private:
  static void Connected(mosquitto*, void* self, int rc) {
    auto* client = static_cast<MosquittoClient*>(self);
    std::lock_guard lock(client->mutex_);
    client->connack_ = rc;
    client->changed_.notify_all();
  }
  static void Subscribed(mosquitto*, void* self, int mid, int, const int*) {
    auto* client = static_cast<MosquittoClient*>(self);
    std::lock_guard lock(client->mutex_);
    client->subacked_.insert(mid);
    client->changed_.notify_all();
  }
  static void Received(mosquitto*, void* self, const mosquitto_message* message) {
    auto* client = static_cast<MosquittoClient*>(self);
    // Messages without a topic, or to a client without a handler, are dropped.
    if (!message->topic || !client->onMessage_) return;
    client->onMessage_(message->topic, std::string_view(static_cast<const char*>(message->payload),
                                                        static_cast<size_t>(message->payloadlen)));
  }

  mosquitto* client_ = nullptr;
  OnMessage onMessage_;
  bool looping_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<int> connack_;
  std::set<int> subacked_;
};

// `atol` stops at the ';', so "17;...." gives 17; a body with no leading number gives 0.
long SequenceOf(std::string_view payload) { return std::atol(std::string(payload.substr(0, 24)).c_str()); }

// The requester's state, shared by its network thread (replies) and the
// main thread (the first frame, replies that never come, the end).
struct Requester {
  std::mutex mutex;
  std::condition_variable progressed;
  long current = 0;  // the sequence number of the frame out
  // Set when the frame is handed to the library; each sample is measured from here.
  SteadyClock::time_point sentAt;
  bool stopping = false;  // no next frame
  // Once set, by either thread, the callback ignores every reply and no frame follows.
  bool finished = false;
  ProbeOutcome outcome;
};

}  // namespace

std::string MosquittoVersion() {
  int major = 0, minor = 0, revision = 0;
  mosquitto_lib_version(&major, &minor, &revision);
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(revision);
}

std::string ProbeBody(long sequence, size_t size) {
  std::string body = std::to_string(sequence) + ";";
  // A body is padded only up to `size`: sequence 17 at size 6 gives "17;...", while a longer
  // prefix is returned as it is.
  if (body.size() < size) body.append(size - body.size(), '.');
  return body;
}

ProbeOutcome RunMosquittoProbe(const BrokerAddress& broker, const std::string& clientPrefix,
                               const ProbeSettings& settings) {
  // Sequences run from 0 to total − 1; with the defaults, 200 + 5000 = 5200 frames.
  const long total = settings.warmup + settings.count;
  Requester state;
  state.outcome.samples.reserve(static_cast<size_t>(settings.count));

  // The callbacks reach their client through a plain pointer, valid until its
  // destructor has joined the network thread.
  MosquittoClient* echoClient = nullptr;
  // Runs on the echo client's network thread; `echoClient` is set before `connect` subscribes, so
  // no message can reach a null pointer.
  auto echo = std::make_unique<MosquittoClient>(clientPrefix + "echo", [&](std::string_view, std::string_view payload) {
    echoClient->publish(settings.replyTopic, ProbeBody(SequenceOf(payload), settings.replyBytes));
  });
  echoClient = echo.get();
  if (std::string failed = echo->connect(broker, {{settings.requestTopic, 1}}); !failed.empty()) {
    state.outcome.error = "echo client: " + failed;
    return state.outcome;
  }

  std::unique_ptr<MosquittoClient> watcher;
  if (settings.pattern) {
    // Its messages are discarded; it only makes the broker forward copies of all three topics at
    // QoS 0.
    watcher = std::make_unique<MosquittoClient>(clientPrefix + "watch", [](std::string_view, std::string_view) {});
    std::string failed =
        watcher->connect(broker, {{settings.requestTopic, 0}, {settings.replyTopic, 0}, {settings.reportTopic, 0}});
    if (!failed.empty()) {
      state.outcome.error = "watcher: " + failed;
      return state.outcome;
    }
  }

  MosquittoClient* requester = nullptr;
  // Sends the frame `state.current`; the caller holds the lock.
  auto sendFrame = [&] {
    state.sentAt = SteadyClock::now();
    if (!requester->publish(settings.requestTopic, ProbeBody(state.current, settings.requestBytes))) {
      ++state.outcome.lost;  // the main thread moves on after the reply time-out
    }
  };
  auto requesterClient =
      std::make_unique<MosquittoClient>(clientPrefix + "req", [&](std::string_view, std::string_view payload) {
        const long sequence = SequenceOf(payload);
        std::lock_guard lock(state.mutex);
        // A sequence other than `current` belongs to a frame already counted lost after the
        // time-out.
        if (state.finished || sequence != state.current) return;  // a reply given up on
        if (settings.pattern) {
          // The answer's two status reports, then the next frame.
          for (int report = 0; report < 2; ++report) {
            if (!requester->publish(settings.reportTopic, ProbeBody(sequence, settings.reportBytes))) {
              ++state.outcome.lost;
            }
          }
        }
        // Taken after the reports have been handed to the library, so in the pattern mode one
        // sample spans frame, answer and both reports.
        const double micros = std::chrono::duration<double, std::micro>(SteadyClock::now() - state.sentAt).count();
        // With a warm-up of 200, sequences 0 to 199 give no sample.
        if (sequence >= settings.warmup) state.outcome.samples.push_back(micros);
        ++state.current;
        if (state.current < total && !state.stopping) {
          // The next frame goes from the network thread, still holding the lock that `sendFrame`
          // expects.
          sendFrame();
        } else {
          state.finished = true;
        }
        state.progressed.notify_all();
      });
  requester = requesterClient.get();
  if (std::string failed = requester->connect(broker, {{settings.replyTopic, 1}}); !failed.empty()) {
    state.outcome.error = "requester: " + failed;
    return state.outcome;
  }

  const auto deadline = SteadyClock::now() + std::chrono::seconds(settings.maxSeconds);
  {
    std::unique_lock lock(state.mutex);
    // Sent under the lock, so a fast reply waits until `current` and `sentAt` are set.
    sendFrame();
    while (!state.finished) {
      // If the callback advances `current` during the wait, the wait ends early and `moved` is
      // true.
      const long waitingFor = state.current;
      const bool moved =
          state.progressed.wait_for(lock, kReplyTimeout, [&] { return state.finished || state.current != waitingFor; });
      // Checked only after each wait, so a run can overrun `maxSeconds` by up to one reply
      // time-out.
      if (SteadyClock::now() >= deadline) {
        state.stopping = true;
        state.finished = true;
        break;
      }
      if (moved) continue;
      // No reply within the time-out: counted, and the next frame goes.
      ++state.outcome.lost;
      // Advancing `current` makes a late reply to the lost frame fail the callback's sequence
      // check.
      ++state.current;
      if (state.current < total) {
        sendFrame();
      } else {
        state.finished = true;
      }
    }
  }
  // The clients stop (their threads joined) before the state they use goes.
  requesterClient.reset();
  watcher.reset();
  echo.reset();
  return std::move(state.outcome);
}

}  // namespace bench
