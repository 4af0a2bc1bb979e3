// One client of the connection service: its connection, subscriptions,
// hello messages and message callback, and the tasks that keep it going on the
// event loop (first connection retry, re-subscription, publishing, delivery).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "adapter/lib/mqtt/client.h"
#include "adapter/lib/mqtt/connection.h"
#include "adapter/lib/mqtt/delivery.h"
#include "adapter/lib/mqtt/message.h"
#include "adapter/lib/mqtt/options.h"
#include "adapter/lib/mqtt/publish_queue.h"
#include "adapter/lib/runtime/async_mutex.h"
#include "adapter/lib/runtime/task.h"
#include "adapter/lib/runtime/wakeup.h"
#include "adapter/lib/topic/topic.h"

namespace adapter::mqtt {

// Lives on the event loop, for the life of the process.
// Kept on purpose: docs/compatibility.md#names
class internal : public std::enable_shared_from_this<internal> {
 public:
  // Its connections report through `events`; it drains `queue`.
  internal(runtime::Executor loop, ClientOptions opts, MqMsgHandler recvHandler, std::vector<Topic> topics,
           std::vector<Message> hello, PublishQueue& queue, ConnectionEvents events);

  const std::string& clientId() const { return id; }
  bool connected() const { return state == mqttState::connected; }
  // Connections the broker accepted since the start, reconnections included.
  uint64_t connections() const { return connections_; }
  const Delivery& inbound() const { return delivery; }

  // One connection attempt with a fresh connection; logs a failure. The
  // first success starts the re-subscription task.
  runtime::Task<bool> connect();
  // Retries connect() at once, then after every pause, until it succeeds.
  void startConnectRetry();

  // After every accepted connection: subscribe every topic, publish every
  // hello, then start the publishing task.
  void onConnected();
  // After the loss of the connection: everything is unsubscribed; the
  // connection reconnects by itself.
  void onLost();

  // Starts the delivery task; once, after creation.
  void startDelivery();
  // A received message: it joins the backlog of the delivery task.
  void receive(InboundMessage message);

  // Whether any of the client's subscription filters matches `topic`.
  bool subscribedTo(const std::string& topic) const;
  // The callback every subscribed message goes to; may be empty.
  const MqMsgHandler& handler() const { return recvHandler; }

 private:
  static runtime::Task<> retryConnect(std::shared_ptr<internal> self);
  static runtime::Task<> subscribeAndAnnounce(std::shared_ptr<internal> self);
  static runtime::Task<> markLost(std::shared_ptr<internal> self);
  void reconnect() const;
  void run();
  static runtime::Task<> publishMessages(std::shared_ptr<internal> self);
  // Hands the message in hand to the connection once it has room, or fails
  // it when the socket has taken nothing for the write time-out; keeps it
  // when the connection is lost. True when handed over.
  runtime::Task<bool> handOver();
  static void logNotSent(const Message& message, const std::string& why);
  void publishOne(const Message& message) const;
  static runtime::Task<> handleSubscribeFailedTopics(std::shared_ptr<internal> self);
  runtime::Task<> resubscribeFailedTopics();

  const runtime::Executor loop;
  Delivery delivery;
  std::shared_ptr<Connection> conn;  // replaced by each first-connection attempt

  // Held by the on-connect work, the loss handling and a re-subscription pass
  // for their whole run, so that their waits never interleave.
  runtime::AsyncMutex mutex;
  mqttState state = mqttState::disconnected;
  mqttState subscribeState = mqttState::disconnected;
  const ClientOptions opts;
  const std::string broker;
  const std::string id;
  const MqMsgHandler recvHandler;
  std::vector<Topic> topics;
  const std::vector<Message> Hello;
  bool running = false;
  // Taken from the queue, waiting for room in the connection; the first to
  // go out once there is.
  std::optional<Message> inHand;
  runtime::Wakeup publishWake;  // the publishing task: a message queued, or the connection lost
  PublishQueue& queue;
  const ConnectionEvents events;
  uint64_t connections_ = 0;
};

}  // namespace adapter::mqtt
