/*
 * Runs an MQTT connection on a loop on the peer's own thread, and lets the test's thread drive it
 * and wait on what it sees. Each constructor ends in the one that starts the thread and connects
 * through onLoop, which runs a coroutine on the loop and waits for it with a time-out; subscribe
 * and publish go the same way. The connection's callbacks run on the loop: they update the
 * messages and the connected flag under mutex_ and wake changed_, on which the waiting methods
 * sleep. After a reconnection, resubscribe makes the remembered filters again before the peer
 * counts as connected.
 */
#include "support/mqtt_peer.h"

#include <unistd.h>

#include <asio/co_spawn.hpp>
// With AddressSanitizer g++ 12 takes the promise use_future makes for
// uninitialised (-Wmaybe-uninitialized), a false alarm inside Asio; clang
// has no such warning.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <asio/use_future.hpp>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#include <atomic>
#include <future>
#include <stdexcept>

#include "support/broker.h"

namespace testing_support {
namespace {

std::string uniqueClientId() {
  static std::atomic<int> next{0};
  // The process id keeps apart peers of separate test processes, and the counter keeps apart peers
  // within one process: the first two in process 4242 are test_peer_4242_0 and test_peer_4242_1.
  return "test_peer_" + std::to_string(getpid()) + "_" + std::to_string(next++);
}

MqttPeer::Session sessionWithId(std::string clientId) {
  MqttPeer::Session session;
  session.clientId = std::move(clientId);
  return session;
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
                   std::string clientId, Duration timeout)
    : MqttPeer(host, port, user, password, sessionWithId(std::move(clientId)), timeout) {}

MqttPeer::MqttPeer(const std::string& host, int port, const std::string& user, const std::string& password,
                   Session session, Duration timeout)
    : session_(std::move(session)), thread_([this] { loop_.run(); }) {
  adapter::mqtt::ClientOptions options;
  options.host = host;
  options.port = port;
  options.clientId = session_.clientId.empty() ? uniqueClientId() : session_.clientId;
  options.userName = user;
  options.password = password;
  options.cleanSession = session_.cleanSession;
  adapter::mqtt::ConnectionEvents events;
  // Connected once the subscriptions are made again: a test that waits for
  // it may publish to them at once.
  events.connected = [this](const std::string&) { adapter::runtime::Spawn(loop_.get_executor(), resubscribe()); };
  events.lost = [this](const std::string&) {
    {
      std::lock_guard lock(mutex_);
      connected_ = false;
    }
    changed_.notify_all();
  };
  events.message = [this](const std::string&, const adapter::mqtt::InboundView& message) { record(message.copy()); };
  try {
    const adapter::Error failed = onLoop<adapter::Error>(
        [&]() -> adapter::runtime::Task<adapter::Error> {
          // connection_ is set only after connect() succeeds; until then resubscribe finds it
          // empty and only sets the flag.
          auto [connection, error] = adapter::mqtt::Connection::Create(loop_.get_executor(), options, events);
          if (connection) error = co_await connection->connect();
          if (!error) connection_ = std::move(connection);
          co_return error;
        },
        timeout, "connect");
    if (failed) throw std::runtime_error("test peer cannot connect: " + failed.text());
  } catch (...) {
    stop();
    throw;
  }
}

MqttPeer::~MqttPeer() { stop(); }

void MqttPeer::stop() {
  if (!thread_.joinable()) return;
  // Dropping the guard and stopping the loop make run() return so the join ends; after that the
  // connection is touched only from this thread.
  work_.reset();
  loop_.stop();
  thread_.join();
  // What still waits on the loop (a publish the broker never acknowledged)
  // goes while the connection it points at is there.
  loop_.shutdown();
  if (connection_) connection_->stop();
  connection_.reset();
}

template <class T>
T MqttPeer::onLoop(std::function<adapter::runtime::Task<T>()> work, Duration timeout, const std::string& what) {
  // The work is called inside a coroutine on the loop, so loop-only state such as connection_ is
  // touched only there; get() rethrows what the task threw.
  auto result = asio::co_spawn(
      loop_, [work]() -> adapter::runtime::Task<T> { co_return co_await work(); }, asio::use_future);
  // A time-out does not cancel the task: it runs on, which is why callers capture by value.
  if (result.wait_for(timeout) != std::future_status::ready)
    throw std::runtime_error("test peer: no answer for " + what);
  return result.get();
}

void MqttPeer::subscribe(const std::string& filter, Duration timeout) {
  const adapter::Error failed = onLoop<adapter::Error>(
      // By value, as in publish().
      [this, filter]() -> adapter::runtime::Task<adapter::Error> {
        // The filter is remembered before the connection is checked, so a failed subscribe is
        // still made after the next reconnection.
        filters_.push_back(filter);
        if (!connection_) co_return adapter::Error("not connected");
        adapter::Error outcome = co_await connection_->subscribe(filter, session_.qos);
        co_return outcome;
      },
      timeout, "subscribe " + filter);
  if (failed) throw std::runtime_error("subscribe " + filter + ": " + failed.text());
}

void MqttPeer::publish(const std::string& topic, const std::string& body, bool retained, Duration timeout) {
  const adapter::Error failed = onLoop<adapter::Error>(
      // By value: after a time-out the work goes on on the peer's loop while
      // the caller has moved on.
      [this, topic, body, retained]() -> adapter::runtime::Task<adapter::Error> {
        if (!connection_) co_return adapter::Error("not connected");
        // A named message: g++ 12 frees a braced temporary of a co_await twice.
        const adapter::mqtt::Message message{topic, body, retained};
        adapter::Error outcome = co_await connection_->publishAndWait(message);
        co_return outcome;
      },
      timeout, "publish " + topic);
  if (failed) throw std::runtime_error("publish " + topic + ": " + failed.text());
}

adapter::runtime::Task<> MqttPeer::resubscribe() {
  // A clean session forgets the subscriptions on every connection; the first
  // connection has none yet.
  const auto connection = connection_;
  if (connection) {
    // A copy, because subscribe() may append to filters_ while this coroutine is suspended, which
    // would invalidate the loop's iterators.
    const auto filters = filters_;
    for (const auto& filter : filters) {
      // Lost meanwhile: the next connection makes them again.
      if (co_await connection->subscribe(filter, session_.qos)) co_return;
    }
    // A connection lost after the last subscribe leaves connected_ false; its next connected event
    // runs this again.
    if (!connection->connected()) co_return;
  }
  {
    std::lock_guard lock(mutex_);
    connected_ = true;
  }
  changed_.notify_all();
}

void MqttPeer::record(adapter::mqtt::InboundMessage message) {
  ReceivedMessage received;
  received.arrivedAt = std::chrono::steady_clock::now();
  received.topic = std::move(message.topic);
  received.body = std::move(message.body);
  received.retained = message.retained;
  received.qos = message.qos;
  // With a listener set, the message is handed over on the loop's thread and is neither stored nor
  // signalled, so waitFor never sees it.
  if (session_.onMessage) return session_.onMessage(std::move(received));
  {
    std::lock_guard lock(mutex_);
    received_.push_back(std::move(received));
  }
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
  // The predicate rebuilds the matches from all of received_ on each wake, so messages recorded
  // before the call count. On a time-out the last list is returned, possibly shorter than count.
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

bool MqttPeer::waitDisconnected(Duration timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return !connected_; });
}

}  // namespace testing_support
