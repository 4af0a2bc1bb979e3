#include "adapter/lib/mqtt/internal.h"

#include <mosquitto.h>

#include <asio/post.hpp>

#include <thread>

#include "adapter/lib/log/log.h"
#include "adapter/lib/mqtt/callbacks.h"
#include "adapter/lib/mqtt/process_exit.h"
#include "adapter/lib/mqtt/publish_queue.h"

namespace adapter::mqtt {
namespace {

// A publishing task rechecks its client's state this often while the queue is
// empty, so a disconnected client never takes a message it cannot send.
constexpr std::chrono::milliseconds kStateRecheck{100};

}  // namespace

internal::internal(runtime::Executor eventLoop, ClientOptions options, MqMsgHandler handler,
                   std::vector<Topic> subscriptions, std::vector<Message> hello, Timing durations)
    : loop(std::move(eventLoop)),
      delivery(options.clientId),
      opts(std::move(options)),
      broker(opts.serverURL()),
      id(opts.clientId),
      recvHandler(std::move(handler)),
      topics(std::move(subscriptions)),
      Hello(std::move(hello)),
      timing(durations) {}

std::shared_ptr<Connection> internal::connection() const {
  std::lock_guard lock(connMutex);
  return conn;
}

bool internal::connect() {
  auto [fresh, failed] = Connection::Create(opts, serviceEvents());
  if (fresh) {
    {
      std::lock_guard lock(connMutex);
      conn = fresh;
    }
    failed = fresh->connect();
  }
  if (failed) {
    log::Errorf("[PROTOCOL V3]v3客户端连接Broker失败, 地址:%s, error:%s", broker, failed.text());
    return false;
  }
  std::thread([self = shared_from_this()] { self->handleSubscribeFailedTopics(); }).detach();
  return true;
}

void internal::startConnectRetry() {
  std::thread([self = shared_from_this()] {
    while (!self->connect()) {
      // The text names the deployed broker, whatever the address in use.
      log::Errorf("[DEVICE]连接MQTT服务(127.0.0.1:8883)失败,5秒后重试\n");
      std::this_thread::sleep_for(self->timing.connectRetryPause);
    }
  }).detach();
}

void internal::subscribeAndAnnounce() {
  const auto connection = this->connection();
  {
    std::lock_guard lock(mutex);
    state = mqttState::connected;
    subscribeState = mqttState::connected;
    for (Topic& topic : topics) {
      log::Debugf("sub topic :%s", topic.Topic);
      if (Error failed = connection->subscribe(topic.Topic)) {
        log::Warnf("[PROTOCOL V3]v3客户端关注主题失败, topic(%s), error:%s\n", topic.Topic, failed.text());
        subscribeState = mqttState::disconnected;
      } else {
        topic.state = mqttState::connected;
      }
    }
    for (const Message& hello : Hello) {
      if (Error failed = connection->publishAndWait(hello)) {
        log::Warnf("[PROTOCOL V3]v3客户端发送消息失败, topic(%s), error:%s\n", hello.Topic, failed.text());
      }
    }
  }
  run();
}

void internal::markLost() {
  std::lock_guard lock(mutex);
  state = mqttState::disconnected;
  subscribeState = mqttState::disconnected;
  for (Topic& topic : topics) topic.state = mqttState::disconnected;
  reconnect();
}

void internal::reconnect() const {
  // The library reconnects by itself; only the options are reported.
  log::Warnf("MQTT服务断开，现在重连. opts = %s", ToString(opts));
}

void internal::run() {
  std::lock_guard lock(mutex);
  if (state != mqttState::connected || running || exiting()) return;
  running = true;
  std::thread([self = shared_from_this()] { self->publishMessages(); }).detach();
}

void internal::publishMessages() {
  PublishingTaskScope scope;
  log::Infof("client:%s is run now", id);
  const auto connection = this->connection();
  const auto send = [&](const Message& message) { publishOne(*connection, message); };
  setDirectPublisher(this, [self = shared_from_this(), connection](const Message& message) {
    if (self->state != mqttState::connected) return false;
    self->publishOne(*connection, message);
    return true;
  });
  while (state == mqttState::connected && !exiting()) publishOldest(kStateRecheck, send);
  removeDirectPublisher(this);
  if (exiting()) return;
  log::Warnf("client :%s stop now", id);
  std::lock_guard lock(mutex);
  running = false;
}

void internal::publishOne(Connection& connection, const Message& message) const {
  if (Error failed = connection.publish(message)) {
    log::Errorf("send message %s %s err: %s", message.Topic, message.Body, failed.text());
  } else {
    log::Debugf("publish msg:%s, %s", message.Topic, message.Body);
  }
}

void internal::handleSubscribeFailedTopics() {
  for (;;) {
    resubscribeFailedTopics();
    std::this_thread::sleep_for(timing.resubscribePause);
  }
}

void internal::resubscribeFailedTopics() {
  std::lock_guard lock(mutex);
  if (state != mqttState::connected || subscribeState == mqttState::connected) return;
  const auto connection = this->connection();
  subscribeState = mqttState::connected;
  for (Topic& topic : topics) {
    if (topic.state == mqttState::connected) continue;
    if (Error failed = connection->subscribe(topic.Topic)) {
      log::Errorf("[PROTOCOL V3]v3客户端关注主题失败, topic(%s), error:%s\n", topic.Topic, failed.text());
      subscribeState = mqttState::disconnected;
    } else {
      topic.state = mqttState::connected;
    }
  }
}

bool internal::subscribedTo(const std::string& topic) const {
  for (const Topic& subscription : topics) {
    bool matches = false;
    if (mosquitto_topic_matches_sub(subscription.Topic.c_str(), topic.c_str(), &matches) == MOSQ_ERR_SUCCESS &&
        matches) {
      return true;
    }
  }
  return false;
}

void internal::startDelivery() {
  runtime::Spawn(loop, [](std::shared_ptr<internal> self) -> runtime::Task<> {
    co_await self->delivery.run([self](InboundMessage& message) { return dispatchMessage(*self, message); });
  }(shared_from_this()));
}

void internal::receive(InboundMessage message) {
  asio::post(loop, [self = shared_from_this(), message = std::move(message)]() mutable {
    self->delivery.enqueue(std::move(message));
  });
}

runtime::Task<> internal::deliver(topic::Value& value, const std::string& body) const {
  if (recvHandler) co_await recvHandler(value, body);
}

}  // namespace adapter::mqtt
