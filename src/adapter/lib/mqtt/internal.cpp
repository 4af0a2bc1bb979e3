// Kept on purpose: docs/compatibility.md#log-lines (the log texts and levels of this package)
#include "adapter/lib/mqtt/internal.h"

#include <algorithm>

#include "adapter/lib/log/log.h"
#include "adapter/lib/mqtt/callbacks.h"
#include "adapter/lib/runtime/current_failure.h"

namespace adapter::mqtt {
namespace {

// Queued messages the publishing task sends before it lets other work run.
constexpr int kPublishesPerTurn = 64;

}  // namespace

internal::internal(runtime::Executor eventLoop, ClientOptions options, MqMsgHandler handler,
                   std::vector<Topic> subscriptions, std::vector<Message> hello, PublishQueue& publishQueue,
                   ConnectionEvents connectionEvents)
    : loop(std::move(eventLoop)),
      delivery(options.clientId),
      opts(std::move(options)),
      broker(opts.serverURL()),
      id(opts.clientId),
      recvHandler(std::move(handler)),
      topics(std::move(subscriptions)),
      Hello(std::move(hello)),
      queue(publishQueue),
      events(std::move(connectionEvents)) {}

runtime::Task<bool> internal::connect() {
  auto [fresh, failed] = Connection::Create(loop, opts, events);
  if (fresh) {
    conn = fresh;
    failed = co_await fresh->connect();
  }
  if (failed) {
    log::Errorf("[PROTOCOL V3]v3客户端连接Broker失败, 地址:%s, error:%s", broker, failed.text());
    co_return false;
  }
  runtime::Spawn(loop, handleSubscribeFailedTopics(shared_from_this()));
  co_return true;
}

void internal::startConnectRetry() { runtime::Spawn(loop, retryConnect(shared_from_this())); }

runtime::Task<> internal::retryConnect(std::shared_ptr<internal> self) {
  for (;;) {
    bool connected = false;
    try {
      connected = co_await self->connect();
    } catch (...) {
      runtime::LogFailure("client:" + self->id + " connection attempt");
    }
    if (connected) co_return;
    // Kept on purpose: docs/compatibility.md#quirks
    // The text names the deployed broker, whatever the address in use.
    log::Errorf("[DEVICE]连接MQTT服务(127.0.0.1:8883)失败,5秒后重试\n");
    co_await runtime::Sleep(kConnectRetryPause);
  }
}

void internal::onConnected() {
  ++connections_;
  runtime::Spawn(loop, subscribeAndAnnounce(shared_from_this()));
}

runtime::Task<> internal::subscribeAndAnnounce(std::shared_ptr<internal> self) {
  {
    const auto held = co_await self->mutex.lock();
    const auto connection = self->conn;
    self->state = mqttState::connected;
    self->subscribeState = mqttState::connected;
    for (Topic& topic : self->topics) {
      log::Debugf("sub topic :%s", topic.Topic);
      const Error failed = co_await connection->subscribe(topic.Topic);
      if (failed) {
        log::Warnf("[PROTOCOL V3]v3客户端关注主题失败, topic(%s), error:%s\n", topic.Topic, failed.text());
        self->subscribeState = mqttState::disconnected;
      } else {
        topic.state = mqttState::connected;
      }
    }
    for (const Message& hello : self->Hello) {
      const Error failed = co_await connection->publishAndWait(hello);
      if (failed) {
        // Kept on purpose: docs/compatibility.md#quirks (not retried before the next connection)
        log::Warnf("[PROTOCOL V3]v3客户端发送消息失败, topic(%s), error:%s\n", hello.Topic, failed.text());
      }
    }
  }
  self->run();
}

void internal::onLost() { runtime::Spawn(loop, markLost(shared_from_this())); }

runtime::Task<> internal::markLost(std::shared_ptr<internal> self) {
  const auto held = co_await self->mutex.lock();
  self->state = mqttState::disconnected;
  self->subscribeState = mqttState::disconnected;
  for (Topic& topic : self->topics) topic.state = mqttState::disconnected;
  self->publishWake.notify();
  self->reconnect();
}

void internal::reconnect() const {
  // The connection reconnects by itself; only the options are reported, with
  // the protocol level it speaks now (3.1 after a fall-back).
  ClientOptions inUse = opts;
  inUse.protocolLevel = conn->protocolLevel();
  log::Warnf("MQTT服务断开，现在重连. opts = %s", ToString(inUse));
}

void internal::run() {
  if (state != mqttState::connected || running) return;
  running = true;
  runtime::Spawn(loop, publishMessages(shared_from_this()));
}

runtime::Task<> internal::publishMessages(std::shared_ptr<internal> self) {
  log::Infof("client:%s is run now", self->id);
  PublishQueue& queue = self->queue;
  // While the queue is empty and nothing waits for room, a message is sent by
  // its sender at once; otherwise it joins the queue behind the others.
  queue.setPublisher(
      self.get(),
      [client = self.get()](const Message& message) {
        if (client->state != mqttState::connected || client->inHand) return false;
        if (!client->conn->canTake()) return false;
        client->publishOne(message);
        return true;
      },
      &self->publishWake);
  for (;;) {
    int sent = 0;
    while (self->state == mqttState::connected) {
      // A failed turn costs its message, not the task: the queue would
      // never be drained again.
      try {
        if (!self->inHand) self->inHand = queue.tryTake();
        if (!self->inHand) {
          co_await self->publishWake.wait();
          continue;
        }
        const bool handedOver = co_await self->handOver();
        if (handedOver && ++sent % kPublishesPerTurn == 0) co_await runtime::Yield();
      } catch (...) {
        self->inHand.reset();
        runtime::LogFailure("client:" + self->id + " publishing");
      }
    }
    const auto held = co_await self->mutex.lock();
    // The connection may be back by now; then this task carries on, as the
    // new connection's on-connect work found it still running.
    if (self->state == mqttState::connected) continue;
    queue.removePublisher(self.get());
    log::Warnf("client :%s stop now", self->id);
    self->running = false;
    co_return;
  }
}

runtime::Task<bool> internal::handOver() {
  const auto connection = conn;
  const Connection::Room room = co_await connection->waitForRoom();
  if (room == Connection::Room::available) {
    const Message message = std::move(*std::exchange(inHand, std::nullopt));
    publishOne(message);
    co_return true;
  }
  if (room == Connection::Room::lost) {
    // Mended: docs/compatibility.md#mended (no message taken after the loss)
    // Kept in hand for the next connection; the loss is handled a turn
    // later, and its handling wakes the task.
    co_await publishWake.wait();
    co_return false;
  }
  static const std::string notTaken = "not taken by the connection within " + DurationText(kWriteTimeout);
  logNotSent(*inHand, notTaken);
  inHand.reset();
  co_return false;
}

void internal::logNotSent(const Message& message, const std::string& why) {
  log::Errorf("send message %s %s err: %s", message.Topic, message.Body, why);
}

void internal::publishOne(const Message& message) const {
  if (Error failed = conn->publish(message)) {
    logNotSent(message, failed.text());
  } else {
    log::Debugf("publish msg:%s, %s", message.Topic, message.Body);
  }
}

runtime::Task<> internal::handleSubscribeFailedTopics(std::shared_ptr<internal> self) {
  for (;;) {
    try {
      co_await self->resubscribeFailedTopics();
    } catch (...) {
      runtime::LogFailure("client:" + self->id + " re-subscription");
    }
    co_await runtime::Sleep(kResubscribePause);
  }
}

runtime::Task<> internal::resubscribeFailedTopics() {
  const auto held = co_await mutex.lock();
  if (state != mqttState::connected || subscribeState == mqttState::connected) co_return;
  const auto connection = conn;
  // Settled at the end: a pass that fails half-way is tried again.
  mqttState all = mqttState::connected;
  for (Topic& topic : topics) {
    if (topic.state == mqttState::connected) continue;
    const Error failed = co_await connection->subscribe(topic.Topic);
    if (failed) {
      log::Errorf("[PROTOCOL V3]v3客户端关注主题失败, topic(%s), error:%s\n", topic.Topic, failed.text());
      all = mqttState::disconnected;
    } else {
      topic.state = mqttState::connected;
    }
  }
  subscribeState = all;
}

void internal::startDelivery() {
  runtime::Spawn(loop, [](std::shared_ptr<internal> self) -> runtime::Task<> {
    // The frame's `self` keeps the client; the handler takes a plain pointer.
    // g++ 12 destroys a temporary of a co_await expression twice, and a
    // handler holding a shared_ptr of its own lost the client one reference.
    internal* const client = self.get();
    co_await self->delivery.run([client](InboundMessage& message) { return dispatchMessage(*client, message); });
  }(shared_from_this()));
}

void internal::receive(InboundMessage message) { delivery.enqueue(std::move(message)); }

bool internal::subscribedTo(const std::string& topic) const {
  return std::any_of(topics.begin(), topics.end(),
                     [&](const Topic& subscription) { return codec::TopicMatches(subscription.Topic, topic); });
}

}  // namespace adapter::mqtt
